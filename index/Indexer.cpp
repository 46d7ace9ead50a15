// Adding and removing documents.
//
// Adding collects in memory and writes at the end of the transaction (or
// when the collection outgrows its bound): each document is cut into its
// distinct words with their positions (in a pool of threads in the
// many-documents form), then taken in the order of adding, which hands out
// document numbers and word ids exactly as adding one by one would. The
// writes go table by table in key order, each stored row read and written
// once: dict, file, ridf, map, line, the counter.
#include "index/Indexer.h"

#include "foundation/DataDir.h"
#include "foundation/TextHelpers.h"
#include "foundation/Utf8.h"
#include "index/Compare.h"
#include "index/DbCursor.h"
#include "index/EntryCodec.h"
#include "index/TableWriter.h"
#include "index/TextKey.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

#include <span>

namespace {

uint64_t HashText(const char16_t* text, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ text[i]) * 0x100000001b3ull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return h ^ (h >> 32);
}

// Documents being cut at once, at most; their texts are the memory it takes.
constexpr size_t kMaxDocsInFlight = 256;
constexpr size_t kMaxBytesInFlight = size_t(64) << 20;
// A flush's group of lines of one word and document (FlushBatch).
constexpr size_t kGroupBytes = 16;

}  // namespace

void CIndexer::DocTokens::Cut() {
    // The text ends at its first NUL (done here, on the cutting thread).
    const size_t nul = text.find(u'\0');
    if (nul != std::u16string::npos) text.resize(nul);
    // Scratch of this thread, kept between documents.
    thread_local std::vector<uint32_t> slots;
    thread_local std::vector<uint64_t> tokens;
    thread_local std::vector<uint32_t> counts;
    words.clear();
    positions.clear();
    tokens.clear();
    if (slots.size() < 1024) slots.assign(1024, 0);
    std::fill(slots.begin(), slots.end(), 0);
    size_t mask = slots.size() - 1;
    char16_t* t = text.data();
    const int end = static_cast<int>(text.size());
    int pos = 0, length = 0, start;
    while ((start = CutSpan(t, end, &pos, &length, false)) >= 0) {
        const uint64_t hash = HashText(t + start, size_t(length));
        size_t i = hash & mask;
        uint32_t local = 0;
        for (;; i = (i + 1) & mask) {
            const uint32_t s = slots[i];
            if (s == 0) {
                local = static_cast<uint32_t>(words.size());
                words.push_back({hash, uint32_t(start), uint32_t(length), 0, 0, -1});
                slots[i] = local + 1;
                break;
            }
            const Word& w = words[s - 1];
            if (w.hash == hash && w.length == uint32_t(length) &&
                std::equal(t + start, t + start + length, t + w.start)) {
                local = s - 1;
                break;
            }
        }
        tokens.push_back((uint64_t(local) << 32) | uint32_t(start));
        if ((words.size() + 1) * 2 > slots.size()) {
            slots.assign(slots.size() * 2, 0);
            mask = slots.size() - 1;
            for (size_t k = 0; k < words.size(); ++k) {
                size_t j = words[k].hash & mask;
                while (slots[j] != 0) j = (j + 1) & mask;
                slots[j] = uint32_t(k + 1);
            }
        }
    }
    // Each word's positions together, in text order: a counting sort.
    counts.assign(words.size() + 1, 0);
    for (uint64_t tk : tokens) ++counts[(tk >> 32) + 1];
    for (size_t k = 0; k < words.size(); ++k) {
        words[k].first = counts[k];
        words[k].count = counts[k + 1];
        counts[k + 1] += counts[k];
    }
    positions.resize(tokens.size());
    for (uint64_t tk : tokens) positions[counts[tk >> 32]++] = static_cast<uint32_t>(tk);
}

// Threads that cut documents while the adding thread takes them in order.
class CIndexer::TokenizerPool {
public:
    TokenizerPool(CIndexer* owner, unsigned threads) : m_owner(owner) {
        for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { Run(); });
    }
    ~TokenizerPool() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_work.notify_all();
        for (std::thread& t : m_threads) t.join();
    }
    void Submit(std::unique_ptr<DocTokens> doc) {
        bool wake;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_sizes.push_back(doc->text.size() * 2);  // the text shrinks once cut
            m_bytes += m_sizes.back();
            m_slots.push_back({std::move(doc), false});
            wake = m_idle > 0;  // a busy thread takes the next document itself
        }
        if (wake) m_work.notify_one();
    }
    // The oldest document once it is cut; none when there is none or, unless
    // wait is set, it is not cut yet.
    std::unique_ptr<DocTokens> TakeOldest(bool wait) {
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_slots.empty()) return nullptr;
        if (!m_slots.front().ready) {
            if (!wait) return nullptr;
            m_done.wait(guard, [this] { return m_slots.front().ready; });
        }
        std::unique_ptr<DocTokens> doc = std::move(m_slots.front().doc);
        m_slots.pop_front();
        if (m_next > 0) --m_next;
        m_bytes -= m_sizes.front();
        m_sizes.pop_front();
        return doc;
    }
    bool Full() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_slots.size() >= kMaxDocsInFlight || m_bytes >= kMaxBytesInFlight;
    }
    bool Empty() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_slots.empty();
    }

