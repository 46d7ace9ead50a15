// Full-text index against SQLite FTS5 on a corpus nobody here wrote: every
// regular file under a folder (default /usr/include), one document per file.
// Prints indexing speed, index size and query times of both; the last line
// is "ratio: X", our indexing time (many-documents form, all files) over
// FTS5's (unicode61, one transaction), measured in the same run.
// Usage: index_bench [folder] [max files] [per-document sample, default 1000]
#include "foundation/DataDir.h"
#include "foundation/TextHelpers.h"
#include "index/Indexer.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct Doc {
    std::u16string key;
    std::u16string text;  // up to the file's first NUL
    std::string utf8;     // the same text for FTS5
};

// UTF-8 when the bytes are valid UTF-8, else each byte as its own unit.
std::u16string Decode(const std::string& bytes) {
    std::u16string text = FromUtf8(bytes);
    if (text.empty() && !bytes.empty()) {
        text.resize(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<unsigned char>(bytes[i]);
    }
    return text.substr(0, text.find(u'\0'));
}

std::vector<Doc> LoadCorpus(const std::string& root, size_t limit, size_t* bytes) {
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

double FileMiB(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0.0 : double(size) / (1024.0 * 1024.0);
}

void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        std::exit(1);
    }
}

struct Query {
    std::u16string ours;
    std::string fts;
};

