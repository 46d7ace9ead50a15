/*
 * Keeps users and items received from peers as rows of one SQLite table under negative local keys.
 * StorePeerUser and StorePeerItem both fill a PeerRow for StorePeerRow, which takes the next key,
 * drops the older row of the same peer id, address and port, and inserts the new one. Lookups
 * start from such a key. CreatePeerDatabase has to run first, since it makes the tables and the
 * M_KEY counter that the stores need.
 */
#include "peer/PeerDatabase.h"

#include "foundation/CppSQLite3.h"
#include "foundation/DataDir.h"
#include "foundation/Utf8.h"
#include "peer/PeerProtocol.h"
#include "tree/DocumentDb.h"

#include <climits>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Rolls back an open transaction unless it was committed.
class Transaction {
public:
    // IMMEDIATE takes the write lock at once, so two connections cannot both read the same M_KEY
    // value and hand out one key twice.
    explicit Transaction(CppSQLite3DB& db) : m_db(db) { m_db.Execute("BEGIN IMMEDIATE;"); }
    ~Transaction() {
        if (!m_done) {
            // An exception leaving a destructor would end the program, so a failed rollback is
            // swallowed.
            try {
                m_db.Execute("ROLLBACK;");
            } catch (const CppSQLite3Exception&) {
            }
        }
    }
    void Commit() {
        m_db.Execute("COMMIT;");
        // Reached only when COMMIT succeeded; if it throws, the destructor still tries to roll
        // back.
        m_done = true;
    }

private:
    CppSQLite3DB& m_db;
    bool m_done = false;
};

// Takes the key below the one in M_KEY: 0 gives -1, -1 gives -2. Must run inside the caller's
// transaction, so that a failed store also undoes the count.
int AllocatePeerKey(CppSQLite3DB& db) {
    long long last = 0;
    {
        CppSQLite3Query query = db.Query("SELECT M_T_PID FROM M_KEY");
        if (query.AtEnd()) throw CppSQLite3Exception(CPPSQLITE_ERROR, "M_KEY has no row");
        last = query.ColumnInt64(0);
    }
    // The lower bound keeps last - 1 within an int: INT_MIN + 1 still gives INT_MIN, while INT_MIN
    // itself is refused.
    if (last <= INT_MIN || last > 0) throw CppSQLite3Exception(CPPSQLITE_ERROR, "M_KEY holds no valid peer key");
    const int key = static_cast<int>(last - 1);
    CppSQLite3Statement update = db.Prepare("update M_KEY set M_T_PID = ?");
    update.BindInt(1, key);
    update.Execute();
    return key;
}

struct PeerRow {
    int32_t pid;
    int32_t ip;
    int32_t port;
    int32_t upid;
    std::string name;
    std::optional<std::string> ext;  // none for a user row
};

// Key allocation, the delete of the older row and the insert, as one unit.
int StorePeerRow(const PeerRow& row, int* keyOut, const char16_t* file) {
    CppSQLite3DB db;
    db.OpenInDataDir(file);
    // Declared after db, so on an exception the rollback runs while the connection is still open.
    Transaction transaction(db);
    const int key = AllocatePeerKey(db);
    if (keyOut != nullptr) *keyOut = key;
    // Keeps the low 16 bits, so a port passed as -1 is matched and stored as 65535.
    const int port = row.port & 0xFFFF;

    CppSQLite3Statement remove = db.Prepare("delete from M_NET_INFO where M_T_PID = ? AND M_T_IP=? AND M_T_PORT=?");
    remove.BindInt(1, row.pid);
    remove.BindInt(2, row.ip);
    remove.BindInt(3, port);
    remove.Execute();

    const std::string path = "/" + std::to_string(key);
    // M_T_FOLDER is a literal 0, so parameter numbers fall behind the column positions: 6 is
    // M_T_NAME, 7 is M_T_PATH and 8 is M_T_BIN_EXT.
    CppSQLite3Statement insert = db.Prepare(
        "INSERT INTO M_NET_INFO VALUES(?,?,?,?,?,0,?,?,NULL,NULL,NULL,NULL,?,NULL,NULL,NULL,NULL,NULL,NULL);");
    insert.BindInt(1, key);
    insert.BindInt(2, row.pid);
    insert.BindInt(3, row.ip);
    insert.BindInt(4, port);
    insert.BindInt(5, row.upid);
    insert.BindText(6, row.name);
    insert.BindText(7, path);
    if (row.ext)
        insert.BindText(8, *row.ext);
    else
        insert.BindNull(8);
    insert.Execute();
    transaction.Commit();
    return key;
}

}  // namespace

