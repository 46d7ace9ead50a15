/*
 * Tests the database wrapper together with the page cipher on real files: what reaches the disk,
 * how files under another key are refused, and how transactions survive a killed process or a lock
 * held elsewhere. Each test gets its own temporary folder, and the fixture points the process-wide
 * data folder, passphrase and busy timeout at known values. Tests usually build a table through
 * one connection, let it close, then inspect the raw bytes or open another connection. A test that
 * changes a process-wide setting has to put it back before later steps rely on the usual one.
 */
#include "foundation/CppSQLite3.h"
#include "foundation/DataDir.h"
#include "foundation/PageCodec.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class DatabaseTest : public ::testing::Test {
protected:
    // The data folder and the passphrase must be set before a test opens a database, since
    // OpenInDataDir receives only a file name.
    void SetUp() override {
        SetDataDirForTesting(dir.path());
        SetCodecPassphrase("Rovask_jel_7350");
        CppSQLite3DB::SetDefaultBusyTimeoutForTesting(60000);
    }
    void TearDown() override {
        SetDataDirForTesting("");
        SetCodecPassphrase("Rovask_jel_7350");
    }
    std::string DbPath() const { return dir.file("tarvel.dat"); }

    // Leaves table t with a single row, id 1, holding the marker. The statement is declared after
    // the connection and so is destroyed before it; both are gone on return, and the caller finds
    // a closed file.
    void MakeTable(const char* marker) {
        CppSQLite3DB db;
        db.OpenInDataDir(u"tarvel.dat");
        db.Execute("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
        CppSQLite3Statement s = db.Prepare("INSERT INTO t(v) VALUES(?)");
        s.BindText(1, marker);
        s.Execute();
    }

    TempDir dir;
};

