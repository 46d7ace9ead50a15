/*
 * Wraps the SQLite C interface in owning objects and reports engine failures as exceptions. A
 * database object opens the file and compiles SQL; the compiled statement then belongs either to a
 * one-off query or to a prepared statement that can be bound and run repeatedly. Making a query
 * already steps it once, so a caller tests for the end, reads the columns, then advances. A query
 * run from a prepared statement only borrows it, so the prepared statement has to outlive the
 * query, and the connection has to outlive both.
 */
#include "foundation/CppSQLite3.h"

#include "foundation/DataDir.h"
#include "foundation/PageCodec.h"
#include "foundation/Utf8.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
// Read once, when a database object is constructed, so a change reaches only objects made
// afterwards.
std::atomic<int> g_defaultBusyTimeoutMs{60000};

// Indexed directly by result code, so the order must follow SQLite's numbering from 0 to
// SQLITE_RANGE (25): code 5 finds "SQLITE_BUSY".
const char* const kCodeNames[] = {
    "SQLITE_OK",       "SQLITE_ERROR",      "SQLITE_INTERNAL", "SQLITE_PERM",      "SQLITE_ABORT", "SQLITE_BUSY",
    "SQLITE_LOCKED",   "SQLITE_NOMEM",      "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR", "SQLITE_CORRUPT",
    "SQLITE_NOTFOUND", "SQLITE_FULL",       "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",  "SQLITE_EMPTY", "SQLITE_SCHEMA",
    "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT", "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS", "SQLITE_AUTH",
    "SQLITE_FORMAT",   "SQLITE_RANGE"};

// The connection's message describes its latest failed call, so no unrelated engine call may come
// between the failure and this one. Without a connection only the general text for the code is
// available.
[[noreturn]] void ThrowEngineError(sqlite3* db, int code) {
    throw CppSQLite3Exception(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}
}  // namespace

// --- CppSQLite3Exception ---

CppSQLite3Exception::CppSQLite3Exception(int code, const char* detail) : m_code(code) {
    const char* name = ErrorCodeAsString(code);
    const char* text = detail ? detail : "";
    // The first pass writes nothing and returns the length without the terminator.
    // "SQLITE_BUSY[5]: x" measures 17, so the string gets 17 characters and the second pass may
    // write 18, its final zero landing on the string's own terminator.
    int n = std::snprintf(nullptr, 0, "%s[%d]: %s", name, code, text);
    m_message.resize(size_t(n));
    std::snprintf(m_message.data(), size_t(n) + 1, "%s[%d]: %s", name, code, text);
}

const char* CppSQLite3Exception::ErrorCodeAsString(int code) {
    if (code >= 0 && code <= SQLITE_RANGE) return kCodeNames[code];
    if (code == SQLITE_ROW) return "SQLITE_ROW";
    if (code == SQLITE_DONE) return "SQLITE_DONE";
    if (code == CPPSQLITE_ERROR) return "CPPSQLITE_ERROR";
    // Codes beyond the table, such as SQLITE_NOTADB (26) or the extended codes, end here; the
    // exception's message still shows their number.
    return "UNKNOWN_ERROR";
}

// --- CppSQLite3Query ---

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool atEnd, bool ownStatement)
    : m_db(db), m_stmt(stmt), m_atEnd(atEnd), m_own(ownStatement) {}

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : m_db(other.m_db), m_stmt(other.m_stmt), m_atEnd(other.m_atEnd), m_own(other.m_own) {
    // The source must let go of the statement, or both destructors would finalize or reset it.
    other.m_stmt = nullptr;
    other.m_atEnd = true;
}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
    if (this != &other) {
        Finalize();
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        m_atEnd = other.m_atEnd;
        m_own = other.m_own;
        other.m_stmt = nullptr;
        other.m_atEnd = true;
    }
    return *this;
}

CppSQLite3Query::~CppSQLite3Query() { Finalize(); }

