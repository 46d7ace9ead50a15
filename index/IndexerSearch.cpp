// Query evaluation: terms, prefix expansion, hit records.
//
// A term's hits are gathered in flat arrays (end, start) per document and
// turned into records only once the terms are combined. An AND of several
// terms first intersects the key texts of the terms' document lists, which
// are small beside the positions, and then reads positions only in the
// documents left; where those are few beside a word's list, each one's line
// entry is read by itself rather than the word's whole run. What a search
// reads (the words a token begins, document lists, positions, key texts) is
// kept with the connection for the next search while the file's data
// version stays the same, up to a bound.
#include "index/Indexer.h"

#include "index/Compare.h"
#include "index/DbCursor.h"
#include "index/EntryCodec.h"
#include "index/TextKey.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <cstring>
#include <optional>

namespace {

void AppendBounded(std::u16string* text, std::u16string_view more, size_t limit) {
    if (text->size() >= limit) return;
    text->append(more.substr(0, limit - text->size()));
}

// A key text as the hit records hold it: at most 300 bytes are read.
std::u16string BoundedKeyText(const unsigned char* p, int size) {
    std::u16string text;
    ReadKeyText(p, size, &text, CQueryHits::kMaxKeyUnits);
    return text;
}

// Open addressing from document numbers to 32-bit values: the search's
// tables by document, probed once per document and word.
class DocTable {
public:
    static constexpr uint32_t kFree = UINT32_MAX;
    // The value of key, or kFree.
    uint32_t Get(uint64_t key) const {
        if (m_keys.empty()) return kFree;
        for (size_t i = Slot(key);; i = (i + 1) & m_mask) {
            if (m_values[i] == kFree) return kFree;
            if (m_keys[i] == key) return m_values[i];
        }
    }
    void Set(uint64_t key, uint32_t value) {
        if ((m_count + 1) * 2 > m_keys.size()) Grow();
        for (size_t i = Slot(key);; i = (i + 1) & m_mask) {
            if (m_values[i] == kFree) {
                m_keys[i] = key;
                m_values[i] = value;
                ++m_count;
                return;
            }
            if (m_keys[i] == key) {
                m_values[i] = value;
                return;
            }
        }
    }
    void Clear() {
        m_keys.clear();
        m_values.clear();
        m_count = 0;
    }
    size_t Bytes() const { return m_keys.size() * 12; }

private:
    size_t Slot(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> m_shift); }
    void Grow() {
        std::vector<uint64_t> keys;
        std::vector<uint32_t> values;
        keys.swap(m_keys);
        values.swap(m_values);
        const size_t size = keys.empty() ? 64 : keys.size() * 2;
        m_keys.assign(size, 0);
        m_values.assign(size, kFree);
        m_mask = size - 1;
        m_shift = 64 - std::countr_zero(size);
        m_count = 0;
        for (size_t i = 0; i < keys.size(); ++i)
            if (values[i] != kFree) Set(keys[i], values[i]);
    }
    std::vector<uint64_t> m_keys;
    std::vector<uint32_t> m_values;
    size_t m_mask = 0;
    int m_shift = 64;
    size_t m_count = 0;
};

// What searches keep, at most: once it is full, what a search reads more
// lives only until its next read of the same kind.
constexpr size_t kKeptCacheBytes = size_t(32) << 20;

}  // namespace

struct CIndexer::SearchCache : CDatabase::ConnectionCache {
    struct Word {
        uint64_t id;
        std::u16string text;  // at most CFindResult::kMaxWordUnits units
    };
    // A word's line entries: documents in key order, each one's positions.
    struct Lines {
        std::vector<uint64_t> docs;
        std::vector<size_t> from;  // docs.size() + 1 offsets into positions
        std::vector<uint64_t> positions;
    };
    uint32_t dataVersion = 0;
    bool rootsKnown = false;  // the five tables and the counter, as an opening found them
    uint32_t roots[5] = {};
    uint64_t counter = 0;
    std::unordered_map<std::u16string, std::vector<Word>> prefixes;               // token -> the words it begins
    std::unordered_map<uint64_t, std::vector<uint64_t>> maps;                     // word id -> documents
    std::unordered_map<uint64_t, Lines> lines;                                    // word id -> its line entries
    std::unordered_map<uint64_t, std::optional<std::vector<uint64_t>>> farLines;  // line key -> positions
    DocTable keyOf;                       // document -> its key text in keyTexts, kNoKey when ridf lacks it
    std::deque<std::u16string> keyTexts;  // each text once; stays where it is while the cache lives
    std::unordered_map<std::u16string_view, uint32_t> keyIndex;  // text -> its place in keyTexts
    static constexpr uint32_t kNoKey = DocTable::kFree - 1;
    size_t bytes = 0;
};

