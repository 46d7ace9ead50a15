#include "index/Database.h"

#include "foundation/DataDir.h"
#include "foundation/PageCodec.h"
#include "foundation/TextHelpers.h"
#include "foundation/Utf8.h"
#include "index/Compare.h"
#include "index/DbCursor.h"
#include "index/EntryCodec.h"
#include "index/TableWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

namespace {

// Packed tables: "kvp_k<h>" (key-only), "kvp_i<h>" (integer key); the plain
// reference layout: "kv1_k<h>", "kv1_i<h>". Files of earlier builds hold
// "kv_k<h>" and "kv_i<h>" with one entry per row, key-only ones ordered by a
// collation; they are rewritten at opening.
std::string TableName(uint32_t handle, bool keyOnly, bool packed) {
    return std::string(packed ? "kvp_" : "kv1_") + (keyOnly ? "k" : "i") + std::to_string(handle);
}

// Read when a table is created; existing tables keep the layout that their name prefix tells.
std::atomic<bool> g_plainLayout{false};

// The one place where the index file meets the engine: enciphered pages and
// the "QVR" header like the other databases, page size 1024 for new files.
int OpenStoreDatabase(const std::string& path, sqlite3** db) {
    return OpenCipherDatabase(path, CodecPassphrase(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, db);
}

// A missing file and one of zero length both count as new, so OpenEngine takes no kept connection
// for them and sets the page reserve.
bool FileHasContent(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The digits must run to the end of the string: "12" gives 12, "12a" fails because end stops at
// the 'a'. 0 is refused because handle 0 means "no table" throughout the store.
bool ParseHandle(const char* digits, uint32_t* handle) {
    if (!*digits) return false;
    char* end = nullptr;
    unsigned long h = std::strtoul(digits, &end, 10);
    if (!end || *end != '\0' || h == 0 || h > 0xFFFFFFFFul) return false;
    *handle = static_cast<uint32_t>(h);
    return true;
}

// The order that files of earlier builds kept their key-only tables in.
int OldKeyCollation(void*, int len1, const void* key1, int len2, const void* key2) {
    return kvcodec::CompareKeys(static_cast<const unsigned char*>(key1), size_t(len1),
                                static_cast<const unsigned char*>(key2), size_t(len2));
}

}  // namespace

// One open engine connection with what the store keeps for it.
struct CDatabase::Connection {
    sqlite3* db = nullptr;
    std::string path;
    // The process that opened the connection. An SQLite connection must not be used across fork(),
    // so the destructor and TakeKept compare this with getpid().
    pid_t pid = 0;
    int defaultCache = 0;  // the engine's cache size before a new file took 32 pages
    bool smallCache = false;
    // AcquireStmt raises it and ReleaseStmt lowers it; CloseEngine keeps the connection only at 0.
    int checkedOut = 0;  // statements that cursors hold
    std::map<uint32_t, TableInfo> tables;
    // Keyed by handle and statement kind. The value is a list because several cursors may have
    // used the same kind on the same table at once, each with its own statement.
    std::unordered_map<uint64_t, std::vector<sqlite3_stmt*>> idleStmts;
    sqlite3_stmt* slotStmt = nullptr;  // header read
    std::unique_ptr<ConnectionCache> cache;
    // The file as last checked at an opening (tables, stamp, catalog), by data version.
    bool checked = false;
    uint32_t checkedVersion = 0;
    // 0 means the catalog has not been looked up since the last full check; Open then reads it
    // from the header.
    uint32_t catalogRoot = 0;

    ~Connection() {
        if (!db) return;
        // In a child of fork() the connection belongs to the parent: leave it.
        if (pid != getpid()) return;
        for (auto& [key, list] : idleStmts)
            for (sqlite3_stmt* s : list) sqlite3_finalize(s);
        sqlite3_finalize(slotStmt);
        // With statements still held by cursors, the _v2 close leaves the engine's connection
        // alive until the last of them is finalized, so those cursors do not end up with dangling
        // statements.
        sqlite3_close_v2(db);
    }
};

// Kept connections, most recent last; a few are enough (the program has one index file).
struct CDatabase::Kept {
    std::mutex lock;
    std::deque<std::unique_ptr<Connection>> idle;
};

CDatabase::Kept& CDatabase::KeptConnections() {
    static Kept* kept = new Kept;  // lives past static destruction
    return *kept;
}

static constexpr size_t kMaxKeptConnections = 4;

// One lock for the write transactions of every store in the process. It is recursive, so a thread
// that is inside a transaction of one store can begin one in another without blocking itself.
std::recursive_mutex& CDatabase::ProcessLock() {
    static std::recursive_mutex lock;
    return lock;
}

void CDatabase::SetLayoutForTesting(Layout layout) { g_plainLayout = layout == Layout::Plain; }

void CDatabase::DropKeptConnections() {
    // The connections are swapped out under the lock but destroyed at the end of the function,
    // after the lock is released, so closing files does not hold up other threads.
    std::deque<std::unique_ptr<Connection>> dropped;
    {
        std::lock_guard<std::mutex> guard(KeptConnections().lock);
        dropped.swap(KeptConnections().idle);
    }
}

// Removes the most recently kept connection for the path from the idle list, so that one store at
// a time owns it. Returns null when there is none or when the file at the path is no longer the
// one it has open.
std::unique_ptr<CDatabase::Connection> CDatabase::TakeKept(const std::string& path) {
    std::unique_ptr<Connection> found;
    std::deque<std::unique_ptr<Connection>> stale;
    {
        std::lock_guard<std::mutex> guard(KeptConnections().lock);
        auto& idle = KeptConnections().idle;
        // Walks backwards. erase returns the position after the removed item, and the next --it
        // steps to the item before it: with A, B, C, erasing C gives end(), then --it gives B. The
        // walk goes on after a match so that inherited connections are still removed.
        for (auto it = idle.end(); it != idle.begin();) {
            --it;
            if ((*it)->pid != getpid()) {
                // Inherited through fork(): never used here, never closed here.
                stale.push_back(std::move(*it));
                it = idle.erase(it);
                continue;
            }
            if (!found && (*it)->path == path) {
                found = std::move(*it);
                it = idle.erase(it);
            }
        }
    }
    if (found) {
        // A file that was deleted or replaced since is not this path's file any more.
        int moved = 0;
        if (sqlite3_file_control(found->db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved)
            found.reset();
    }
    return found;
}

void CDatabase::Keep(std::unique_ptr<Connection> conn) {
    // Declared before the guard, so it is destroyed after the lock is released and the evicted
    // connection closes outside the lock.
    std::unique_ptr<Connection> evicted;
    std::lock_guard<std::mutex> guard(KeptConnections().lock);
    auto& idle = KeptConnections().idle;
    idle.push_back(std::move(conn));
    if (idle.size() > kMaxKeptConnections) {
        evicted = std::move(idle.front());
        idle.pop_front();
    }
}

CDatabase::CDatabase(CCompare* comparator) : m_defaultComparator(comparator ? comparator : new CCompare) {}

CDatabase::~CDatabase() { CDatabase::Close(); }

sqlite3* CDatabase::Handle() const { return m_conn ? m_conn->db : nullptr; }

void CDatabase::SetBusyTimeout(int ms) {
    m_busyTimeoutMs = ms > 0 ? ms : 0;
    if (m_conn) sqlite3_busy_timeout(m_conn->db, m_busyTimeoutMs);
}

int CDatabase::OpenEngine(const std::string& path, bool* created, bool* kept) {
    *created = !FileHasContent(path);
    if (!*created) m_conn = TakeKept(path);
    *kept = m_conn != nullptr;
    if (m_conn) {
        // A kept connection waits as long as this store asks, not as its last one did.
        sqlite3_busy_timeout(m_conn->db, m_busyTimeoutMs);
        if (m_conn->smallCache) {
            // The cache is small only for the opening that made the file.
            std::string sql = "PRAGMA cache_size=" + std::to_string(m_conn->defaultCache);
            Exec(m_conn->db, sql.c_str());
            m_conn->smallCache = false;
        }
        return SQLITE_OK;
    }
    m_conn = std::make_unique<Connection>();
    m_conn->pid = getpid();
    m_conn->path = path;
    int rc = OpenStoreDatabase(path, &m_conn->db);
    if (rc != SQLITE_OK) return rc;
    sqlite3_busy_timeout(m_conn->db, m_busyTimeoutMs);
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_conn->db, "PRAGMA cache_size", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            m_conn->defaultCache = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    if (*created) {
        // Only a file without pages takes the reserve; only then is the cache small.
        int reserve = kReservedBytes;
        if (sqlite3_file_control(m_conn->db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve) == SQLITE_OK) {
            Exec(m_conn->db, "PRAGMA cache_size=32");
            m_conn->smallCache = true;
        }
    }
    return SQLITE_OK;
}

void CDatabase::CloseEngine(bool keep) {
    if (!m_conn) return;
    std::unique_ptr<Connection> conn = std::move(m_conn);
    // m_txnOpen alone is not enough: the engine may already have rolled back after an error, and
    // then there is nothing left to roll back.
    if (m_txnOpen && conn->db && !sqlite3_get_autocommit(conn->db)) Exec(conn->db, "ROLLBACK");
    m_txnOpen = false;
    m_txnFailure = 0;
    m_lastStatus = SQLITE_OK;
    // Kept only when nothing of it is in use and no transaction is left open;
    // otherwise the engine closes it once the cursors' statements are done.
    if (keep && conn->checkedOut == 0 && sqlite3_get_autocommit(conn->db)) Keep(std::move(conn));
}

// Rewrites the old tables in one transaction, so either all of them move to the packed layout or
// the file stays as it was. The names are collected first and their statement is finalized,
// because the loop below changes the schema that this statement reads.
int CDatabase::MigrateOldTables() {
    struct Old {
        uint32_t handle;
        bool keyOnly;
    };
    std::vector<Old> old;
    {
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v2(m_conn->db, "SELECT name FROM sqlite_schema WHERE type='table'", -1, &s, nullptr);
        if (rc != SQLITE_OK) return rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const char* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            uint32_t h;
            // "kv_k5" passes with handle 5; "kv_meta" has 'm' at name[3] and is left alone.
            if (name && std::strncmp(name, "kv_", 3) == 0 && (name[3] == 'k' || name[3] == 'i') &&
                ParseHandle(name + 4, &h))
                old.push_back({h, name[3] == 'k'});
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) return rc;
    }
    if (old.empty()) return SQLITE_OK;
    sqlite3* db = m_conn->db;
    int rc = Exec(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return rc;
    // The old key-only tables are ordered by this collation, so the engine needs it while they are
    // read and dropped. It is unregistered again at the end.
    sqlite3_create_collation_v2(db, "kvkey", SQLITE_UTF8, nullptr, OldKeyCollation, nullptr);
    // The transaction was begun directly and not through BeginTrans, so its state is set by hand;
    // without it CheckWrite would refuse writes.
    m_txnOpen = true;
    m_depth = 1;
    for (const Old& t : old) {
        const std::string oldName = std::string("kv_") + (t.keyOnly ? "k" : "i") + std::to_string(t.handle);
        const std::string newName = TableName(t.handle, t.keyOnly, true);
        std::string sql = t.keyOnly ? "CREATE TABLE " + newName + "(k BLOB PRIMARY KEY, d BLOB NOT NULL)"
                                    : "CREATE TABLE " + newName + "(k INTEGER PRIMARY KEY, d BLOB NOT NULL)";
        if ((rc = Exec(db, sql.c_str())) != SQLITE_OK) break;
        m_conn->tables[t.handle] = TableInfo{t.keyOnly, true, 0};
        sqlite3_stmt* s = nullptr;
        sql = t.keyOnly ? "SELECT k FROM " + oldName : "SELECT id, v FROM " + oldName + " ORDER BY id";
        if ((rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr)) != SQLITE_OK) break;
        TableWriter writer(this, t.handle);
        if (t.keyOnly) {
            std::vector<std::string> keys;
            while ((rc = sqlite3_step(s)) == SQLITE_ROW)
                keys.emplace_back(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                                  size_t(sqlite3_column_bytes(s, 0)));
            // The SELECT on a key-only table gives no order, so the keys are gathered and sorted
            // in memory before they go to the writer. Integer tables get theirs from ORDER BY id
            // and are streamed.
            std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
                return kvcodec::CompareKeys(reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                                            reinterpret_cast<const unsigned char*>(b.data()), b.size()) < 0;
            });
            for (const std::string& k : keys) writer.PutKey(k.data(), k.size());
        } else {
            while ((rc = sqlite3_step(s)) == SQLITE_ROW)
                writer.PutBytes(sqlite3_column_int64(s, 0), sqlite3_column_blob(s, 1),
                                size_t(sqlite3_column_bytes(s, 1)));
        }
        // Must come before DROP TABLE, which the engine refuses while a statement is still
        // reading.
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) break;
        if (!writer.Finish()) {
            rc = m_lastStatus ? m_lastStatus : SQLITE_ERROR;
            break;
        }
        sql = "DROP TABLE " + oldName;
        if ((rc = Exec(db, sql.c_str())) != SQLITE_OK) break;
        rc = SQLITE_OK;
    }
    // A write can have recorded a failure although the last step here returned SQLITE_OK; it must
    // prevent the commit.
    if (rc == SQLITE_OK && m_txnFailure) rc = m_txnFailure;
    if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
    if (rc != SQLITE_OK && !sqlite3_get_autocommit(db)) Exec(db, "ROLLBACK");
    m_txnOpen = false;
    m_txnFailure = 0;
    m_depth = 0;
    sqlite3_create_collation_v2(db, "kvkey", SQLITE_UTF8, nullptr, nullptr, nullptr);
    // After a rollback the entries added to tables above name tables that do not exist, so the
    // list is read again from the schema.
    LoadKinds();
    return rc;
}

