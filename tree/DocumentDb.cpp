/*
 * Stores the tree of folders and documents as rows of M_TREE, linked to their parents by M_T_UPID,
 * and hands out their keys from M_KEY. Callers pass in an open connection; CreateSchema opens its
 * own and has to run first on a new file, since nothing else here makes the tables. The functions
 * that add a node or delete a subtree hold an ImmediateTransaction, so an exception on the way
 * undoes the key, the rows and the stamp together. The readers fetch columns by position, so a
 * SELECT list and the numbers used to read it must change together.
 */
#include "tree/DocumentDb.h"

#include "foundation/DataDir.h"
#include "foundation/TextHelpers.h"

#include <climits>
#include <random>
#include <unordered_set>

namespace {

// The INSERT statements name no columns, so their 16 values must follow this order; a column added
// here has to be added to the root, folder and document inserts too. M_T_PID is the table's row
// id, which makes lookups by key direct, while M_T_UPID has no index here.
const char kCreateTree[] =
    "CREATE TABLE M_TREE(M_T_PID INTEGER,M_T_UPID INTEGER,M_T_FOLDER INTEGER,M_T_NAME TEXT,"
    "M_T_PATH TEXT,M_T_TEXT TEXT,M_T_TEXT_SIZE INTEGER,M_T_BIN_DESC TEXT,M_T_BIN_NAME TEXT,"
    "M_T_BIN_EXT TEXT,M_T_BIN_SIZE INTEGER,M_T_BIN_AUTHOR TEXT,M_T_BIN_CTIME INTEGER,"
    "M_T_BIN_MTIME INTEGER,M_T_BIN_ATIME INTEGER,M_T_BINARY BLOB,PRIMARY KEY(M_T_PID));";
// Holds one row, the last key handed out and not the next free one. AllocateNodeKey updates it
// without a WHERE clause, so a second row would break the primary key.
const char kCreateKey[] = "CREATE TABLE M_KEY(M_T_PID INTEGER, PRIMARY KEY(M_T_PID));";
// Key 1, parent 0, kind 2. No node gets key 0, so parent 0 marks the root, and QueryRoot finds it
// by that. Its path stays NULL, which ChildPath reads as empty.
const char kInsertRoot[] =
    "INSERT INTO M_TREE VALUES(1, 0 , 2 ,?, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
    "NULL, NULL, NULL);";
// A file that had M_TREE but lost M_KEY must not hand out keys already in use.
const char kInsertFirstKey[] = "INSERT INTO M_KEY SELECT max(1, ifnull(max(M_T_PID), 1)) FROM M_TREE;";

// The engine keeps a NULL pointer as SQL NULL, so empty blobs point here.
const unsigned char kEmptyBlob = 0;

// An int needs no quoting, so keys are appended to the statement; names and other texts are bound
// as parameters instead.
std::string Sql(const char* head, int key) { return head + std::to_string(key); }

// NULL and an empty text both come back as "". The text is read up to its first zero byte.
std::string Text(const CppSQLite3Query& q, int column) {
    const char* text = q.ColumnText(column);
    return text ? std::string(text) : std::string();
}

// Unlike Text, this keeps NULL apart from empty: a zero-length blob gives isNull false with no
// bytes.
StoredBlock Block(const CppSQLite3Query& q, int column) {
    StoredBlock block;
    if (q.ColumnIsNull(column)) return block;
    int size = 0;
    const unsigned char* bytes = q.ColumnBlob(column, &size);
    block.isNull = false;
    if (bytes && size > 0) block.bytes.assign(bytes, bytes + size);
    return block;
}

// The statement runs while bytes are alive: no copy of a large block.
void BindBlock(CppSQLite3Statement& stmt, int index, const std::vector<unsigned char>& bytes) {
    stmt.BindBlobInPlace(index, bytes.empty() ? &kEmptyBlob : bytes.data(), static_cast<int>(bytes.size()));
}

// Keys 3, 7 and 12 give "(3,7,12)". The callers return before this when they have no keys.
std::string KeyList(const std::vector<int>& keys) {
    std::string list = "(";
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) list += ',';
        list += std::to_string(keys[i]);
    }
    return list + ")";
}