private:
    struct Slot {
        std::unique_ptr<DocTokens> doc;
        bool ready;
    };
    void Run() {
        pthread_setname_np(pthread_self(), "tarvel-cut");
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            ++m_idle;
            m_work.wait(guard, [this] { return m_stop || m_next < m_slots.size(); });
            --m_idle;
            if (m_stop) return;
            DocTokens* doc = m_slots[m_next++].doc.get();
            guard.unlock();
            doc->Cut();
            m_owner->LookUpKnownWords(*doc);
            guard.lock();
            for (Slot& s : m_slots)
                if (s.doc.get() == doc) {
                    s.ready = true;
                    break;
                }
            m_done.notify_all();
        }
    }

    CIndexer* m_owner;
    mutable std::mutex m_lock;
    std::condition_variable m_work, m_done;
    std::deque<Slot> m_slots;  // in the order of adding
    std::deque<size_t> m_sizes;
    size_t m_next = 0;  // the first slot no thread has taken
    size_t m_bytes = 0;
    int m_idle = 0;  // threads waiting for a document
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

CIndexer::CIndexer() : CDatabase(nullptr), m_token(new char16_t[kTokenUnits]()) {}

CIndexer::~CIndexer() { CIndexer::Close(); }

bool CIndexer::Open() {
    std::lock_guard<std::recursive_mutex> lock(ProcessLock());
    if (!CDatabase::Open(kFileName)) return m_counter == 1;
    if (KnownTables()) return m_counter == 1;
    if (FindTables()) {
        KeepTables();
        return m_counter == 1;
    }
    {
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
    std::unique_lock<std::shared_mutex> guard(m_wordsLock);
    m_words.clear();
    m_wordSlots.clear();
    m_wordText.clear();
    m_dictCovered = false;
}

void CIndexer::DropCollected() {
    m_newWords.clear();
    m_newDocs.clear();
    m_merged.clear();
    m_pendingLineCount = 0;
    m_pendingPositions = 0;
    m_counterDirty = false;
}

void CIndexer::DropPending() {
    m_pool.reset();
    DropWords();
    DropCollected();
    m_docNumbers.clear();
    m_collecting = false;
    m_fileCovered = false;
}

bool CIndexer::HasPending() const {
    return !m_merged.empty() || !m_newWords.empty() || !m_newDocs.empty() || m_counterDirty ||
           (m_pool && !m_pool->Empty());
}

size_t CIndexer::PendingBytes() const {
    return m_pendingPositions * sizeof(uint32_t) +
           m_pendingLineCount * (sizeof(DocTokens::Line) + sizeof(PendingLine) + kGroupBytes) +
           m_words.size() * (sizeof(WordEntry) + 8) + m_wordText.size() * 2 + m_newWords.size() * 4;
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
    *created = false;
    return 0;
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

int CIndexer::FindWord(uint64_t hash, std::u16string_view word) const {
    if (m_wordSlots.empty()) return -1;
    const size_t mask = m_wordSlots.size() - 1;
    for (size_t i = hash & mask; m_wordSlots[i] != 0; i = (i + 1) & mask) {
        const uint32_t k = m_wordSlots[i] - 1;
        const WordEntry& w = m_words[k];
        if (w.hash == hash && WordText(w.offset, w.length) == word) return static_cast<int>(k);
    }
    return -1;
}

uint32_t CIndexer::AddWord(uint64_t hash, std::u16string_view word, uint64_t id) {
    if ((m_words.size() + 1) * 2 > m_wordSlots.size()) GrowWordSlots();
    const size_t mask = m_wordSlots.size() - 1;
    size_t i = hash & mask;
    while (m_wordSlots[i] != 0) i = (i + 1) & mask;
    const uint32_t k = static_cast<uint32_t>(m_words.size());
    m_words.push_back({hash, id, static_cast<uint32_t>(m_wordText.size()), static_cast<uint32_t>(word.size())});
    m_wordText.append(word);
    m_wordSlots[i] = k + 1;
    return k;
}

void CIndexer::StartCollection() {
    m_collecting = true;
    m_firstNewId = m_counter;
    // Inside the write transaction nobody else adds: an empty table stays
    // known whole, so its lookups need no engine call.
    CDbCursor dict(this, m_dictRoot, false, nullptr);
    m_dictCovered = m_dictRoot != 0 && !dict.First() && LastStatus() == SQLITE_OK && m_words.empty();
    CDbCursor file(this, m_fileRoot, false, nullptr);
    m_fileCovered = m_fileRoot != 0 && !file.First() && LastStatus() == SQLITE_OK;
    m_docNumbers.clear();
}

uint64_t CIndexer::DocumentNumber(const std::u16string& key) {
    auto it = m_docNumbers.find(key);
    if (it != m_docNumbers.end()) return it->second;
    if (m_fileRoot == 0 || !IsOpen()) return 0;
    if (!m_fileCovered) {
        CStrCompare cmp;
        const std::string k = TextKey(key, nullptr);
        CDbCursor cursor(this, m_fileRoot, false, &cmp);
        if (cursor.SeekExact(k.data(), static_cast<int64_t>(k.size()))) {
            // A number that cannot be read is none: the document is not indexed.
            unsigned char id[8];
            const uint64_t docNo = cursor.ReadAfter(id, static_cast<int>(k.size()), 8) < 8 ? 0 : GetLE64(id);
            m_docNumbers.emplace(key, docNo);
            return docNo;
        }
    }
    const uint64_t docNo = m_counter++;
    m_counterDirty = true;
    m_newDocs.push_back({key, docNo});
    m_docNumbers.emplace(key, docNo);
    return docNo;
}

void CIndexer::LookUpKnownWords(DocTokens& doc) {
    std::shared_lock<std::shared_mutex> guard(m_wordsLock);
    for (DocTokens::Word& w : doc.words)
        w.known = FindWord(w.hash, std::u16string_view(doc.text.data() + w.start, w.length));
}

uint32_t CIndexer::FindOrAddWord(uint64_t hash, std::u16string_view word, uint64_t id, bool* added) {
    if ((m_words.size() + 1) * 2 > m_wordSlots.size()) GrowWordSlots();
    const size_t mask = m_wordSlots.size() - 1;
    size_t i = hash & mask;
    for (; m_wordSlots[i] != 0; i = (i + 1) & mask) {
        const uint32_t k = m_wordSlots[i] - 1;
        const WordEntry& w = m_words[k];
        if (w.hash == hash && WordText(w.offset, w.length) == word) {
            *added = false;
            return k;
        }
    }
    const uint32_t k = static_cast<uint32_t>(m_words.size());
    m_words.push_back({hash, id, static_cast<uint32_t>(m_wordText.size()), static_cast<uint32_t>(word.size())});
    m_wordText.append(word);
    m_wordSlots[i] = k + 1;
    *added = true;
    return k;
}

void CIndexer::MergeDocument(std::unique_ptr<DocTokens> owned) {
    DocTokens& doc = *owned;
    const uint64_t docNo = DocumentNumber(doc.key);
    if (docNo == 0) return;
    const size_t n = doc.words.size();
    auto text = [&](uint32_t i) {
        return std::u16string_view(doc.text.data() + doc.words[i].start, doc.words[i].length);
    };
    const bool canAdd = m_dictRoot != 0 && IsOpen();
    if (m_dictCovered || !canAdd) {
        // Every stored word is known: a word not found is new. Ids are
        // handed out in the order of first occurrence.
        for (uint32_t i = 0; i < n; ++i) {
            DocTokens::Word& w = doc.words[i];
            // The table's slots are far apart: fetch ahead.
            if (i + 8 < n && !m_wordSlots.empty())
                __builtin_prefetch(&m_wordSlots[doc.words[i + 8].hash & (m_wordSlots.size() - 1)]);
            if (w.known >= 0) continue;
            bool added = false;
            w.known = static_cast<int32_t>(FindOrAddWord(w.hash, text(i), canAdd ? m_counter : 0, &added));
            if (added && canAdd) {
                ++m_counter;
                m_counterDirty = true;
                m_newWords.push_back(uint32_t(w.known));
            }
        }
    } else {
        // Words a pool thread did not find may have come in since.
        std::vector<uint32_t> unknown;
        for (uint32_t i = 0; i < n; ++i) {
            DocTokens::Word& w = doc.words[i];
            if (w.known < 0) w.known = FindWord(w.hash, text(i));
            if (w.known < 0) unknown.push_back(i);
        }
        // Words new to the collection may be in dict: looked up in text
        // order, so the cursor mostly moves on inside the row it is in.
        std::vector<uint32_t> sorted(unknown);
        std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) { return text(a) < text(b); });
        CStrCompare cmp;
        CDbCursor dict(this, m_dictRoot, false, &cmp);
        std::string key;
        for (uint32_t i : sorted) {
            MakeTextKey(key, text(i), nullptr);
            if (dict.Seek(key.data(), static_cast<int64_t>(key.size())) != 0 || !dict.OnEntry()) continue;
            unsigned char id[8];
            // An id that cannot be read gives the word a new one.
            if (dict.ReadAfter(id, static_cast<int>(key.size()), 8) < 8) continue;
            doc.words[i].known = static_cast<int32_t>(AddWord(doc.words[i].hash, text(i), GetLE64(id)));
        }
        for (uint32_t i : unknown) {
            DocTokens::Word& w = doc.words[i];
            if (w.known >= 0) continue;
            w.known = static_cast<int32_t>(AddWord(w.hash, text(i), m_counter++));
            m_counterDirty = true;
            m_newWords.push_back(uint32_t(w.known));
        }
    }
    // Kept compact, without its text: the flush lays its lines out word by
    // word. (Assigning an empty string would keep the text's buffer.)
    doc.docNo = docNo;
    std::u16string().swap(doc.text);
    doc.lines.resize(n);
    for (uint32_t i = 0; i < n; ++i) doc.lines[i] = {uint32_t(doc.words[i].known), doc.words[i].count};
    std::vector<DocTokens::Word>().swap(doc.words);
    m_pendingLineCount += n;
    m_pendingPositions += doc.positions.size();
    m_merged.push_back(std::move(owned));
}

