// Query evaluation: terms, prefix expansion, hit records.
//
// A term's hits are gathered in flat arrays (end, start) per document and
// turned into records only once the terms are combined, so documents that
// an AND drops cost no map. What a search reads (the words a token begins,
// document lists, positions, key texts) is kept with the connection for the
// next search while the file's data version stays the same.
#include "index/Indexer.h"

#include "index/Compare.h"
#include "index/DbCursor.h"
#include "index/EntryCodec.h"

#include <algorithm>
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
    for (int i = 0; p && i + 1 < size && text.size() < CQueryHits::kMaxKeyUnits; i += 2) {
        char16_t u = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
        if (u == 0) break;
        text.push_back(u);
    }
    return text;
}

// What a search keeps beyond itself, at most.
constexpr size_t kKeptCacheBytes = size_t(192) << 20;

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
    std::unordered_map<std::u16string, std::vector<Word>> prefixes;               // token -> the words it begins
    std::unordered_map<uint64_t, std::vector<uint64_t>> maps;                     // word id -> documents
    std::unordered_map<uint64_t, Lines> lines;                                    // word id -> its line entries
    std::unordered_map<uint64_t, std::optional<std::vector<uint64_t>>> farLines;  // line key -> positions
    std::unordered_map<uint64_t, std::optional<std::u16string>> keys;             // document -> key text
    bool allKeys = false;                                                         // keys holds all of ridf
    size_t bytes = 0;
};

// One term's hits before they become records.
struct CIndexer::TermHits {
    struct Record {
        std::u16string term;
        std::u16string key;
        int colour = 0;
        std::vector<std::pair<int, int>> hits;  // (end, start), ordered by end, one per end
        std::vector<std::pair<int, int>> scratch;
        bool matched = false;
    };
    std::vector<Record> records;
};

