// Thin wrapper over SQLite's C interface with the class names the program
// uses everywhere. Every failure throws CppSQLite3Exception by value.
#pragma once

#include <sqlite3.h>

#include <string>

#define CPPSQLITE_ERROR 1000

class CppSQLite3Exception {
public:
    // detail may be nullptr; the message is "%s[%d]: %s".
    CppSQLite3Exception(int code, const char* detail);
    CppSQLite3Exception(const CppSQLite3Exception&) = default;
    CppSQLite3Exception& operator=(const CppSQLite3Exception&) = default;

    int ErrorCode() const { return m_code; }
    const char* ErrorMessage() const { return m_message.c_str(); }

    // "SQLITE_OK" .. "SQLITE_RANGE", "SQLITE_ROW", "SQLITE_DONE",
    // "CPPSQLITE_ERROR" for 1000, "UNKNOWN_ERROR" for everything else.
    static const char* ErrorCodeAsString(int code);

private:
    int m_code;
    std::string m_message;
};

class CppSQLite3Query {
public:
    CppSQLite3Query() = default;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool atEnd, bool ownStatement);
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    ~CppSQLite3Query();

    bool AtEnd() const { return m_atEnd; }
    void Advance();
    int NumFields() const;
    int ColumnIndex(const char* name) const;
    int ColumnType(int index) const;
    const char* ColumnText(int index) const;  // nullptr for NULL
    const char* ColumnText(const char* name) const;
    int ColumnInt(int index, int nullValue = 0) const;
    int ColumnInt(const char* name, int nullValue = 0) const;
    long long ColumnInt64(int index, long long nullValue = 0) const;
    const unsigned char* ColumnBlob(int index, int* size) const;
    const unsigned char* ColumnBlob(const char* name, int* size) const;
    bool ColumnIsNull(int index) const;
    void Release();  // finalizes now; throws on failure

private:
    void CheckStatement() const;
    void CheckIndex(int index) const;
    void Finalize() noexcept;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_atEnd = true;
    bool m_own = true;
};

class CppSQLite3Statement {
public:
    CppSQLite3Statement() = default;
    CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt);
    CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement(const CppSQLite3Statement&) = delete;
    CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
    ~CppSQLite3Statement();

    // Parameter indexes are 1-based. The engine copies what it is given.
    void BindBlob(int index, const unsigned char* bytes, int size);
    // Not copied: the bytes must stay as they are until the statement is
    // reset, finalized or bound anew (large blocks are bound this way).
    void BindBlobInPlace(int index, const unsigned char* bytes, int size);
    void BindText(int index, const char* text, int bytes = -1);
    void BindText(int index, const std::string& text) { BindText(index, text.data(), (int)text.size()); }
    void BindInt(int index, int value);
    void BindNull(int index);

    int Execute();                // steps to the end, resets; rows changed
    CppSQLite3Query ExecQuery();  // steps once; the query does not own the statement
    void Reset();
    void Finalize();

private:
    void CheckStatement() const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

class CppSQLite3DB {
public:
    CppSQLite3DB();
    ~CppSQLite3DB();
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

    // Opens fileName in the data folder through the page cipher, with the
    // busy time-out. Never creates the data folder. Returns the result of
    // setting the time-out.
    int OpenInDataDir(const char16_t* fileName);
    // Same for a full path (UTF-8); used by OpenInDataDir and by tests.
    int OpenPath(const std::string& path);

    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    int Execute(const char* sql);
    CppSQLite3Query Query(const char* sql);
    CppSQLite3Statement Prepare(const char* sql);
    // First column of the first row as an integer (nullValue for NULL or no row).
    int ExecScalar(const char* sql, int nullValue = 0);
    bool TableExists(const char* table);

    sqlite3* Handle() const { return m_db; }
    int BusyTimeout() const { return m_busyTimeoutMs; }

    // Test seam: the busy time-out every new connection gets (60000 ms).
    static void SetDefaultBusyTimeoutForTesting(int ms);

private:
    void CheckDB() const;
    sqlite3_stmt* Compile(const char* sql);

    sqlite3* m_db = nullptr;
    int m_busyTimeoutMs;
};

// Text formatted with the engine's own formatter (its %Q quotes a text).
class SqlTextBuffer {
public:
    SqlTextBuffer() = default;
    ~SqlTextBuffer() { Clear(); }
    SqlTextBuffer(const SqlTextBuffer&) = delete;
    SqlTextBuffer& operator=(const SqlTextBuffer&) = delete;
    const char* Format(const char* format, ...);
    void Clear();
    operator const char*() const { return m_text; }

private:
    char* m_text = nullptr;
};