// One term's hits before they become records: each record's hits are a
// stretch of one array, ordered by end, one per end.
struct CIndexer::TermHits {
    struct Record {
        std::u16string term;
        uint32_t key = 0;  // its key text in the cache
        int colour = 0;
        size_t from = 0, to = 0;
    };
    std::vector<Record> records;
    std::vector<std::pair<int, int>> hits;  // (end, start)
    const SearchCache* cache = nullptr;
};

namespace {

// The words of dict that begin with token, in dict order.
template <typename F>
void WalkWords(CDatabase* db, uint32_t dictRoot, std::u16string_view tok, F&& take) {
    std::string key;
    MakeTextKey(key, tok, nullptr);
    CStrCompare cmp;
    CDbCursor dict(db, dictRoot, false, &cmp);
    int r = dict.Seek(key.data(), static_cast<int64_t>(key.size()));
    bool on = dict.OnEntry();
    if (on && r < 0) on = dict.Next();
    std::u16string word;
    while (on) {
        int size = 0;
        const unsigned char* p = dict.Bytes(&size);
        const bool terminated = ReadKeyText(p, size, &word);
        if (word.size() < tok.size() || word.compare(0, tok.size(), tok) != 0) break;
        // The id follows the word's whole text, however long the word is.
        size_t idOffset = word.size() * 2 + 2;
        if (terminated && static_cast<size_t>(size) >= idOffset + 8) take(GetLE64(p + idOffset), word);
        on = dict.Next();
    }
}

}  // namespace

int CIndexer::FindWords(const char16_t* token) {
    m_matches.clear();
    if (!token) return 0;
    WalkWords(this, m_dictRoot, std::u16string_view(token), [this](uint64_t id, const std::u16string& word) {
        auto match = std::make_unique<CFindResult>();
        match->m_wordId = id;
        match->m_word = word.substr(0, CFindResult::kMaxWordUnits);
        m_matches.push_back(std::move(match));
    });
    return static_cast<int>(m_matches.size());
}

bool CIndexer::KnownTables() {
    auto* kept = dynamic_cast<SearchCache*>(KeptCache());
    if (!OpenedUnchanged() || !kept || !kept->rootsKnown || kept->dataVersion != DataVersion()) return false;
    m_dictRoot = kept->roots[0];
    m_fileRoot = kept->roots[1];
    m_mapRoot = kept->roots[2];
    m_ridfRoot = kept->roots[3];
    m_lineRoot = kept->roots[4];
    m_counter = kept->counter;
    return true;
}

void CIndexer::KeepTables() {
    if (!m_dictRoot || !m_fileRoot || !m_mapRoot || !m_ridfRoot || !m_lineRoot) return;
    auto* kept = dynamic_cast<SearchCache*>(KeptCache());
    if (!kept) {
        SetKeptCache(std::make_unique<SearchCache>());
        kept = dynamic_cast<SearchCache*>(KeptCache());
        if (!kept) return;
    }
    const uint32_t version = DataVersion();
    if (kept->dataVersion != version) {
        *kept = SearchCache{};
        kept->dataVersion = version;
    }
    kept->rootsKnown = true;
    kept->roots[0] = m_dictRoot;
    kept->roots[1] = m_fileRoot;
    kept->roots[2] = m_mapRoot;
    kept->roots[3] = m_ridfRoot;
    kept->roots[4] = m_lineRoot;
    kept->counter = m_counter;
}

