// Query evaluation: terms, prefix expansion, hit records.
#include "index/Indexer.h"

#include "index/Compare.h"
#include "index/DbCursor.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

uint64_t GetLE64(const unsigned char* in) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
    return v;
}

void AppendBounded(std::u16string* text, std::u16string_view more, size_t limit) {
    if (text->size() >= limit) return;
    text->append(more.substr(0, limit - text->size()));
}

}  // namespace

// Lists read during one search, each read once however often a query needs it.
struct CIndexer::SearchCache {
    std::unordered_map<uint64_t, std::vector<uint64_t>> maps;  // word id -> documents
    // word id -> (document, positions) of the word's line entries, by document
    std::unordered_map<uint64_t, std::vector<std::pair<uint64_t, std::vector<uint64_t>>>> lines;
    std::unordered_map<uint64_t, std::optional<std::vector<uint64_t>>> farLines;  // line key -> positions
    std::unordered_map<uint64_t, std::optional<std::u16string>> keys;             // document -> key text
    bool allKeys = false;                                                         // keys holds all of ridf
};

int CIndexer::FindWords(const char16_t* token) {
    m_matches.clear();
    if (!token) return 0;
    std::u16string_view tok(token);
    std::string key(tok.size() * 2 + 2, '\0');
    for (size_t i = 0; i < tok.size(); ++i) {
        key[2 * i] = static_cast<char>(tok[i] & 0xFF);
        key[2 * i + 1] = static_cast<char>(tok[i] >> 8);
    }
    CStrCompare cmp;
    CDbCursor dict(this, m_dictRoot, false, &cmp);
    int r = dict.Seek(key.data(), static_cast<int64_t>(key.size()));
    bool on = dict.OnEntry();
    if (on && r < 0) on = dict.Next();
    int count = 0;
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
        if (word.compare(0, tok.size(), tok) != 0 || word.size() < tok.size()) break;
        // The id follows the word's whole text, however long the word is.
        size_t idOffset = word.size() * 2 + 2;
        if (terminated && static_cast<size_t>(size) >= idOffset + 8) {
            auto match = std::make_unique<CFindResult>();
            match->m_wordId = GetLE64(p + idOffset);
            match->m_word = word.substr(0, CFindResult::kMaxWordUnits);
            m_matches.push_back(std::move(match));
            ++count;
        }
        on = dict.Next();
    }
    return count;
}

const std::vector<uint64_t>& CIndexer::CachedMap(SearchCache& cache, uint64_t wordId) {
    auto it = cache.maps.find(wordId);
    if (it != cache.maps.end()) return it->second;
    std::vector<uint64_t>& docs = cache.maps[wordId];
    CDbCursor map(this, m_mapRoot, false, nullptr);
    if (map.SeekExact(nullptr, static_cast<int64_t>(wordId))) {
        int size = 0;
        const unsigned char* p = map.Bytes(&size);
        if (p && size >= 8) {
            int64_t count = static_cast<int64_t>(GetLE64(p));
            count = std::max<int64_t>(0, std::min<int64_t>(count, (size - 8) / 8));
            docs.reserve(static_cast<size_t>(count));
            for (int64_t i = 0; i < count; ++i) docs.push_back(GetLE64(p + 8 + 8 * i));
        }
    }
    return docs;
}

namespace {

bool ReadPositions(CDbCursor& line, std::vector<uint64_t>* positions) {
    int size = 0;
    const unsigned char* p = line.Bytes(&size);
    positions->clear();
    if (!p || size < 8) return false;
    int64_t count = static_cast<int64_t>(GetLE64(p));
    count = std::max<int64_t>(0, std::min<int64_t>(count, (size - 8) / 8));
    positions->reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) positions->push_back(GetLE64(p + 8 + 8 * i));
    return true;
}

}  // namespace