void CreatePeerDatabase(const char16_t* file) {
    EnsureDataDir();
    const std::string path = DataFilePath(ToUtf8(file));
    // If the delete fails and the file is still there, its journal stays too, since SQLite may
    // need it to recover that file.
    if (std::remove(path.c_str()) == 0 || !PathExists(path)) {
        // A journal left beside a deleted file would be played into the new one.
        std::remove((path + "-journal").c_str());
    }
    if (PathExists(path)) return;
    CppSQLite3DB db;
    db.OpenInDataDir(file);
    Transaction transaction(db);
    db.Execute(
        "CREATE TABLE M_NET_INFO(M_T_KEY INTEGER,M_T_PID INTEGER,M_T_IP INTEGER,M_T_PORT INTEGER,"
        "M_T_UPID INTEGER,M_T_FOLDER INTEGER,M_T_NAME TEXT,M_T_PATH TEXT,M_T_TEXT TEXT,"
        "M_T_TEXT_SIZE INTEGER,M_T_BIN_DESC TEXT,M_T_BIN_NAME TEXT,M_T_BIN_EXT TEXT,"
        "M_T_BIN_SIZE INTEGER,M_T_BIN_AUTHOR TEXT,M_T_BIN_CTIME INTEGER,M_T_BIN_MTIME INTEGER,"
        "M_T_BIN_ATIME INTEGER,M_T_BINARY BLOB,PRIMARY KEY(M_T_KEY));");
    db.Execute("CREATE TABLE M_KEY(M_T_PID INTEGER, PRIMARY KEY(M_T_PID));");
    // AllocatePeerKey throws without this row and updates it with no WHERE, so the table must hold
    // exactly one.
    db.Execute("INSERT INTO M_KEY VALUES(0);");
    transaction.Commit();
}

void DeletePeerDatabase(const char16_t* file) {
    const std::string path = DataFilePath(ToUtf8(file));
    std::remove(path.c_str());
    std::remove((path + "-journal").c_str());
}

int StorePeerUser(int32_t ip, int32_t port, int32_t pid, const char* name, const char16_t* file) {
    // PeerRow begins with pid but the parameters begin with ip; all are int32_t, so a swap would
    // compile unnoticed.
    return StorePeerRow(PeerRow{pid, ip, port, kPeerUserRowParent, name != nullptr ? name : "", std::nullopt}, nullptr,
                        file);
}

void StorePeerItem(PeerTreeItem& item, const char16_t* file) {
    StorePeerRow(PeerRow{item.pid, item.ip, item.port, item.upid, ReadTextField(item.name), ReadTextField(item.ext)},
                 &item.key, file);
}

std::optional<PeerRowAddress> FindPeerRow(int key, const char16_t* file) {
    CppSQLite3DB db;
    db.OpenInDataDir(file);
    CppSQLite3Statement select = db.Prepare(
        "SELECT M_T_KEY,M_T_PID,M_T_IP,M_T_PORT,M_T_UPID,M_T_FOLDER,M_T_NAME FROM M_NET_INFO WHERE M_T_KEY = ?");
    select.BindInt(1, key);
    CppSQLite3Query query = select.ExecQuery();
    if (query.AtEnd()) return std::nullopt;
    return PeerRowAddress{query.ColumnInt(1), query.ColumnInt(2), query.ColumnInt(3)};
}

std::optional<PreviewRow> QueryPeerPreviewRow(int key, const char16_t* file) {
    CppSQLite3DB db;
    db.OpenInDataDir(file);
    CppSQLite3Statement select = db.Prepare(
        "SELECT M_T_KEY,M_T_UPID,M_T_FOLDER,M_T_TEXT,M_T_BIN_EXT,M_T_TEXT_SIZE FROM M_NET_INFO WHERE M_T_KEY = ?");
    select.BindInt(1, key);
    CppSQLite3Query query = select.ExecQuery();
    if (query.AtEnd()) return std::nullopt;
    return ReadPreviewRow(query);
}

// Works in two steps: the key yields the peer's id, address and port, then the rows with that id
// as M_T_UPID are read. Address and port must match too, because ids are the peers' own and can
// repeat between them: a key whose row has id 12 lists only rows with parent 12 from that same
// peer.
std::vector<NodeRow> QueryPeerChildren(int key, const char16_t* file) {
    std::vector<NodeRow> rows;
    CppSQLite3DB db;
    db.OpenInDataDir(file);
    // Without the node's row the ids are -1, which no fetched row carries.
    int32_t pid = -1, ip = -1, port = -1;
    {
        CppSQLite3Statement select =
            db.Prepare("SELECT M_T_KEY,M_T_PID,M_T_FOLDER,M_T_IP,M_T_PORT FROM M_NET_INFO WHERE M_T_KEY = ?");
        select.BindInt(1, key);
        CppSQLite3Query query = select.ExecQuery();
        if (!query.AtEnd()) {
            pid = query.ColumnInt(1);
            ip = query.ColumnInt(3);
            port = query.ColumnInt(4);
        }
    }
    CppSQLite3Statement select = db.Prepare(
        "SELECT M_T_KEY,M_T_UPID,M_T_FOLDER,M_T_NAME,M_T_BIN_EXT FROM M_NET_INFO WHERE M_T_UPID = ? AND M_T_IP=? AND "
        "M_T_PORT=?");
    select.BindInt(1, pid);
    select.BindInt(2, ip);
    select.BindInt(3, port);
    for (CppSQLite3Query query = select.ExecQuery(); !query.AtEnd(); query.Advance())
        rows.push_back(ReadNodeRow(query));
    return rows;
}

int QueryPeerNodeKind(int key, const char16_t* file) {
    CppSQLite3DB db;
    db.OpenInDataDir(file);
    CppSQLite3Statement statement = db.Prepare("SELECT M_T_KEY,M_T_PID,M_T_FOLDER FROM M_NET_INFO WHERE M_T_KEY = ?");
    statement.BindInt(1, key);
    // M_T_KEY is the primary key, so the loop below runs at most once; without a row this value is
    // returned.
    int kind = kNodeNone;
    for (CppSQLite3Query query = statement.ExecQuery(); !query.AtEnd(); query.Advance())
        kind = query.ColumnInt(2, kNodeNone);
    return kind;
}