CIndexer::SearchCache& CIndexer::CacheForSearch() {
    // Inside a write transaction the file holds what nobody else sees yet:
    // such a search keeps nothing.
    if (TransDepth() > 0) {
        static thread_local SearchCache transient;
        transient = SearchCache{};
        return transient;
    }
    auto* kept = dynamic_cast<SearchCache*>(KeptCache());
    if (!kept) {
        SetKeptCache(std::make_unique<SearchCache>());
        kept = static_cast<SearchCache*>(KeptCache());
        if (!kept) {
            static thread_local SearchCache none;
            none = SearchCache{};
            return none;
        }
    }
    const uint32_t version = DataVersion();
    if (kept->dataVersion != version || kept->bytes + kept->keyOf.Bytes() > kKeptCacheBytes) {
        *kept = SearchCache{};
        kept->dataVersion = version;
    }
    return *kept;
}

CQueryHitsList CIndexer::SearchTerm(const char16_t* term) {
    SearchCache local;
    TermHits hits = EvaluateTerm(m_cache ? *m_cache : local, term);
    CQueryHitsList out;
    for (size_t i = 0; i < hits.records.size(); ++i) out.push_back(ToRecord(hits, i));
    return out;
}

std::unique_ptr<CQueryHits> CIndexer::ToRecord(TermHits& hits, size_t index) {
    TermHits::Record& r = hits.records[index];
    auto record = std::make_unique<CQueryHits>();
    record->m_term = std::move(r.term);
    record->m_docKey = hits.cache->keyTexts[r.key];
    record->m_colorIndex = r.colour;
    record->m_hitMap.reserve(r.to - r.from);
    for (size_t i = r.from; i < r.to; ++i) record->m_hitMap.AppendInOrder(hits.hits[i].first, hits.hits[i].second);
    return record;
}

// The reads of one search, through the cache: lookups mostly move forward,
// inside the row the cursor is in.
struct CIndexer::Readers {
    CIndexer* ix;
    SearchCache& cache;
    CDbCursor map, line, ridf;
    // Reads made while the cache is full.
    std::vector<SearchCache::Word> wordsRead;
    std::vector<uint64_t> docsRead;
    SearchCache::Lines linesRead;
    std::optional<std::vector<uint64_t>> farRead;

    bool Full() const { return cache.bytes + cache.keyOf.Bytes() > kKeptCacheBytes; }

    Readers(CIndexer* indexer, SearchCache& c)
        : ix(indexer),
          cache(c),
          map(indexer, indexer->m_mapRoot, false, nullptr),
          line(indexer, indexer->m_lineRoot, false, nullptr),
          ridf(indexer, indexer->m_ridfRoot, false, nullptr) {}