// A missing row reads as kNodeNone and is refused like a document. Call it inside the write
// transaction of the insert, so that the parent can't be deleted between the check and the new
// row.
void RequireContainer(CppSQLite3DB& db, int parentKey) {
    const int kind = QueryNodeKind(db, parentKey);
    if (kind != kNodeFolder && kind != kNodeRoot) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, ("No folder with key " + std::to_string(parentKey)).c_str());
    }
}

constexpr std::uint32_t kLastStamp = 0x7FFFFFFF;  // user_version is a signed 32-bit value

// Random, so that a store made again (or another store copied in) doesn't
// meet the stamp an old index kept.
std::uint32_t NewStamp() {
    std::random_device random;
    // A file that was never stamped reads as 0, so a draw of 0 is repeated. The mask clears the
    // sign bit, since StoreStamp takes a negative value for no stamp.
    std::uint32_t stamp = 0;
    while (stamp == 0) stamp = random() & kLastStamp;
    return stamp;
}

}  // namespace

NodeRow ReadNodeRow(const CppSQLite3Query& q) {
    NodeRow row;
    row.key = q.ColumnInt(0);
    row.parentKey = q.ColumnInt(1);
    // A NULL kind becomes kNodeNone rather than 0, which would make the row a folder.
    row.kind = q.ColumnInt(2, kNodeNone);
    row.name = Text(q, 3);
    row.ext = Text(q, 4);
    return row;
}

PreviewRow ReadPreviewRow(const CppSQLite3Query& q) {
    PreviewRow row;
    row.key = q.ColumnInt(0);
    row.parentKey = q.ColumnInt(1);
    row.kind = q.ColumnInt(2, kNodeNone);
    row.text = Block(q, 3);
    row.ext = Text(q, 4);
    row.textSize = q.ColumnInt(5, 0);
    return row;
}

// This read can write: a value of 0 or below counts as no stamp, and a new one is stored before it
// is returned.
std::uint32_t StoreStamp(CppSQLite3DB& db) {
    const int stored = db.ExecScalar("PRAGMA user_version", 0);
    if (stored > 0) return std::uint32_t(stored);
    const std::uint32_t stamp = NewStamp();
    SetStoreStamp(db, stamp);
    return stamp;
}

void SetStoreStamp(CppSQLite3DB& db, std::uint32_t stamp) {
    db.Execute(("PRAGMA user_version = " + std::to_string(stamp & kLastStamp)).c_str());
}

// 5 gives 6, and 0x7FFFFFFF wraps to 1, passing over the 0 that stands for no stamp.
std::uint32_t NextStamp(std::uint32_t stamp) { return stamp >= kLastStamp ? 1 : stamp + 1; }

std::uint32_t AdvanceStoreStamp(CppSQLite3DB& db) {
    const std::uint32_t stamp = NextStamp(StoreStamp(db));
    SetStoreStamp(db, stamp);
    return stamp;
}

std::string RootNodeName(std::string_view debugUserName) {
    if (!debugUserName.empty()) return "TARVEL";
    return ComputerName();
}

void CreateSchema(std::string_view debugUserName) {
    EnsureDataDir();  // a failure shows as the open's exception
    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    // The write lock is taken before the tables are looked for, so two programs starting at once
    // can't both find them absent and create them.
    ImmediateTransaction tx(db);
    const bool hasTree = db.TableExists("M_TREE");
    const bool hasKey = db.TableExists("M_KEY");
    // Leaving without Commit rolls back, which changes nothing as nothing was written yet.
    if (hasTree && hasKey) return;
    if (!hasTree) {
        // Only a new M_TREE gets a new stamp; a file that lacks just M_KEY keeps the one it has.
        SetStoreStamp(db, NewStamp());  // a new store
        db.Execute(kCreateTree);
        CppSQLite3Statement root = db.Prepare(kInsertRoot);
        root.BindText(1, RootNodeName(debugUserName));
        root.Execute();
    }
    if (!hasKey) {
        db.Execute(kCreateKey);
        // Must come after the root row is in place, as it takes the greatest key of M_TREE. A new
        // file starts at 1, so its first node gets key 2; a tree whose greatest key is 40 goes on
        // with 41.
        db.Execute(kInsertFirstKey);
    }
    tx.Commit();
}