TEST_F(DatabaseTest, StoredFileIsEncipheredUnderOwnHeader) {
    MakeTable("plain-marker-text");
    std::string bytes = ReadFile(DbPath());
    ASSERT_GE(bytes.size(), 1024u);
    EXPECT_EQ(0u, bytes.size() % 1024);
    // Four bytes are compared: the three letters and the literal's closing zero.
    EXPECT_NE(0, std::memcmp(bytes.data(), "QVR", 4));
    EXPECT_EQ(std::string::npos, bytes.find("plain-marker-text"));
    EXPECT_EQ(std::string::npos, bytes.find("CREATE TABLE"));

    // Deciphers the first page without the database layer, which shows that the file holds exactly
    // what EncipherPage would make of a page under this key.
    PageKey key;
    ASSERT_TRUE(CodecDeriveKey("Rovask_jel_7350", 15, &key));
    std::string page1 = bytes.substr(0, 1024);
    DecipherPage(reinterpret_cast<unsigned char*>(page1.data()), 1024, key);
    // The explicit length of 16 is needed on the expected side: without it the string would end at
    // the first zero byte.
    EXPECT_EQ(std::string("QVR\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), page1.substr(0, 16));
    EXPECT_EQ(0x04, (unsigned char)page1[16]);  // page size 1024, big-endian
    EXPECT_EQ(0x00, (unsigned char)page1[17]);
    EXPECT_EQ(0, (unsigned char)page1[20]);  // no reserved bytes
}

TEST_F(DatabaseTest, RowsReadBackThroughTheCipher) {
    // Quotes, a percent sign, a backslash and a two-byte UTF-8 character go in as a bound value,
    // so none of them is taken as SQL or as a format.
    MakeTable("hello 'world' % \\ \xC3\xA9");
    CppSQLite3DB db;
    db.OpenInDataDir(u"tarvel.dat");
    CppSQLite3Query q = db.Query("SELECT id, v, NULL AS n FROM t");
    ASSERT_FALSE(q.AtEnd());
    EXPECT_EQ(1, q.ColumnInt("id"));
    EXPECT_STREQ("hello 'world' % \\ \xC3\xA9", q.ColumnText(1));
    EXPECT_EQ(nullptr, q.ColumnText("n"));
    // The second argument is what a NULL column yields, so a caller can tell NULL from a stored 0.
    EXPECT_EQ(-5, q.ColumnInt(2, -5));
    EXPECT_EQ(SQLITE_NULL, q.ColumnType(2));
    try {
        q.ColumnIndex("missing");
        FAIL() << "no exception";
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(CPPSQLITE_ERROR, e.ErrorCode());
        EXPECT_STREQ("CPPSQLITE_ERROR[1000]: Invalid field name requested", e.ErrorMessage());
    }
    q.Advance();
    EXPECT_TRUE(q.AtEnd());
}

// Opening succeeds even for a file the cipher can't read, because SQLite doesn't look at the
// content until a statement needs it. Callers must therefore expect SQLITE_NOTADB from their first
// query, not from the open.
TEST_F(DatabaseTest, ForeignFilesAreRefusedAtFirstStatement) {
    // A standard SQLite file...
    {
        sqlite3* plain = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(DbPath().c_str(), &plain));
        // Creating a table makes SQLite write its header; a file merely opened would stay empty
        // and count as a new database.
        sqlite3_exec(plain, "CREATE TABLE x(a)", nullptr, nullptr, nullptr);
        sqlite3_close(plain);
    }
    // ...and one keyed with another passphrase.
    SetCodecPassphrase("another-passphrase");
    {
        CppSQLite3DB db;
        db.OpenInDataDir(u"_net_user.info");
        db.Execute("CREATE TABLE x(a)");
    }
    SetCodecPassphrase("Rovask_jel_7350");
    for (const char16_t* name : {u"tarvel.dat", u"_net_user.info"}) {
        CppSQLite3DB db;
        EXPECT_NO_THROW(db.OpenInDataDir(name));
        try {
            db.Query("SELECT * FROM sqlite_master");
            FAIL() << "foreign file accepted";
        } catch (const CppSQLite3Exception& e) {
            EXPECT_EQ(SQLITE_NOTADB, e.ErrorCode());
            // Only the 19 characters of the prefix are compared; the rest of the message is shown
            // if they differ.
            EXPECT_EQ(0, std::strncmp(e.ErrorMessage(), "UNKNOWN_ERROR[26]: ", 19)) << e.ErrorMessage();
        }
    }
    // Refusal never rewrote the standard file.
    EXPECT_EQ(0, ReadFile(DbPath()).compare(0, 16, std::string("SQLite format 3\0", 16)));
}

TEST_F(DatabaseTest, EmptyPassphraseStoresPlainPagesUnderOwnHeader) {
    SetCodecPassphrase("");
    MakeTable("visible-text");
    std::string bytes = ReadFile(DbPath());
    // The counterpart of the enciphered case: the same four bytes now have to stand in clear at
    // the start of the file.
    EXPECT_EQ(0, std::memcmp(bytes.data(), "QVR", 4));
    EXPECT_NE(std::string::npos, bytes.find("visible-text"));
}

// Unlike a wrong key, a missing folder is reported by the open itself, and the folder is not
// created on the way.
TEST_F(DatabaseTest, MissingDataFolderThrowsCantOpenAndCreatesNothing) {
    SetDataDirForTesting(dir.file("absent"));
    CppSQLite3DB db;
    try {
        db.OpenInDataDir(u"tarvel.dat");
        FAIL() << "opened";
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(SQLITE_CANTOPEN, e.ErrorCode());
        EXPECT_EQ(0, std::strncmp(e.ErrorMessage(), "SQLITE_CANTOPEN[14]: ", 21)) << e.ErrorMessage();
    }
    EXPECT_FALSE(Exists(dir.file("absent")));
}

// An empty file is thus a valid new database, and its existence says nothing about whether tables
// have been made.
TEST_F(DatabaseTest, OpeningCreatesEmptyFileUntilFirstWrite) {
    CppSQLite3DB db;
    db.OpenInDataDir(u"tarvel.dat");
    ASSERT_TRUE(Exists(DbPath()));
    EXPECT_EQ(0u, ReadFile(DbPath()).size());
}

TEST_F(DatabaseTest, JournalHoldsNoPlainPageImages) {
    const std::string marker = "journal-marker-0123456789";
    MakeTable(marker.c_str());
    CppSQLite3DB db;
    db.OpenInDataDir(u"tarvel.dat");
    SetCipherWriteBehindForTesting(size_t(32) << 20, 0);  // the journal's writes reach the file at once
    db.Execute("BEGIN IMMEDIATE");
    // Before a page is changed, its old image goes to the journal; that image holds the marker, so
    // it must be enciphered there too.
    db.Execute("UPDATE t SET v = 'changed'");
    // Read while the transaction is still open, since its end disposes of the journal.
    std::string journal = ReadFile(DbPath() + "-journal");
    // Put back ahead of the assertions, because a failing ASSERT leaves the test at once and the
    // setting is process-wide.
    SetCipherWriteBehindForTesting(size_t(32) << 20, size_t(8) << 20);
    ASSERT_GT(journal.size(), 1024u);  // header plus at least one page record
    EXPECT_EQ(std::string::npos, journal.find(marker));
    EXPECT_EQ(std::string::npos, journal.find("CREATE TABLE"));
    db.Execute("ROLLBACK");
    // The query object lives until the end of this full expression, which keeps the text pointer
    // valid for the comparison.
    EXPECT_STREQ(marker.c_str(), db.Query("SELECT v FROM t").ColumnText(0));
}

TEST_F(DatabaseTest, HotJournalOfKilledWriterIsRolledBack) {
    MakeTable("original");
    {
        CppSQLite3DB db;
        db.OpenInDataDir(u"tarvel.dat");
        db.Execute(
            "INSERT INTO t(v) SELECT 'row' FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE "
            "x<200) SELECT x FROM c)");
    }
    // No connection is open at this point; SQLite connections must not be carried across a fork.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CppSQLite3DB db;
        db.OpenInDataDir(u"tarvel.dat");
        db.Execute("PRAGMA cache_size=2");  // spill changed pages into the file mid-transaction
        db.Execute("BEGIN");
        // Each value becomes 600 hex digits, so 201 rows need about 120,000 bytes, far more than
        // the two cached pages.
        db.Execute("UPDATE t SET v = hex(randomblob(300))");
        // SIGKILL runs no destructors, so nothing rolls back or closes and the journal stays
        // behind. The parent checks for death by signal, so reaching _exit would fail the test.
        raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(Exists(DbPath() + "-journal"));

    CppSQLite3DB db;
    db.OpenInDataDir(u"tarvel.dat");
    EXPECT_STREQ("ok", db.Query("PRAGMA integrity_check").ColumnText(0));
    // One row from MakeTable and 200 inserted ones; the first statement on this connection has
    // already played the journal back.
    EXPECT_EQ(201, db.ExecScalar("SELECT count(*) FROM t"));
    EXPECT_EQ(0, db.ExecScalar("SELECT count(*) FROM t WHERE v NOT IN ('original','row')"));
    EXPECT_STREQ("original", db.Query("SELECT v FROM t WHERE id = 1").ColumnText(0));
}

// Played back under a key that doesn't fit, the journal's images would be
// noise written over the file, and the journal would be gone.
TEST_F(DatabaseTest, HotJournalUnderAnotherKeyIsLeftForTheRightOne) {
    MakeTable("original");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Spilled pages reach the file a few at a time, as a transaction
        // larger than what the cipher keeps would have them.
        SetCipherWriteBehindForTesting(4096, 4096);
        CppSQLite3DB db;
        db.OpenInDataDir(u"tarvel.dat");
        db.Execute("PRAGMA cache_size=2");
        db.Execute("BEGIN");
        db.Execute(
            "INSERT INTO t(v) SELECT hex(randomblob(300)) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT "
            "x+1 FROM c WHERE x<200) SELECT x FROM c)");
        db.Execute("UPDATE t SET v = 'changed' WHERE id = 1");
        raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Both files are copied before the other key is tried, as the refused attempts must leave them
    // byte for byte the same.
    const std::string journal = ReadFile(DbPath() + "-journal");
    const std::string file = ReadFile(DbPath());
    ASSERT_GT(journal.size(), 1024u);
    ASSERT_GT(file.size(), 2048u);  // pages of the transaction reached the file

    SetCodecPassphrase("another passphrase");
    // The second round shows that the first refusal left nothing behind that would let a later
    // open through.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CppSQLite3DB db;
        db.OpenInDataDir(u"tarvel.dat");
        try {
            db.ExecScalar("SELECT count(*) FROM t");
            FAIL() << "read under another key";
        } catch (const CppSQLite3Exception& e) {
            EXPECT_EQ(SQLITE_NOTADB, e.ErrorCode()) << e.ErrorMessage();
        }
        EXPECT_THROW(db.Execute("INSERT INTO t(v) VALUES('x')"), CppSQLite3Exception);
    }
    EXPECT_TRUE(ReadFile(DbPath() + "-journal") == journal) << "the journal changed";
    EXPECT_TRUE(ReadFile(DbPath()) == file) << "the file changed";

    SetCodecPassphrase("Rovask_jel_7350");
    CppSQLite3DB db;
    db.OpenInDataDir(u"tarvel.dat");
    EXPECT_STREQ("ok", db.Query("PRAGMA integrity_check").ColumnText(0));
    // The 200 rows added by the killed transaction are gone, and the journal is removed once it
    // has been played back.
    EXPECT_EQ(1, db.ExecScalar("SELECT count(*) FROM t"));
    EXPECT_STREQ("original", db.Query("SELECT v FROM t WHERE id = 1").ColumnText(0));
    EXPECT_FALSE(Exists(DbPath() + "-journal"));
}

