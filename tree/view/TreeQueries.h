// The document and peer database reads of the folder tree, each on a
// connection of its own. The peer database's reads are the peer module's
// (PeerDatabase.h), which alone opens that file.
#pragma once

#include <string>
#include <vector>

struct TreeNode {
    int key = 0;
    int kind = -1;  // 0 folder, 1 document, 2 root
    std::string name;
    std::string ext;
};

// Makes data/tarvel.dat with its root row when it is missing.
void TreeCreateSchema(const char* debugUserName);
// The root row; false when there is none.
bool TreeQueryRoot(TreeNode* root);
// Children of a node, folders first.
std::vector<TreeNode> TreeQueryChildren(int key);
bool TreeHasChildren(int key);
// Kind of a key of 1 or more in tarvel.dat, -1 without a row.
int TreeQueryNodeKind(int key);
// Kind of a negative key in the peer database, -1 without a row.
int TreeQueryPeerNodeKind(int key);

// New folder row under a folder or the root, key and row in one
// transaction; its key.
int TreeAddFolder(int parentKey, const std::string& name);
// Rows renamed: 0 for a key without a row.
int TreeRenameNode(int key, const std::string& name);
