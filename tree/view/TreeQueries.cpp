/*
 * Each call opens its own connection to the document database, runs one query and drops the
 * connection on return. Rows are copied into TreeNode values, so results stay usable after the
 * database is closed. Database exceptions are not caught here and reach the caller.
 */
#include "tree/view/TreeQueries.h"

#include "foundation/CppSQLite3.h"
#include "peer/PeerDatabase.h"
#include "tree/DocumentDb.h"

// A null name is passed on as empty text, so CreateSchema does not have to deal with a null
// pointer.
void TreeCreateSchema(const char* debugUserName) { CreateSchema(debugUserName ? debugUserName : ""); }

bool TreeQueryRoot(TreeNode* root) {
    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    const NodeRow row = QueryRoot(db);
    // *root is left untouched on this path, so the caller must test the result before reading it.
    if (row.kind == kNodeNone) return false;
    *root = TreeNode{row.key, row.kind, row.name, row.ext};
    return true;
}

std::vector<TreeNode> TreeQueryChildren(int key) {
    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    std::vector<TreeNode> nodes;
    for (const NodeRow& row : QueryChildren(db, key)) nodes.push_back(TreeNode{row.key, row.kind, row.name, row.ext});
    return nodes;
}

bool TreeHasChildren(int key) {
    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    return HasChildren(db, key);
}

int TreeQueryNodeKind(int key) {
    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    return QueryNodeKind(db, key);
}

int TreeQueryPeerNodeKind(int key) { return QueryPeerNodeKind(key); }

int TreeAddFolder(int parentKey, const std::string& name) {
    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    return AddFolderNode(db, parentKey, name);
}

int TreeRenameNode(int key, const std::string& name) {
    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    return RenameNode(db, key, name);
}
