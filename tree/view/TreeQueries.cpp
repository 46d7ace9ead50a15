#include "tree/view/TreeQueries.h"

#include "foundation/CppSQLite3.h"
#include "tree/DocumentDb.h"

void TreeCreateSchema(const char* debugUserName) { CreateSchema(debugUserName ? debugUserName : ""); }

bool TreeQueryRoot(TreeNode* root) {
    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    const NodeRow row = QueryRoot(db);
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

int TreeQueryPeerNodeKind(int key) {
    CppSQLite3DB db;
    db.OpenInDataDir(u"_net_user.info");
    CppSQLite3Statement statement = db.Prepare("SELECT M_T_KEY,M_T_PID,M_T_FOLDER FROM M_NET_INFO WHERE M_T_KEY = ?");
    statement.BindInt(1, key);
    int kind = -1;
    for (CppSQLite3Query query = statement.ExecQuery(); !query.AtEnd(); query.Advance()) kind = query.ColumnInt(2, -1);
    return kind;
}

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