namespace {

// The words of dict that begin with token, in dict order.
template <typename F>
void WalkWords(CDatabase* db, uint32_t dictRoot, std::u16string_view tok, F&& take) {
    std::string key(tok.size() * 2 + 2, '\0');
    for (size_t i = 0; i < tok.size(); ++i) {
        key[2 * i] = static_cast<char>(tok[i] & 0xFF);
        key[2 * i + 1] = static_cast<char>(tok[i] >> 8);
    }
    CStrCompare cmp;
    CDbCursor dict(db, dictRoot, false, &cmp);
    int r = dict.Seek(key.data(), static_cast<int64_t>(key.size()));
    bool on = dict.OnEntry();
    if (on && r < 0) on = dict.Next();
    std::u16string word;
    while (on) {
        int size = 0;
        const unsigned char* p = dict.Bytes(&size);
        word.clear();
        bool terminated = false;
        for (int i = 0; p && i + 1 < size; i += 2) {
            char16_t u = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
            if (u == 0) {
                terminated = true;
                break;
            }
            word.push_back(u);
        }
        if (word.size() < tok.size() || word.compare(0, tok.size(), tok) != 0) break;
        // The id follows the word's whole text, however long the word is.
        size_t idOffset = word.size() * 2 + 2;
        if (terminated && static_cast<size_t>(size) >= idOffset + 8) take(kvcodec::LoadLE64(p + idOffset), word);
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
    if (kept->dataVersion != version || kept->bytes > kKeptCacheBytes) {
        *kept = SearchCache{};
        kept->dataVersion = version;
    }
    return *kept;
}

CQueryHitsList CIndexer::SearchTerm(const char16_t* term) {
    SearchCache local;
    return ToRecords(EvaluateTerm(m_cache ? *m_cache : local, term));
}

CQueryHitsList CIndexer::ToRecords(TermHits&& hits) {
    CQueryHitsList out;
    out.reserve(hits.records.size());
    for (TermHits::Record& r : hits.records) {
        auto record = std::make_unique<CQueryHits>();
        record->m_term = std::move(r.term);
        record->m_docKey = std::move(r.key);
        record->m_colorIndex = r.colour;
        for (const auto& [end, start] : r.hits) record->m_hitMap.emplace_hint(record->m_hitMap.end(), end, start);
        out.push_back(std::move(record));
    }
    return out;
}

CIndexer::TermHits CIndexer::EvaluateTerm(SearchCache& cache, const char16_t* term) {
    TermHits result;
    auto& records = result.records;
    if (!term) return result;
    std::u16string copy(term);
    SetText(copy.data(), 0);
    char16_t* token = m_token.get();
    int n = 0, length;

    auto keyText = [&](uint64_t d) -> const std::u16string* {
        auto it = cache.keys.find(d);
        if (it == cache.keys.end()) {
            std::optional<std::u16string> text;
            if (!cache.allKeys) {
                CDbCursor ridf(this, m_ridfRoot, false, nullptr);
                if (ridf.SeekExact(nullptr, static_cast<int64_t>(d))) {
                    int size = 0;
                    const unsigned char* p = ridf.Bytes(&size);
                    text = BoundedKeyText(p, size);
                }
            }
            cache.bytes += 64 + (text ? text->size() * 2 : 0);
            it = cache.keys.emplace(d, std::move(text)).first;
        }
        return it->second ? &*it->second : nullptr;
    };
    auto loadAllKeys = [&] {
        // Many documents: one pass over ridf costs less than a seek for each.
        cache.allKeys = true;
        CDbCursor ridf(this, m_ridfRoot, false, nullptr);
        for (bool on = ridf.First(); on; on = ridf.Next()) {
            int size = 0;
            const unsigned char* p = ridf.Bytes(&size);
            auto& slot = cache.keys[static_cast<uint64_t>(ridf.IntegerKey())];
            slot = BoundedKeyText(p, size);
            cache.bytes += 64 + slot->size() * 2;
        }
    };
    auto words = [&](std::u16string_view tok) -> const std::vector<SearchCache::Word>& {
        std::u16string k(tok);
        auto it = cache.prefixes.find(k);
        if (it != cache.prefixes.end()) return it->second;
        std::vector<SearchCache::Word> found;
        WalkWords(this, m_dictRoot, tok, [&](uint64_t id, const std::u16string& word) {
            found.push_back({id, word.substr(0, CFindResult::kMaxWordUnits)});
            cache.bytes += 48 + found.back().text.size() * 2;
        });
        return cache.prefixes.emplace(std::move(k), std::move(found)).first->second;
    };
    auto docsOf = [&](uint64_t wordId) -> const std::vector<uint64_t>& {
        auto it = cache.maps.find(wordId);
        if (it != cache.maps.end()) return it->second;
        std::vector<uint64_t>& docs = cache.maps[wordId];
        CDbCursor map(this, m_mapRoot, false, nullptr);
        if (map.SeekExact(nullptr, static_cast<int64_t>(wordId))) map.ReadList(&docs);
        cache.bytes += 64 + docs.size() * 8;
        return docs;
    };
    auto linesOf = [&](uint64_t wordId) -> const SearchCache::Lines& {
        auto it = cache.lines.find(wordId);
        if (it != cache.lines.end()) return it->second;
        // A word's entries lie together, ordered by document: one pass reads them all.
        SearchCache::Lines& entries = cache.lines[wordId];
        CDbCursor line(this, m_lineRoot, false, nullptr);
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
        cache.bytes += 96 + entries.docs.size() * 16 + entries.positions.size() * 8;
        return entries;
    };
    // The positions of word in document d, or none.
    std::vector<uint64_t> farScratch;
    auto positionsOf = [&](uint64_t wordId, const SearchCache::Lines* lines, uint64_t d, const uint64_t** begin,
                           const uint64_t** finish) -> bool {
        if (!lines) {
            // The key's halves overlap: only the entry itself will do.
            const uint64_t key = (wordId << 32) | d;
            auto it = cache.farLines.find(key);
            if (it == cache.farLines.end()) {
                std::optional<std::vector<uint64_t>> positions;
                CDbCursor line(this, m_lineRoot, false, nullptr);
                if (line.SeekExact(nullptr, static_cast<int64_t>(key))) {
                    positions.emplace();
                    line.ReadList(&*positions);
                }
                it = cache.farLines.emplace(key, std::move(positions)).first;
            }
            if (!it->second) return false;
            *begin = it->second->data();
            *finish = *begin + it->second->size();
            return true;
        }
        auto at = std::lower_bound(lines->docs.begin(), lines->docs.end(), d);
        if (at == lines->docs.end() || *at != d) return false;
        const size_t i = size_t(at - lines->docs.begin());
        *begin = lines->positions.data() + lines->from[i];
        *finish = lines->positions.data() + lines->from[i + 1];
        return true;
    };

    std::unordered_map<std::u16string, size_t> byKey;  // key text -> record
    std::unordered_map<uint64_t, int64_t> byDoc;       // document -> record, -1 none
    auto recordOf = [&](uint64_t d, bool create) -> int64_t {
        auto it = byDoc.find(d);
        if (it != byDoc.end() && (it->second >= 0 || !create)) return it->second;
        // A document whose key is missing is skipped alone.
        const std::u16string* text = keyText(d);
        if (!text) return -1;
        auto found = byKey.find(*text);
        int64_t index = -1;
        if (found != byKey.end()) {
            index = int64_t(found->second);
        } else if (create) {
            index = int64_t(records.size());
            records.emplace_back();
            records.back().key = *text;
            byKey.emplace(*text, records.size() - 1);
        }
        byDoc[d] = index;
        return index;
    };

    while ((length = NextQueryToken(token)) >= 0) {
        ++n;
        const std::u16string t(token, static_cast<size_t>(length));
        const std::vector<SearchCache::Word>& matches = words(t);
        if (matches.empty()) {
            records.clear();
            break;
        }
        for (const SearchCache::Word& w : matches) {
            const std::vector<uint64_t>& docs = docsOf(w.id);
            if (docs.size() >= kWholeRidfDocs && !cache.allKeys) loadAllKeys();
            const bool near = w.id <= 0xFFFFFFFFull;
            const SearchCache::Lines* lines = near ? &linesOf(w.id) : nullptr;
            for (uint64_t d : docs) {
                const uint64_t *p, *pend;
                if (!near || d > 0xFFFFFFFFull) {
                    if (!positionsOf(w.id, nullptr, d, &p, &pend)) continue;
                } else if (!positionsOf(w.id, lines, d, &p, &pend)) {
                    continue;
                }
                if (p == pend) continue;  // no positions: the next document
                const int64_t index = recordOf(d, n == 1);
                if (index < 0) continue;
                TermHits::Record& record = records[size_t(index)];
                if (n == 1) {
                    if (record.term.empty()) record.term = t.substr(0, CQueryHits::kMaxTermUnits);
                    for (; p != pend; ++p)
                        record.hits.emplace_back(static_cast<int>(*p) + length, static_cast<int>(*p));
                    continue;
                }
                for (; p != pend; ++p) {
                    const int at = static_cast<int>(*p);
                    auto hit = std::lower_bound(record.hits.begin(), record.hits.end(), at,
                                                [](const std::pair<int, int>& h, int e) { return h.first < e; });
                    if (hit == record.hits.end() || hit->first != at) continue;
                    if (!record.matched) {
                        record.matched = true;
                        AppendBounded(&record.term, t, CQueryHits::kMaxTermUnits);
                    }
                    record.scratch.emplace_back(at + length, hit->second);
                }
            }
        }
        // Ordered by end, one entry per end: the first one entered stays.
        auto settle = [](std::vector<std::pair<int, int>>& hits) {
            std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            hits.erase(
                std::unique(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                hits.end());
        };
        if (n == 1) {
            for (TermHits::Record& r : records) settle(r.hits);
            continue;
        }
        std::vector<TermHits::Record> kept;
        for (TermHits::Record& r : records) {
            if (!r.matched) continue;
            r.hits.swap(r.scratch);
            r.scratch.clear();
            r.matched = false;
            settle(r.hits);
            kept.push_back(std::move(r));
        }
        records.swap(kept);
        byKey.clear();
        byDoc.clear();
        for (size_t i = 0; i < records.size(); ++i) byKey.emplace(records[i].key, i);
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
    std::vector<TermHits::Record> result;
    for (size_t k = 0; k < terms.size(); ++k) {
        TermHits hits = EvaluateTerm(cache, terms[k]);
        if (k == 0) {
            result = std::move(hits.records);
            continue;
        }
        if (mode == 0) {
            for (auto& h : hits.records) {
                h.colour = static_cast<int>(k);
                result.push_back(std::move(h));
            }
            continue;
        }
        std::unordered_map<std::u16string, size_t> firstOf;
        for (size_t i = 0; i < hits.records.size(); ++i) firstOf.emplace(hits.records[i].key, i);
        std::vector<bool> taken(hits.records.size(), false);
        std::vector<TermHits::Record> next;
        for (auto& r : result) {
            auto f = firstOf.find(r.key);
            if (f == firstOf.end()) continue;  // r is dropped
            next.push_back(std::move(r));
            if (!taken[f->second]) {
                taken[f->second] = true;
                hits.records[f->second].colour = static_cast<int>(k);
                next.push_back(std::move(hits.records[f->second]));
            }
        }
        result = std::move(next);
    }
    m_cache = nullptr;
    if (ownRead && !sqlite3_get_autocommit(Handle())) sqlite3_exec(Handle(), "COMMIT", nullptr, nullptr, nullptr);
    TermHits all;
    all.records = std::move(result);
    return ToRecords(std::move(all));
}
