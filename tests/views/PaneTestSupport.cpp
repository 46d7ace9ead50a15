#include "tests/views/PaneTestSupport.h"

std::unique_ptr<CQueryHits> MakeHits(int key, const std::u16string& term, int colour,
                                     const std::vector<std::pair<int, int>>& startEnd) {
    auto hits = std::make_unique<CQueryHits>();
    const std::string digits = std::to_string(key);
    hits->m_docKey.assign(digits.begin(), digits.end());
    hits->m_term = term;
    hits->m_colorIndex = colour;
    for (const auto& [start, end] : startEnd) hits->m_hitMap.emplace(end, start);
    return hits;
}