// Makes at most two attempts. If the first finds a file with another format stamp, or one the
// engine calls corrupt or not a database, it deletes that file and the second attempt starts on an
// empty one. If the second finds the same, it fails and deletes nothing more.
bool CDatabase::OpenFile(const std::string& path) {
    if (m_conn) Close();
    m_unchanged = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool created = false, kept = false;
        m_lastStatus = OpenEngine(path, &created, &kept);
        if (m_lastStatus != SQLITE_OK) {
            // Saved first because CloseEngine resets m_lastStatus to SQLITE_OK.
            int rc = m_lastStatus;
            CloseEngine(false);
            m_lastStatus = rc ? rc : SQLITE_CANTOPEN;
            return false;
        }
        uint32_t stamp = 0;
        // ReadSlot has to run before DataVersion: its read makes the engine notice commits by
        // other connections, and until then the version would still be the old one. On a mismatch
        // the full check below runs on the same connection.
        if (kept && m_conn->checked) {
            // Nothing changed since this connection last looked: what it knows holds.
            if (ReadSlot(3, &stamp) == SQLITE_OK && DataVersion() == m_conn->checkedVersion &&
                (stamp == 0 || stamp == DB_FORMAT_VERSION)) {
                m_unchanged = true;
                return true;
            }
            m_conn->checked = false;
        }
        int rc = LoadKinds();
        // Slot 3 holds the format stamp. A new file has no header table and reads 0, which is
        // accepted as a store still to be filled.
        if (rc == SQLITE_OK) rc = ReadSlot(3, &stamp);
        bool foreign;
        if (rc == SQLITE_OK)
            foreign = stamp != 0 && stamp != DB_FORMAT_VERSION;
        else
            foreign = rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
        if (!foreign) {
            // Tables of an earlier build's layout are rewritten once; a file
            // that is busy now keeps them for the next opening.
            if (rc == SQLITE_OK && MigrateOldTables() == SQLITE_OK) {
                // Set only after the migration succeeded, and the version is taken after its
                // commit, so the rewrite itself does not look like an outside change at the next
                // opening.
                m_conn->checked = true;
                m_conn->checkedVersion = DataVersion();
                m_conn->catalogRoot = 0;
            }
            return true;  // a read that failed otherwise (a lock) keeps the file
        }
        // Not ours, or broken: start again with an empty store, once.
        CloseEngine(false);
        if (attempt == 1) {
            m_lastStatus = rc != SQLITE_OK ? rc : SQLITE_NOTADB;
            return false;
        }
        ::unlink((path + "-journal").c_str());
        // The journal is removed before the file: left behind, it could be taken for the journal
        // of the new file of the same name and be played back into it.
        if (::unlink(path.c_str()) != 0) {
            m_lastStatus = SQLITE_CANTOPEN;
            return false;
        }
    }
    return false;
}

