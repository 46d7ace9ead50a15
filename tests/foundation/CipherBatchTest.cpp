// The cipher layer writes and reads pages in batches: what the engine relies
// on must hold all the same. Killed at any moment a transaction stays whole;
// a write that fails reaches the engine; reads see what others wrote.
#include "foundation/PageCodec.h"
#include "tests/support/KillPoints.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

sqlite3* Open(const std::string& path) {
    sqlite3* db = nullptr;
    if (OpenCipherDatabase(path, CodecPassphrase(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db) != SQLITE_OK)
        return nullptr;
    sqlite3_busy_timeout(db, 2000);
    return db;
}

bool Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string Text(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
        return "error: " + std::string(sqlite3_errmsg(db));
    while (sqlite3_step(s) == SQLITE_ROW) {
        if (!out.empty()) out += ",";
        const unsigned char* t = sqlite3_column_text(s, 0);
        out += t ? reinterpret_cast<const char*>(t) : "null";
    }
    sqlite3_finalize(s);
    return out;
}

// Rows of t all end in one value, 80 of them, 901 bytes each: a page each.
void MakeTable(const std::string& path, char value) {
    sqlite3* db = Open(path);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)"));
    ASSERT_TRUE(Exec(db, std::string("INSERT INTO t(v) SELECT hex(zeroblob(450)) || '") + value +
                             "' FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<80) "
                             "SELECT x FROM c)"));
    sqlite3_close(db);
}

// The one value every row ends in ("a", "b", ...), or what is wrong.
std::string Values(sqlite3* db) {
    const std::string check = Text(db, "PRAGMA integrity_check");
    if (check != "ok") return "integrity: " + check;
    return Text(db, "SELECT DISTINCT substr(v, 901) FROM t") + " x" + Text(db, "SELECT count(*) FROM t");
}

class CipherBatchTest : public ::testing::Test {
protected:
    void TearDown() override { SetCipherWriteBehindForTesting(size_t(32) << 20, size_t(8) << 20); }
    TempDir dir;
    std::string Path() const { return dir.file("data/batch.db"); }
};

// A commit and a rollback, each spilling pages mid-transaction, killed at
// every write, sync and unlink: the file is whole and each transaction all
// or nothing, with the pages kept until the sync and a few at a time.
TEST_F(CipherBatchTest, KilledAtAnyIoPointTransactionsStayWhole) {
    fs::create_directories(dir.file("data"));
    MakeTable(Path(), 'a');
    fs::copy_file(Path(), dir.file("base.db"));
    const KillPoints points(dir.file("data"));
    // Without syncs (synchronous=OFF) the engine deletes a journal right after
    // its last writes: a killed process still finds the pages in the file.
    for (const char* sync : {"FULL", "OFF"})
        for (size_t kept : {size_t(32) << 20, size_t(16) << 10}) {
            auto work = [&] {
                SetCipherWriteBehindForTesting(kept, kept);
                sqlite3* db = Open(Path());
                bool ok =
                    db && Exec(db, "PRAGMA cache_size=8") && Exec(db, std::string("PRAGMA synchronous=") + sync) &&
                    Exec(db, "BEGIN") && Exec(db, "UPDATE t SET v = hex(zeroblob(450)) || 'b'") && Exec(db, "COMMIT") &&
                    Exec(db, "BEGIN") && Exec(db, "UPDATE t SET v = hex(zeroblob(450)) || 'c'") && Exec(db, "ROLLBACK");
                sqlite3_close(db);
                return ok;
            };
            const int total = points.Count(work);
            ASSERT_GE(total, 3) << kept;
            for (int n = 1; n <= total; ++n) {
                const std::string when = std::string(sync) + ", kept " + std::to_string(kept) + ", killed at " +
                                         std::to_string(n) + " of " + std::to_string(total);
                fs::copy_file(dir.file("base.db"), Path(), fs::copy_options::overwrite_existing);
                fs::remove(Path() + "-journal");
                ASSERT_TRUE(points.KillAt(n, work)) << when;
                sqlite3* db = Open(Path());
                ASSERT_NE(db, nullptr) << when;
                const std::string values = Values(db);
                EXPECT_TRUE(values == "a x80" || values == "b x80") << when << ": " << values;
                sqlite3_close(db);
                if (HasFailure()) return;
            }
        }
}

