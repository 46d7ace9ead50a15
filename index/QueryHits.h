// One hit record of a search: one document and one query term.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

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
    std::map<int, int> m_hitMap;
    // Used only while a term is evaluated; empty afterwards.
    std::map<int, int> m_scratchMap;
};

using CQueryHitsList = std::vector<std::unique_ptr<CQueryHits>>;
