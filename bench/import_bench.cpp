// Folder import against a plain SQLite load of the same files: every regular
// file under a folder (default /usr/include) goes into a fresh data folder
// through the worker the File List dialog runs, without widgets. Prints files
// and MB per second, peak memory and the sizes of tarvel.dat and
// contents.kvx; the last line is "ratio: X", our import time over the time of
// loading the same files (read, text extracted as ours is) into one plain
// SQLite table with an FTS5 index over the text, text and bytes
// uncompressed, one transaction, measured in the same run.
// Peak memory is the resident high-water mark (ru_maxrss): "peak MiB:" of
// this process for the import of the folder (read before the plain load),
// and of a process of its own for a rebuild of its index from the store (as
// at start-up when the index is missing or damaged), for the import of a
// generated folder of large text files (by default 40 files of 16 MB, 10^6
// bytes each) and for the rebuild of that one's index.
// Usage: import_bench [folder]; IMPORT_BATCH_MB=n bounds the index batch;
// IMPORT_LARGE=COUNTxMB[,COUNTxMB...] picks the generated folders instead
// (e.g. 80x8,1x900).
// Steps in a process of their own (run by the benchmark itself):
//   import_bench --import FOLDER DATADIR, import_bench --rebuild DATADIR
#include "foundation/DataDir.h"
#include "foundation/HeapPolicy.h"
#include "foundation/Utf8.h"
#include "platform/TextExtractor.h"
#include "tree/DocumentDb.h"
#include "tree/FolderImport.h"
#include "tree/LocalFile.h"

#include "tree/IndexSync.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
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

class Counter : public ImportEvents {
public:
    void FileFinished(size_t, bool stored, const std::string& reason) override {
        if (stored) return;
        if (failures++ < 5) std::printf("  not stored: %s\n", reason.c_str());
        if (firstReason.empty()) firstReason = reason;
    }
    size_t failures = 0;
    std::string firstReason;
};

// A step run by a process of its own: its output line, and the process's
// resident high-water mark.
struct StepResult {
    bool ok = false;
    std::string line;  // what the step printed last
    double peakMiB = 0;
};

