// Folder import against a plain SQLite load of the same files: every regular
// file under a folder (default /usr/include) goes into a fresh data folder
// through the worker the File List dialog runs, without widgets. Prints files
// and MB per second, peak memory and the sizes of tarvel.dat and
// contents.kvx; the last line is "ratio: X", our import time over the time of
// loading the same files (read, text extracted as ours is) into one plain
// SQLite table with an FTS5 index over the text, text and bytes
// uncompressed, one transaction, measured in the same run.
// Usage: import_bench [folder]; IMPORT_BATCH_MB=n bounds the index batch.
#include "foundation/DataDir.h"
#include "foundation/Utf8.h"
#include "platform/TextExtractor.h"
#include "tree/DocumentDb.h"
#include "tree/FolderImport.h"
#include "tree/LocalFile.h"

#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double MiB(double bytes) { return bytes / (1024.0 * 1024.0); }

// On Linux ru_maxrss is in KiB. It is a high-water mark that does not fall when memory is freed,
// so main reads it before and after the import.
long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A file that is missing or can't be queried counts as zero, so the size report does not throw.
uintmax_t FileSize(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

void Check(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    std::fprintf(stderr, "baseline: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
}

// The same files into one plain table and its FTS5 index, one transaction.
double PlainLoad(const FolderListing& listing, const std::string& path, size_t* stored) {
    // The clock runs from opening the database to closing it, with reading and text extraction
    // inside, so the baseline pays for the same steps as the import.
    const Clock::time_point start = Clock::now();
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open");
    // With content='doc' the FTS5 table keeps only its index and takes column values from doc by
    // id. Nothing links the two on insert, so the loop below must write to both under one id. The
    // closing BEGIN opens the single transaction that COMMIT ends after the loop.
    Check(sqlite3_exec(db,
                       "CREATE TABLE doc(id INTEGER PRIMARY KEY, name TEXT, ext TEXT, size INTEGER, text TEXT, "
                       "bytes BLOB);"
                       "CREATE VIRTUAL TABLE doc_text USING fts5(text, content='doc', content_rowid='id');"
                       "BEGIN;",
                       nullptr, nullptr, nullptr),
          db, "schema");
    sqlite3_stmt* row = nullptr;
    sqlite3_stmt* fts = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO doc VALUES(?,?,?,?,?,?)", -1, &row, nullptr), db, "prepare");
    Check(sqlite3_prepare_v2(db, "INSERT INTO doc_text(rowid,text) VALUES(?,?)", -1, &fts, nullptr), db, "prepare");
    sqlite3_int64 id = 0;
    *stored = 0;
    for (const ImportFile& file : listing.files) {
        std::vector<unsigned char> bytes;
        std::uint64_t size = 0;
        std::string reason;
        // An unreadable file is left out and uses no id, so ids stay without gaps and *stored ends
        // equal to the last one.
        if (!ReadLocalFile(file.path, false, INT_MAX, &bytes, &size, &reason)) continue;
        // A file without extractable text still gets a row, with an empty text column.
        const std::string text =
            ToUtf8(ExtractTextFromContents(bytes.data(), size, ExtensionOfPath(file.path)).value_or(std::u16string()));
        std::u16string name, ext;
        ImportFileName(file.path, &name, &ext);
        const std::string name8 = ToUtf8(name), ext8 = ToUtf8(ext);
        ++id;
        sqlite3_bind_int64(row, 1, id);
        // SQLITE_STATIC makes SQLite read these buffers in place. They are locals of this pass of
        // the loop, so both steps must run before it ends.
        sqlite3_bind_text(row, 2, name8.data(), int(name8.size()), SQLITE_STATIC);
        sqlite3_bind_text(row, 3, ext8.data(), int(ext8.size()), SQLITE_STATIC);
        sqlite3_bind_int64(row, 4, sqlite3_int64(size));
        sqlite3_bind_text(row, 5, text.data(), int(text.size()), SQLITE_STATIC);
        sqlite3_bind_blob(row, 6, bytes.data(), int(size), SQLITE_STATIC);
        Check(sqlite3_step(row), db, "insert");
        // A statement must be reset before it can take new bindings for the next file.
        sqlite3_reset(row);
        sqlite3_bind_int64(fts, 1, id);
        sqlite3_bind_text(fts, 2, text.data(), int(text.size()), SQLITE_STATIC);
        Check(sqlite3_step(fts), db, "index");
        sqlite3_reset(fts);
        ++*stored;
    }
    // Both statements go before the close, which would be refused with SQLITE_BUSY while one of
    // them is still open.
    sqlite3_finalize(row);
    sqlite3_finalize(fts);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    return Seconds(start);
}

// Receives one call for each finished file. It counts all failures but prints only the first five
// reasons, so a folder full of unreadable files does not flood the report.
class Counter : public ImportEvents {
public:
    void FileFinished(size_t, bool stored, const std::string& reason) override {
        if (!stored && failures++ < 5) std::printf("  not stored: %s\n", reason.c_str());
    }
    size_t failures = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/usr/include";
    std::string pattern = (fs::temp_directory_path() / "import-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the folder, so each run starts with
    // an empty one.
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = pattern;
    // Must come before CreateSchema and the import, so that their files land in the temporary
    // folder.
    SetDataDirForTesting(work + "/data");
    CreateSchema("bench");

    Clock::time_point start = Clock::now();
    // The walk is timed apart and belongs to neither load; both work from this one listing.
    const FolderListing listing = CollectFolder(folder);
    const double walkSecs = Seconds(start);
    double bytes = 0;
    // Sums the sizes from the listing. Both MiB/s figures divide this same total, even if some
    // files are not stored.
    for (const ImportFile& f : listing.files) bytes += double(f.size);
    // Both loads read from the page cache.
    for (const ImportFile& f : listing.files) {
        std::vector<unsigned char> content;
        std::uint64_t size = 0;
        std::string reason;
        // Content and result are dropped: a file that fails here is met again by each load.
        ReadLocalFile(f.path, false, INT_MAX, &content, &size, &reason);
    }
    std::printf("folder %s: %d files in %d sub-folders, %.1f MiB (walk %.2f s)\n", folder.c_str(), listing.FileCount(),
                listing.SubFolderCount(), MiB(bytes), walkSecs);
    // Taken after the warm-up reads, whose buffers have already raised the mark.
    const long peakBefore = PeakKiB();

    Counter events;
    start = Clock::now();
    ImportOptions options;
    // The value is in MiB: 64 becomes 67108864 bytes. Unset, the default of ImportOptions stands.
    if (const char* limit = std::getenv("IMPORT_BATCH_MB")) options.batchLimit = size_t(std::atol(limit)) << 20;
    const ImportResult result = RunFolderImport(listing, kRootKey, &events, options);
    const double ours = Seconds(start);
    // Read before PlainLoad, whose own memory would otherwise count towards the import's peak.
    const long peak = PeakKiB();
    // An uncommitted import has no meaningful time to compare, so the program stops before the
    // baseline and prints no ratio.
    if (!result.committed) {
        std::printf("import failed: %s\n", result.error.c_str());
        return 1;
    }
    std::printf("ours: %zu files stored, %zu not, in %.2f s: %.0f files/s, %.1f MiB/s\n", result.filesStored,
                result.filesFailed, ours, double(result.filesStored) / ours, MiB(bytes) / ours);
    std::printf("  peak memory %.1f MiB (%.1f MiB before the import)\n", peak / 1024.0, peakBefore / 1024.0);
    std::printf("  tarvel.dat %.1f MiB, contents.kvx %.1f MiB\n", MiB(double(FileSize(DataFilePath("tarvel.dat")))),
                MiB(double(FileSize(DataFilePath("contents.kvx")))));

    size_t plainStored = 0;
    const std::string plainPath = work + "/plain.db";
    const double plain = PlainLoad(listing, plainPath, &plainStored);
    std::printf(
        "plain SQLite table + FTS5, one transaction: %zu files in %.2f s: %.0f files/s, %.1f MiB/s; "
        "file %.1f MiB\n",
        plainStored, plain, double(plainStored) / plain, MiB(bytes) / plain, MiB(double(FileSize(plainPath))));

    std::error_code ec;
    fs::remove_all(work, ec);
    // Below 1 the import beats the plain load: 3 s against 2 s prints 1.50.
    std::printf("ratio: %.2f\n", ours / plain);
    return 0;
}
