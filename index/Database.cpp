#include "index/Database.h"

#include "foundation/DataDir.h"
#include "foundation/PageCodec.h"
#include "foundation/TextHelpers.h"
#include "index/Compare.h"
#include "index/DbCursor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

const char kMetaTable[] = "kv_meta";
const char kCollation[] = "kvkey";

std::string TableName(uint32_t handle, bool keyOnly) { return (keyOnly ? "kv_k" : "kv_i") + std::to_string(handle); }

// The one place where the index file meets the engine: enciphered pages and
// the "QVR" header like the other databases, page size 1024 for new files.
int OpenStoreDatabase(const std::string& path, sqlite3** db) {
    return OpenCipherDatabase(path, CodecPassphrase(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, db);
}

bool FileHasContent(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

}  // namespace

std::recursive_mutex& CDatabase::ProcessLock() {
    static std::recursive_mutex lock;
    return lock;
}

CDatabase::CDatabase(CCompare* comparator) : m_defaultComparator(comparator ? comparator : new CCompare) {}

CDatabase::~CDatabase() { CDatabase::Close(); }

int CDatabase::CollateThunk(void* self, int len1, const void* key1, int len2, const void* key2) {
    // The engine needs a consistent total order: empty keys sort first and
    // equal each other; everything else is the comparator's.
    if (len1 == 0 || len2 == 0) return (len1 != 0) - (len2 != 0);
    auto* db = static_cast<CDatabase*>(self);
    const CCompare* cmp = db->m_activeComparator ? db->m_activeComparator : db->m_defaultComparator.get();
    int r = cmp->Compare(len1, key1, len2, key2);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CDatabase::OpenEngine(const std::string& path, bool* created) {
    *created = !FileHasContent(path);
    int rc = OpenStoreDatabase(path, &m_db);
    if (rc != SQLITE_OK) return rc;
    m_path = path;
    sqlite3_busy_handler(m_db, nullptr, nullptr);
    rc = sqlite3_create_collation_v2(m_db, kCollation, SQLITE_UTF8, this, &CDatabase::CollateThunk, nullptr);
    if (rc != SQLITE_OK) return rc;
    if (*created) {
        // Only a file without pages takes the reserve; only then is the cache small.
        int reserve = kReservedBytes;
        if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve) == SQLITE_OK)
            Exec(m_db, "PRAGMA cache_size=32");
    }
    return SQLITE_OK;
}

void CDatabase::CloseEngine() {
    if (!m_db) return;
    for (auto& [key, list] : m_idleStmts)
        for (sqlite3_stmt* s : list) sqlite3_finalize(s);
    m_idleStmts.clear();
    sqlite3_finalize(m_slotStmt);
    m_slotStmt = nullptr;
    m_kinds.clear();
    if (m_txnOpen && !sqlite3_get_autocommit(m_db)) Exec(m_db, "ROLLBACK");
    m_txnOpen = false;
    m_txnFailure = 0;
    m_lastStatus = sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool CDatabase::OpenFile(const std::string& path) {
    if (m_db) Close();
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool created = false;
        m_lastStatus = OpenEngine(path, &created);
        if (m_lastStatus != SQLITE_OK) {
            CloseEngine();
            m_lastStatus = m_lastStatus ? m_lastStatus : SQLITE_CANTOPEN;
            return false;
        }
        uint32_t stamp = 0;
        int rc = LoadKinds();
        if (rc == SQLITE_OK) rc = ReadSlot(3, &stamp);
        bool foreign;
        if (rc == SQLITE_OK)
            foreign = stamp != 0 && stamp != DB_FORMAT_VERSION;
        else
            foreign = rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
        if (!foreign) return true;  // a read that failed otherwise (a lock) keeps the file
        // Not ours, or broken: start again with an empty store, once.
        CloseEngine();
        if (attempt == 1) {
            m_lastStatus = rc != SQLITE_OK ? rc : SQLITE_NOTADB;
            return false;
        }
        ::unlink((path + "-journal").c_str());
        if (::unlink(path.c_str()) != 0) {
            m_lastStatus = SQLITE_CANTOPEN;
            return false;
        }
    }
    return false;
}

bool CDatabase::Open(std::u16string_view fileName) {
    EnsureDataDir();
    if (!OpenFile(DataFilePath(ToUtf8(fileName)))) return false;
    m_catalogRoot = GetMeta(0);
    if (m_catalogRoot != 0) return true;
    if (BeginTrans()) {
        uint32_t root = CreateTable(false);
        if (root != 0) {
            if (WriteSlot(2, root) != SQLITE_OK || WriteSlot(3, DB_FORMAT_VERSION) != SQLITE_OK) root = 0;
        }
        if (EndTrans(true)) m_catalogRoot = root;
    } else {
        EndTrans(false);
    }
    return m_catalogRoot != 0;
}