// Succeeds only with a nonzero catalog root. The root comes from the kept connection if the file
// is unchanged, else from the header, and for an empty store from a newly created key-only table.
bool CDatabase::Open(std::u16string_view fileName) {
    EnsureDataDir();
    if (!OpenFile(DataFilePath(ToUtf8(fileName)))) return false;
    if (m_unchanged && m_conn->catalogRoot != 0) {
        m_catalogRoot = m_conn->catalogRoot;
        return true;
    }
    m_catalogRoot = GetMeta(0);
    if (m_catalogRoot != 0) {
        if (m_conn->checked) m_conn->catalogRoot = m_catalogRoot;
        return true;
    }
    // The catalog table, its handle in slot 2 and the stamp in slot 3 are written in one
    // transaction, so a file never holds a catalog without its stamp. A WriteSlot that fails while
    // writing marks the transaction failed, and EndTrans then returns false.
    if (BeginTrans()) {
        uint32_t root = CreateTable(false);
        if (root != 0) {
            if (WriteSlot(2, root) != SQLITE_OK || WriteSlot(3, DB_FORMAT_VERSION) != SQLITE_OK) root = 0;
        }
        if (EndTrans(true)) m_catalogRoot = root;
    } else {
        // BeginTrans raises the depth and takes the process lock even when it fails, so it still
        // needs its matching EndTrans.
        EndTrans(false);
    }
    return m_catalogRoot != 0;
}