int AllocateNodeKey(CppSQLite3DB& db) {
    long long last = 0;
    bool found = false;
    {
        // The query lives in its own block so that the read is finished before M_KEY is updated.
        CppSQLite3Query q = db.Query("SELECT M_T_PID FROM M_KEY");
        for (; !q.AtEnd(); q.Advance()) {
            found = !q.ColumnIsNull(0);
            last = q.ColumnInt64(0);
        }
    }
    // No row and a NULL value both leave found false. A stored value below 1 is refused too: 0
    // would hand out 1, the root's key.
    if (!found || last < kRootKey) throw CppSQLite3Exception(CPPSQLITE_ERROR, "M_KEY holds no node key");
    // Compared as long long before the cast, so adding one can't overflow. A stored INT_MAX - 1
    // still yields INT_MAX, the last key.
    if (last >= INT_MAX) throw CppSQLite3Exception(CPPSQLITE_ERROR, "No node key left");
    const int key = static_cast<int>(last) + 1;
    // Written in the caller's transaction: if the row's insert fails, the rollback gives the key
    // back as well.
    db.Execute(Sql("update M_KEY set M_T_PID = ", key).c_str());
    return key;
}

// SQLite doesn't nest BEGIN, so the functions here that open a transaction can't be called while
// the same connection already has one. If BEGIN throws, the destructor doesn't run, and no
// ROLLBACK is sent.
ImmediateTransaction::ImmediateTransaction(CppSQLite3DB& db) : m_db(db) { m_db.Execute("BEGIN IMMEDIATE"); }

// May run while another exception unwinds the stack, so nothing may escape from it.
ImmediateTransaction::~ImmediateTransaction() {
    if (!m_open) return;
    try {
        m_db.Execute("ROLLBACK");
    } catch (const CppSQLite3Exception&) {
        // The engine has rolled back by itself when it can't.
    }
}

void ImmediateTransaction::Commit() {
    m_db.Execute("COMMIT");
    // Cleared only after COMMIT succeeded; when it throws, the destructor still rolls back.
    m_open = false;
}

NodeRow QueryRoot(CppSQLite3DB& db) {
    CppSQLite3Query q =
        db.Query("SELECT M_T_PID,M_T_UPID,M_T_FOLDER,M_T_NAME,M_T_BIN_EXT FROM M_TREE WHERE M_T_UPID = 0 ");
    if (q.AtEnd()) return NodeRow{};
    return ReadNodeRow(q);
}

std::vector<NodeRow> QueryChildren(CppSQLite3DB& db, int key) {
    std::vector<NodeRow> rows;
    CppSQLite3Query q =
        db.Query((Sql("SELECT M_T_PID,M_T_UPID,M_T_FOLDER,M_T_NAME,M_T_BIN_EXT FROM M_TREE WHERE M_T_UPID = ", key) +
                  " ORDER BY M_T_FOLDER,M_T_PID")
                     .c_str());
    for (; !q.AtEnd(); q.Advance()) rows.push_back(ReadNodeRow(q));
    return rows;
}

bool HasChildren(CppSQLite3DB& db, int key) {
    CppSQLite3Query q = db.Query(Sql("SELECT M_T_PID FROM M_TREE WHERE M_T_UPID = ", key).c_str());
    return !q.AtEnd();
}

int QueryNodeKind(CppSQLite3DB& db, int key) {
    CppSQLite3Query q =
        db.Query(Sql("SELECT M_T_PID,M_T_UPID,M_T_FOLDER,M_T_NAME FROM M_TREE WHERE M_T_PID = ", key).c_str());
    if (q.AtEnd()) return kNodeNone;
    return q.ColumnInt(2, kNodeNone);
}