StepResult RunStep(const std::vector<std::string>& args) {
    StepResult result;
    int out[2];
    if (::pipe(out) != 0) return result;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv{const_cast<char*>(self.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(self.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return result;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    result.line = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    result.peakMiB = double(usage.ru_maxrss) / 1024.0;
    return result;
}

ImportOptions OptionsFromEnvironment() {
    ImportOptions options;
    if (const char* limit = std::getenv("IMPORT_BATCH_MB")) options.batchLimit = size_t(std::atol(limit)) << 20;
    return options;
}

// The folder into a fresh store at dataDir; prints seconds, files and bytes.
int ImportStep(const std::string& folder, const std::string& dataDir) {
    SetDataDirForTesting(dataDir);
    CreateSchema("bench");
    const FolderListing listing = CollectFolder(folder);
    double bytes = 0;
    for (const ImportFile& f : listing.files) bytes += double(f.size);
    const Clock::time_point start = Clock::now();
    Counter events;
    const ImportResult result = RunFolderImport(listing, kRootKey, &events, OptionsFromEnvironment());
    const double secs = Seconds(start);
    if (!result.committed) {
        std::printf("import failed: %s\n", result.error.c_str());
        return 1;
    }
    std::printf("%zu files stored, %zu not%s%s, %.1f MiB in %.2f s\n", result.filesStored, result.filesFailed,
                events.firstReason.empty() ? "" : ": ", events.firstReason.c_str(), MiB(bytes), secs);
    return 0;
}

// The index of the store at dataDir made anew from the stored texts, as the
// start-up check does when the index is missing.
int RebuildStep(const std::string& dataDir) {
    SetDataDirForTesting(dataDir);
    std::error_code ec;
    fs::remove(DataFilePath("contents.kvx"), ec);
    const Clock::time_point start = Clock::now();
    const IndexCheckResult result = BringIndexInStep();
    const double secs = Seconds(start);
    if (!result.ok || !result.rebuilt) {
        std::printf("rebuild failed: %s\n", result.error.c_str());
        return 1;
    }
    std::printf("%d documents in %.2f s\n", result.documents, secs);
    return 0;
}

// count text files of mb MB (10^6 bytes) each: lines of words drawn from a vocabulary
// whose use falls off as in natural text, so the index sees many distinct
// words and long lists.
bool GenerateFolder(const std::string& folder, int count, int mb) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::mt19937_64 random(12345);
    std::vector<std::string> words;
    for (int i = 0; i < 200000; ++i) {
        std::string w;
        const int length = 2 + int(random() % 9);
        for (int k = 0; k < length; ++k) w += char('a' + random() % 26);
        words.push_back(w);
    }
    std::string block;
    for (int f = 0; f < count; ++f) {
        std::ofstream out(folder + "/large" + std::to_string(f) + ".txt", std::ios::binary);
        const size_t size = size_t(mb) * 1000000;
        size_t written = 0;
        while (written < size) {
            block.clear();
            while (block.size() < (size_t(1) << 20)) {
                // Zipf-like: the cube of a uniform number favours the first words.
                const double u = double(random() % 1000000) / 1000000.0;
                block += words[size_t(u * u * u * double(words.size()))];
                block += random() % 12 == 0 ? '\n' : ' ';
            }
            const size_t n = std::min(block.size(), size - written);
            out.write(block.data(), std::streamsize(n));
            written += n;
        }
        if (!out) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    KeepLargeBuffersOffTheHeap();  // as the program does
    if (argc == 4 && std::string(argv[1]) == "--import") return ImportStep(argv[2], argv[3]);
    if (argc == 3 && std::string(argv[1]) == "--rebuild") return RebuildStep(argv[2]);
    const std::string folder = argc > 1 ? argv[1] : "/usr/include";
    std::string pattern = (fs::temp_directory_path() / "import-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = pattern;
    SetDataDirForTesting(work + "/data");
    CreateSchema("bench");

    Clock::time_point start = Clock::now();
    const FolderListing listing = CollectFolder(folder);
    const double walkSecs = Seconds(start);
    double bytes = 0;
    for (const ImportFile& f : listing.files) bytes += double(f.size);
    // Both loads read from the page cache.
    for (const ImportFile& f : listing.files) {
        std::vector<unsigned char> content;
        std::uint64_t size = 0;
        std::string reason;
        ReadLocalFile(f.path, false, INT_MAX, &content, &size, &reason);
    }
    std::printf("folder %s: %d files in %d sub-folders, %.1f MiB (walk %.2f s)\n", folder.c_str(), listing.FileCount(),
                listing.SubFolderCount(), MiB(bytes), walkSecs);
    const long peakBefore = PeakKiB();

    Counter events;
    start = Clock::now();
    const ImportResult result = RunFolderImport(listing, kRootKey, &events, OptionsFromEnvironment());
    const double ours = Seconds(start);
    const long peak = PeakKiB();
    if (!result.committed) {
        std::printf("import failed: %s\n", result.error.c_str());
        return 1;
    }
    std::printf("ours: %zu files stored, %zu not, in %.2f s: %.0f files/s, %.1f MiB/s\n", result.filesStored,
                result.filesFailed, ours, double(result.filesStored) / ours, MiB(bytes) / ours);
    std::printf("  peak MiB: %.1f (%.1f MiB before the import)\n", peak / 1024.0, peakBefore / 1024.0);
    std::printf("  tarvel.dat %.1f MiB, contents.kvx %.1f MiB\n", MiB(double(FileSize(DataFilePath("tarvel.dat")))),
                MiB(double(FileSize(DataFilePath("contents.kvx")))));
    const StepResult rebuilt = RunStep({"--rebuild", work + "/data"});
    std::printf("rebuild of the index from the store: %s; peak MiB: %.1f\n", rebuilt.line.c_str(), rebuilt.peakMiB);

    std::error_code ec;
    size_t plainStored = 0;
    const std::string plainPath = work + "/plain.db";
    const double plain = PlainLoad(listing, plainPath, &plainStored);
    std::printf(
        "plain SQLite table + FTS5, one transaction: %zu files in %.2f s: %.0f files/s, %.1f MiB/s; "
        "file %.1f MiB\n",
        plainStored, plain, double(plainStored) / plain, MiB(bytes) / plain, MiB(double(FileSize(plainPath))));

    // Large files, each import in a process of its own.
    const char* large = std::getenv("IMPORT_LARGE");
    std::string cases = large ? large : "40x16";
    for (size_t at = 0; at < cases.size();) {
        size_t comma = cases.find(',', at);
        if (comma == std::string::npos) comma = cases.size();
        const std::string one = cases.substr(at, comma - at);
        at = comma + 1;
        int count = 0, mb = 0;
        if (std::sscanf(one.c_str(), "%dx%d", &count, &mb) != 2 || count <= 0 || mb <= 0) continue;
        const std::string generated = work + "/large-" + one;
        if (!GenerateFolder(generated, count, mb)) {
            std::printf("large files %s: could not be written\n", one.c_str());
            continue;
        }
        const StepResult step = RunStep({"--import", generated, work + "/data-" + one});
        const double fileMiB = MiB(double(mb) * 1e6);
        std::printf("import of %d files of %d MB: %s; peak MiB: %.1f (%.2f x a file)\n", count, mb, step.line.c_str(),
                    step.peakMiB, step.peakMiB / fileMiB);
        const StepResult again = RunStep({"--rebuild", work + "/data-" + one});
        std::printf("  rebuild of its index: %s; peak MiB: %.1f\n", again.line.c_str(), again.peakMiB);
        fs::remove_all(generated, ec);
        fs::remove_all(work + "/data-" + one, ec);
    }

    fs::remove_all(work, ec);
    std::printf("ratio: %.2f\n", ours / plain);
    return 0;
}