void CIndexer::MergeReady(bool wait) {
    if (!m_pool) return;
    std::vector<std::unique_ptr<DocTokens>> ready;
    while (std::unique_ptr<DocTokens> doc = m_pool->TakeOldest(wait && ready.empty())) ready.push_back(std::move(doc));
    if (ready.empty()) return;
    // One exclusive hold of the word table for them all: the pool's threads read it.
    std::unique_lock<std::shared_mutex> guard(m_wordsLock);
    for (auto& doc : ready) MergeDocument(std::move(doc));
}

void CIndexer::DrainPool() {
    if (!m_pool) return;
    while (!m_pool->Empty()) MergeReady(true);
}

void CIndexer::QueueDocument(std::u16string key, std::u16string text) {
    if (!BeginTrans()) {
        EndTrans(true);  // the failure stays the last status
        return;
    }
    if (!m_pendingRemovals.empty()) FlushRemovals();
    if (!m_collecting) StartCollection();
    auto doc = std::make_unique<DocTokens>();
    doc->key = std::move(key);
    doc->text = std::move(text);
    static const unsigned kThreads = std::min(8u, std::thread::hardware_concurrency());
    if (m_batch && kThreads > 2) {
        if (!m_pool) m_pool = std::make_unique<TokenizerPool>(this, kThreads - 1);
        m_pool->Submit(std::move(doc));
        MergeReady(false);
        while (m_pool->Full()) MergeReady(true);
    } else {
        doc->Cut();
        MergeDocument(std::move(doc));
    }
    // Positions are kept as 32-bit offsets: stay far below their range.
    if (PendingBytes() > m_batchLimit || m_pendingPositions > (size_t(1) << 31) ||
        m_pendingLineCount > (size_t(1) << 30) || m_wordText.size() > (size_t(1) << 31))
        FlushBatch();
    EndTrans(true);
}