    // The document's key text as an index into the cache's texts; kNoKey when ridf lacks it.
    uint32_t KeyOf(uint64_t d) {
        uint32_t at = cache.keyOf.Get(d);
        if (at != DocTable::kFree) return at;
        at = SearchCache::kNoKey;
        if (ridf.SeekExact(nullptr, static_cast<int64_t>(d))) {
            int size = 0;
            const unsigned char* p = ridf.Bytes(&size);
            std::u16string text = BoundedKeyText(p, size);
            auto known = cache.keyIndex.find(text);
            if (known != cache.keyIndex.end()) {
                at = known->second;
            } else {
                at = static_cast<uint32_t>(cache.keyTexts.size());
                cache.keyTexts.push_back(std::move(text));
                cache.keyIndex.emplace(cache.keyTexts.back(), at);
                cache.bytes += 64 + cache.keyTexts.back().size() * 4;
            }
        }
        cache.keyOf.Set(d, at);
        cache.bytes += 24;
        return at;
    }
    const std::vector<SearchCache::Word>& Words(std::u16string_view tok) {
        std::u16string k(tok);
        auto it = cache.prefixes.find(k);
        if (it != cache.prefixes.end()) return it->second;
        std::vector<SearchCache::Word> found;
        size_t bytes = 64 + k.size() * 2;
        WalkWords(ix, ix->m_dictRoot, tok, [&](uint64_t id, const std::u16string& word) {
            found.push_back({id, word.substr(0, CFindResult::kMaxWordUnits)});
            bytes += 48 + found.back().text.size() * 2;
        });
        if (Full()) {
            wordsRead = std::move(found);
            return wordsRead;
        }
        cache.bytes += bytes;
        return cache.prefixes.emplace(std::move(k), std::move(found)).first->second;
    }
    const std::vector<uint64_t>& DocsOf(uint64_t wordId) {
        auto it = cache.maps.find(wordId);
        if (it != cache.maps.end()) return it->second;
        const bool full = Full();
        std::vector<uint64_t>& docs = full ? docsRead : cache.maps[wordId];
        docs.clear();
        if (map.SeekExact(nullptr, static_cast<int64_t>(wordId))) map.ReadList(&docs);
        if (!full) cache.bytes += 64 + docs.size() * 8;
        return docs;
    }
    // The word's lists, read in the order of their ids (so the cursor moves forward), into the cache.
    void ReadDocLists(const std::vector<SearchCache::Word>& words) {
        std::vector<uint64_t> ids;
        for (const SearchCache::Word& w : words)
            if (!cache.maps.count(w.id)) ids.push_back(w.id);
        std::sort(ids.begin(), ids.end());
        for (uint64_t id : ids) {
            if (Full()) break;
            DocsOf(id);
        }
    }
    const SearchCache::Lines& LinesOf(uint64_t wordId) {
        auto it = cache.lines.find(wordId);
        if (it != cache.lines.end()) return it->second;
        // A word's entries lie together, ordered by document: one pass reads them all.
        const bool full = Full();
        SearchCache::Lines& entries = full ? linesRead : cache.lines[wordId];
        entries = SearchCache::Lines{};
        const int64_t first = static_cast<int64_t>(wordId << 32);
        const int64_t end = static_cast<int64_t>((wordId + 1) << 32);
        line.Seek(nullptr, first);
        for (bool on = line.OnEntry(); on; on = line.Next()) {
            const int64_t k = line.IntegerKey();
            if (k < first) continue;
            if (k >= end) break;
            entries.docs.push_back(static_cast<uint64_t>(k) & 0xFFFFFFFFull);
            entries.from.push_back(entries.positions.size());
            line.AppendList(&entries.positions);
        }
        entries.from.push_back(entries.positions.size());
        if (!full) cache.bytes += 96 + entries.docs.size() * 16 + entries.positions.size() * 8;
        return entries;
    }
    // The positions of the line entry of word and d, read alone; false when it is missing.
    bool EntryPositions(uint64_t wordId, uint64_t d, std::vector<uint64_t>* positions) {
        positions->clear();
        const uint64_t key = (wordId << 32) | d;
        if (!line.SeekExact(nullptr, static_cast<int64_t>(key))) return false;
        line.ReadList(positions);
        return true;
    }
    // The positions of the line entry whose key's halves overlap (a word id
    // or document number past 32 bits): only the entry itself will do.
    const std::optional<std::vector<uint64_t>>& FarPositions(uint64_t wordId, uint64_t d) {
        const uint64_t key = (wordId << 32) | d;
        auto it = cache.farLines.find(key);
        if (it == cache.farLines.end()) {
            std::optional<std::vector<uint64_t>> positions;
            if (line.SeekExact(nullptr, static_cast<int64_t>(key))) {
                positions.emplace();
                line.ReadList(&*positions);
            }
            if (Full()) {
                farRead = std::move(positions);
                return farRead;
            }
            cache.bytes += 64 + (positions ? positions->size() * 8 : 0);
            it = cache.farLines.emplace(key, std::move(positions)).first;
        }
        return it->second;
    }
};

