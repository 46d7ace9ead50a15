// One hit record of a search: one document and one query term.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Hit end (exclusive) -> its start, ordered by end, one entry per end. The
// entries lie in one sorted array: a search builds a record's hits in order
// once, and everything after only reads them.
class CHitMap {
public:
    using value_type = std::pair<int, int>;
    using const_iterator = std::vector<value_type>::const_iterator;
    using iterator = const_iterator;

    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    void clear() { m_entries.clear(); }
    void reserve(size_t n) { m_entries.reserve(n); }
    const_iterator find(int end) const;
    // Enters end -> start; an end already present keeps its start.
    std::pair<const_iterator, bool> emplace(int end, int start);
    // The same for an end above every present one, in constant time.
    void AppendInOrder(int end, int start) {
        if (!m_entries.empty() && m_entries.back().first >= end) {
            emplace(end, start);
            return;
        }
        m_entries.emplace_back(end, start);
    }
    friend bool operator==(const CHitMap& a, const CHitMap& b) { return a.m_entries == b.m_entries; }

private:
    std::vector<value_type> m_entries;
};

class CQueryHits {
public:
    static constexpr int kMaxTermUnits = 255;
    static constexpr int kMaxKeyUnits = 149;

    CQueryHits() = default;
    ~CQueryHits();

    // Tokens of the term that every hit covers, joined (at most 255 units).
    std::u16string m_term;
    // The document's key text as the index holds it (at most 149 units).
    std::u16string m_docKey;
    // Place of the term in the query, from 0.
    int m_colorIndex = 0;
    // End of a hit (exclusive) -> its start, in UTF-16 units of the document's text.
    CHitMap m_hitMap;
    // Used only while a term is evaluated; empty afterwards.
    CHitMap m_scratchMap;
};

using CQueryHitsList = std::vector<std::unique_ptr<CQueryHits>>;