void CDatabase::Close() {
    if (m_conn) {
        // Read before the depth is cleared. CloseEngine rolls an open transaction back, and the
        // hook runs after that.
        bool hadTxn = m_depth.load() > 0;
        CloseEngine(true);
        if (hadTxn) AfterTransaction();
    }
    m_depth = 0;
    m_catalogRoot = 0;
    // A mutex must be unlocked by the thread that locked it, so a store with an open transaction
    // has to be closed on the thread that began it.
    if (m_holdsProcessLock) {
        m_holdsProcessLock = false;
        ProcessLock().unlock();
    }
}

int CDatabase::LoadKinds() {
    std::map<uint32_t, TableInfo> found;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_conn->db, "SELECT name FROM sqlite_schema WHERE type='table'", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        // The shortest valid name has six characters: in "kvp_k2" the underscore is at 3, the kind
        // at 4 and the digits start at 5. "kv_meta" has 'm' at 3 and "kv_k12" has 'k' there, so
        // both are skipped.
        if (!name || std::strlen(name) < 6 || name[3] != '_' || (name[4] != 'k' && name[4] != 'i')) continue;
        const bool packed = std::strncmp(name, "kvp", 3) == 0;
        if (!packed && std::strncmp(name, "kv1", 3) != 0) continue;
        uint32_t h;
        if (ParseHandle(name + 5, &h)) found[h] = TableInfo{name[4] == 'k', packed, 0};
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return rc;
    // Whatever a cursor read before may be gone: every generation moves on.
    for (auto& [h, info] : found) {
        auto old = m_conn->tables.find(h);
        if (old != m_conn->tables.end()) info.generation = old->second.generation + 1;
    }
    // Swapped in only after a complete read, so a scan that fails leaves the previous list in
    // place.
    m_conn->tables.swap(found);
    return SQLITE_OK;
}