std::vector<char> CIndexer::CandidateKeys(SearchCache& cache, const std::vector<char16_t*>& terms) {
    // A document an AND keeps has a key that every token of every term
    // finds in the document list of one of its words: the keys of all
    // those lists, intersected, hold every record the search can keep.
    Readers readers(this, cache);
    std::vector<char> keep, next;
    bool first = true;
    char16_t* token = m_token.get();
    for (const char16_t* term : terms) {
        std::u16string copy(term);
        SetText(copy.data(), 0);
        int length;
        while ((length = NextQueryToken(token)) >= 0) {
            const std::vector<SearchCache::Word>& words = readers.Words(std::u16string_view(token, size_t(length)));
            readers.ReadDocLists(words);
            next.assign(first ? 0 : keep.size(), 0);
            for (const SearchCache::Word& w : words)
                for (uint64_t d : readers.DocsOf(w.id)) {
                    const uint32_t k = readers.KeyOf(d);
                    if (k == SearchCache::kNoKey) continue;
                    if (first) {
                        if (k >= next.size()) next.resize(k + 1, 0);
                        next[k] = 1;
                    } else if (k < keep.size() && keep[k]) {
                        next[k] = 1;
                    }
                }
            keep.swap(next);
            first = false;
            if (std::find(keep.begin(), keep.end(), 1) == keep.end()) {
                keep.clear();
                m_text = nullptr;
                m_textLength = 0;
                return keep;
            }
        }
    }
    m_text = nullptr;
    m_textLength = 0;
    return keep;
}