// Serves the destructor and move assignment, so it drops the engine's result code; Release is the
// variant that reports it. A borrowed statement is only reset, leaving it ready for its owner's
// next run.
void CppSQLite3Query::Finalize() noexcept {
    if (m_stmt) {
        if (m_own)
            sqlite3_finalize(m_stmt);
        else
            sqlite3_reset(m_stmt);
    }
    m_stmt = nullptr;
}

void CppSQLite3Query::Release() {
    if (!m_stmt) return;
    sqlite3_stmt* stmt = m_stmt;
    // Cleared before the engine call, so that if the error below is thrown the destructor finds
    // nothing to finalize a second time.
    m_stmt = nullptr;
    m_atEnd = true;
    int rc = m_own ? sqlite3_finalize(stmt) : sqlite3_reset(stmt);
    if (rc != SQLITE_OK) ThrowEngineError(m_db, rc);
}

void CppSQLite3Query::CheckStatement() const {
    if (!m_stmt) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

// SQLite leaves column reads with an index out of range undefined, so the readers by index pass
// through here first.
void CppSQLite3Query::CheckIndex(int index) const {
    CheckStatement();
    if (index < 0 || index >= sqlite3_column_count(m_stmt))
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field index requested");
}

// Moves to the next row, or marks the end and keeps the statement. Call it only while not at the
// end: SQLite would start a finished statement over.
void CppSQLite3Query::Advance() {
    CheckStatement();
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return;
    m_atEnd = true;
    if (rc == SQLITE_DONE) return;
    // Finalize and reset return the failed step's error again, and the connection keeps its
    // message, so the statement can be given up before throwing.
    rc = m_own ? sqlite3_finalize(m_stmt) : sqlite3_reset(m_stmt);
    m_stmt = nullptr;
    ThrowEngineError(m_db, rc);
}

int CppSQLite3Query::NumFields() const {
    CheckStatement();
    return sqlite3_column_count(m_stmt);
}

// Compares names exactly, case included, and the first of several equal names wins. The search
// runs on every read by name.
int CppSQLite3Query::ColumnIndex(const char* name) const {
    CheckStatement();
    if (name) {
        int n = sqlite3_column_count(m_stmt);
        for (int i = 0; i < n; ++i) {
            const char* column = sqlite3_column_name(m_stmt, i);
            if (column && std::strcmp(column, name) == 0) return i;
        }
    }
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field name requested");
}

int CppSQLite3Query::ColumnType(int index) const {
    CheckIndex(index);
    return sqlite3_column_type(m_stmt, index);
}

bool CppSQLite3Query::ColumnIsNull(int index) const { return ColumnType(index) == SQLITE_NULL; }

// The text belongs to SQLite and lasts only until the next step, reset or finalize, or a
// conversion of the same column; copy it to keep it. SQL NULL gives a null pointer.
const char* CppSQLite3Query::ColumnText(int index) const {
    CheckIndex(index);
    return reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
}

const char* CppSQLite3Query::ColumnText(const char* name) const { return ColumnText(ColumnIndex(name)); }

int CppSQLite3Query::ColumnInt(int index, int nullValue) const {
    // The type is asked before the value, because a read that converts the value leaves the
    // column's type undefined. The check also tells NULL from a stored 0, which SQLite would both
    // return as 0.
    if (ColumnType(index) == SQLITE_NULL) return nullValue;
    return sqlite3_column_int(m_stmt, index);
}

int CppSQLite3Query::ColumnInt(const char* name, int nullValue) const {
    return ColumnInt(ColumnIndex(name), nullValue);
}

long long CppSQLite3Query::ColumnInt64(int index, long long nullValue) const {
    if (ColumnType(index) == SQLITE_NULL) return nullValue;
    return sqlite3_column_int64(m_stmt, index);
}

const unsigned char* CppSQLite3Query::ColumnBlob(int index, int* size) const {
    CheckIndex(index);
    const unsigned char* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(m_stmt, index));
    // The size is taken after the blob call, so it matches the form the value then has. A blob of
    // zero length also gives a null pointer, with size 0.
    if (size) *size = sqlite3_column_bytes(m_stmt, index);
    return bytes;
}

