// Adding documents: the collection.
//
// Adding collects in memory and writes at the end of the transaction (or
// when the collection outgrows its bound, IndexerFlush.cpp): each document
// is cut into its distinct words with their positions (in a pool of threads
// in the many-documents form, IndexerPool.h), then taken in the order of
// adding, which hands out document numbers and word ids exactly as adding
// one by one would.
#include "index/Indexer.h"

#include "index/Compare.h"
#include "index/DbCursor.h"
#include "index/EntryCodec.h"
#include "index/IndexerPool.h"
#include "index/TextKey.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace {

uint64_t HashText(const char16_t* text, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ text[i]) * 0x100000001b3ull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return h ^ (h >> 32);
}

// Tokens of one document that a cutting thread's scratch keeps, at most.
constexpr size_t kKeptScratch = size_t(1) << 20;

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
    // A large document's scratch is not kept for the next one.
    if (tokens.capacity() > kKeptScratch) {
        std::vector<uint64_t>().swap(tokens);
        std::vector<uint32_t>().swap(counts);
        std::vector<uint32_t>().swap(slots);
    }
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
        FlushBatch(false);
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