CIndexer::TermHits CIndexer::EvaluateTerm(SearchCache& cache, const char16_t* term, const std::vector<char>* keep) {
    TermHits result;
    auto& records = result.records;
    if (!term) return result;
    std::u16string copy(term);
    SetText(copy.data(), 0);
    char16_t* token = m_token.get();
    int n = 0, length;

    Readers readers(this, cache);
    auto kept = [&](uint32_t key) { return !keep || (key < keep->size() && (*keep)[key]); };
    std::vector<uint64_t> chosen, scratch;

    // Records by key text (documents of one key text share one).
    DocTable recordOf;  // key text -> record
    struct Hit {
        uint32_t record;
        int end, start;
    };
    std::vector<Hit> found;
    std::vector<char> matched;
    std::vector<size_t> counts;
    auto& hits = result.hits;
    result.cache = &cache;
    while ((length = NextQueryToken(token)) >= 0) {
        ++n;
        const std::u16string t(token, static_cast<size_t>(length));
        const std::vector<SearchCache::Word>& matches = readers.Words(t);
        if (matches.empty()) {
            records.clear();
            hits.clear();
            break;
        }
        found.clear();
        matched.assign(records.size(), 0);
        if (keep) readers.ReadDocLists(matches);
        for (const SearchCache::Word& w : matches) {
            const std::vector<uint64_t>* docs = &readers.DocsOf(w.id);
            const bool near = w.id <= 0xFFFFFFFFull;
            bool alone = false;  // each document's entry read by itself, not the word's whole run
            if (keep) {
                chosen.clear();
                for (uint64_t d : *docs)
                    if (kept(readers.KeyOf(d))) chosen.push_back(d);
                alone = near && !cache.lines.count(w.id) && chosen.size() * 4 < docs->size();
                docs = &chosen;
            }
            const SearchCache::Lines* lines = near && !alone ? &readers.LinesOf(w.id) : nullptr;
            size_t hint = 0;
            for (uint64_t d : *docs) {
                const uint64_t *p, *pend;
                if (!near || d > 0xFFFFFFFFull) {
                    const auto& far = readers.FarPositions(w.id, d);
                    if (!far) continue;
                    p = far->data();
                    pend = p + far->size();
                } else if (alone) {
                    if (!readers.EntryPositions(w.id, d, &scratch)) continue;
                    p = scratch.data();
                    pend = p + scratch.size();
                } else {
                    // Documents mostly come in order: look on from the last one found.
                    auto from = lines->docs.begin() + std::min(hint, lines->docs.size());
                    if (from != lines->docs.begin() && *(from - 1) >= d) from = lines->docs.begin();
                    auto at = std::lower_bound(from, lines->docs.end(), d);
                    if (at == lines->docs.end() || *at != d) continue;
                    const size_t i = size_t(at - lines->docs.begin());
                    hint = i + 1;
                    p = lines->positions.data() + lines->from[i];
                    pend = lines->positions.data() + lines->from[i + 1];
                }
                if (p == pend) continue;  // no positions: the next document
                // A document whose key is missing is skipped alone.
                const uint32_t key = readers.KeyOf(d);
                if (key == SearchCache::kNoKey || !kept(key)) continue;
                uint32_t index = recordOf.Get(key);
                if (n == 1) {
                    if (index == DocTable::kFree) {
                        index = static_cast<uint32_t>(records.size());
                        records.emplace_back();
                        records.back().term = t.substr(0, CQueryHits::kMaxTermUnits);
                        records.back().key = key;
                        recordOf.Set(key, index);
                    }
                    for (; p != pend; ++p)
                        found.push_back({index, static_cast<int>(*p) + length, static_cast<int>(*p)});
                    continue;
                }
                if (index == DocTable::kFree) continue;
                TermHits::Record& record = records[index];
                const auto first = hits.begin() + static_cast<ptrdiff_t>(record.from);
                const auto last = hits.begin() + static_cast<ptrdiff_t>(record.to);
                for (; p != pend; ++p) {
                    const int at = static_cast<int>(*p);
                    auto hit = std::lower_bound(first, last, at, [](const auto& h, int e) { return h.first < e; });
                    if (hit == last || hit->first != at) continue;
                    if (!matched[index]) {
                        matched[index] = 1;
                        AppendBounded(&record.term, t, CQueryHits::kMaxTermUnits);
                    }
                    found.push_back({index, at + length, hit->second});
                }
            }
        }
        if (n > 1) {
            // Records this token did not continue go; the others keep their order.
            std::vector<uint32_t> renumber(records.size(), UINT32_MAX);
            size_t kept = 0;
            for (size_t i = 0; i < records.size(); ++i) {
                if (!matched[i]) continue;
                renumber[i] = static_cast<uint32_t>(kept);
                if (kept != i) records[kept] = std::move(records[i]);
                ++kept;
            }
            records.resize(kept);
            recordOf.Clear();
            for (size_t i = 0; i < records.size(); ++i) recordOf.Set(records[i].key, static_cast<uint32_t>(i));
            for (Hit& h : found) h.record = renumber[h.record];
        }
        // Each record's hits together (a counting sort), then ordered by end,
        // one per end: ends that repeat came with the same start.
        counts.assign(records.size() + 1, 0);
        for (const Hit& h : found) ++counts[h.record + 1];
        for (size_t i = 0; i < records.size(); ++i) counts[i + 1] += counts[i];
        hits.resize(found.size());
        for (size_t i = 0; i < records.size(); ++i) records[i].from = counts[i];
        for (const Hit& h : found) hits[counts[h.record]++] = {h.end, h.start};
        size_t out = 0;
        for (TermHits::Record& r : records) {
            auto first = hits.begin() + static_cast<ptrdiff_t>(r.from);
            auto last = hits.begin() + static_cast<ptrdiff_t>(counts[&r - records.data()]);
            auto byEnd = [](const auto& a, const auto& b) { return a.first < b.first; };
            if (!std::is_sorted(first, last, byEnd)) std::sort(first, last, byEnd);
            last = std::unique(first, last, [](const auto& a, const auto& b) { return a.first == b.first; });
            const size_t size = static_cast<size_t>(last - first);
            std::move(first, last, hits.begin() + static_cast<ptrdiff_t>(out));
            r.from = out;
            r.to = out + size;
            out += size;
        }
        hits.resize(out);
    }
    m_matches.clear();
    m_text = nullptr;
    m_textLength = 0;
    return result;
}