const unsigned char* CppSQLite3Query::ColumnBlob(const char* name, int* size) const {
    return ColumnBlob(ColumnIndex(name), size);
}

// --- CppSQLite3Statement ---

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : m_db(other.m_db), m_stmt(other.m_stmt) {
    other.m_stmt = nullptr;
}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
    if (this != &other) {
        if (m_stmt) sqlite3_finalize(m_stmt);
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        other.m_stmt = nullptr;
    }
    return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() {
    if (m_stmt) sqlite3_finalize(m_stmt);
}

void CppSQLite3Statement::CheckStatement() const {
    if (!m_stmt) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

// SQLite copies the bytes, so the caller may free them on return. Parameter indexes start at 1,
// and a null pointer binds NULL whatever the size.
void CppSQLite3Statement::BindBlob(int index, const unsigned char* bytes, int size) {
    CheckStatement();
    int rc = bytes ? sqlite3_bind_blob(m_stmt, index, bytes, size, SQLITE_TRANSIENT) : sqlite3_bind_null(m_stmt, index);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding blob param");
}

// Nothing is copied: the bytes must stay alive and unchanged until the parameter is bound again or
// the statement finalized. A reset does not release them, as bindings survive it.
void CppSQLite3Statement::BindBlobInPlace(int index, const unsigned char* bytes, int size) {
    CheckStatement();
    int rc = bytes ? sqlite3_bind_blob(m_stmt, index, bytes, size, SQLITE_STATIC) : sqlite3_bind_null(m_stmt, index);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding blob param");
}

// A negative byte count makes SQLite read up to the terminating zero.
void CppSQLite3Statement::BindText(int index, const char* text, int bytes) {
    CheckStatement();
    int rc = text ? sqlite3_bind_text(m_stmt, index, text, bytes, SQLITE_TRANSIENT) : sqlite3_bind_null(m_stmt, index);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding string param");
}

void CppSQLite3Statement::BindInt(int index, int value) {
    CheckStatement();
    int rc = sqlite3_bind_int(m_stmt, index, value);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding int param");
}

void CppSQLite3Statement::BindNull(int index) {
    CheckStatement();
    int rc = sqlite3_bind_null(m_stmt, index);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding NULL param");
}

// Runs the statement to its end, discarding rows, and resets it for another run with the bindings
// still in place. The result counts rows of the connection's latest INSERT, UPDATE or DELETE, so a
// statement of another kind returns an earlier count.
int CppSQLite3Statement::Execute() {
    CheckStatement();
    int rc = sqlite3_step(m_stmt);
    while (rc == SQLITE_ROW) rc = sqlite3_step(m_stmt);
    if (rc != SQLITE_DONE) {
        sqlite3_reset(m_stmt);
        ThrowEngineError(m_db, rc);
    }
    int changed = sqlite3_changes(m_db);
    rc = sqlite3_reset(m_stmt);
    if (rc != SQLITE_OK) ThrowEngineError(m_db, rc);
    return changed;
}

// The query shares this statement and resets it when it goes, so finish one query before starting
// the next or calling Execute.
CppSQLite3Query CppSQLite3Statement::ExecQuery() {
    CheckStatement();
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE) return CppSQLite3Query(m_db, m_stmt, true, false);
    if (rc == SQLITE_ROW) return CppSQLite3Query(m_db, m_stmt, false, false);
    sqlite3_reset(m_stmt);
    ThrowEngineError(m_db, rc);
}

void CppSQLite3Statement::Reset() {
    if (!m_stmt) return;
    int rc = sqlite3_reset(m_stmt);
    if (rc != SQLITE_OK) ThrowEngineError(m_db, rc);
}

void CppSQLite3Statement::Finalize() {
    if (!m_stmt) return;
    int rc = sqlite3_finalize(m_stmt);
    // Cleared before a possible throw, so the destructor does not finalize it again.
    m_stmt = nullptr;
    if (rc != SQLITE_OK) ThrowEngineError(m_db, rc);
}

