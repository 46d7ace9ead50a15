#include "index/QueryHits.h"

#include <algorithm>

CHitMap::const_iterator CHitMap::find(int end) const {
    auto at = std::lower_bound(m_entries.begin(), m_entries.end(), end,
                               [](const value_type& e, int key) { return e.first < key; });
    return at != m_entries.end() && at->first == end ? at : m_entries.end();
}

std::pair<CHitMap::const_iterator, bool> CHitMap::emplace(int end, int start) {
    auto at = std::lower_bound(m_entries.begin(), m_entries.end(), end,
                               [](const value_type& e, int key) { return e.first < key; });
    if (at != m_entries.end() && at->first == end) return {at, false};
    return {m_entries.insert(at, value_type(end, start)), true};
}

CQueryHits::~CQueryHits() {
    m_hitMap.clear();
    m_scratchMap.clear();
}