// The pointer is good until the next LoadKinds, which replaces the whole map; do not hold it
// across CreateTable, a rollback or a lookup that misses.
CDatabase::TableInfo* CDatabase::Table(uint32_t handle) {
    if (!m_conn || handle == 0) return nullptr;
    auto it = m_conn->tables.find(handle);
    if (it == m_conn->tables.end()) {
        // Another store may have made it since we looked.
        if (LoadKinds() != SQLITE_OK) return nullptr;
        it = m_conn->tables.find(handle);
        if (it == m_conn->tables.end()) return nullptr;
    }
    return &it->second;
}

// Answers from memory without reading the file, so it also returns null for a table that another
// connection made since the last LoadKinds.
CDatabase::TableInfo* CDatabase::KnownTable(uint32_t handle) {
    if (!m_conn) return nullptr;
    auto it = m_conn->tables.find(handle);
    return it == m_conn->tables.end() ? nullptr : &it->second;
}

int CDatabase::ReadSlot(int slot, uint32_t* value) {
    *value = 0;
    if (!m_conn) return SQLITE_MISUSE;
    // The statement is kept for the connection; one that fails is made afresh,
    // so a header table that went away reads as it did when never made.
    sqlite3_stmt* stmt = m_conn->slotStmt;
    // Taken out while in use and put back only after a good read, so a statement that failed is
    // not used again.
    m_conn->slotStmt = nullptr;
    if (stmt) {
        sqlite3_bind_int(stmt, 1, slot);
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
            if (rc == SQLITE_ROW) *value = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
            // The reset ends the read, so the idle statement does not hold a read lock on the
            // file.
            sqlite3_reset(stmt);
            m_conn->slotStmt = stmt;
            return SQLITE_OK;
        }
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
    sqlite3* db = m_conn->db;
    int rc = sqlite3_prepare_v2(db, "SELECT value FROM kv_meta WHERE slot=?1", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        // No header table yet reads 0 everywhere, as a file without pages does.
        sqlite3_stmt* t = nullptr;
        int probe = sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE name='kv_meta'", -1, &t, nullptr);
        if (probe != SQLITE_OK) return probe;
        probe = sqlite3_step(t);
        sqlite3_finalize(t);
        if (probe != SQLITE_ROW && probe != SQLITE_DONE) return probe;
        // If the table exists, the prepare failed for another reason and that error is returned;
        // if it does not, the slot counts as 0.
        return probe == SQLITE_ROW ? rc : SQLITE_OK;
    }
    sqlite3_bind_int(stmt, 1, slot);
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        *value = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
    }
    if (rc == SQLITE_OK) {
        sqlite3_reset(stmt);
        m_conn->slotStmt = stmt;
    } else {
        sqlite3_finalize(stmt);
    }
    return rc;
}

int CDatabase::WriteSlot(int slot, uint32_t value) {
    if (!CheckWrite()) return m_lastStatus;
    sqlite3* db = m_conn->db;
    int rc = Exec(db, "CREATE TABLE IF NOT EXISTS kv_meta(slot INTEGER PRIMARY KEY, value INTEGER NOT NULL)");
    sqlite3_stmt* stmt = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv_meta(slot, value) VALUES(?1, ?2)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int(stmt, 1, slot);
        // Bound as 64 bits so that values from 2147483648 up are stored as positive numbers.
        sqlite3_bind_int64(stmt, 2, value);
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_OK) {
        m_lastStatus = rc;
        // Marks the transaction too, so it is rolled back even if the caller ignores the result.
        FailTransaction(rc);
    }
    return rc;
}

