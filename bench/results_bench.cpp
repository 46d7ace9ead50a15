// The result list as a user meets it: a store of 10 000 header-like
// documents in nested folders, imported as the folder import stores them, a
// real search (CIndexer::Search) for a word in every tenth of them and one
// in all of them, and the real list pane (offscreen) filled from the
// records. For each size it prints the rows, the search seconds, the display
// seconds (what the status bar's Display Time measures: ShowSearchResults)
// and the seconds until the list is painted (with the sizes and extensions
// of the rows shown, read then), and "display ratio:" (display over search,
// same run). Runs alternate the two words, so each fill replaces the other's
// rows. The last line is "ratio: X": the display seconds of the largest list
// over its search seconds, the medians of the runs.
// Usage: results_bench [documents (10000)] [runs (5)]
//        results_bench --folder <folder> <word> [runs]   (that folder imported, one word)
#include "foundation/DataDir.h"
#include "index/Indexer.h"
#include "tree/DocumentDb.h"
#include "tree/FolderImport.h"
#include "views/RightView.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Names of mixed case and shared stems, so the sort meets ties of case.
std::string NameOf(unsigned n) {
    static const char* const stems[] = {"report", "Report", "notes", "Draft", "letter", "INDEX", "plan", "budget"};
    char name[64];
    std::snprintf(name, sizeof name, "%s %u-%02u", stems[(n * 2654435761u >> 7) % 8], (n * 7919u) % 1000, n % 97);
    return name;
}

// Documents under root/g<i>/s<j>, 100 to a folder, shaped like C headers
// of a few KB (a system's include folder averages 13 KB a file): "frequent"
// on sixteen lines of every one, as "define" is there, "seldom" once in
// every tenth. Their stored text is longer than a page, as most are there.
void WriteFiles(const fs::path& root, unsigned count) {
    for (unsigned n = 0; n < count; ++n) {
        const fs::path folder = root / ("g" + std::to_string(n / 500)) / ("s" + std::to_string(n / 100 % 5));
        if (n % 100 == 0) fs::create_directories(folder);
        std::ofstream out(folder / (NameOf(n) + ".txt"), std::ios::binary);
        out << "/* document " << n << (n % 10 == 0 ? ", a seldom one" : "") << " */\n";
        for (unsigned line = 0; line < 96; ++line) {
            const unsigned value = (n * 2654435761u + line * 40503u) % 1000003u;
            if (line % 6 == 0)
                out << "#frequent VALUE_" << n << "_" << line << " (" << value << ")\n";
            else
                out << "extern int item_" << value << "(const char *name_" << line << ", long size);\n";
        }
    }
}

struct Run {
    double search = 0;
    double display = 0;
    double painted = 0;
    int rows = 0;
};

Run SearchAndShow(CRightView& list, const std::u16string& word) {
    Run run;
    Clock::time_point start = Clock::now();
    CIndexer indexer;
    indexer.Open();
    const CQueryHitsList hits = indexer.Search(word, 32);
    run.search = Seconds(start);

    start = Clock::now();
    list.m_hits.clear();
    for (const auto& record : hits) list.m_hits.push_back(record.get());
    list.m_nResultCount = int(hits.size());
    list.ShowSearchResults();
    run.display = Seconds(start);
    indexer.Close();
    // What the frame leaves to the event loop: deferred layouts, the paint.
    QApplication::processEvents();
    list.repaint();
    run.painted = Seconds(start);
    list.m_hits.clear();
    run.rows = list.GetItemCount();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    // A folder of the user's instead of the generated store: one word searched.
    const bool ownFolder = argc > 3 && std::string(argv[1]) == "--folder";
    const unsigned documents = !ownFolder && argc > 1 ? unsigned(std::atoi(argv[1])) : 10000;
    const int runsArg = ownFolder ? 4 : 2;
    const int runs = argc > runsArg ? std::max(1, std::atoi(argv[runsArg])) : 5;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string pattern = (fs::temp_directory_path() / "results-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    SetDataDirForTesting((work / "data").string());
    CreateSchema("bench");

    Clock::time_point start = Clock::now();
    const std::string folder = ownFolder ? std::string(argv[2]) : (work / "files").string();
    if (!ownFolder) WriteFiles(folder, documents);
    const FolderListing listing = CollectFolder(folder);
    const ImportResult imported = RunFolderImport(listing, kRootKey, nullptr);
    if (!imported.committed || (!ownFolder && imported.filesStored != documents)) {
        std::printf("import failed: %zu of %d stored: %s\n", imported.filesStored, listing.FileCount(),
                    imported.error.c_str());
        return 1;
    }
    std::printf("store: %zu documents in %d folders of %s, imported in %.2f s\n", imported.filesStored,
                listing.SubFolderCount() + 1, ownFolder ? folder.c_str() : "generated files", Seconds(start));

    QApplication app(argc, argv);
    CRightView list(nullptr);
    list.resize(1000, 600);
    list.show();
    QApplication::processEvents();

    struct Query {
        std::string label;
        std::u16string word;
    };
    std::vector<Query> queries;
    if (ownFolder) {
        queries.push_back({argv[3], QString::fromLocal8Bit(argv[3]).toStdU16String()});
    } else {
        queries = {{"seldom", u"seldom"}, {"frequent", u"frequent"}};
    }
    SearchAndShow(list, queries.front().word);  // first use: icons, fonts, the index's pages
    std::vector<std::vector<Run>> all(queries.size());
    for (int run = 0; run < runs; ++run)
        for (size_t q = 0; q < queries.size(); ++q) all[q].push_back(SearchAndShow(list, queries[q].word));

    std::vector<double> perRow;
    double ratio = 0;
    for (size_t q = 0; q < queries.size(); ++q) {
        std::vector<double> search, display, painted;
        for (const Run& r : all[q]) {
            search.push_back(r.search);
            display.push_back(r.display);
            painted.push_back(r.painted);
        }
        const int rows = all[q].front().rows;
        const double s = Median(search), d = Median(display), p = Median(painted);
        perRow.push_back(d / std::max(rows, 1));
        std::printf(
            "\"%s\": %d rows; medians of %d runs: search %.4f s, display %.4f s (%.2f us per row), painted "
            "%.4f s\n",
            queries[q].label.c_str(), rows, runs, s, d, perRow.back() * 1e6, p);
        std::printf("  display runs:");
        for (double v : display) std::printf(" %.4f", v);
        std::printf("\n  display ratio: %.2f (painted over search %.2f)\n", d / s, p / s);
        ratio = d / s;
    }
    if (perRow.size() == 2)
        std::printf("per-row display time, %d rows over %d rows: %.2f (1.00 is linear)\n", all[1].front().rows,
                    all[0].front().rows, perRow[1] / perRow[0]);

    std::error_code ec;
    fs::remove_all(work, ec);
    std::printf("ratio: %.2f\n", ratio);
    return 0;
}