// 50 queries drawn from the corpus: 20 words of falling frequency, 15
// two-word ANDs, 15 three-letter prefixes.
std::vector<Query> MakeQueries(const std::vector<Doc>& docs) {
    std::map<std::string, int> freq;
    for (size_t i = 0; i < docs.size(); i += 7) {
        const std::string& t = docs[i].utf8;
        size_t j = 0;
        while (j < t.size()) {
            while (j < t.size() && !std::isalpha(static_cast<unsigned char>(t[j]))) ++j;
            size_t k = j;
            while (k < t.size() && std::isalpha(static_cast<unsigned char>(t[k]))) ++k;
            if (k - j >= 4) {
                std::string w = t.substr(j, k - j);
                std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return char(std::tolower(c)); });
                ++freq[w];
            }
            j = k;
        }
    }
    std::vector<std::pair<int, std::string>> ranked;
    for (auto& [w, n] : freq) ranked.emplace_back(-n, w);
    std::sort(ranked.begin(), ranked.end());
    std::vector<std::string> words;
    for (size_t i = 0; i < ranked.size() && words.size() < 40; i += std::max<size_t>(1, ranked.size() / 400))
        words.push_back(ranked[i].second);
    std::vector<Query> q;
    for (size_t i = 0; i < 20 && i < words.size(); ++i) q.push_back({FromUtf8(words[i]), "\"" + words[i] + "\""});
    for (size_t i = 0; i < 15 && i + 1 < words.size(); ++i) {
        const std::string& a = words[i];
        const std::string& b = words[(i * 7 + 3) % words.size()];
        q.push_back({FromUtf8(a + " " + b), "\"" + a + "\" AND \"" + b + "\""});
    }
    for (size_t i = 0; i < 15 && i < words.size(); ++i) {
        std::string p = words[(i * 3 + 1) % words.size()].substr(0, 3);
        if (i == 0) p = "str";
        q.push_back({FromUtf8(p), "\"" + p + "\"*"});
    }
    return q;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string root = argc > 1 ? argv[1] : "/usr/include";
    const size_t limit = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : size_t(-1);
    const size_t sample = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1000;

    char pattern[] = "/tmp/tarvel-index-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string work = pattern;
    size_t bytes = 0;
    auto t0 = Clock::now();
    std::vector<Doc> docs = LoadCorpus(root, limit, &bytes);
    std::printf("corpus: %zu files, %.1f MiB under %s (read in %.1f s)\n", docs.size(), bytes / 1048576.0, root.c_str(),
                Seconds(t0));
    if (docs.empty()) return 1;

    // 1. One transaction per document, as a single add does it, on a sample.
    const size_t n1 = std::min(sample, docs.size());
    fs::create_directories(work + "/single");
    SetDataDirForTesting(work + "/single");
    {
        CIndexer ix;  // the file exists before the adds, as in the running program
        ix.Open();
        ix.Close();
    }
    std::printf("per-document transactions, first %zu files:\n", n1);
    auto tSingle = Clock::now();
    const size_t block = std::max<size_t>(1, n1 / 4);
    auto tBlock = Clock::now();
    for (size_t i = 0; i < n1; ++i) {
        CIndexer ix;
        ix.Open();
        ix.AddDocument(docs[i].key, docs[i].text);
        ix.Close();
        if ((i + 1) % block == 0 || i + 1 == n1) {
            double s = Seconds(tBlock);
            std::printf("  files %5zu-%5zu: %7.1f docs/s\n", i + 2 - ((i % block) + 1), i + 1,
                        double((i % block) + 1) / s);
            tBlock = Clock::now();
        }
    }
    double singleSecs = Seconds(tSingle);
    std::printf("  total %.2f s, %.1f docs/s\n", singleSecs, n1 / singleSecs);

    // 2. The many-documents form on everything.
    fs::create_directories(work + "/batch");
    SetDataDirForTesting(work + "/batch");
    {
        CIndexer ix;
        ix.Open();
        ix.Close();
    }
    auto tBatch = Clock::now();
    {
        CIndexer ix;
        ix.Open();
        ix.BeginBatch();
        for (const Doc& d : docs) ix.AddDocument(d.key, d.text);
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

    // 3. FTS5, unicode61, all files in one transaction.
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

    // 4. The same 50 queries against both.
    std::vector<Query> queries = MakeQueries(docs);
    std::vector<double> oursMs, ftsMs, openMs;
    sqlite3_stmt* match = nullptr;
    Check(sqlite3_prepare_v2(fts, "SELECT rowid FROM docs WHERE docs MATCH ?1", -1, &match, nullptr), fts, "prepare");
    size_t ourDocsTotal = 0, ftsDocsTotal = 0;
    for (const Query& q : queries) {
        auto tq = Clock::now();
        CIndexer ix;
        ix.Open();
        CQueryHitsList hits = ix.Search(q.ours, 32);
        ix.Close();
        oursMs.push_back(Seconds(tq) * 1000);
        std::vector<std::u16string> keys;
        for (const auto& h : hits) keys.push_back(h->m_docKey);
        std::sort(keys.begin(), keys.end());
        ourDocsTotal += size_t(std::unique(keys.begin(), keys.end()) - keys.begin());

        tq = Clock::now();
        {
            CIndexer bare;
            bare.Open();
            bare.Close();
        }
        openMs.push_back(Seconds(tq) * 1000);

        tq = Clock::now();
        sqlite3_bind_text(match, 1, q.fts.c_str(), -1, SQLITE_STATIC);
        size_t rows = 0;
        while (sqlite3_step(match) == SQLITE_ROW) ++rows;
        sqlite3_reset(match);
        ftsMs.push_back(Seconds(tq) * 1000);
        ftsDocsTotal += rows;
    }
    sqlite3_finalize(match);
    sqlite3_close(fts);
    std::printf("queries: %zu (20 words, 15 two-word AND, 15 prefixes), e.g. \"%s\", \"%s\", \"%s\"\n", queries.size(),
                queries[0].fts.c_str(), queries[20].fts.c_str(), queries[35].fts.c_str());
    std::printf("  ours: median %.3f ms (open, search with every hit position, close), %zu documents found\n",
                Median(oursMs), ourDocsTotal);
    std::printf("  ours: median %.3f ms of that for the open and close alone\n", Median(openMs));
    std::printf("  FTS5: median %.3f ms (matching rowids), %zu documents found\n", Median(ftsMs), ftsDocsTotal);
    std::printf("  query ratio (ours/FTS5 median): %.2f\n", Median(oursMs) / std::max(1e-9, Median(ftsMs)));

    SetDataDirForTesting("");
    std::error_code ec;
    fs::remove_all(work, ec);
    std::printf("ratio: %.2f\n", batchSecs / ftsSecs);
    return 0;
}