// Value n lives in slot n + 2: GetMeta(0) is the catalog handle, GetMeta(1) the format stamp. A
// failed read also gives 0, and m_lastStatus tells the two apart.
uint32_t CDatabase::GetMeta(int n) {
    uint32_t v = 0;
    m_lastStatus = ReadSlot(n + 2, &v);
    return m_lastStatus == SQLITE_OK ? v : 0;
}

bool CDatabase::GetMeta64(int n, uint64_t* value) {
    // A 64-bit value takes two slots, high half first: n = 4 uses slots 6 and 7, n = 6 uses 8 and
    // 9. Even n from 4 up keeps the pairs from overlapping and away from slots 2 and 3.
    if (n < 4 || (n & 1) || !m_conn) return false;
    uint32_t high = 0, low = 0;
    ReadSlot(n + 2, &high);
    ReadSlot(n + 3, &low);
    // High 1 and low 2 give 4294967298. A counter not yet written reads 0 and is handed out as 1.
    uint64_t v = (uint64_t(high) << 32) | low;
    *value = v == 0 ? 1 : v;
    return true;
}

bool CDatabase::SetMeta64(int n, uint64_t value) {
    if (n < 4 || (n & 1) || !m_conn) return false;
    // A counter that is not stored would hand out the same ids again.
    if (WriteSlot(n + 2, static_cast<uint32_t>(value >> 32)) != SQLITE_OK) return false;
    return WriteSlot(n + 3, static_cast<uint32_t>(value)) == SQLITE_OK;
}

bool CDatabase::InWriteTransaction() const {
    return m_conn && m_depth.load() > 0 && m_txnOpen && !sqlite3_get_autocommit(m_conn->db);
}

bool CDatabase::CheckWrite() {
    if (!m_conn) {
        m_lastStatus = SQLITE_MISUSE;
        return false;
    }
    if (m_depth.load() <= 0) {
        m_lastStatus = SQLITE_ERROR;  // no write outside a transaction
        return false;
    }
    // The depth is above 0 even after a failed BEGIN, so it does not show by itself that a
    // transaction is open.
    if (!m_txnOpen) {
        m_lastStatus = m_txnFailure ? m_txnFailure : SQLITE_ERROR;
        return false;
    }
    if (sqlite3_get_autocommit(m_conn->db)) {
        // The engine rolled the transaction back after an error: nothing more
        // may be written, or it would commit on its own.
        m_txnOpen = false;
        if (!m_txnFailure) m_txnFailure = SQLITE_ABORT;
        m_lastStatus = m_txnFailure;
        return false;
    }
    if (m_txnFailure) {
        m_lastStatus = m_txnFailure;
        return false;
    }
    return true;
}

// Keeps the first failure, which is the one EndTrans reports. A status of 0 becomes SQLITE_ERROR,
// since 0 would read as "no failure". Outside a transaction it does nothing.
void CDatabase::FailTransaction(int status) {
    if (m_depth.load() > 0 && !m_txnFailure) m_txnFailure = status ? status : SQLITE_ERROR;
}

bool CDatabase::BeginTrans() {
    m_lastStatus = SQLITE_OK;
    // Only the outermost call begins a transaction; inner ones just count and return true.
    if (++m_depth == 1) {
        ProcessLock().lock();
        m_holdsProcessLock = true;
        m_txnFailure = 0;
        m_txnOpen = false;
        if (!m_conn) {
            m_lastStatus = SQLITE_MISUSE;
        } else {
            // IMMEDIATE takes the engine's write lock now, so a competing writer shows up here and
            // not at the first write halfway through.
            m_lastStatus = Exec(m_conn->db, "BEGIN IMMEDIATE");
            m_txnOpen = m_lastStatus == SQLITE_OK;
        }
        if (!m_txnOpen) m_txnFailure = m_lastStatus;
    }
    return m_lastStatus == SQLITE_OK;
}