// Pages the cipher kept fail to reach the file (the file may not grow): the
// commit fails instead of seeming done, and the file keeps what it had.
TEST_F(CipherBatchTest, WriteThatFailsAtTheSyncFailsTheCommit) {
    fs::create_directories(dir.file("data"));
    MakeTable(Path(), 'a');
    const auto size = fs::file_size(Path());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{rlim_t(size + 16384), rlim_t(size + 16384)};
        setrlimit(RLIMIT_FSIZE, &limit);
        sqlite3* db = Open(Path());
        if (!db || !Exec(db, "BEGIN")) _exit(2);
        if (!Exec(db, "INSERT INTO t(v) SELECT hex(zeroblob(450)) || 'b' FROM t")) _exit(3);
        _exit(Exec(db, "COMMIT") ? 1 : 0);  // 0: the commit failed, as it must
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the commit succeeded without its pages";
    sqlite3* db = Open(Path());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(Values(db), "a x80");
    sqlite3_close(db);
}

// One connection reads the table (ahead, in batches), another rewrites it,
// the first reads again: it sees the new rows, not what it read ahead.
TEST_F(CipherBatchTest, ReadAheadSeesWhatAnotherConnectionWrote) {
    fs::create_directories(dir.file("data"));
    MakeTable(Path(), 'a');
    sqlite3* reader = Open(Path());
    sqlite3* writer = Open(Path());
    ASSERT_TRUE(reader && writer);
    Exec(reader, "PRAGMA cache_size=4");  // the engine's own cache does not hold the table
    EXPECT_EQ(Values(reader), "a x80");
    for (char value : {'b', 'c'}) {
        ASSERT_TRUE(Exec(writer, std::string("UPDATE t SET v = hex(zeroblob(450)) || '") + value + "'"));
        EXPECT_EQ(Values(reader), std::string(1, value) + " x80");
    }
    // The last rows, whose pages the reader's last read took ahead.
    ASSERT_TRUE(Exec(writer, "UPDATE t SET v = hex(zeroblob(450)) || 'd' WHERE id > 60"));
    EXPECT_EQ(Text(reader, "SELECT DISTINCT substr(v, 901) FROM t WHERE id > 60"), "d");
    ASSERT_TRUE(Exec(writer, "DELETE FROM t WHERE id > 30"));
    EXPECT_EQ(Values(reader), "c x30");
    sqlite3_close(reader);
    sqlite3_close(writer);
}

// Two tables read in step, each in its own run of read-ahead: every row
// comes back as stored, also after another connection changed both.
TEST_F(CipherBatchTest, ScansInStepReadAheadEachAndSeeWhatAnotherConnectionWrote) {
    fs::create_directories(dir.file("data"));
    MakeTable(Path(), 'a');
    sqlite3* writer = Open(Path());
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(Exec(writer, "CREATE TABLE u(id INTEGER PRIMARY KEY, v BLOB)"));
    ASSERT_TRUE(Exec(writer, "INSERT INTO u(v) SELECT hex(zeroblob(450)) || 'x' FROM t"));
    sqlite3* reader = Open(Path());
    ASSERT_NE(reader, nullptr);
    Exec(reader, "PRAGMA cache_size=4");
    auto inStep = [reader] {
        sqlite3_stmt* a = nullptr;
        sqlite3_stmt* b = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(reader, "SELECT substr(v, 901) FROM t ORDER BY id", -1, &a, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(reader, "SELECT substr(v, 901) FROM u ORDER BY id DESC", -1, &b, nullptr) != SQLITE_OK)
            out = "error";
        while (a && b && sqlite3_step(a) == SQLITE_ROW && sqlite3_step(b) == SQLITE_ROW) {
            out += reinterpret_cast<const char*>(sqlite3_column_text(a, 0));
            out += reinterpret_cast<const char*>(sqlite3_column_text(b, 0));
        }
        sqlite3_finalize(a);
        sqlite3_finalize(b);
        return out;
    };
    std::string expected;
    for (int i = 0; i < 80; ++i) expected += "ax";
    EXPECT_EQ(inStep(), expected);
    ASSERT_TRUE(Exec(writer, "UPDATE t SET v = hex(zeroblob(450)) || 'b' WHERE id % 3 = 0"));
    ASSERT_TRUE(Exec(writer, "UPDATE u SET v = hex(zeroblob(450)) || 'y' WHERE id % 2 = 0"));
    expected.clear();
    for (int i = 1; i <= 80; ++i) {
        expected += i % 3 == 0 ? 'b' : 'a';
        expected += (81 - i) % 2 == 0 ? 'y' : 'x';
    }
    EXPECT_EQ(inStep(), expected);
    sqlite3_close(reader);
    sqlite3_close(writer);
}

}  // namespace
