// Full-text index against SQLite FTS5 on a corpus nobody here wrote: every
// regular file under a folder (default /usr/include), one document per file.
// Prints indexing speed, index size, query times of both and the cost of
// the per-document form on the full index. The line before the last is
// "query ratio: X", our median query time in a long-lived process over
// FTS5's on equal work (every term a prefix, each matching row's instance
// positions); the last line is "ratio: X", our indexing time (many-documents
// form, all files) over FTS5's (unicode61, one transaction), both measured
// in the same run. Before them, "growth: X": the build time of 4 copies of
// the corpus over that of one. Also the query a user pastes, 100 words of a
// header's text: its time in a fresh process and in this one, the growth of
// the resident peak while it runs, and FTS5's time on equal work.
// Usage: index_bench [folder] [max files] [per-document adds, default 200]
#include "foundation/DataDir.h"
#include "foundation/HeapPolicy.h"
#include "foundation/TextHelpers.h"
#include "foundation/Utf8.h"
#include "index/Indexer.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// One file in the forms both engines take. The batch step in main moves text out, so whatever runs
// later must start from utf8.
struct Doc {
    std::u16string key;
    std::u16string text;  // up to the file's first NUL
    std::string utf8;     // the same text for FTS5
};

// UTF-8 when the bytes are valid UTF-8, else each byte as its own unit.
std::u16string Decode(const std::string& bytes) {
    // An empty result for non-empty input is taken to mean the bytes were not UTF-8. The fallback
    // then widens each byte: 0xE9 becomes U+00E9.
    std::u16string text = FromUtf8(bytes);
    if (text.empty() && !bytes.empty()) {
        text.resize(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<unsigned char>(bytes[i]);
    }
    // Without a NUL, find returns npos and substr keeps the whole text. A binary file contributes
    // only what precedes its first NUL, possibly nothing, yet still counts as a document.
    return text.substr(0, text.find(u'\0'));
}

std::vector<Doc> LoadCorpus(const std::string& root, size_t limit, size_t* bytes, std::vector<std::string>* names) {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    if (paths.size() > limit) paths.resize(limit);
    std::vector<Doc> docs;
    for (const fs::path& p : paths) names->push_back(p.string());
    *bytes = 0;
    int key = 1;
    for (const fs::path& p : paths) {
        std::ifstream in(p, std::ios::binary);
        std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        *bytes += raw.size();
        Doc d;
        d.key = FromUtf8(std::to_string(key++));
        d.text = Decode(raw);
        d.utf8 = ToUtf8(d.text);
        docs.push_back(std::move(d));
    }
    return docs;
}

// Gives zero when the size can't be read, so a report line never throws.
double FileMiB(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0.0 : double(size) / (1024.0 * 1024.0);
}

// Step results pass as well as SQLITE_OK. Without a connection the message comes from the code
// alone.
void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        std::exit(1);
    }
}

// One search in three spellings. For the word "file", ours is the bare word, fts is "file" in
// quotes and ftsPrefix adds a star after the closing quote. The quotes keep FTS5 from reading a
// word such as "and" or "near" as an operator.
struct Query {
    std::u16string ours;
    std::string fts;        // the words as FTS5 phrases
    std::string ftsPrefix;  // every phrase a prefix, as ours are
};