std::optional<NodeRow> QueryNode(CppSQLite3DB& db, int key) {
    CppSQLite3Query q = db.Query(
        Sql("SELECT M_T_PID,M_T_UPID,M_T_FOLDER,M_T_NAME,M_T_BIN_EXT FROM M_TREE WHERE M_T_PID = ", key).c_str());
    if (q.AtEnd()) return std::nullopt;
    return ReadNodeRow(q);
}

std::string QueryNodePath(CppSQLite3DB& db, int key) {
    std::string path;
    CppSQLite3Query q = db.Query(Sql("SELECT M_T_PATH FROM M_TREE WHERE M_T_PID = ", key).c_str());
    for (; !q.AtEnd(); q.Advance()) path = Text(q, 0);
    return path;
}

// Paths are made of keys: children of the root get "/1", and children of folder 5 under the root
// get "/1/5". Renaming a node therefore changes no path.
std::string ChildPath(CppSQLite3DB& db, int parentKey) {
    return QueryNodePath(db, parentKey) + "/" + std::to_string(parentKey);
}

std::vector<int> QueryChildKeys(CppSQLite3DB& db, int key) {
    std::vector<int> keys;
    CppSQLite3Query q = db.Query(Sql("SELECT M_T_PID FROM M_TREE WHERE M_T_UPID=", key).c_str());
    for (; !q.AtEnd(); q.Advance()) keys.push_back(q.ColumnInt(0));
    return keys;
}

void InsertFolderRow(CppSQLite3DB& db, int key, int parentKey, const std::string& name, const std::string& path) {
    const std::string sql = "INSERT INTO M_TREE VALUES(" + std::to_string(key) + "," + std::to_string(parentKey) +
                            ",0,?,?,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL);";
    CppSQLite3Statement stmt = db.Prepare(sql.c_str());
    stmt.BindText(1, name);
    stmt.BindText(2, path);
    stmt.Execute();
}

void InsertDocumentRow(CppSQLite3DB& db, int key, int parentKey, const std::string& path,
                       const DocumentRowValues& doc) {
    // Bound in order: name, path, text block, description, extension, contents. M_T_BIN_NAME, the
    // author and the three times are stored as NULL.
    const std::string sql = "INSERT INTO M_TREE VALUES(" + std::to_string(key) + "," + std::to_string(parentKey) +
                            ",1,?,?,?," + std::to_string(doc.textSize) + ",?,NULL,?," + std::to_string(doc.binSize) +
                            ",NULL,NULL,NULL,NULL,?);";
    CppSQLite3Statement stmt = db.Prepare(sql.c_str());
    stmt.BindText(1, doc.name);
    stmt.BindText(2, path);
    BindBlock(stmt, 3, doc.textBlock);
    stmt.BindText(4, doc.description);
    stmt.BindText(5, doc.ext);
    // Contents that are present but empty are stored as a zero-length blob, which Block later
    // tells apart from NULL.
    if (doc.contentsBlock) {
        BindBlock(stmt, 6, *doc.contentsBlock);
    } else {
        stmt.BindNull(6);
    }
    stmt.Execute();
}

int AddFolderNode(CppSQLite3DB& db, int parentKey, const std::string& name) {
    ImmediateTransaction tx(db);
    // Checked before a key is taken, so a wrong parent leaves M_KEY untouched.
    RequireContainer(db, parentKey);
    const int key = AllocateNodeKey(db);
    InsertFolderRow(db, key, parentKey, name, ChildPath(db, parentKey));
    tx.Commit();
    return key;
}

int AddDocumentNode(CppSQLite3DB& db, int parentKey, const DocumentRowValues& doc) {
    ImmediateTransaction tx(db);
    RequireContainer(db, parentKey);
    const int key = AllocateNodeKey(db);
    InsertDocumentRow(db, key, parentKey, ChildPath(db, parentKey), doc);
    // Committed with the row, so the new document is never visible under the old stamp.
    AdvanceStoreStamp(db);
    tx.Commit();
    return key;
}