std::vector<char16_t*> CIndexer::SplitQuery(char16_t* query, int* mode) {
    std::vector<char16_t*> terms;
    *mode = 1;
    if (!query) return terms;
    const size_t whole = std::char_traits<char16_t>::length(query);
    auto isWhole = [whole](const char16_t* piece) { return std::char_traits<char16_t>::length(piece) == whole; };
    char16_t* context = nullptr;
    const char16_t* delimiter = u"&";
    // No "&" split: any "|" piece makes it OR; a query with no "&" at all
    // needs "|" to really cut it. Otherwise the blank splits.
    auto splitAtBarOrBlank = [&](bool barMustCut) {
        char16_t* bar = StrTok(query, u"|", &context);
        if (bar && !(barMustCut && isWhole(bar))) {
            *mode = 0;
            delimiter = u"|";
            return bar;
        }
        delimiter = u" ";
        return StrTok(query, u" ", &context);
    };
    char16_t* piece = StrTok(query, u"&", &context);
    if (!piece || isWhole(piece)) {
        piece = splitAtBarOrBlank(piece != nullptr);
        if (!piece) return terms;
    }
    terms.push_back(piece);
    while ((piece = StrTok(nullptr, delimiter, &context)) != nullptr) terms.push_back(piece);
    return terms;
}

CQueryHitsList CIndexer::Search(std::u16string_view query, int /*unused*/) {
    std::lock_guard<std::recursive_mutex> lock(ProcessLock());
    CQueryHitsList out;
    if (!IsOpen()) return out;
    // Documents collected in a running transaction count as indexed.
    if (TransDepth() > 0 && InWriteTransaction() && FlushBatch()) FlushRemovals();
    std::u16string copy(query.substr(0, query.find(u'\0')));
    int mode = 1;
    std::vector<char16_t*> terms = SplitQuery(copy.data(), &mode);
    if (terms.empty()) return out;
    // One read transaction: every list comes from the same state of the file.
    const bool ownRead = TransDepth() == 0 && sqlite3_get_autocommit(Handle());
    if (ownRead) sqlite3_exec(Handle(), "BEGIN", nullptr, nullptr, nullptr);
    GetMeta(1);  // takes the read lock, so the data version below is current
    SearchCache& cache = CacheForSearch();
    m_cache = &cache;
    // Records are taken from the terms' hits as (term, record) until the end.
    std::vector<TermHits> terms_(terms.size());
    std::vector<std::pair<uint32_t, uint32_t>> result;
    // An AND reads positions only in documents every term can find.
    std::vector<char> keep;
    const bool narrowed = mode == 1 && terms.size() > 1;
    if (narrowed) keep = CandidateKeys(cache, terms);
    for (size_t k = 0; k < terms.size() && (!narrowed || !keep.empty()); ++k) {
        terms_[k] = EvaluateTerm(cache, terms[k], narrowed ? &keep : nullptr);
        TermHits& hits = terms_[k];
        const uint32_t term = static_cast<uint32_t>(k);
        if (!narrowed) {
            // Each term's records follow the last one's: made at once, so
            // only one term's hits are ever held twice.
            for (size_t i = 0; i < hits.records.size(); ++i) {
                hits.records[i].colour = static_cast<int>(k);
                out.push_back(ToRecord(hits, i));
            }
            terms_[k] = TermHits{};
            continue;
        }
        if (k == 0) {
            for (uint32_t i = 0; i < static_cast<uint32_t>(hits.records.size()); ++i) result.emplace_back(term, i);
            continue;
        }
        DocTable firstOf;  // key text -> the first record of this term with it
        for (uint32_t i = static_cast<uint32_t>(hits.records.size()); i-- > 0;) firstOf.Set(hits.records[i].key, i);
        std::vector<char> taken(hits.records.size(), 0);
        std::vector<std::pair<uint32_t, uint32_t>> next;
        for (const auto& [t, i] : result) {
            const uint32_t f = firstOf.Get(terms_[t].records[i].key);
            if (f == DocTable::kFree) continue;  // dropped
            next.emplace_back(t, i);
            if (!taken[f]) {
                taken[f] = 1;
                hits.records[f].colour = static_cast<int>(k);
                next.emplace_back(term, f);
            }
        }
        result.swap(next);
    }
    out.reserve(out.size() + result.size());
    for (const auto& [t, i] : result) out.push_back(ToRecord(terms_[t], i));
    m_cache = nullptr;
    if (ownRead && !sqlite3_get_autocommit(Handle())) sqlite3_exec(Handle(), "COMMIT", nullptr, nullptr, nullptr);
    return out;
}