TEST_F(DatabaseTest, WriterWaitsForReaderThenFailsBusy) {
    MakeTable("a");
    {
        CppSQLite3DB db;
        db.OpenInDataDir(u"tarvel.dat");
        db.Execute("INSERT INTO t(v) VALUES('b')");
    }
    CppSQLite3DB::SetDefaultBusyTimeoutForTesting(300);
    CppSQLite3DB reader, writer;
    reader.OpenInDataDir(u"tarvel.dat");
    writer.OpenInDataDir(u"tarvel.dat");
    CppSQLite3Query open = reader.Query("SELECT v FROM t");  // holds a shared lock
    ASSERT_FALSE(open.AtEnd());
    auto start = std::chrono::steady_clock::now();
    try {
        writer.Execute("INSERT INTO t(v) VALUES('c')");
        FAIL() << "write went through";
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(SQLITE_BUSY, e.ErrorCode());
        EXPECT_EQ(0, std::strncmp(e.ErrorMessage(), "SQLITE_BUSY[5]: ", 16)) << e.ErrorMessage();
    }
    // The bound lies a little under the 300 ms timeout: it proves that the writer waited rather
    // than failing at once, without depending on exact timing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    // Releasing the query ends its read and drops the shared lock, so the same write now succeeds
    // on the same connection.
    open.Release();
    EXPECT_NO_THROW(writer.Execute("INSERT INTO t(v) VALUES('c')"));
    CppSQLite3DB::SetDefaultBusyTimeoutForTesting(60000);
}

TEST_F(DatabaseTest, ConnectionClosedByExceptionLeavesFileUsable) {
    MakeTable("a");
    try {
        CppSQLite3DB db;
        db.OpenInDataDir(u"tarvel.dat");
        db.Execute("BEGIN IMMEDIATE");
        // The missing table makes this throw with the transaction open. Unwinding destroys the
        // connection, which ends the transaction and its write lock; otherwise the insert below
        // would find the file busy.
        db.Execute("INSERT INTO nowhere VALUES(1)");
    } catch (const CppSQLite3Exception& e) {
        EXPECT_EQ(SQLITE_ERROR, e.ErrorCode());
    }
    CppSQLite3DB db;
    db.OpenInDataDir(u"tarvel.dat");
    EXPECT_NO_THROW(db.Execute("INSERT INTO t(v) VALUES('b')"));
    EXPECT_EQ(2, db.ExecScalar("SELECT count(*) FROM t"));
}

}  // namespace