// 50 queries drawn from the corpus: 20 words of falling frequency, 15
// two-word ANDs, 15 three-letter prefixes.
std::vector<Query> MakeQueries(const std::vector<Doc>& docs) {
    std::map<std::string, int> freq;
    // Every seventh document is enough to rank words by frequency.
    for (size_t i = 0; i < docs.size(); i += 7) {
        const std::string& t = docs[i].utf8;
        size_t j = 0;
        while (j < t.size()) {
            while (j < t.size() && !std::isalpha(static_cast<unsigned char>(t[j]))) ++j;
            size_t k = j;
            while (k < t.size() && std::isalpha(static_cast<unsigned char>(t[k]))) ++k;
            // Words are runs of at least four ASCII letters, lower-cased. "size_t" counts as
            // "size", while "int" is too short.
            if (k - j >= 4) {
                std::string w = t.substr(j, k - j);
                std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return char(std::tolower(c)); });
                ++freq[w];
            }
            j = k;
        }
    }
    std::vector<std::pair<int, std::string>> ranked;
    // The negated count puts frequent words first under an ascending sort, and ties fall into
    // alphabetical order, so the choice of queries is repeatable.
    for (auto& [w, n] : freq) ranked.emplace_back(-n, w);
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::string> words;
    // Takes up to 40 words, spaced evenly over roughly the most frequent tenth. With 4000 distinct
    // words the step is 10 and the ranks are 0, 10, up to 390. The floor of 1 keeps the loop
    // moving when there are fewer than 400.
    for (size_t i = 0; i < ranked.size() && words.size() < 40; i += std::max<size_t>(1, ranked.size() / 400))
        words.push_back(ranked[i].second);
    std::vector<Query> q;
    for (size_t i = 0; i < 20 && i < words.size(); ++i)
        q.push_back({FromUtf8(words[i]), "\"" + words[i] + "\"", "\"" + words[i] + "\"*"});
    for (size_t i = 0; i < 15 && i + 1 < words.size(); ++i) {
        const std::string& a = words[i];
        // Pairs a frequent word with one from elsewhere in the list: word 0 goes with 3, word 1
        // with 10. With all 40 words present, 6i + 3 is odd and so never a multiple of 40, which
        // means no word is paired with itself.
        const std::string& b = words[(i * 7 + 3) % words.size()];
        q.push_back({FromUtf8(a + " " + b), "\"" + a + "\" AND \"" + b + "\"", "\"" + a + "\"* AND \"" + b + "\"*"});
    }
    for (size_t i = 0; i < 15 && i < words.size(); ++i) {
        // Source words have at least four letters, so three letters are always a true prefix.
        std::string p = words[(i * 3 + 1) % words.size()].substr(0, 3);
        if (i == 0) p = "str";
        // A prefix has no whole-word form, so both FTS5 spellings carry the star.
        q.push_back({FromUtf8(p), "\"" + p + "\"*", "\"" + p + "\"*"});
    }
    return q;
}

// Takes a copy, so sorting leaves the caller's order alone. For an even count it returns the upper
// of the two middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// FTS5's side of equal work: each matching row's instance positions, as
// ours gives every hit's start and end.
struct Instances {
    // One entry for each matching row, holding pairs of phrase number and token offset.
    std::vector<std::vector<std::pair<int, int>>> rows;
};

// FTS5 calls this for each row the equal-work query returns. The user data is the Instances object
// main registered with the function, so positions are gathered outside SQL while the statement is
// stepped. The SQL value is just the instance count.
void CollectInstances(const Fts5ExtensionApi* api, Fts5Context* ctx, sqlite3_context* out, int, sqlite3_value**) {
    auto* sink = static_cast<Instances*>(api->xUserData(ctx));
    int n = 0;
    if (api->xInstCount(ctx, &n) != SQLITE_OK) {
        sqlite3_result_error(out, "xInstCount", -1);
        return;
    }
    std::vector<std::pair<int, int>> row;
    row.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        int phrase = 0, column = 0, offset = 0;
        api->xInst(ctx, i, &phrase, &column, &offset);
        // The column is left out because the table has only one.
        row.emplace_back(phrase, offset);
    }
    sink->rows.push_back(std::move(row));
    sqlite3_result_int(out, n);
}

// FTS5 hands out its API by writing the address through a pointer bound under the type name
// "fts5_api_ptr". If SQLite was built without FTS5, the prepare fails and the result stays null,
// which main checks.
fts5_api* Fts5Api(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &s, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(s, 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(s);
    }
    sqlite3_finalize(s);
    return api;
}

// Distinct documents of our hit records.
size_t DistinctDocs(const CQueryHitsList& hits) {
    std::vector<std::u16string> keys;
    for (const auto& h : hits) keys.push_back(h->m_docKey);
    // std::unique merges only neighbours, so equal keys must be sorted together first: A, B, A
    // counts as 2.
    std::sort(keys.begin(), keys.end());
    return size_t(std::unique(keys.begin(), keys.end()) - keys.begin());
}

// This program run afresh as `self mode dataDir query`: the line it
// prints, or nothing when it failed.
std::optional<std::string> RunChild(const std::string& self, const char* mode, const std::string& dataDir,
                                    const std::u16string& query) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    const std::string q = ToUtf8(query);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(self.c_str(), self.c_str(), mode, dataDir.c_str(), q.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char text[128] = {};
    const ssize_t got = read(out[0], text, sizeof text - 1);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return std::string(text);
}