const std::vector<uint64_t>* CIndexer::CachedLine(SearchCache& cache, uint64_t wordId, uint64_t docNo) {
    const uint64_t key = (wordId << 32) | docNo;
    if (wordId > 0xFFFFFFFFull || docNo > 0xFFFFFFFFull) {
        // The key's halves overlap: only the entry itself will do.
        auto it = cache.farLines.find(key);
        if (it == cache.farLines.end()) {
            std::optional<std::vector<uint64_t>> positions;
            CDbCursor line(this, m_lineRoot, false, nullptr);
            if (line.SeekExact(nullptr, static_cast<int64_t>(key))) {
                positions.emplace();
                ReadPositions(line, &*positions);
            }
            it = cache.farLines.emplace(key, std::move(positions)).first;
        }
        return it->second ? &*it->second : nullptr;
    }
    auto it = cache.lines.find(wordId);
    if (it == cache.lines.end()) {
        // A word's entries lie together, ordered by document: one pass reads them all.
        auto& entries = cache.lines[wordId];
        CDbCursor line(this, m_lineRoot, false, nullptr);
        const int64_t first = static_cast<int64_t>(wordId << 32);
        const int64_t end = static_cast<int64_t>((wordId + 1) << 32);
        line.Seek(nullptr, first);
        for (bool on = line.OnEntry(); on; on = line.Next()) {
            int64_t k = line.IntegerKey();
            if (k < first) continue;
            if (k >= end) break;
            entries.emplace_back(static_cast<uint64_t>(k) & 0xFFFFFFFFull, std::vector<uint64_t>());
            ReadPositions(line, &entries.back().second);
        }
        it = cache.lines.find(wordId);
    }
    auto& entries = it->second;
    auto at =
        std::lower_bound(entries.begin(), entries.end(), docNo, [](const auto& e, uint64_t d) { return e.first < d; });
    if (at == entries.end() || at->first != docNo) return nullptr;
    return &at->second;
}

namespace {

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

}  // namespace

void CIndexer::LoadAllKeyTexts(SearchCache& cache) {
    cache.allKeys = true;
    CDbCursor ridf(this, m_ridfRoot, false, nullptr);
    for (bool on = ridf.First(); on; on = ridf.Next()) {
        int size = 0;
        const unsigned char* p = ridf.Bytes(&size);
        cache.keys[static_cast<uint64_t>(ridf.IntegerKey())] = BoundedKeyText(p, size);
    }
}

const std::u16string* CIndexer::CachedKeyText(SearchCache& cache, uint64_t docNo) {
    auto it = cache.keys.find(docNo);
    if (it == cache.keys.end()) {
        std::optional<std::u16string> text;
        if (!cache.allKeys) {
            CDbCursor ridf(this, m_ridfRoot, false, nullptr);
            if (ridf.SeekExact(nullptr, static_cast<int64_t>(docNo))) {
                int size = 0;
                const unsigned char* p = ridf.Bytes(&size);
                text = BoundedKeyText(p, size);
            }
        }
        it = cache.keys.emplace(docNo, std::move(text)).first;
    }
    return it->second ? &*it->second : nullptr;
}

CQueryHitsList CIndexer::SearchTerm(const char16_t* term) {
    SearchCache local;
    return EvaluateTerm(m_cache ? *m_cache : local, term);
}