bool CDatabase::EndTrans(bool commit) {
    m_lastStatus = SQLITE_OK;
    if (m_depth.load() <= 0) {
        m_lastStatus = SQLITE_MISUSE;
        return false;
    }
    // An inner end only counts down, whatever commit says. To make the outermost end roll back, a
    // failure has to be recorded with FailTransaction.
    if (m_depth.load() > 1) {
        --m_depth;
        return true;
    }
    if (m_conn && m_txnOpen) {
        sqlite3* db = m_conn->db;
        // Still at depth 1: what the subclass holds back is written now.
        if (commit && !m_txnFailure && !BeforeCommit() && !m_txnFailure)
            m_txnFailure = m_lastStatus ? m_lastStatus : SQLITE_ERROR;
        // Autocommit here means that the engine has already ended the transaction itself, so there
        // is nothing to commit and the result is a failure.
        if (sqlite3_get_autocommit(db)) {
            if (!m_txnFailure) m_txnFailure = SQLITE_ABORT;
        } else if (commit && !m_txnFailure) {
            int rc = Exec(db, "COMMIT");
            if (rc != SQLITE_OK) {
                // A commit that cannot finish (a reader's lock) must not stay open.
                m_txnFailure = rc;
                if (!sqlite3_get_autocommit(db)) Exec(db, "ROLLBACK");
            }
        } else {
            int rc = Exec(db, "ROLLBACK");
            if (!m_txnFailure) m_lastStatus = rc;
        }
        // The engine forgets tables made in a rolled-back transaction.
        if (m_txnFailure || !commit) LoadKinds();
    }
    m_depth = 0;
    if (m_txnFailure) m_lastStatus = m_txnFailure;
    // Taken before the hook, which may make calls that change m_lastStatus. The hook runs at depth
    // 0 with the process lock still held.
    bool ok = m_lastStatus == SQLITE_OK;
    m_txnOpen = false;
    m_txnFailure = 0;
    AfterTransaction();
    if (m_holdsProcessLock) {
        m_holdsProcessLock = false;
        ProcessLock().unlock();
    }
    return ok;
}

uint32_t CDatabase::CreateTable(bool integerKey) {
    if (!CheckWrite()) return 0;
    // Picks up tables that other connections made, so their handles are not given out again. The
    // new handle is one above the highest: 2, 3 and 7 give 8, an empty store gives 2. The write
    // lock keeps other writers from taking it meanwhile.
    int rc = LoadKinds();
    uint32_t handle = 2;  // the first table is the engine's own, as on page 1
    if (!m_conn->tables.empty()) handle = std::max<uint32_t>(2, m_conn->tables.rbegin()->first + 1);
    const bool packed = !g_plainLayout.load();
    const std::string name = TableName(handle, !integerKey, packed);
    // Key-only rows are found by an index on k, which holds only the short
    // keys; the runs themselves stay in the table's leaves.
    std::string sql = integerKey ? "CREATE TABLE " + name + "(k INTEGER PRIMARY KEY, d BLOB NOT NULL)"
                                 : "CREATE TABLE " + name + "(k BLOB PRIMARY KEY, d BLOB NOT NULL)";
    if (rc == SQLITE_OK) rc = Exec(m_conn->db, sql.c_str());
    m_lastStatus = rc;
    if (rc != SQLITE_OK) {
        FailTransaction(rc);
        return 0;
    }
    m_conn->tables[handle] = TableInfo{!integerKey, packed, 0};
    return handle;
}

// A catalog entry is the UTF-16 name, its NUL and the handle as four big-endian bytes. For "ab"
// the key is 6 bytes and the entry 10, and handle 258 ends it as 0, 0, 1, 2. CStrCompare stops at
// the NUL, so the bare name finds the whole entry. integerKey matters only when the table is
// created.
uint32_t CDatabase::GetTable(std::u16string_view name, bool create, bool integerKey) {
    if (!m_conn || m_catalogRoot == 0) return 0;
    std::u16string key(name);
    key.push_back(u'\0');
    CStrCompare cmp;
    uint32_t root = 0;
    {
        CDbCursor cursor(this, m_catalogRoot, false, &cmp);
        int r = cursor.Seek(key.data(), static_cast<int64_t>(key.size() * 2));
        unsigned char tail[4];
        if (r == 0 && cursor.ReadAfter(tail, int(key.size() * 2), 4) == 4)
            root = (uint32_t(tail[0]) << 24) | (uint32_t(tail[1]) << 16) | (uint32_t(tail[2]) << 8) | tail[3];
    }
    if (root == 0 && create) {
        root = CreateTable(integerKey);
        if (root != 0) {
            std::string entry(reinterpret_cast<const char*>(key.data()), key.size() * 2);
            entry.push_back(char(root >> 24));
            entry.push_back(char(root >> 16));
            entry.push_back(char(root >> 8));
            entry.push_back(char(root));
            CDbCursor cursor(this, m_catalogRoot, true, &cmp);
            if (!cursor.Insert(entry.data(), static_cast<int64_t>(entry.size()), nullptr, 0)) root = 0;
        }
    }
    return root;
}