int RenameNode(CppSQLite3DB& db, int key, const std::string& name) {
    CppSQLite3Statement stmt = db.Prepare(Sql("update M_TREE set M_T_NAME = ? where M_T_PID = ", key).c_str());
    stmt.BindText(1, name);
    return stmt.Execute();
}

// Removes this row alone; rows below it would keep pointing at the deleted key.
int DeleteNodeRow(CppSQLite3DB& db, int key) {
    return db.Execute(Sql("delete from M_TREE where M_T_PID = ", key).c_str());
}

std::vector<int> DeleteSubtreeRows(CppSQLite3DB& db, int key) {
    ImmediateTransaction tx(db);
    std::vector<int> deleted = DeleteSubtreeRowsIn(db, key);
    AdvanceStoreStamp(db);
    tx.Commit();
    return deleted;
}

// Walks depth first with its own stack, so a deep tree doesn't use up the call stack. If 5 holds 6
// and 7, and 6 holds 8, the result is 8, 6, 7, 5. The starting key is returned even when it has no
// row.
std::vector<int> DeleteSubtreeRowsIn(CppSQLite3DB& db, int key) {
    struct Pending {
        int key;
        std::vector<int> children;
        size_t next = 0;
    };
    std::vector<int> deleted;
    std::unordered_set<int> seen{key};  // a damaged file could make a row its own ancestor
    std::vector<Pending> stack;
    stack.push_back({key, QueryChildKeys(db, key)});
    while (!stack.empty()) {
        Pending& top = stack.back();
        if (top.next < top.children.size()) {
            // next moves on before the push, because push_back may reallocate the stack and leave
            // top dangling; the loop then fetches top anew.
            const int child = top.children[top.next++];
            if (seen.insert(child).second) stack.push_back({child, QueryChildKeys(db, child)});
            continue;
        }
        // Reached once the children are all done, so a parent's row goes after theirs.
        DeleteNodeRow(db, top.key);
        deleted.push_back(top.key);
        stack.pop_back();
    }
    return deleted;
}

std::optional<ViewRow> QueryViewRow(CppSQLite3DB& db, int key) {
    CppSQLite3Query q =
        db.Query(Sql("SELECT M_T_BINARY,M_T_NAME,M_T_BIN_EXT,M_T_BIN_SIZE FROM M_TREE WHERE M_T_PID = ", key).c_str());
    if (q.AtEnd()) return std::nullopt;
    ViewRow row;
    row.contents = Block(q, 0);
    row.name = Text(q, 1);
    row.ext = Text(q, 2);
    row.binSize = q.ColumnInt(3, 0);
    return row;
}

std::optional<DownloadRow> QueryDownloadRow(CppSQLite3DB& db, int key) {
    CppSQLite3Query q = db.Query(Sql("select M_T_BINARY,M_T_BIN_SIZE from M_TREE where M_T_PID = ", key).c_str());
    if (q.AtEnd()) return std::nullopt;
    DownloadRow row;
    row.contents = Block(q, 0);
    row.binSize = q.ColumnInt(1, 0);
    return row;
}

std::optional<PreviewRow> QueryPreviewRow(CppSQLite3DB& db, int key) {
    CppSQLite3Query q = db.Query(
        Sql("SELECT M_T_PID,M_T_UPID,M_T_FOLDER,M_T_TEXT,M_T_BIN_EXT,M_T_TEXT_SIZE FROM M_TREE WHERE M_T_PID = ", key)
            .c_str());
    if (q.AtEnd()) return std::nullopt;
    return ReadPreviewRow(q);
}

