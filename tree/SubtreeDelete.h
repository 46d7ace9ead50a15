// Deleting a node with everything below it: the rows go in one tarvel.dat
// transaction, children before parents, and every key of them leaves the
// index in one index transaction, the two kept in step (tree/IndexSync.h).
// The root (key 1), the placeholder key 0 and peer keys (below 0) are never
// deleted. No widgets; any thread.
#pragma once

#include <string>
#include <vector>

struct SubtreeDeleteResult {
    bool deleted = false;   // the rows are gone
    std::vector<int> keys;  // every key of the subtree, children before parents
    std::string error;      // UTF-8; set also when the rows went but the index kept entries
};

SubtreeDeleteResult DeleteSubtree(int key);