CQueryHitsList CIndexer::EvaluateTerm(SearchCache& cache, const char16_t* term) {
    CQueryHitsList records;
    if (!term) return records;
    std::u16string copy(term);
    SetText(copy.data(), 0);
    char16_t* token = m_token.get();
    int n = 0, length;
    std::unordered_map<std::u16string, size_t> byKey;
    while ((length = NextQueryToken(token)) >= 0) {
        ++n;
        std::u16string t(token, static_cast<size_t>(length));
        if (FindWords(t.c_str()) == 0) {
            records.clear();
            break;
        }
        std::vector<bool> matched(records.size(), false);
        for (const auto& w : m_matches) {
            const std::vector<uint64_t>& docs = CachedMap(cache, w->m_wordId);
            // Many documents: one pass over ridf costs less than a seek for each.
            if (docs.size() >= kWholeRidfDocs && !cache.allKeys) LoadAllKeyTexts(cache);
            for (uint64_t d : docs) {
                // A document whose key or positions are missing is skipped alone.
                const std::u16string* keyText = CachedKeyText(cache, d);
                if (!keyText) continue;
                const std::vector<uint64_t>* positions = CachedLine(cache, w->m_wordId, d);
                if (!positions || positions->empty()) continue;
                auto found = byKey.find(*keyText);
                if (n == 1) {
                    CQueryHits* record;
                    if (found == byKey.end()) {
                        auto made = std::make_unique<CQueryHits>();
                        made->m_term = t.substr(0, CQueryHits::kMaxTermUnits);
                        made->m_docKey = *keyText;
                        record = made.get();
                        byKey.emplace(*keyText, records.size());
                        records.push_back(std::move(made));
                    } else {
                        record = records[found->second].get();
                    }
                    for (uint64_t p : *positions)
                        record->m_hitMap.emplace_hint(record->m_hitMap.end(), static_cast<int>(p) + length,
                                                      static_cast<int>(p));
                    continue;
                }
                if (found == byKey.end()) continue;
                CQueryHits* record = records[found->second].get();
                for (uint64_t p : *positions) {
                    auto hit = record->m_hitMap.find(static_cast<int>(p));
                    if (hit == record->m_hitMap.end()) continue;
                    if (!matched[found->second]) {
                        matched[found->second] = true;
                        AppendBounded(&record->m_term, t, CQueryHits::kMaxTermUnits);
                    }
                    record->m_scratchMap.emplace_hint(record->m_scratchMap.end(), static_cast<int>(p) + length,
                                                      hit->second);
                }
            }
        }
        if (n > 1) {
            CQueryHitsList kept;
            byKey.clear();
            for (size_t i = 0; i < records.size(); ++i) {
                if (!matched[i]) continue;
                records[i]->m_hitMap.swap(records[i]->m_scratchMap);
                records[i]->m_scratchMap.clear();
                byKey.emplace(records[i]->m_docKey, kept.size());
                kept.push_back(std::move(records[i]));
            }
            records.swap(kept);
        }
    }
    m_matches.clear();
    m_text = nullptr;
    m_textLength = 0;
    return records;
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
    CQueryHitsList result;
    if (!IsOpen()) return result;
    // Documents collected in a running transaction count as indexed.
    if (TransDepth() > 0 && InWriteTransaction() && FlushBatch()) FlushRemovals();
    std::u16string copy(query.substr(0, query.find(u'\0')));
    int mode = 1;
    std::vector<char16_t*> terms = SplitQuery(copy.data(), &mode);
    if (terms.empty()) return result;
    // One read transaction: every list comes from the same state of the file.
    bool ownRead = TransDepth() == 0 && sqlite3_get_autocommit(Handle());
    if (ownRead) sqlite3_exec(Handle(), "BEGIN", nullptr, nullptr, nullptr);
    SearchCache cache;
    m_cache = &cache;
    for (size_t k = 0; k < terms.size(); ++k) {
        CQueryHitsList hits = EvaluateTerm(cache, terms[k]);
        if (k == 0) {
            result = std::move(hits);
            continue;
        }
        if (mode == 0) {
            for (auto& h : hits) {
                h->m_colorIndex = static_cast<int>(k);
                result.push_back(std::move(h));
            }
            continue;
        }
        std::unordered_map<std::u16string, size_t> firstOf;
        for (size_t i = 0; i < hits.size(); ++i) firstOf.emplace(hits[i]->m_docKey, i);
        CQueryHitsList next;
        for (auto& r : result) {
            auto f = firstOf.find(r->m_docKey);
            if (f == firstOf.end()) continue;  // r is dropped
            next.push_back(std::move(r));
            if (hits[f->second]) {
                hits[f->second]->m_colorIndex = static_cast<int>(k);
                next.push_back(std::move(hits[f->second]));
            }
        }
        result = std::move(next);
    }
    m_cache = nullptr;
    if (ownRead && !sqlite3_get_autocommit(Handle())) sqlite3_exec(Handle(), "COMMIT", nullptr, nullptr, nullptr);
    return result;
}