void CIndexer::AddDocument(const char16_t* keyText, char16_t* text) {
    if (!text || !keyText) return;
    // The caller's text is folded as the cutting folds it.
    FoldText(text);
    QueueDocument(std::u16string(keyText), std::u16string(text));
}

void CIndexer::AddDocument(std::u16string_view keyText, std::u16string text) {
    std::u16string key(keyText.substr(0, keyText.find(u'\0')));
    QueueDocument(std::move(key), std::move(text));  // cut at its first NUL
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

template <typename T>
bool CIndexer::MergeIntoList(TableWriter& writer, uint64_t key, const T* values, size_t n, bool mayExist) {
    const kvcodec::ValueView* old = mayExist ? writer.Existing(static_cast<int64_t>(key)) : nullptr;
    if (!writer.Ok()) return false;
    if (!old && !mayExist) {
        // A new list whose values come in order, as they nearly always do,
        // is its stored form already.
        m_list.Reset(1);
        uint64_t* a = m_list.Reserve(static_cast<int>(n) + 2) + 1;
        size_t k = 0;
        for (; k < n; ++k) {
            const uint64_t v = values[k];
            if (k > 0 && m_list.Compare(v, a[k - 1]) <= 0) break;
            a[k] = v;
        }
        if (k == n) return n == 0 || writer.PutList(static_cast<int64_t>(key), a, n);
    }
    std::vector<uint64_t> stored;
    if (old) old->Items(&stored);
    m_list.Reset(1);
    uint64_t* a = m_list.Reserve(static_cast<int>(stored.size() + n) + 2);
    std::copy(stored.begin(), stored.end(), a + 1);
    m_list.SetCount(static_cast<int>(stored.size()));
    const int before = m_list.Count();
    for (size_t i = 0; i < n; ++i) {
        const uint64_t v = values[i];
        const int count = m_list.Count();
        // Values mostly come in ascending order: append without a search.
        if (count == 0 || m_list.Compare(v, m_list.Items()[count - 1]) > 0)
            m_list.Insert(v, m_list.First() + count);
        else
            m_list.Insert(v);
    }
    if (m_list.Count() == before) return true;  // nothing new: nothing is written
    return writer.PutList(static_cast<int64_t>(key), m_list.Items(), size_t(m_list.Count()));
}

namespace {

unsigned WorkThreads() {
    static const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));  // reads a file
    return threads;
}