std::unique_ptr<CDbCursor> CDatabase::NewCursor(uint32_t root, bool write, const CCompare* comparator) {
    return std::make_unique<CDbCursor>(this, root, write, comparator);
}

sqlite3_stmt* CDatabase::AcquireStmt(uint32_t handle, StmtKind kind) {
    if (!m_conn) {
        m_lastStatus = SQLITE_MISUSE;
        return nullptr;
    }
    static_assert(kStmtKinds <= 8, "the statement cache keeps a kind in 3 bits");
    // Handle 5 with a kind of value 2 gives 5 * 8 + 2 = 42.
    const uint64_t key = (uint64_t(handle) << 3) | kind;
    auto it = m_conn->idleStmts.find(key);
    if (it != m_conn->idleStmts.end() && !it->second.empty()) {
        // The caller has this statement to itself until ReleaseStmt, which must get the same
        // handle and kind or it files the statement under the wrong key.
        sqlite3_stmt* s = it->second.back();
        it->second.pop_back();
        ++m_conn->checkedOut;
        return s;
    }
    TableInfo* info = Table(handle);
    if (!info) {
        m_lastStatus = SQLITE_ERROR;
        return nullptr;
    }
    const std::string t = TableName(handle, info->keyOnly, info->packed);
    // A row holds the entries from its key up to the next row's key: a seek
    // starts at the last row whose key is not above the sought one.
    const char* least = info->keyOnly ? "x''" : "(-9223372036854775807-1)";
    std::string sql;
    switch (kind) {
    case kFloor:
        // With rows at 10, 20 and 30, seeking 25 finds 20 as the highest key not above it and
        // returns 20 and 30. Seeking 5 finds none, so coalesce falls back to the least possible
        // key and the scan starts at 10. For 25, kAtOrBelow returns just row 20 and kAfter row 30.
        sql = "SELECT k, d FROM " + t + " WHERE k >= coalesce((SELECT max(k) FROM " + t + " WHERE k <= ?1), " + least +
              ") ORDER BY k";
        break;
    case kAtOrBelow:
        sql = "SELECT k, d FROM " + t + " WHERE k <= ?1 ORDER BY k DESC LIMIT 1";
        break;
    case kAll:
        sql = "SELECT k, d FROM " + t + " ORDER BY k";
        break;
    case kAfter:
        sql = "SELECT k, d FROM " + t + " WHERE k > ?1 ORDER BY k";
        break;
    case kInsert:
        sql = "INSERT INTO " + t + "(k, d) VALUES(?1, ?2)";
        break;
    case kUpdate:
        sql = "UPDATE " + t + " SET d=?2 WHERE k=?1";
        break;
    default:
        sql = "DELETE FROM " + t + " WHERE k=?1";
        break;
    }
    sqlite3_stmt* s = nullptr;
    // The persistent flag tells the engine that the statement will be kept and reused for long.
    m_lastStatus = sqlite3_prepare_v3(m_conn->db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (m_lastStatus != SQLITE_OK) {
        sqlite3_finalize(s);
        return nullptr;
    }
    ++m_conn->checkedOut;
    return s;
}

void CDatabase::ReleaseStmt(uint32_t handle, StmtKind kind, sqlite3_stmt* stmt, bool failed) {
    if (!stmt) return;
    // A statement of a connection this store no longer has is only finalized.
    if (!m_conn || sqlite3_db_handle(stmt) != m_conn->db) {
        sqlite3_finalize(stmt);
        return;
    }
    --m_conn->checkedOut;
    sqlite3_reset(stmt);
    // A reset keeps the bound values, so they are cleared separately; otherwise an idle statement
    // would hold on to the last key and data.
    sqlite3_clear_bindings(stmt);
    if (failed) {
        sqlite3_finalize(stmt);
        return;
    }
    m_conn->idleStmts[(uint64_t(handle) << 3) | kind].push_back(stmt);
}

CDatabase::ConnectionCache* CDatabase::KeptCache() const { return m_conn ? m_conn->cache.get() : nullptr; }

// The cache belongs to the connection: it survives Close and a later Open as long as the
// connection is kept, and goes when that does. Without a connection the cache passed in is
// destroyed on return.
void CDatabase::SetKeptCache(std::unique_ptr<ConnectionCache> cache) {
    if (m_conn) m_conn->cache = std::move(cache);
}

// Only good for telling whether the value changed on the same connection; it reflects what the
// engine saw at its last read. 0 without a connection.
uint32_t CDatabase::DataVersion() const {
    if (!m_conn) return 0;
    unsigned int v = 0;
    sqlite3_file_control(m_conn->db, "main", SQLITE_FCNTL_DATA_VERSION, &v);
    return v;
}