// One query in a process of its own, started afresh (this program with
// --one-query): open, search with every hit position, close; milliseconds.
double SearchInFreshProcess(const std::string& self, const std::string& dataDir, const std::u16string& query) {
    const std::optional<std::string> line = RunChild(self, "--one-query", dataDir, query);
    return line ? std::atof(line->c_str()) : -1;
}

int OneQuery(const char* dataDir, const char* query) {
    SetDataDirForTesting(dataDir);
    // The child times itself, starting here, so fork, exec and program loading stay out of the
    // figure.
    auto t = Clock::now();
    CIndexer ix;
    ix.Open();
    CQueryHitsList hits = ix.Search(FromUtf8(query), 32);
    ix.Close();
    std::printf("%.6f\n", Seconds(t) * 1000);
    return 0;
}


// The long query a user pastes: the first 100 distinct words (runs of
// letters, digits and low lines that hold a letter, folded) of a header's
// text, one term each, so an AND of 100 terms, short words and all.
struct LongQuery {
    std::u16string ours;
    std::string fts;  // the same terms as FTS5 prefix phrases joined by AND
    std::string source;
};

LongQuery MakeLongQuery(const std::vector<Doc>& docs, const std::vector<std::string>& paths, const std::string& root) {
    // Words as the index cuts them (whole runs of letters, digits and low
    // lines), so the header itself is among the documents found.
    auto words = [](const std::string& text) {
        std::vector<std::string> found;
        std::set<std::string> seen;
        auto isWord = [](unsigned char c) { return std::isalnum(c) || c == '_'; };
        auto isBound = [](unsigned char c) { return std::isspace(c) || std::strchr("!#%()*+,-.;?[]{}", c); };
        size_t j = 0;
        while (j < text.size() && found.size() < 100) {
            size_t k = j;
            bool letter = false;
            while (k < text.size() && isWord(static_cast<unsigned char>(text[k]))) {
                letter = letter || std::isalpha(static_cast<unsigned char>(text[k]));
                ++k;
            }
            const bool whole = (j == 0 || isBound(static_cast<unsigned char>(text[j - 1]))) &&
                               (k == text.size() || isBound(static_cast<unsigned char>(text[k])));
            if (k > j && letter && whole) {
                std::string w = text.substr(j, k - j);
                std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return char(std::tolower(c)); });
                if (seen.insert(w).second) found.push_back(w);
            }
            j = std::max(k, j + 1);
        }
        return found;
    };
    size_t pick = docs.size();
    for (size_t i = 0; i < paths.size() && i < docs.size(); ++i)
        if (paths[i] == root + "/stdio.h") pick = i;
    if (pick == docs.size() || words(docs[pick].utf8).size() < 100)
        for (pick = 0; pick < docs.size() && words(docs[pick].utf8).size() < 100; ++pick) {
        }
    LongQuery q;
    if (pick == docs.size()) return q;
    q.source = pick < paths.size() ? paths[pick] : "";
    for (const std::string& w : words(docs[pick].utf8)) {
        if (!q.ours.empty()) {
            q.ours += u" ";
            q.fts += " AND ";
        }
        q.ours += FromUtf8(w);
        q.fts += "\"" + w + "\"*";
    }
    return q;
}

// Resident kB from /proc/self/status: the field named (VmRSS, VmHWM).
long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

// The long query in a process of its own (this program with --long-query):
// open, then the search alone, timed, and the growth of the resident set's
// peak over what the open left. Prints "ms MiB records hits".
int LongQueryChild(const char* dataDir, const char* query) {
    SetDataDirForTesting(dataDir);
    CIndexer ix;
    ix.Open();
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // the peak starts again from what is resident now
    }
    const long before = StatusKb("VmRSS");
    auto t = Clock::now();
    CQueryHitsList hits = ix.Search(FromUtf8(query), 32);
    const double ms = Seconds(t) * 1000;
    const long peak = StatusKb("VmHWM");
    size_t count = 0;
    for (const auto& h : hits) count += h->m_hitMap.size();
    ix.Close();
    std::printf("%.3f %.1f %zu %zu\n", ms, double(peak - before) / 1024.0, hits.size(), count);
    return 0;
}

struct LongQueryRun {
    double ms = -1, mib = -1;
    size_t records = 0, hits = 0;
};

LongQueryRun LongQueryInFreshProcess(const std::string& self, const std::string& dataDir, const std::u16string& query) {
    LongQueryRun run;
    if (const std::optional<std::string> line = RunChild(self, "--long-query", dataDir, query))
        std::sscanf(line->c_str(), "%lf %lf %zu %zu", &run.ms, &run.mib, &run.records, &run.hits);
    return run;
}