// fn(part, from, to) over [0, n) cut into parts of at least minimum items, each on a thread.
template <typename F>
size_t InParts(size_t n, size_t minimum, F&& fn) {
    const size_t parts = std::clamp<size_t>(n / std::max<size_t>(minimum, 1), 1, WorkThreads());
    std::vector<std::thread> helpers;
    for (size_t p = 1; p < parts; ++p)
        helpers.emplace_back([&fn, p, parts, n] { fn(p, n * p / parts, n * (p + 1) / parts); });
    fn(0, 0, n / parts);
    for (std::thread& t : helpers) t.join();
    return parts;
}

// Sorts on threads: items are spread into buckets between splitters drawn
// from a sample, and each bucket is sorted on its own.
template <typename T, typename Less>
void ParallelSort(std::vector<T>& items, Less less) {
    const size_t n = items.size();
    const size_t buckets = std::min<size_t>(WorkThreads(), n / 50000);
    if (buckets <= 1) {
        std::sort(items.begin(), items.end(), less);
        return;
    }
    std::vector<T> sample;
    for (size_t i = 0; i < buckets * 64; ++i) sample.push_back(items[i * n / (buckets * 64)]);
    std::sort(sample.begin(), sample.end(), less);
    std::vector<T> splitters;
    for (size_t b = 1; b < buckets; ++b) splitters.push_back(sample[b * 64]);
    auto bucketOf = [&](const T& item) {
        return size_t(std::upper_bound(splitters.begin(), splitters.end(), item, less) - splitters.begin());
    };
    std::vector<size_t> counts(buckets * buckets, 0);  // [part][bucket]
    std::vector<uint8_t> where(n);
    auto parts = [&](auto&& fn) {
        std::vector<std::thread> helpers;
        for (size_t p = 1; p < buckets; ++p) helpers.emplace_back([&fn, p] { fn(p); });
        fn(0);
        for (std::thread& t : helpers) t.join();
    };
    parts([&](size_t p) {
        for (size_t i = n * p / buckets; i < n * (p + 1) / buckets; ++i) {
            where[i] = uint8_t(bucketOf(items[i]));
            ++counts[p * buckets + where[i]];
        }
    });
    std::vector<size_t> bucketStart(buckets + 1, 0), fill(buckets * buckets);
    for (size_t b = 0, at = 0; b < buckets; ++b) {
        bucketStart[b] = at;
        for (size_t p = 0; p < buckets; ++p) {
            fill[p * buckets + b] = at;
            at += counts[p * buckets + b];
        }
        bucketStart[b + 1] = at;
    }
    std::vector<T> out(n);
    parts([&](size_t p) {
        for (size_t i = n * p / buckets; i < n * (p + 1) / buckets; ++i) out[fill[p * buckets + where[i]]++] = items[i];
    });
    parts([&](size_t b) { std::sort(out.begin() + bucketStart[b], out.begin() + bucketStart[b + 1], less); });
    items.swap(out);
}

// build(from, to, out) makes the results of items [from, to) on threads,
// part by part; this thread hands each part's results to take, in order, as
// soon as the part is done. False once take failed (the rest is not taken).
template <typename T, typename Build, typename Take>
bool BuildAndTakeParts(size_t n, size_t perPart, Build&& build, Take&& take) {
    const size_t threads = WorkThreads();
    const size_t parts = std::clamp<size_t>(n / std::max<size_t>(perPart, 1), 1, threads * 4);
    std::vector<std::vector<T>> results(parts);
    std::vector<std::atomic<bool>> ready(parts);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t part; (part = next++) < parts;) {
            build(n * part / parts, n * (part + 1) / parts, results[part]);
            ready[part].store(true, std::memory_order_release);
            ready[part].notify_one();
        }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 0; t < std::min(threads, parts); ++t) helpers.emplace_back(work);
    bool taken = true;
    for (size_t part = 0; part < parts; ++part) {
        ready[part].wait(false, std::memory_order_acquire);
        for (T& result : results[part])
            if (taken) taken = take(result);
        std::vector<T>().swap(results[part]);
    }
    for (std::thread& t : helpers) t.join();
    return taken;
}

// Appends a list's stored form (AppendList, compact) for values that strictly
// ascend, by value and by the lists' order; false (nothing appended) otherwise.
template <typename T>
bool EncodeAscending(std::string& out, const T* v, size_t n, const CAddressList& order) {
    for (size_t k = 1; k < n; ++k)
        if (!(v[k] > v[k - 1] && order.Compare(v[k], v[k - 1]) > 0)) return false;
    kvcodec::AppendAscending(out, v, n);
    return true;
}

}  // namespace