std::optional<HoverRow> QueryHoverRow(CppSQLite3DB& db, int key) {
    CppSQLite3Query q = db.Query(
        Sql("SELECT M_T_NAME,M_T_BIN_EXT,M_T_BIN_SIZE,M_T_TEXT,M_T_FOLDER,M_T_TEXT_SIZE FROM M_TREE WHERE M_T_PID = ",
            key)
            .c_str());
    if (q.AtEnd()) return std::nullopt;
    HoverRow row;
    row.name = Text(q, 0);
    row.ext = Text(q, 1);
    row.binSize = q.ColumnInt(2, 0);
    row.text = Block(q, 3);
    row.kind = q.ColumnInt(4, kNodeNone);
    row.textSize = q.ColumnInt(5, 0);
    return row;
}

namespace {

// The search-hit rows of keys: columns of M_TREE, read into a row by fill.
template <typename Fill>
std::vector<SearchHitRow> QueryHitColumns(CppSQLite3DB& db, const char* columns, const std::vector<int>& keys,
                                          Fill fill) {
    std::vector<SearchHitRow> rows;
    if (keys.empty()) return rows;
    CppSQLite3Query q =
        db.Query((std::string("SELECT ") + columns + " FROM M_TREE WHERE M_T_PID IN " + KeyList(keys)).c_str());
    // Rows come in the engine's order, a key given twice yields one row and a key without a row
    // none. Callers have to match by row.key, not by position in keys.
    for (; !q.AtEnd(); q.Advance()) fill(q, rows.emplace_back());
    return rows;
}

// Shared by two queries, so both column lists must begin with the same five columns.
void ReadHitPlace(CppSQLite3Query& q, SearchHitRow& row) {
    row.key = q.ColumnInt(0);
    row.parentKey = q.ColumnInt(1);
    row.kind = q.ColumnInt(2, kNodeNone);
    row.name = Text(q, 3);
    row.path = Text(q, 4);
}

}  // namespace

std::vector<SearchHitRow> QuerySearchHitRows(CppSQLite3DB& db, const std::vector<int>& keys) {
    return QueryHitColumns(db, "M_T_PID,M_T_UPID,M_T_FOLDER,M_T_NAME,M_T_PATH,M_T_BIN_EXT,M_T_BIN_SIZE", keys,
                           [](CppSQLite3Query& q, SearchHitRow& row) {
                               ReadHitPlace(q, row);
                               row.ext = Text(q, 5);
                               row.binSize = q.ColumnInt(6, 0);
                           });
}

std::vector<SearchHitRow> QuerySearchHitPlaces(CppSQLite3DB& db, const std::vector<int>& keys) {
    return QueryHitColumns(db, "M_T_PID,M_T_UPID,M_T_FOLDER,M_T_NAME,M_T_PATH", keys, ReadHitPlace);
}

std::vector<SearchHitRow> QuerySearchHitDetails(CppSQLite3DB& db, const std::vector<int>& keys) {
    return QueryHitColumns(db, "M_T_PID,M_T_FOLDER,M_T_BIN_EXT,M_T_BIN_SIZE", keys,
                           [](CppSQLite3Query& q, SearchHitRow& row) {
                               // This shorter list has its own numbering: the kind is column 1
                               // here, not 2. Parent, name and path keep their defaults, so the
                               // key is what joins these rows to those of QuerySearchHitPlaces.
                               row.key = q.ColumnInt(0);
                               row.kind = q.ColumnInt(1, kNodeNone);
                               row.ext = Text(q, 2);
                               row.binSize = q.ColumnInt(3, 0);
                           });
}

std::vector<std::pair<int, std::string>> QueryNodeNames(CppSQLite3DB& db, const std::vector<int>& keys) {
    std::vector<std::pair<int, std::string>> names;
    if (keys.empty()) return names;
    CppSQLite3Query q = db.Query(("SELECT M_T_PID,M_T_NAME FROM M_TREE WHERE M_T_PID IN " + KeyList(keys)).c_str());
    // As with the hit rows, the order is the engine's and keys without a row are left out, so look
    // names up by the key in each pair.
    for (; !q.AtEnd(); q.Advance()) names.emplace_back(q.ColumnInt(0), Text(q, 1));
    return names;
}
