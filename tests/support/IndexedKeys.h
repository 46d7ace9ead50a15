// What the index finds, in the form the tests compare: the keys of the
// documents a search lists, and a node's key as the index keeps it.
#pragma once

#include "index/Indexer.h"

#include <string>
#include <vector>

// The document keys of a search's hits, in the order the search gives them.
inline std::vector<std::u16string> IndexedKeys(const std::u16string& query) {
    CIndexer indexer;
    indexer.Open();
    std::vector<std::u16string> keys;
    for (const auto& hit : indexer.Search(query)) keys.push_back(hit->m_docKey);
    indexer.Close();
    return keys;
}

// A node's key as the index keys its document: its decimal digits.
inline std::u16string KeyText(int key) {
    const std::string digits = std::to_string(key);
    return std::u16string(digits.begin(), digits.end());
}
