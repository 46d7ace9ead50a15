// Ordered key/value store of the full-text index: named tables of two kinds
// (key-only, ordered by a comparator; integer key with a value), cursors,
// nested write transactions and a few numbered 32-bit header values.
//
// It lives on SQLite's public interface: each store table is one SQL table,
// a key-only table a WITHOUT ROWID table whose key column collates through
// the cursor's comparator, an integer-key table a rowid table. A table is
// known by a handle (its "root"; 0 = none); the catalog maps names to
// handles. The store throws nothing: every operation leaves the engine's code
// in LastStatus() (0 = success) and reports a flag, a handle or a count.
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
    bool IsOpen() const { return m_db != nullptr; }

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
    sqlite3* Handle() const { return m_db; }

    static constexpr int kNewFileCachePages = 32;
    static constexpr int kReservedBytes = 32;

    // Serialises the stores of this process: held from the outermost
    // BeginTrans to its EndTrans, and by read operations that want a quiet file.
    static std::recursive_mutex& ProcessLock();

protected:
    // Called by the outermost EndTrans(commit) before the commit; a false
    // result rolls the transaction back.
    virtual bool BeforeCommit() { return true; }
    // Called when a transaction ended (committed or rolled back).
    virtual void AfterTransaction() {}
    // Marks the running transaction as failed: it will be rolled back.
    void FailTransaction(int status);
    bool InWriteTransaction() const;

private:
    friend class CDbCursor;
    enum StmtKind { kSeekGE, kLast, kAll, kInsert, kStmtKinds };

    int OpenEngine(const std::string& path, bool* created);
    void CloseEngine();
    int ReadSlot(int slot, uint32_t* value);
    int WriteSlot(int slot, uint32_t value);
    bool KindOf(uint32_t handle, bool* keyOnly);
    int LoadKinds();
    sqlite3_stmt* AcquireStmt(uint32_t handle, bool keyOnly, StmtKind kind);
    void ReleaseStmt(uint32_t handle, StmtKind kind, sqlite3_stmt* stmt);
    bool CheckWrite();  // false (status set) when no write may happen now
    static int CollateThunk(void* db, int len1, const void* key1, int len2, const void* key2);

    sqlite3* m_db = nullptr;
    std::string m_path;
    int m_lastStatus = 0;
    std::atomic<int> m_depth{0};
    std::unique_ptr<CCompare> m_defaultComparator;
    uint32_t m_catalogRoot = 0;

    bool m_txnOpen = false;  // the engine transaction of the outermost BeginTrans is open
    int m_txnFailure = 0;    // first failure inside it (0 = none)
    bool m_holdsProcessLock = false;
    const CCompare* m_activeComparator = nullptr;  // called by the key collation
    std::map<uint32_t, bool> m_kinds;              // handle -> key-only
    std::unordered_map<uint64_t, std::vector<sqlite3_stmt*>> m_idleStmts;
    sqlite3_stmt* m_slotStmt = nullptr;  // header read, kept while open
};