bool CIndexer::WriteNewWords() {
    if (m_newWords.empty()) return true;
    // Text order, mostly decided by the first eight units packed in two numbers.
    struct Item {
        uint64_t head[2];
        uint32_t word;
    };
    std::vector<Item> items(m_newWords.size());
    InParts(items.size(), 50000, [&](size_t, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const WordEntry& w = m_words[m_newWords[i]];
            Item& item = items[i];
            item.word = m_newWords[i];
            for (int h = 0; h < 2; ++h) {
                uint64_t head = 0;
                for (uint32_t u = 4 * uint32_t(h); u < 4 * uint32_t(h) + 4; ++u)
                    head = (head << 16) | (u < w.length ? m_wordText[w.offset + u] : 0);
                item.head[h] = head;
            }
        }
    });
    ParallelSort(items, [this](const Item& a, const Item& b) {
        if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
        if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
        return WordText(m_words[a.word].offset, m_words[a.word].length) <
               WordText(m_words[b.word].offset, m_words[b.word].length);
    });
    TableWriter dict(this, m_dictRoot);
    if (!dict.Compact()) {
        std::string key;
        for (const Item& item : items) {
            const WordEntry& w = m_words[item.word];
            MakeTextKey(key, WordText(w.offset, w.length), &w.id);
            if (!dict.PutKey(key.data(), key.size())) break;
        }
        return dict.Finish();
    }
    const bool stored = BuildAndTakeParts<RowBuilder::Row>(
        items.size(), 8192,
        [&](size_t from, size_t to, std::vector<RowBuilder::Row>& out) {
            RowBuilder builder(true);
            std::string key;
            for (size_t i = from; i < to; ++i) {
                const WordEntry& w = m_words[items[i].word];
                MakeTextKey(key, WordText(w.offset, w.length), &w.id);
                builder.AddKey(reinterpret_cast<const unsigned char*>(key.data()), key.size());
            }
            out = std::move(builder.Finish());
        },
        [&](RowBuilder::Row& row) { return dict.PutKeyRow(row.firstKey, row.lastKey, row.bytes); });
    return dict.Finish() && stored;
}

bool CIndexer::WriteNewDocs() {
    if (m_newDocs.empty()) return true;
    std::string key;
    {
        TableWriter ridf(this, m_ridfRoot);
        for (const PendingDoc& d : m_newDocs) {
            MakeTextKey(key, d.key, nullptr);
            if (!ridf.PutBytes(static_cast<int64_t>(d.docNo), key.data(), key.size())) break;
        }
        if (!ridf.Finish()) return false;
    }
    std::sort(m_newDocs.begin(), m_newDocs.end(),
              [](const PendingDoc& a, const PendingDoc& b) { return a.key < b.key; });
    TableWriter file(this, m_fileRoot);
    for (const PendingDoc& d : m_newDocs) {
        MakeTextKey(key, d.key, &d.docNo);
        if (!file.PutKey(key.data(), key.size())) break;
    }
    return file.Finish();
}

