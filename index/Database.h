// Ordered key/value store of the full-text index: named tables of two kinds
// (key-only, ordered as CStrCompare orders texts; integer key with a value),
// cursors, nested write transactions and a few numbered 32-bit header values.
//
// It lives on SQLite's public interface. A store table is one SQL table whose
// rows each hold a run of consecutive entries in the compact form of
// EntryCodec.h, keyed by the run's first key: an integer for integer-key
// tables, for key-only tables bytes whose memcmp order is the text order, so
// the engine orders rows without a callback. A table is known by a handle
// (its "root"; 0 = none); the catalog maps names to handles. The store
// throws nothing: every operation leaves the engine's code in LastStatus()
// (0 = success) and reports a flag, a handle or a count.
//
// Connections are kept by the process: a store that closes hands its
// connection, with its page cache and statements, to the next store that
// opens the same file while no other store uses it. Two stores open at once
// still have a connection each, and so still meet each other's file locks:
// a lock held by another store fails at once (SQLITE_BUSY) unless the store
// was given a time to wait for it (SetBusyTimeout), as the writers that keep
// the index in step with tarvel.dat are, since another program may be in the
// middle of its own commit.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CCompare;
class CDbCursor;
class TableWriter;

constexpr uint32_t DB_FORMAT_VERSION = 20060609;

class CDatabase {
public:
    // Takes ownership of comparator; none gives a CCompare.
    explicit CDatabase(CCompare* comparator = nullptr);
    virtual ~CDatabase();
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    // Opens or creates fileName in the data folder and makes sure it has a
    // catalog; true when the catalog is known.
    bool Open(std::u16string_view fileName);
    // Opens the file at path (UTF-8) and checks its stamp.
    bool OpenFile(const std::string& path);
    virtual void Close();
    bool IsOpen() const { return m_conn != nullptr; }
    // How long a lock held by another connection is waited for, from the
    // next opening on (and at once when open); 0, the default: not at all.
    void SetBusyTimeout(int ms);

    // Handle of the named table; created when absent and create is set.
    uint32_t GetTable(std::u16string_view name, bool create, bool integerKey);
    // New empty table inside a write transaction; 0 on failure.
    uint32_t CreateTable(bool integerKey);
    std::unique_ptr<CDbCursor> NewCursor(uint32_t root, bool write, const CCompare* comparator = nullptr);

    // Nested write transaction: only the outermost calls reach the file.
    bool BeginTrans();
    bool EndTrans(bool commit);
    int TransDepth() const { return m_depth.load(); }

    // Header slot n + 2; 0 when it cannot be read.
    uint32_t GetMeta(int n);
    // 64-bit value in slots n + 2 (high) and n + 3 (low); n even and >= 4.
    bool GetMeta64(int n, uint64_t* value);
    bool SetMeta64(int n, uint64_t value);

    int LastStatus() const { return m_lastStatus; }
    const CCompare* DefaultComparator() const { return m_defaultComparator.get(); }
    uint32_t CatalogRoot() const { return m_catalogRoot; }
    sqlite3* Handle() const;

    static constexpr int kNewFileCachePages = 32;
    static constexpr int kReservedBytes = 32;

    // Serialises the stores of this process: held from the outermost
    // BeginTrans to its EndTrans, and by read operations that want a quiet file.
    static std::recursive_mutex& ProcessLock();

    // How tables made from now on lie in their SQL tables: Packed (runs of
    // entries per row, compact values) or Plain (one entry per row, values
    // as they are), the reference that tests compare the packed form with.
    enum class Layout { Packed, Plain };
    static void SetLayoutForTesting(Layout layout);
    // Forgets the connections kept for later stores (tests).
    static void DropKeptConnections();

protected:
    // Called by the outermost EndTrans(commit) before the commit; a false
    // result rolls the transaction back.
    virtual bool BeforeCommit() { return true; }
    // Called when a transaction ended (committed or rolled back).
    virtual void AfterTransaction() {}
    // Marks the running transaction as failed: it will be rolled back.
    void FailTransaction(int status);
    bool InWriteTransaction() const;

    // What a subclass keeps with the connection between stores, valid while
    // the file's data version stays the same.
    struct ConnectionCache {
        virtual ~ConnectionCache() = default;
    };
    ConnectionCache* KeptCache() const;
    void SetKeptCache(std::unique_ptr<ConnectionCache> cache);
    // Changes whenever the file's content changes (by any connection), as
    // this connection saw it at its last read; 0 when closed.
    uint32_t DataVersion() const;
    // The last opening found the file as this connection knew it.
    bool OpenedUnchanged() const { return m_unchanged; }

private:
    friend class CDbCursor;
    friend class TableWriter;
    enum StmtKind { kFloor, kAll, kAfter, kInsert, kUpdate, kDelete, kAtOrBelow, kStmtKinds };
    struct TableInfo {
        bool keyOnly = false;
        bool packed = true;
        uint64_t generation = 0;  // changes with every write, so cursors know their row is old
    };
    struct Connection;

    int OpenEngine(const std::string& path, bool* created, bool* kept);
    void CloseEngine(bool keep);
    int ReadSlot(int slot, uint32_t* value);
    int WriteSlot(int slot, uint32_t value);
    TableInfo* Table(uint32_t handle);       // looks again when unknown
    TableInfo* KnownTable(uint32_t handle);  // as last looked up
    int LoadKinds();
    int MigrateOldTables();
    sqlite3_stmt* AcquireStmt(uint32_t handle, StmtKind kind);
    void ReleaseStmt(uint32_t handle, StmtKind kind, sqlite3_stmt* stmt, bool failed = false);
    bool CheckWrite();  // false (status set) when no write may happen now

    struct Kept;
    static Kept& KeptConnections();
    static std::unique_ptr<Connection> TakeKept(const std::string& path);
    static void Keep(std::unique_ptr<Connection> conn);

    std::unique_ptr<Connection> m_conn;
    int m_lastStatus = 0;
    std::atomic<int> m_depth{0};
    std::unique_ptr<CCompare> m_defaultComparator;
    uint32_t m_catalogRoot = 0;

    bool m_txnOpen = false;  // the engine transaction of the outermost BeginTrans is open
    int m_txnFailure = 0;    // first failure inside it (0 = none)
    bool m_holdsProcessLock = false;
    bool m_unchanged = false;
    int m_busyTimeoutMs = 0;
};