// The long query against both: ours in fresh processes and in this one,
// FTS5 on equal work (every term a prefix, instances of each row).
void MeasureLongQuery(const std::string& self, const std::string& work, const LongQuery& q, sqlite3* fts,
                      Instances* instances) {
    if (q.ours.empty()) {
        std::printf("long query: no file with 100 distinct words\n");
        return;
    }
    std::vector<double> freshMs, peaks, livingMs, ftsMs;
    LongQueryRun last;
    for (int i = 0; i < 3; ++i) {
        last = LongQueryInFreshProcess(self, work, q.ours);
        freshMs.push_back(last.ms);
        peaks.push_back(last.mib);
    }
    sqlite3_stmt* equal = nullptr;
    Check(sqlite3_prepare_v2(fts, "SELECT rowid, instances(docs) FROM docs WHERE docs MATCH ?1", -1, &equal, nullptr),
          fts, "prepare");
    size_t ftsDocs = 0;
    for (int i = 0; i < 3; ++i) {
        auto t = Clock::now();
        CIndexer ix;
        ix.Open();
        CQueryHitsList hits = ix.Search(q.ours, 32);
        ix.Close();
        livingMs.push_back(Seconds(t) * 1000);

        t = Clock::now();
        instances->rows.clear();
        ftsDocs = 0;
        sqlite3_bind_text(equal, 1, q.fts.c_str(), -1, SQLITE_STATIC);
        while (sqlite3_step(equal) == SQLITE_ROW) ++ftsDocs;
        sqlite3_reset(equal);
        ftsMs.push_back(Seconds(t) * 1000);
    }
    sqlite3_finalize(equal);
    std::printf("long query: 100 words of %s (AND), %zu records, %zu hits; FTS5 %zu documents\n", q.source.c_str(),
                last.records, last.hits, ftsDocs);
    std::printf(
        "  ours: median %.1f ms in a fresh process, peak working memory %.1f MiB (resident peak over the open's); "
        "%.1f ms in a long-lived process\n",
        Median(freshMs), *std::max_element(peaks.begin(), peaks.end()), Median(livingMs));
    std::printf("  FTS5: median %.1f ms on equal work; long query ratio: %.2f\n", Median(ftsMs),
                Median(freshMs) / std::max(1e-9, Median(ftsMs)));
}

}  // namespace

// Seconds to build the index of copies of the corpus (each copy under keys
// of its own) in the many-documents form, in a fresh folder; every text is
// copied for its add, so one copy and several are measured alike.
double BuildCopies(const std::vector<Doc>& docs, const std::vector<std::u16string>& texts, int copies,
                   const std::string& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    SetDataDirForTesting(folder);
    {
        CIndexer ix;
        ix.Open();
        ix.Close();
    }
    const auto start = Clock::now();
    CIndexer ix;
    ix.Open();
    ix.BeginBatch();
    for (int c = 0; c < copies; ++c) {
        const std::u16string prefix = c == 0 ? std::u16string() : FromUtf8(std::to_string(c) + "-");
        for (size_t i = 0; i < docs.size(); ++i) ix.AddDocument(prefix + docs[i].key, texts[i]);
    }
    const bool ok = ix.EndBatch();
    ix.Close();
    const double secs = Seconds(start);
    SetDataDirForTesting("");
    fs::remove_all(folder, ec);
    return ok ? secs : -1;
}

// The build's growth: 4 copies of the corpus against one, the best of two runs each.
double BuildGrowth(const std::vector<Doc>& docs, const std::string& work) {
    std::vector<std::u16string> texts;
    for (const Doc& d : docs) texts.push_back(FromUtf8(d.utf8));
    double one = 1e9, four = 1e9;
    for (int run = 0; run < 2; ++run) {
        one = std::min(one, BuildCopies(docs, texts, 1, work + "/growth"));
        four = std::min(four, BuildCopies(docs, texts, 4, work + "/growth"));
    }
    std::printf("build of 1x the corpus %.2f s, of 4x %.2f s (best of 2)\n", one, four);
    return four / one;
}