bool CIndexer::FlushBatch() {
    DrainPool();
    if (!HasPending()) return true;
    if (!InWriteTransaction()) {
        DropPending();
        return false;
    }
    bool ok = WriteNewWords();
    ok = ok && WriteNewDocs();

    // The lines by word id, then by document, then in the order of adding:
    // words (by id) are ranked, the lines counted into their places. The
    // documents are cut into parts, each counted and placed by a thread
    // (parts in order, so a rank keeps its lines in the order of adding).
    const size_t docs = m_merged.size();
    const size_t parts = std::clamp<size_t>(docs / 64, 1, WorkThreads());
    auto inParts = [&](auto&& fn) {
        std::vector<std::thread> helpers;
        for (size_t p = 1; p < parts; ++p)
            helpers.emplace_back([&fn, p, parts, docs] { fn(p, docs * p / parts, docs * (p + 1) / parts); });
        fn(0, 0, docs / parts);
        for (std::thread& t : helpers) t.join();
    };
    std::vector<uint8_t> hasLines(m_words.size(), 0);
    inParts([&](size_t, size_t from, size_t to) {
        for (size_t d = from; d < to; ++d)
            for (const DocTokens::Line& w : m_merged[d]->lines)
                std::atomic_ref<uint8_t>(hasLines[w.word]).store(1, std::memory_order_relaxed);
    });
    std::vector<uint32_t> byId;
    for (uint32_t k = 0; k < hasLines.size(); ++k)
        if (hasLines[k]) byId.push_back(k);
    auto idOrder = [this](uint32_t a, uint32_t b) {
        return m_words[a].id != m_words[b].id ? m_words[a].id < m_words[b].id : a < b;
    };
    // Words new to the collection come in the order of their ids already.
    if (!std::is_sorted(byId.begin(), byId.end(), idOrder)) std::sort(byId.begin(), byId.end(), idOrder);
    std::vector<uint32_t> rank(m_words.size(), UINT32_MAX);
    std::vector<uint64_t> rankId;  // the id of each rank; words of one id share it
    for (uint32_t w : byId) {
        if (rankId.empty() || rankId.back() != m_words[w].id) rankId.push_back(m_words[w].id);
        rank[w] = static_cast<uint32_t>(rankId.size() - 1);
    }
    const size_t ranks = rankId.size();
    std::vector<uint32_t> counts(ranks * parts, 0);  // rank-major: [rank][part]
    inParts([&](size_t part, size_t from, size_t to) {
        for (size_t d = from; d < to; ++d)
            for (const DocTokens::Line& w : m_merged[d]->lines) ++counts[size_t(rank[w.word]) * parts + part];
    });
    std::vector<size_t> start(ranks + 1, 0);
    std::vector<uint32_t> fill(ranks * parts);  // a flush holds fewer than 2^31 lines
    for (size_t r = 0, at = 0; r < ranks; ++r) {
        start[r] = at;
        for (size_t p = 0; p < parts; ++p) {
            fill[r * parts + p] = at;
            at += counts[r * parts + p];
        }
        start[r + 1] = at;
    }
    counts = std::vector<uint32_t>();
    // Not zeroed first: the threads fill every line (and take its pages' faults).
    const size_t lineCount = ranks ? start[ranks] : 0;
    std::unique_ptr<PendingLine[]> lineStore(new PendingLine[lineCount]);
    const std::span<PendingLine> lines(lineStore.get(), lineCount);
    inParts([&](size_t part, size_t from, size_t to) {
        for (size_t d = from; d < to; ++d) {
            const DocTokens& doc = *m_merged[d];
            const uint32_t* at = doc.positions.data();
            for (const DocTokens::Line& w : doc.lines) {
                lines[fill[size_t(rank[w.word]) * parts + part]++] = {w.word, w.count, doc.docNo, at};
                at += w.count;
            }
        }
    });
    auto byDoc = [](const PendingLine& a, const PendingLine& b) { return a.docNo < b.docNo; };
    bool overlap = false;  // keys whose halves overlap are not in word-document order
    for (size_t r = 0; r < rankId.size(); ++r) {
        auto first = lines.begin() + start[r], last = lines.begin() + start[r + 1];
        if (!std::is_sorted(first, last, byDoc)) std::stable_sort(first, last, byDoc);
        overlap |= rankId[r] > 0xFFFFFFFFull || (last != first && (last - 1)->docNo > 0xFFFFFFFFull);
    }

    // New lists that need no merge go to their stored form in rows made in
    // parallel; the others are merged one by one, in order between them.
    struct Piece {
        size_t item;  // a list to merge, or
        RowBuilder::Row row;
        bool isRow;
    };
    // Parts of the items are built on threads while this thread stores the
    // parts done, in order: building and the engine's inserts overlap.
    auto buildAndTake = [&](size_t n, auto&& encode, auto&& take) {
        const size_t threads = WorkThreads();
        const size_t parts = std::clamp<size_t>(n / 4096, 1, threads * 4);
        std::vector<std::vector<Piece>> pieces(parts);
        std::vector<std::atomic<bool>> ready(parts);
        std::atomic<size_t> next{0};
        auto work = [&] {
            std::string value;
            for (size_t part; (part = next++) < parts;) {
                std::vector<Piece>& out = pieces[part];
                RowBuilder builder(false);
                bool open = false;
                auto close = [&] {
                    if (!open) return;
                    for (RowBuilder::Row& row : builder.Finish()) out.push_back({0, std::move(row), true});
                    builder = RowBuilder(false);
                    open = false;
                };
                for (size_t i = n * part / parts; i < n * (part + 1) / parts; ++i) {
                    value.clear();
                    int64_t key = 0;
                    if (encode(i, &key, value)) {
                        builder.AddEncoded(key, value.data(), value.size());
                        open = true;
                    } else {
                        close();
                        out.push_back({i, {}, false});
                    }
                }
                close();
                ready[part].store(true, std::memory_order_release);
                ready[part].notify_one();
            }
        };
        std::vector<std::thread> helpers;
        for (size_t t = 0; t < std::min(threads, parts); ++t) helpers.emplace_back(work);
        bool stored = true;
        for (size_t part = 0; part < parts; ++part) {
            ready[part].wait(false, std::memory_order_acquire);
            for (Piece& piece : pieces[part])
                if (stored) stored = take(piece);
            std::vector<Piece>().swap(pieces[part]);
        }
        for (std::thread& t : helpers) t.join();
        return stored;
    };

    if (ok) {
        TableWriter map(this, m_mapRoot);
        std::vector<uint64_t> docs;
        auto mergeOne = [&](size_t r) {
            if (rankId[r] == 0) return true;  // a failed lookup gave no word
            docs.clear();
            for (size_t i = start[r]; i < start[r + 1]; ++i) docs.push_back(lines[i].docNo);
            return MergeIntoList(map, rankId[r], docs.data(), docs.size(), !IsNewId(rankId[r]));
        };
        if (map.Compact() && !overlap) {
            ok = buildAndTake(
                rankId.size(),
                [&](size_t r, int64_t* key, std::string& value) {
                    if (rankId[r] == 0 || !IsNewId(rankId[r])) return false;
                    std::vector<uint64_t> list;
                    list.reserve(start[r + 1] - start[r]);
                    for (size_t i = start[r]; i < start[r + 1]; ++i) list.push_back(lines[i].docNo);
                    *key = static_cast<int64_t>(rankId[r]);
                    return EncodeAscending(value, list.data(), list.size(), m_list);
                },
                [&](Piece& piece) {
                    return piece.isRow ? map.PutRow(piece.row.first, piece.row.last, piece.row.bytes)
                                       : mergeOne(piece.item);
                });
        } else {
            for (size_t r = 0; r < rankId.size() && ok; ++r) ok = mergeOne(r);
        }
        ok = map.Finish() && ok;
    }
    if (ok) {
        // One group per line entry: the lines of one word and document.
        struct Group {
            uint64_t key;
            uint32_t from, to;  // in lines
        };
        std::vector<Group> groups;
        groups.reserve(lines.size());
        for (size_t r = 0; r < rankId.size(); ++r)
            for (size_t i = start[r]; i < start[r + 1];) {
                size_t j = i + 1;
                const uint64_t doc = lines[i].docNo;
                while (j < start[r + 1] && lines[j].docNo == doc) ++j;
                groups.push_back({(rankId[r] << 32) | doc, uint32_t(i), uint32_t(j)});
                i = j;
            }
        if (overlap)
            std::stable_sort(groups.begin(), groups.end(),
                             [](const Group& a, const Group& b) { return a.key < b.key; });
        TableWriter line(this, m_lineRoot);
        std::vector<uint32_t> merged;
        // Groups [g, h) of one key, merged into the stored list.
        auto mergeGroups = [&](size_t g, size_t h) {
            const PendingLine& first = lines[groups[g].from];
            const uint64_t wordId = m_words[first.word].id;
            // An entry can be stored already only for a word and a document
            // that are both older than this collection, or when the key's
            // halves overlap.
            const bool mayExist = (!IsNewId(first.docNo) && !IsNewId(wordId)) || overlap;
            const uint32_t* values = first.positions;
            size_t n = first.count;
            if (h - g > 1 || groups[g].to - groups[g].from > 1) {
                merged.clear();
                for (size_t x = g; x < h; ++x)
                    for (size_t i = groups[x].from; i < groups[x].to; ++i) {
                        const PendingLine& l = lines[i];
                        merged.insert(merged.end(), l.positions, l.positions + l.count);
                    }
                values = merged.data();
                n = merged.size();
            }
            return MergeIntoList(line, groups[g].key, values, n, mayExist);
        };
        if (line.Compact() && !overlap) {
            ok = buildAndTake(
                groups.size(),
                [&](size_t g, int64_t* key, std::string& value) {
                    // The positions lie in their documents' arrays, far apart: fetch ahead.
                    if (g + 16 < groups.size()) __builtin_prefetch(lines[groups[g + 16].from].positions);
                    const Group& grp = groups[g];
                    if (grp.to - grp.from != 1) return false;
                    const PendingLine& l = lines[grp.from];
                    if (!IsNewId(l.docNo) && !IsNewId(m_words[l.word].id)) return false;
                    *key = static_cast<int64_t>(grp.key);
                    return EncodeAscending(value, l.positions, l.count, m_list);
                },
                [&](Piece& piece) {
                    return piece.isRow ? line.PutRow(piece.row.first, piece.row.last, piece.row.bytes)
                                       : mergeGroups(piece.item, piece.item + 1);
                });
        } else {
            for (size_t g = 0; g < groups.size() && ok;) {
                size_t h = g + 1;
                while (h < groups.size() && groups[h].key == groups[g].key) ++h;
                ok = mergeGroups(g, h);
                g = h;
            }
        }
        ok = line.Finish() && ok;
    }
    if (ok && m_counterDirty) ok = SetMeta64(4, m_counter);
    // The word table stays valid for the whole transaction unless it outgrows its share.
    DropCollected();
    if (!ok || PendingBytes() >= m_batchLimit / 2 || m_wordText.size() > (size_t(1) << 30)) DropWords();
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
        std::vector<uint64_t> items;
        // Whether the list's own bisection (CSortedList::Find) finds value, as Remove looks for it.
        auto listHas = [this, &items](uint64_t value) {
            size_t low = 0, high = items.size();
            while (low < high) {
                const size_t probe = low + (high - low) / 2;
                const int c = m_list.Compare(value, items[probe]);
                if (c == 0) return true;
                if (c < 0)
                    high = probe;
                else
                    low = probe + 1;
            }
            return false;
        };
        for (bool more = map.First(); more; more = map.Next()) {
            int64_t wordId = map.IntegerKey();
            if (wordId == 0) continue;
            map.ReadList(&items);
            if (items.empty() || std::none_of(removals.begin(), removals.end(), listHas)) continue;
            m_list.Reset(1);
            uint64_t* a = m_list.Reserve(static_cast<int>(items.size()) + 2);
            std::copy(items.begin(), items.end(), a + 1);
            m_list.SetCount(static_cast<int>(items.size()));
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
    TableWriter map(this, m_mapRoot);
    for (auto& [wordId, items] : changed)
        if (!map.PutList(wordId, items.data(), items.size())) break;
    return map.Finish();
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