// --- CppSQLite3DB ---

CppSQLite3DB::CppSQLite3DB() : m_busyTimeoutMs(g_defaultBusyTimeoutMs.load()) {}

CppSQLite3DB::~CppSQLite3DB() { Close(); }

void CppSQLite3DB::SetDefaultBusyTimeoutForTesting(int ms) { g_defaultBusyTimeoutMs = ms; }

// Queries and statements of this connection must be finalized first, as sqlite3_close refuses a
// connection that still has some.
void CppSQLite3DB::Close() {
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
}

int CppSQLite3DB::OpenInDataDir(const char16_t* fileName) {
    std::u16string name = fileName ? std::u16string(fileName) : std::u16string();
    return OpenPath(DataDirPath() + "/" + ToUtf8(name));
}

// Closes a connection already open, so the object can be reused. Failure to open throws; the
// returned value is only the result of setting the busy timeout.
int CppSQLite3DB::OpenPath(const std::string& path) {
    Close();
    std::string error;
    // The engine creates a missing file, never a missing folder.
    int rc = OpenCipherDatabase(path, CodecPassphrase(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &m_db, &error);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, error.c_str());
    return sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
}

void CppSQLite3DB::CheckDB() const {
    if (!m_db) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
}

// Compiles just the first statement in the text; anything after it is ignored.
sqlite3_stmt* CppSQLite3DB::Compile(const char* sql) {
    CheckDB();
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) ThrowEngineError(m_db, rc);
    // Empty text or a lone comment compiles without error but yields no statement.
    if (!stmt) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
    return stmt;
}

// Unlike Compile, runs all statements in the text, separated by semicolons, stopping at the first
// error.
int CppSQLite3DB::Execute(const char* sql) {
    CheckDB();
    char* message = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // The exception copies the message into its own string, so the engine's buffer can be
        // freed before the throw.
        CppSQLite3Exception e(rc, message ? message : sqlite3_errmsg(m_db));
        sqlite3_free(message);
        throw e;
    }
    return sqlite3_changes(m_db);
}

CppSQLite3Query CppSQLite3DB::Query(const char* sql) {
    sqlite3_stmt* stmt = Compile(sql);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return CppSQLite3Query(m_db, stmt, true, true);
    if (rc == SQLITE_ROW) return CppSQLite3Query(m_db, stmt, false, true);
    // No query object owns the statement yet, so it is finalized here; that call returns the
    // step's error.
    rc = sqlite3_finalize(stmt);
    ThrowEngineError(m_db, rc);
}

CppSQLite3Statement CppSQLite3DB::Prepare(const char* sql) { return CppSQLite3Statement(m_db, Compile(sql)); }

int CppSQLite3DB::ExecScalar(const char* sql, int nullValue) {
    CppSQLite3Query q = Query(sql);
    // No row and a NULL value both give nullValue: "SELECT max(x)" on an empty table returns one
    // row holding NULL, which the read below handles.
    if (q.AtEnd() || q.NumFields() < 1) return nullValue;
    return q.ColumnInt(0, nullValue);
}

bool CppSQLite3DB::TableExists(const char* table) {
    CppSQLite3Statement s = Prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?");
    s.BindText(1, table);
    // Declared after the statement and so destroyed before it, which resets the statement while it
    // still exists.
    CppSQLite3Query q = s.ExecQuery();
    return !q.AtEnd() && q.ColumnInt(0) > 0;
}

// --- SqlTextBuffer ---

const char* SqlTextBuffer::Format(const char* format, ...) {
    // Frees the previous text, so a pointer from an earlier call is no longer valid and must not
    // be among the arguments. SQLite's own formatter is used, which adds %q and %Q for quoting SQL
    // strings.
    Clear();
    va_list args;
    va_start(args, format);
    m_text = sqlite3_vmprintf(format, args);
    va_end(args);
    return m_text;
}

void SqlTextBuffer::Clear() {
    if (m_text) sqlite3_free(m_text);
    m_text = nullptr;
}