void CDatabase::Close() {
    if (m_db) {
        bool hadTxn = m_depth.load() > 0;
        CloseEngine();
        if (hadTxn) AfterTransaction();
    }
    m_depth = 0;
    m_catalogRoot = 0;
    if (m_holdsProcessLock) {
        m_holdsProcessLock = false;
        ProcessLock().unlock();
    }
}

int CDatabase::LoadKinds() {
    m_kinds.clear();
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, "SELECT name FROM sqlite_schema WHERE type='table'", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (!name || std::strncmp(name, "kv_", 3) != 0 || (name[3] != 'k' && name[3] != 'i')) continue;
        char* end = nullptr;
        unsigned long h = std::strtoul(name + 4, &end, 10);
        if (end && *end == '\0' && h > 0 && h <= 0xFFFFFFFFul) m_kinds[static_cast<uint32_t>(h)] = name[3] == 'k';
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool CDatabase::KindOf(uint32_t handle, bool* keyOnly) {
    if (!m_db || handle == 0) return false;
    auto it = m_kinds.find(handle);
    if (it == m_kinds.end()) {
        // Another store may have made it since we looked.
        if (LoadKinds() != SQLITE_OK) return false;
        it = m_kinds.find(handle);
        if (it == m_kinds.end()) return false;
    }
    *keyOnly = it->second;
    return true;
}

int CDatabase::ReadSlot(int slot, uint32_t* value) {
    *value = 0;
    if (!m_db) return SQLITE_MISUSE;
    // The statement is kept for the connection; one that fails is made afresh,
    // so a header table that went away reads as it did when never made.
    sqlite3_stmt* stmt = m_slotStmt;
    m_slotStmt = nullptr;
    if (stmt) {
        sqlite3_bind_int(stmt, 1, slot);
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
            if (rc == SQLITE_ROW) *value = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
            sqlite3_reset(stmt);
            m_slotStmt = stmt;
            return SQLITE_OK;
        }
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
    int rc = sqlite3_prepare_v2(m_db, "SELECT value FROM kv_meta WHERE slot=?1", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        // No header table yet reads 0 everywhere, as a file without pages does.
        int probe = LoadKinds();
        if (probe != SQLITE_OK) return probe;
        sqlite3_stmt* t = nullptr;
        int exists = sqlite3_prepare_v2(m_db, "SELECT 1 FROM sqlite_schema WHERE name='kv_meta'", -1, &t, nullptr);
        bool found = exists == SQLITE_OK && sqlite3_step(t) == SQLITE_ROW;
        sqlite3_finalize(t);
        return found ? rc : SQLITE_OK;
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
        m_slotStmt = stmt;
    } else {
        sqlite3_finalize(stmt);
    }
    return rc;
}

int CDatabase::WriteSlot(int slot, uint32_t value) {
    if (!CheckWrite()) return m_lastStatus;
    int rc = Exec(m_db, "CREATE TABLE IF NOT EXISTS kv_meta(slot INTEGER PRIMARY KEY, value INTEGER NOT NULL)");
    sqlite3_stmt* stmt = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO kv_meta(slot, value) VALUES(?1, ?2)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int(stmt, 1, slot);
        sqlite3_bind_int64(stmt, 2, value);
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_OK) {
        m_lastStatus = rc;
        FailTransaction(rc);
    }
    return rc;
}

uint32_t CDatabase::GetMeta(int n) {
    uint32_t v = 0;
    m_lastStatus = ReadSlot(n + 2, &v);
    return m_lastStatus == SQLITE_OK ? v : 0;
}

bool CDatabase::GetMeta64(int n, uint64_t* value) {
    if (n < 4 || (n & 1) || !m_db) return false;
    uint32_t high = 0, low = 0;
    ReadSlot(n + 2, &high);
    ReadSlot(n + 3, &low);
    uint64_t v = (uint64_t(high) << 32) | low;
    *value = v == 0 ? 1 : v;
    return true;
}

bool CDatabase::SetMeta64(int n, uint64_t value) {
    if (n < 4 || (n & 1) || !m_db) return false;
    // A counter that is not stored would hand out the same ids again.
    if (WriteSlot(n + 2, static_cast<uint32_t>(value >> 32)) != SQLITE_OK) return false;
    return WriteSlot(n + 3, static_cast<uint32_t>(value)) == SQLITE_OK;
}

bool CDatabase::InWriteTransaction() const {
    return m_db && m_depth.load() > 0 && m_txnOpen && !sqlite3_get_autocommit(m_db);
}