int main(int argc, char** argv) {
    KeepLargeBuffersOffTheHeap();  // as the program does
    if (argc == 4 && std::string(argv[1]) == "--one-query") return OneQuery(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--long-query") return LongQueryChild(argv[2], argv[3]);
    const std::string root = argc > 1 ? argv[1] : "/usr/include";
    const size_t limit = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : size_t(-1);
    const size_t adds = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 200;

    char pattern[] = "/tmp/tarvel-index-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = pattern;
    size_t bytes = 0;
    auto t0 = Clock::now();
    std::vector<std::string> paths;
    std::vector<Doc> docs = LoadCorpus(root, limit, &bytes, &paths);
    const LongQuery longQuery = MakeLongQuery(docs, paths, root);
    std::printf("corpus: %zu files, %.1f MiB under %s (read in %.1f s)\n", docs.size(), bytes / 1048576.0, root.c_str(),
                Seconds(t0));
    if (docs.empty()) return 1;

    // 1. The many-documents form on everything.
    SetDataDirForTesting(work);
    {
        CIndexer ix;  // the file exists before the adds, as in the running program
        ix.Open();
        ix.Close();
    }
    auto tBatch = Clock::now();
    {
        CIndexer ix;
        ix.Open();
        ix.BeginBatch();
        // The texts are handed over, as an import that reads them for the index alone would.
        for (Doc& d : docs) ix.AddDocument(d.key, std::move(d.text));
        std::printf("  collecting %.2f s\n", Seconds(tBatch));
        if (!ix.EndBatch()) {
            std::fprintf(stderr, "batch failed: %d\n", ix.LastStatus());
            return 1;
        }
        ix.Close();
    }
    double batchSecs = Seconds(tBatch);
    const std::string ourFile = DataFilePath("contents.kvx");
    std::printf("ours, many-documents form: %zu files in %.2f s, %.1f docs/s, %.1f MiB/s of text; index %.1f MiB\n",
                docs.size(), batchSecs, docs.size() / batchSecs, bytes / 1048576.0 / batchSecs, FileMiB(ourFile));

    // 2. FTS5, unicode61, all files in one transaction.
    const std::string ftsFile = work + "/fts5.db";
    sqlite3* fts = nullptr;
    Check(sqlite3_open(ftsFile.c_str(), &fts), fts, "open fts");
    auto tFts = Clock::now();
    Check(sqlite3_exec(fts, "CREATE VIRTUAL TABLE docs USING fts5(body, tokenize='unicode61')", nullptr, nullptr,
                       nullptr),
          fts, "create fts");
    Check(sqlite3_exec(fts, "BEGIN", nullptr, nullptr, nullptr), fts, "begin");
    sqlite3_stmt* ins = nullptr;
    Check(sqlite3_prepare_v2(fts, "INSERT INTO docs(rowid, body) VALUES(?1, ?2)", -1, &ins, nullptr), fts, "prepare");
    for (size_t i = 0; i < docs.size(); ++i) {
        sqlite3_bind_int64(ins, 1, int64_t(i + 1));
        sqlite3_bind_text(ins, 2, docs[i].utf8.data(), int(docs[i].utf8.size()), SQLITE_STATIC);
        Check(sqlite3_step(ins), fts, "insert");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Check(sqlite3_exec(fts, "COMMIT", nullptr, nullptr, nullptr), fts, "commit");
    double ftsSecs = Seconds(tFts);
    std::printf("FTS5 (unicode61, plain file, page 4096): %zu files in %.2f s, %.1f docs/s; index %.1f MiB\n",
                docs.size(), ftsSecs, docs.size() / ftsSecs, FileMiB(ftsFile));

    // 3. The same 50 queries against both.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<Query> queries = MakeQueries(docs);
    Instances instances;
    fts5_api* api = Fts5Api(fts);
    if (!api || api->xCreateFunction(api, "instances", &instances, CollectInstances, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "no FTS5 auxiliary functions\n");
        return 1;
    }
    sqlite3_stmt* rowids = nullptr;
    sqlite3_stmt* equal = nullptr;
    Check(sqlite3_prepare_v2(fts, "SELECT rowid FROM docs WHERE docs MATCH ?1", -1, &rowids, nullptr), fts, "prepare");
    Check(sqlite3_prepare_v2(fts, "SELECT rowid, instances(docs) FROM docs WHERE docs MATCH ?1", -1, &equal, nullptr),
          fts, "prepare");
    std::vector<double> ftsRowidMs, ftsEqualMs, freshMs, livingMs, againMs;
    size_t ftsRowidDocs = 0, ftsEqualDocs = 0, ftsInstances = 0, ourDocs = 0, ourHits = 0;
    for (const Query& q : queries) {
        freshMs.push_back(SearchInFreshProcess(self, work, q.ours));

        auto tq = Clock::now();
        sqlite3_bind_text(rowids, 1, q.fts.c_str(), -1, SQLITE_STATIC);
        while (sqlite3_step(rowids) == SQLITE_ROW) ++ftsRowidDocs;
        sqlite3_reset(rowids);
        ftsRowidMs.push_back(Seconds(tq) * 1000);

        tq = Clock::now();
        instances.rows.clear();
        sqlite3_bind_text(equal, 1, q.ftsPrefix.c_str(), -1, SQLITE_STATIC);
        while (sqlite3_step(equal) == SQLITE_ROW) ++ftsEqualDocs;
        sqlite3_reset(equal);
        ftsEqualMs.push_back(Seconds(tq) * 1000);
        for (const auto& row : instances.rows) ftsInstances += row.size();
    }
    // The program searches from one process: the index stays open between searches.
    for (int round = 0; round < 2; ++round)
        for (const Query& q : queries) {
            auto tq = Clock::now();
            CIndexer ix;
            ix.Open();
            CQueryHitsList hits = ix.Search(q.ours, 32);
            ix.Close();
            (round == 0 ? livingMs : againMs).push_back(Seconds(tq) * 1000);
            if (round == 0) {
                ourDocs += DistinctDocs(hits);
                for (const auto& h : hits) ourHits += h->m_hitMap.size();
            }
        }
    sqlite3_finalize(rowids);
    sqlite3_finalize(equal);
    MeasureLongQuery(self, work, longQuery, fts, &instances);
    sqlite3_close(fts);
    std::printf("queries: %zu (20 words, 15 two-word AND, 15 three-letter prefixes), e.g. %s, %s, %s\n", queries.size(),
                queries[0].ftsPrefix.c_str(), queries[20].ftsPrefix.c_str(), queries[35].ftsPrefix.c_str());
    std::printf("  FTS5: median %.3f ms for the matching rowids (words as they are), %zu documents\n",
                Median(ftsRowidMs), ftsRowidDocs);
    std::printf(
        "  FTS5: median %.3f ms on equal work (every term a prefix, instances of each row), %zu documents, "
        "%zu instances\n",
        Median(ftsEqualMs), ftsEqualDocs, ftsInstances);
    std::printf("  ours: median %.3f ms in a fresh process (open, search with every hit position, close)\n",
                Median(freshMs));
    std::printf(
        "  ours: median %.3f ms in a long-lived process, %zu documents, %zu hits; %.3f ms for the same queries "
        "again\n",
        Median(livingMs), ourDocs, ourHits, Median(againMs));

    // 4. The per-document form on the full index, as New Document and Delete use it.
    const size_t n = std::min(adds, docs.size());
    std::vector<std::u16string> texts;
    for (size_t i = 0; i < n; ++i) texts.push_back(FromUtf8(docs[i * docs.size() / n].utf8));
    auto tAdd = Clock::now();
    for (size_t i = 0; i < n; ++i) {
        CIndexer ix;
        ix.Open();
        ix.AddDocument(u"new" + docs[i * docs.size() / n].key, std::move(texts[i]));
        ix.Close();
    }
    const double addMs = Seconds(tAdd) * 1000 / double(std::max<size_t>(n, 1));
    auto tRemove = Clock::now();
    const size_t removals = std::max<size_t>(1, n / 10);
    for (size_t i = 0; i < removals; ++i) {
        CIndexer ix;
        ix.Open();
        ix.RemoveDocument(docs[i * 7].key);
        ix.Close();
    }
    const double removeMs = Seconds(tRemove) * 1000 / double(removals);
    std::printf(
        "per-document form on the index of %zu documents: %.1f ms per added document (%zu added), %.1f ms per "
        "removed document (%zu removed)\n",
        docs.size(), addMs, n, removeMs, removals);

    SetDataDirForTesting("");
    const double growth = BuildGrowth(docs, work);
    std::error_code ec;
    fs::remove_all(work, ec);
    std::printf("growth: %.2f\n", growth);
    std::printf("query ratio: %.2f\n", Median(livingMs) / std::max(1e-9, Median(ftsEqualMs)));
    std::printf("ratio: %.2f\n", batchSecs / ftsSecs);
    return 0;
}
