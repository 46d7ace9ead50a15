#include "index/Indexer.h"

#include "foundation/DataDir.h"
#include "foundation/TextHelpers.h"
#include "index/Compare.h"
#include "index/DbCursor.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace {

void PutLE64(unsigned char* out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint64_t GetLE64(const unsigned char* in) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
    return v;
}

// Key bytes of a key-only entry: text (UTF-16LE), NUL, optional 8-byte id.
void MakeTextKey(std::string& key, std::u16string_view text, const uint64_t* id) {
    key.resize(text.size() * 2 + 2 + (id ? 8 : 0));
    unsigned char* p = reinterpret_cast<unsigned char*>(key.data());
    for (size_t i = 0; i < text.size(); ++i) {
        p[2 * i] = static_cast<unsigned char>(text[i]);
        p[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
    }
    p[text.size() * 2] = p[text.size() * 2 + 1] = 0;
    if (id) PutLE64(p + text.size() * 2 + 2, *id);
}

std::string TextKey(std::u16string_view text, const uint64_t* id) {
    std::string key;
    MakeTextKey(key, text, id);
    return key;
}

uint64_t HashText(std::u16string_view text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char16_t c : text) h = (h ^ c) * 0x100000001b3ull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return h ^ (h >> 32);
}

}  // namespace

CIndexer::CIndexer() : CDatabase(nullptr), m_token(new char16_t[kTokenUnits]()) {}

CIndexer::~CIndexer() { CIndexer::Close(); }

bool CIndexer::Open() {
    std::lock_guard<std::recursive_mutex> lock(ProcessLock());
    if (CDatabase::Open(kFileName) && !FindTables()) {
        BeginTrans();
        m_dictRoot = GetTable(u"dict", true, false);
        m_fileRoot = GetTable(u"file", true, false);
        m_mapRoot = GetTable(u"map", true, true);
        m_ridfRoot = GetTable(u"ridf", true, true);
        m_lineRoot = GetTable(u"line", true, true);
        GetMeta64(4, &m_counter);
        if (!EndTrans(true)) {
            // Tables made in a transaction that failed are gone again.
            m_dictRoot = GetTable(u"dict", false, false);
            m_fileRoot = GetTable(u"file", false, false);
            m_mapRoot = GetTable(u"map", false, true);
            m_ridfRoot = GetTable(u"ridf", false, true);
            m_lineRoot = GetTable(u"line", false, true);
            GetMeta64(4, &m_counter);
        }
    }
    return m_counter == 1;
}

bool CIndexer::OpenEmpty() {
    std::lock_guard<std::recursive_mutex> lock(ProcessLock());
    Close();
    EnsureDataDir();
    const std::string path = DataFilePath(ToUtf8(kFileName));
    // The journal goes first: one left beside a new file would be played back into it.
    if (::unlink((path + "-journal").c_str()) != 0 && errno != ENOENT) return false;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    Open();
    return IsUsable();
}