bool CDatabase::CheckWrite() {
    if (!m_db) {
        m_lastStatus = SQLITE_MISUSE;
        return false;
    }
    if (m_depth.load() <= 0) {
        m_lastStatus = SQLITE_ERROR;  // no write outside a transaction
        return false;
    }
    if (!m_txnOpen) {
        m_lastStatus = m_txnFailure ? m_txnFailure : SQLITE_ERROR;
        return false;
    }
    if (sqlite3_get_autocommit(m_db)) {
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

void CDatabase::FailTransaction(int status) {
    if (m_depth.load() > 0 && !m_txnFailure) m_txnFailure = status ? status : SQLITE_ERROR;
}

bool CDatabase::BeginTrans() {
    m_lastStatus = SQLITE_OK;
    if (++m_depth == 1) {
        ProcessLock().lock();
        m_holdsProcessLock = true;
        m_txnFailure = 0;
        m_txnOpen = false;
        if (!m_db) {
            m_lastStatus = SQLITE_MISUSE;
        } else {
            m_lastStatus = Exec(m_db, "BEGIN IMMEDIATE");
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
    if (m_depth.load() > 1) {
        --m_depth;
        return true;
    }
    if (m_db && m_txnOpen) {
        // Still at depth 1: what the subclass holds back is written now.
        if (commit && !m_txnFailure && !BeforeCommit() && !m_txnFailure)
            m_txnFailure = m_lastStatus ? m_lastStatus : SQLITE_ERROR;
        if (sqlite3_get_autocommit(m_db)) {
            if (!m_txnFailure) m_txnFailure = SQLITE_ABORT;
        } else if (commit && !m_txnFailure) {
            int rc = Exec(m_db, "COMMIT");
            if (rc != SQLITE_OK) {
                // A commit that cannot finish (a reader's lock) must not stay open.
                m_txnFailure = rc;
                if (!sqlite3_get_autocommit(m_db)) Exec(m_db, "ROLLBACK");
            }
        } else {
            int rc = Exec(m_db, "ROLLBACK");
            if (!m_txnFailure) m_lastStatus = rc;
        }
        // The engine forgets tables made in a rolled-back transaction.
        if (m_txnFailure || !commit) LoadKinds();
    }
    m_depth = 0;
    if (m_txnFailure) m_lastStatus = m_txnFailure;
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
    int rc = LoadKinds();
    uint32_t handle = 2;  // the first table is the engine's own, as on page 1
    if (!m_kinds.empty()) handle = std::max<uint32_t>(2, m_kinds.rbegin()->first + 1);
    std::string sql;
    if (integerKey)
        sql = "CREATE TABLE " + TableName(handle, false) + "(id INTEGER PRIMARY KEY, v BLOB NOT NULL)";
    else
        sql =
            "CREATE TABLE " + TableName(handle, true) + "(k TEXT PRIMARY KEY COLLATE " + kCollation + ") WITHOUT ROWID";
    if (rc == SQLITE_OK) rc = Exec(m_db, sql.c_str());
    m_lastStatus = rc;
    if (rc != SQLITE_OK) {
        FailTransaction(rc);
        return 0;
    }
    m_kinds[handle] = !integerKey;
    return handle;
}

uint32_t CDatabase::GetTable(std::u16string_view name, bool create, bool integerKey) {
    if (!m_db || m_catalogRoot == 0) return 0;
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

sqlite3_stmt* CDatabase::AcquireStmt(uint32_t handle, bool keyOnly, StmtKind kind) {
    uint64_t key = (uint64_t(handle) << 3) | kind;
    auto it = m_idleStmts.find(key);
    if (it != m_idleStmts.end() && !it->second.empty()) {
        sqlite3_stmt* s = it->second.back();
        it->second.pop_back();
        return s;
    }
    std::string t = TableName(handle, keyOnly);
    std::string sql;
    if (keyOnly) {
        switch (kind) {
        case kSeekGE:
            sql = "SELECT k FROM " + t + " WHERE k >= ?1 ORDER BY k";
            break;
        case kLast:
            sql = "SELECT k FROM " + t + " ORDER BY k DESC LIMIT 1";
            break;
        case kAll:
            sql = "SELECT k FROM " + t + " ORDER BY k";
            break;
        default:
            sql = "INSERT OR REPLACE INTO " + t + "(k) VALUES(?1)";
            break;
        }
    } else {
        switch (kind) {
        case kSeekGE:
            sql = "SELECT id, v FROM " + t + " WHERE id >= ?1 ORDER BY id";
            break;
        case kLast:
            sql = "SELECT id, v FROM " + t + " ORDER BY id DESC LIMIT 1";
            break;
        case kAll:
            sql = "SELECT id, v FROM " + t + " ORDER BY id";
            break;
        default:
            sql = "INSERT OR REPLACE INTO " + t + "(id, v) VALUES(?1, ?2)";
            break;
        }
    }
    sqlite3_stmt* s = nullptr;
    m_lastStatus = sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (m_lastStatus != SQLITE_OK) {
        sqlite3_finalize(s);
        return nullptr;
    }
    return s;
}

void CDatabase::ReleaseStmt(uint32_t handle, StmtKind kind, sqlite3_stmt* stmt) {
    if (!stmt) return;
    sqlite3_reset(stmt);
    if (!m_db) {
        sqlite3_finalize(stmt);
        return;
    }
    m_idleStmts[(uint64_t(handle) << 3) | kind].push_back(stmt);
}
