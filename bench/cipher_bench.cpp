// Price of the page cipher: the same workload on a database opened through
// the cipher layer and on a plain SQLite file (same page size), in one run.
#include "foundation/PageCodec.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// RunWorkload adds rows in whole batches of 1000, so keep this a multiple of 1000: 20500 would
// insert 21000 rows and fail the byte count at the end.
constexpr int kRows = 20000;

// Accepts SQLITE_OK from exec and prepare, and SQLITE_ROW or SQLITE_DONE from step; any other code
// ends the process with status 1.
void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        std::exit(1);
    }
}

// Needs a database without a doc table, as CREATE TABLE fails on a second run. The returned
// seconds cover the inserts, their commits and the read-back, but not opening or closing.
double RunWorkload(sqlite3* db) {
    auto start = std::chrono::steady_clock::now();
    Check(sqlite3_exec(db, "CREATE TABLE doc(id INTEGER PRIMARY KEY, body BLOB)", nullptr, nullptr, nullptr), db,
          "create");
    std::string body(1000, 'x');
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO doc(body) VALUES(?)", -1, &insert, nullptr), db, "prepare");
    for (int batch = 0; batch < kRows; batch += 1000) {
        Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
        for (int i = batch; i < batch + 1000; ++i) {
            // Writes 15 digits and a terminating zero over the first 16 bytes, so rows differ
            // while the length stays 1000. Row 42 starts with 000000000000042.
            std::snprintf(body.data(), 16, "%015d", i);
            // SQLITE_STATIC leaves the bytes in body, so body may change only after the step below
            // has run.
            sqlite3_bind_blob(insert, 1, body.data(), int(body.size()), SQLITE_STATIC);
            Check(sqlite3_step(insert), db, "insert");
            sqlite3_reset(insert);
        }
        Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    }
    sqlite3_finalize(insert);
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT body FROM doc", -1, &select, nullptr), db, "prepare");
    long long bytes = 0;
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    while (sqlite3_step(select) == SQLITE_ROW) bytes += sqlite3_column_bytes(select, 0);
    sqlite3_finalize(select);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    // The read loop stops on errors as well as at the end; the total of 20,000,000 bytes tells the
    // two apart.
    if (bytes != 1000LL * kRows) {
        std::fprintf(stderr, "read back %lld bytes\n", bytes);
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    std::string dir = (std::filesystem::temp_directory_path() / ("tarvel-bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    const int repeats = 3;
    double ours = 1e9, plain = 1e9;
    for (int r = 0; r < repeats; ++r) {
        std::filesystem::remove(dir + "/cipher.dat");
        std::filesystem::remove(dir + "/plain.dat");
        sqlite3* db = nullptr;
        Check(
            OpenCipherDatabase(dir + "/cipher.dat", CodecPassphrase(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db),
            db, "open cipher");
        ours = std::min(ours, RunWorkload(db));
        sqlite3_close(db);

        Check(sqlite3_open((dir + "/plain.dat").c_str(), &db), db, "open plain");
        // The page size can be set this way only while the file is still empty, hence before the
        // workload creates its table.
        sqlite3_exec(db, "PRAGMA page_size=1024", nullptr, nullptr, nullptr);
        plain = std::min(plain, RunWorkload(db));
        sqlite3_close(db);
    }
    std::filesystem::remove_all(dir);
    std::printf("workload: create, insert %d rows of 1000 bytes in transactions of 1000, read all back\n", kRows);
    std::printf("cipher (XXTEA pages via VFS shim): %.3f s (best of %d)\n", ours, repeats);
    std::printf("plain SQLite file, page size 1024: %.3f s (best of %d)\n", plain, repeats);
    // Above 1 the cipher costs time: 0.6 s against 0.4 s prints 1.50.
    std::printf("ratio: %.2f\n", ours / plain);
    return 0;
}