bool CIndexer::FindTables() {
    // Mostly all five are there: one read finds them without a write lock.
    if (TransDepth() != 0 || !sqlite3_get_autocommit(Handle()) ||
        sqlite3_exec(Handle(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    m_dictRoot = GetTable(u"dict", false, false);
    m_fileRoot = GetTable(u"file", false, false);
    m_mapRoot = GetTable(u"map", false, true);
    m_ridfRoot = GetTable(u"ridf", false, true);
    m_lineRoot = GetTable(u"line", false, true);
    bool found = m_dictRoot && m_fileRoot && m_mapRoot && m_ridfRoot && m_lineRoot;
    if (found) found = GetMeta64(4, &m_counter);
    if (!sqlite3_get_autocommit(Handle())) sqlite3_exec(Handle(), "COMMIT", nullptr, nullptr, nullptr);
    return found;
}

void CIndexer::Close() {
    CDatabase::Close();
    DropPending();
    m_pendingRemovals.clear();
    m_matches.clear();
    m_batch = false;
    m_text = nullptr;
    m_textLength = 0;
    m_dictRoot = m_fileRoot = m_mapRoot = m_ridfRoot = m_lineRoot = 0;
}

void CIndexer::DropWords() {
    m_words.clear();
    m_wordSlots.clear();
    m_wordText.clear();
    m_batchWordBytes = 0;
}

void CIndexer::DropCollected() {
    m_newWords.clear();
    m_pendingLines.clear();
    m_pendingPositions.clear();
    m_counterDirty = false;
}

void CIndexer::DropPending() {
    DropWords();
    DropCollected();
}

size_t CIndexer::PendingBytes() const {
    return m_pendingPositions.size() * sizeof(uint32_t) + m_pendingLines.size() * sizeof(PendingLine) +
           m_newWords.size() * sizeof(PendingWord) + m_batchWordBytes;
}

uint64_t CIndexer::GetKeyId(uint32_t root, std::u16string_view text, bool* created) {
    CStrCompare cmp;
    std::string key = TextKey(text, nullptr);
    CDbCursor cursor(this, root, false, &cmp);
    if (cursor.SeekExact(key.data(), static_cast<int64_t>(key.size()))) {
        unsigned char id[8];
        *created = false;
        if (cursor.ReadAfter(id, static_cast<int>(key.size()), 8) < 8) return 0;
        return GetLE64(id);
    }
    if (!*created) return 0;
    uint64_t id = m_counter++;
    m_counterDirty = true;
    key = TextKey(text, &id);
    cursor.Close();
    cursor.Open(root, true, &cmp);
    cursor.Insert(key.data(), static_cast<int64_t>(key.size()), nullptr, 0);
    return id;
}

void CIndexer::GrowWordSlots() {
    m_wordSlots.assign(m_wordSlots.empty() ? 4096 : m_wordSlots.size() * 2, 0);
    const size_t mask = m_wordSlots.size() - 1;
    for (size_t k = 0; k < m_words.size(); ++k) {
        size_t i = m_words[k].hash & mask;
        while (m_wordSlots[i] != 0) i = (i + 1) & mask;
        m_wordSlots[i] = static_cast<uint32_t>(k + 1);
    }
}

uint32_t CIndexer::FindWord(std::u16string_view word) {
    if ((m_words.size() + 1) * 2 > m_wordSlots.size()) GrowWordSlots();
    const uint64_t hash = HashText(word);
    const size_t mask = m_wordSlots.size() - 1;
    size_t i = hash & mask;
    for (; m_wordSlots[i] != 0; i = (i + 1) & mask) {
        const uint32_t k = m_wordSlots[i] - 1;
        const WordEntry& w = m_words[k];
        if (w.hash == hash && WordText(w.offset, w.length) == word) return k;
    }
    WordEntry w;
    w.hash = hash;
    w.offset = static_cast<uint32_t>(m_wordText.size());
    w.length = static_cast<uint32_t>(word.size());
    w.doc = m_docSerial - 1;  // not in the current document yet
    w.local = 0;
    m_wordText.append(word);
    w.id = LookupBatchWord(word, w.offset);
    const uint32_t k = static_cast<uint32_t>(m_words.size());
    m_words.push_back(w);
    m_wordSlots[i] = k + 1;
    return k;
}

uint64_t CIndexer::LookupBatchWord(std::u16string_view word, uint32_t offset) {
    bool created = false;
    uint64_t id = GetKeyId(m_dictRoot, word, &created);
    if (id == 0 && m_dictRoot != 0 && IsOpen()) {
        // New word: its dict entry is written with the lists, in key order.
        id = m_counter++;
        m_counterDirty = true;
        m_newWords.push_back({offset, static_cast<uint32_t>(word.size()), id});
    }
    m_batchWordBytes += word.size() * 4 + 96;
    return id;
}

void CIndexer::IndexText(uint64_t docNo) {
    // A fresh serial marks every word as not yet seen in this document.
    if (++m_docSerial == 0) {
        for (WordEntry& w : m_words) w.doc = 0;
        m_docSerial = 1;
    }
    m_docWords.clear();
    m_docTokens.clear();
    char16_t* token = m_token.get();
    int start;
    while ((start = NextToken(token)) >= 0) {
        const uint32_t k = FindWord(std::u16string_view(token));
        WordEntry& w = m_words[k];
        if (w.doc != m_docSerial) {
            // Ids are handed out in the order of first occurrence.
            w.doc = m_docSerial;
            w.local = static_cast<uint32_t>(m_docWords.size());
            m_docWords.push_back(k);
        }
        m_docTokens.push_back((uint64_t(w.local) << 32) | static_cast<uint32_t>(start));
    }
    // Each word's positions together, in text order: a counting sort.
    const size_t words = m_docWords.size();
    m_docCounts.assign(words + 1, 0);
    for (uint64_t t : m_docTokens) ++m_docCounts[(t >> 32) + 1];
    const uint32_t base = static_cast<uint32_t>(m_pendingPositions.size());
    for (size_t k = 0; k < words; ++k) {
        PendingLine line;
        line.wordId = m_words[m_docWords[k]].id;
        line.docNo = docNo;
        line.offset = base + m_docCounts[k];
        line.count = m_docCounts[k + 1];
        m_docCounts[k + 1] += m_docCounts[k];
        m_pendingLines.push_back(line);
    }
    m_pendingPositions.resize(base + m_docTokens.size());
    uint32_t* out = m_pendingPositions.data() + base;
    for (uint64_t t : m_docTokens) out[m_docCounts[t >> 32]++] = static_cast<uint32_t>(t);
}

void CIndexer::AddDocument(const char16_t* keyText, char16_t* text) {
    if (!text || !keyText) return;
    BeginTrans();
    if (!m_pendingRemovals.empty()) FlushRemovals();
    std::u16string_view key(keyText);
    if (!HasPending()) m_firstNewId = m_counter;
    bool created = true;
    uint64_t docNo = GetKeyId(m_fileRoot, key, &created);
    if (docNo != 0) {
        if (created) {
            std::string value = TextKey(key, nullptr);
            CDbCursor ridf(this, m_ridfRoot, true, nullptr);
            ridf.Insert(nullptr, static_cast<int64_t>(docNo), value.data(), static_cast<int>(value.size()));
        }
        SetText(text, 0);
        IndexText(docNo);
        m_text = nullptr;
        // Positions are kept as 32-bit offsets: stay far below their range.
        if (PendingBytes() > m_batchLimit || m_pendingPositions.size() > (size_t(1) << 31) ||
            m_wordText.size() > (size_t(1) << 31))
            FlushBatch();
    }
    EndTrans(true);
}

void CIndexer::AddDocument(std::u16string_view keyText, std::u16string text) {
    std::u16string key(keyText.substr(0, keyText.find(u'\0')));
    AddDocument(key.c_str(), text.data());
}

bool CIndexer::BeginBatch() {
    bool ok = BeginTrans();
    m_batch = true;
    return ok;
}

bool CIndexer::EndBatch(bool commit) {
    m_batch = false;
    return EndTrans(commit);
}

bool CIndexer::ReadList(CDbCursor& cursor, int64_t key) {
    m_list.Reset(1);
    if (!cursor.SeekExact(nullptr, key)) return false;
    int size = 0;
    const unsigned char* p = cursor.Bytes(&size);
    if (!p || size < 8) return true;  // unreadable: taken as empty
    int64_t count = static_cast<int64_t>(GetLE64(p));
    if (count <= 0) return true;
    int64_t stored = (size - 8) / 8;
    if (count > stored) count = stored;
    uint64_t* a = m_list.Reserve(static_cast<int>(count) + 2);
    for (int64_t i = 0; i < count; ++i) a[1 + i] = GetLE64(p + 8 + 8 * i);
    m_list.SetCount(static_cast<int>(count));
    return true;
}

bool CIndexer::WriteList(CDbCursor& cursor, int64_t key) {
    uint64_t* a = m_list.Data();
    const int count = m_list.Count();
    a[0] = static_cast<uint64_t>(count);
    m_valueBytes.resize(static_cast<size_t>(count + 1) * 8);
    unsigned char* p = m_valueBytes.data();
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(p, a, m_valueBytes.size());
    else
        for (int i = 0; i <= count; ++i) PutLE64(p + 8 * i, a[i]);
    return cursor.Insert(nullptr, key, p, static_cast<int>(m_valueBytes.size()));
}

template <typename T>
bool CIndexer::MergeIntoList(CDbCursor& cursor, uint64_t key, const T* values, size_t n, bool mayExist) {
    if (!mayExist) {
        // A new list whose values come in order, as they nearly always do,
        // is its stored form already.
        m_valueBytes.resize((n + 1) * 8);
        unsigned char* p = m_valueBytes.data();
        size_t k = 0;
        for (; k < n; ++k) {
            const uint64_t v = values[k];
            if (k > 0 && m_list.Compare(v, values[k - 1]) <= 0) break;
            PutLE64(p + 8 * (k + 1), v);
        }
        if (k == n) {
            if (n == 0) return true;
            PutLE64(p, n);
            return cursor.Insert(nullptr, static_cast<int64_t>(key), p, static_cast<int>(m_valueBytes.size()));
        }
    }
    int before = 0;
    if (mayExist) {
        ReadList(cursor, static_cast<int64_t>(key));
        before = m_list.Count();
    } else {
        m_list.Reset(1);
    }
    m_list.Reserve(before + static_cast<int>(n) + 2);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t v = values[i];
        int count = m_list.Count();
        // Values mostly come in ascending order: append without a search.
        if (count == 0 || m_list.Compare(v, m_list.Items()[count - 1]) > 0)
            m_list.Insert(v, m_list.First() + count);
        else
            m_list.Insert(v);
    }
    if (m_list.Count() == before) return true;  // nothing new: nothing is written
    return WriteList(cursor, static_cast<int64_t>(key));
}

bool CIndexer::FlushBatch() {
    if (!HasPending()) return true;
    if (!InWriteTransaction()) {
        DropPending();
        return false;
    }
    bool ok = true;
    // Each table is written in key order, front to back.
    std::sort(m_newWords.begin(), m_newWords.end(), [this](const PendingWord& a, const PendingWord& b) {
        return WordText(a.offset, a.length) < WordText(b.offset, b.length);
    });
    {
        CStrCompare cmp;
        CDbCursor dict(this, m_dictRoot, true, &cmp);
        std::string key;
        for (const PendingWord& w : m_newWords) {
            MakeTextKey(key, WordText(w.offset, w.length), &w.id);
            if (!dict.Insert(key.data(), static_cast<int64_t>(key.size()), nullptr, 0)) {
                ok = false;
                break;
            }
        }
    }
    // By word, then document, then the order of adding: a word's documents
    // and a document's positions come together.
    std::stable_sort(m_pendingLines.begin(), m_pendingLines.end(), [](const PendingLine& a, const PendingLine& b) {
        return a.wordId != b.wordId ? a.wordId < b.wordId : a.docNo < b.docNo;
    });
    if (ok) {
        CDbCursor map(this, m_mapRoot, true, nullptr);
        std::vector<uint64_t> docs;
        for (size_t i = 0; i < m_pendingLines.size() && ok;) {
            const uint64_t wordId = m_pendingLines[i].wordId;
            docs.clear();
            size_t j = i;
            for (; j < m_pendingLines.size() && m_pendingLines[j].wordId == wordId; ++j)
                docs.push_back(m_pendingLines[j].docNo);
            if (wordId != 0)  // a failed lookup gave no word
                ok = MergeIntoList(map, wordId, docs.data(), docs.size(), !IsNewId(wordId));
            i = j;
        }
    }
    if (ok) {
        CDbCursor line(this, m_lineRoot, true, nullptr);
        std::vector<uint32_t> merged;
        for (size_t i = 0; i < m_pendingLines.size() && ok;) {
            const PendingLine& first = m_pendingLines[i];
            size_t j = i + 1;
            while (j < m_pendingLines.size() && m_pendingLines[j].wordId == first.wordId &&
                   m_pendingLines[j].docNo == first.docNo)
                ++j;
            // An entry can be stored already only for a word and a document
            // that are both older than this collection, or when the key's
            // halves overlap.
            bool mayExist = (!IsNewId(first.docNo) && !IsNewId(first.wordId)) || first.docNo > 0xFFFFFFFFull ||
                            first.wordId > 0xFFFFFFFFull;
            const uint32_t* values = m_pendingPositions.data() + first.offset;
            size_t n = first.count;
            if (j - i > 1) {
                merged.clear();
                for (size_t k = i; k < j; ++k)
                    merged.insert(merged.end(), m_pendingPositions.begin() + m_pendingLines[k].offset,
                                  m_pendingPositions.begin() + m_pendingLines[k].offset + m_pendingLines[k].count);
                values = merged.data();
                n = merged.size();
            }
            ok = MergeIntoList(line, first.Key(), values, n, mayExist);
            i = j;
        }
    }
    if (ok && m_counterDirty) ok = SetMeta64(4, m_counter);
    // The word cache stays valid for the whole transaction unless it outgrows its share.
    DropCollected();
    if (!ok || m_batchWordBytes >= m_batchLimit / 2 || m_wordText.size() > (size_t(1) << 30)) DropWords();
    m_firstNewId = m_counter;
    if (!ok) FailTransaction(LastStatus());
    return ok;
}

bool CIndexer::FlushRemovals() {
    if (m_pendingRemovals.empty()) return true;
    std::vector<uint64_t> removals;
    removals.swap(m_pendingRemovals);
    if (!InWriteTransaction()) return false;
    // One pass over every word's document list for all the removed documents.
    std::vector<std::pair<int64_t, std::vector<uint64_t>>> changed;
    {
        CDbCursor map(this, m_mapRoot, false, nullptr);
        for (bool more = map.First(); more; more = map.Next()) {
            int64_t wordId = map.IntegerKey();
            if (wordId == 0) continue;
            int size = 0;
            const unsigned char* p = map.Bytes(&size);
            if (!p || size < 8) continue;
            int64_t count = static_cast<int64_t>(GetLE64(p));
            if (count <= 0) continue;
            count = std::min<int64_t>(count, (size - 8) / 8);
            m_list.Reset(1);
            uint64_t* a = m_list.Reserve(static_cast<int>(count) + 2);
            for (int64_t i = 0; i < count; ++i) a[1 + i] = GetLE64(p + 8 + 8 * i);
            m_list.SetCount(static_cast<int>(count));
            bool removed = false;
            for (uint64_t d : removals) removed |= m_list.Remove(d);
            if (removed)
                changed.emplace_back(wordId, std::vector<uint64_t>(m_list.Items(), m_list.Items() + m_list.Count()));
        }
        if (LastStatus() != 0) {
            FailTransaction(LastStatus());
            return false;
        }
    }
    CDbCursor map(this, m_mapRoot, true, nullptr);
    for (auto& [wordId, items] : changed) {
        m_list.Reset(1);
        m_list.Reserve(static_cast<int>(items.size()) + 2);
        std::copy(items.begin(), items.end(), m_list.Items());
        m_list.SetCount(static_cast<int>(items.size()));
        if (!WriteList(map, wordId)) return false;
    }
    return true;
}

bool CIndexer::BeforeCommit() { return FlushBatch() && FlushRemovals(); }

void CIndexer::AfterTransaction() {
    DropPending();
    m_pendingRemovals.clear();
    // After a rollback the ids handed out in memory were never stored.
    if (IsOpen()) GetMeta64(4, &m_counter);
}

bool CIndexer::RemoveDocument(std::u16string_view keyText) {
    std::u16string key(keyText.substr(0, keyText.find(u'\0')));
    bool created = false;
    BeginTrans();
    if (HasPending()) FlushBatch();
    uint64_t docNo = GetKeyId(m_fileRoot, key, &created);
    if (docNo == 0) {
        EndTrans(LastStatus() == 0 && TransDepth() > 1);
        return false;
    }
    m_pendingRemovals.push_back(docNo);
    return EndTrans(true);
}
