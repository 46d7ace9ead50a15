// Text extraction throughput per format, on the test fixtures scaled up to a
// few MiB of text each, and on every PDF found under a folder (default
// /usr/share/doc). For each format: input MB/s, text MB/s, and the time
// against the baseline: plain-text extraction of the same text as a UTF-8
// file, measured in the same run. The last line is "ratio: X", the summed
// time of every scaled fixture over the summed baseline time of their texts
// (the found PDFs vary by machine and are left out of it). Every format but
// plain text is read in the text reader process; what that costs a small
// document is printed apart: its reading through the reader against the
// same parse in this process.
// Usage: extract_bench [folder] [text KiB per fixture, default 4096]
#include "foundation/Utf8.h"
#include "platform/TextExtractor.h"
#include "tests/support/DocumentFixtures.h"

#include <algorithm>
#include <chrono>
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
using fixtures::Lines;

const TextExtractorLimits& Limits() {
    static const TextExtractorLimits limits = [] {
        TextExtractorLimits l;
        l.timeLimit = std::chrono::seconds(120);  // measure the parser, not the bound
        return l;
    }();
    return limits;
}

// seconds is the fastest pass; units, the text length in UTF-16 units, and ok come from the last
// one.
struct Run {
    double seconds = 0;
    std::size_t units = 0;
    bool ok = false;
};

// Best of a few runs, at least three and about half a second in all.
Run Measure(const std::string& bytes, std::string_view ext) {
    Run best;
    best.seconds = 1e30;
    double total = 0;
    // Passes of 0.15 s stop after four, at 0.6 s; passes of 10 s still run three times, and very
    // short ones stop at 50.
    for (int i = 0; i < 3 || (total < 0.5 && i < 50); ++i) {
        const Clock::time_point start = Clock::now();
        const auto text =
            ExtractTextFromContents(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), ext, Limits());
        // Read before text goes out of scope, so freeing the result is not timed.
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        total += s;
        best.seconds = std::min(best.seconds, s);
        best.ok = text.has_value();
        best.units = text ? text->size() : 0;
    }
    return best;
}

// An untimed extra extraction whose UTF-8 result main feeds back to Measure as a txt file. Without
// text it returns an empty string.
std::string Utf8Of(const std::string& bytes, std::string_view ext) {
    const auto text =
        ExtractTextFromContents(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), ext, Limits());
    std::string out;
    if (text) AppendStandardUtf8(*text, out);
    return out;
}

// Paragraphs of words, about `bytes` of text in all.
std::vector<std::string> Paragraphs(std::size_t bytes) {
    static const char* const kWords[] = {"the",     "index",  "stores", "documents", "with",    "their",
                                         "text",    "search", "finds",  "every",     "word",    "folder",
                                         "preview", "shows",  "query",  "highlight", "network", "peer"};
    // A fixed seed, with plain remainders instead of a library distribution, gives the same words
    // on every machine and run.
    std::mt19937 random(7);
    std::vector<std::string> out;
    std::size_t total = 0;
    while (total < bytes) {
        std::string p;
        // Each paragraph has 8 to 47 words.
        const int words = 8 + int(random() % 40);
        for (int w = 0; w < words; ++w) {
            if (w) p += ' ';
            p += kWords[random() % (sizeof kWords / sizeof *kWords)];
        }
        // The extra one counts a line break. The last paragraph is kept whole, so the total can
        // pass the target a little.
        total += p.size() + 1;
        out.push_back(std::move(p));
    }
    return out;
}

// Splits into groups of `per`, the last one possibly shorter: 20 paragraphs by 8 give 8, 8 and 4.
// `per` must be above zero or the loop would not advance.
std::vector<Lines> Chunks(const std::vector<std::string>& paragraphs, std::size_t per) {
    std::vector<Lines> out;
    for (std::size_t i = 0; i < paragraphs.size(); i += per) {
        out.emplace_back(paragraphs.begin() + std::ptrdiff_t(i),
                         paragraphs.begin() + std::ptrdiff_t(std::min(paragraphs.size(), i + per)));
    }
    return out;
}

// Lays the paragraphs out four to a row. The fourth cell of each row holds its index instead of
// the paragraph, so row 0 ends in "3" and row 1 in "7", and the sheets carry about a quarter less
// prose than the other fixtures.
std::vector<Lines> Cells(const std::vector<std::string>& paragraphs) {
    std::vector<Lines> rows;
    for (std::size_t i = 0; i < paragraphs.size(); i += 4) {
        Lines row;
        for (std::size_t j = i; j < std::min(paragraphs.size(), i + 4); ++j) {
            row.push_back(j % 4 == 3 ? std::to_string(j) : paragraphs[j]);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

struct Fixture {
    std::string name;
    std::string ext;
    std::string bytes;
};

// Builds all formats from one set of paragraphs, which keeps their texts comparable. textBytes
// sets the amount of text; the files themselves come out larger or smaller, depending on markup
// and packing.
std::vector<Fixture> ScaledFixtures(std::size_t textBytes) {
    const std::vector<std::string> paragraphs = Paragraphs(textBytes);
    std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Bench</title>"
        "<script>var x = 1;</script></head><body>";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doc>\n";
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\n";
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        // Paragraphs 0, 10, 20 and so on become headings. The entities at the end make the parser
        // decode characters in each block instead of only skipping tags.
        html += (i % 10 == 0 ? "<h2>" : "<p class=\"body\">") + paragraphs[i] + " &amp; caf&eacute;" +
                (i % 10 == 0 ? "</h2>\n" : "</p>\n");
        xml += "  <para id=\"" + std::to_string(i) + "\">" + paragraphs[i] + " &amp; more</para>\n";
        // The first ten characters go in a bold group, so a word may be split across two runs that
        // must join again without a gap. Even the shortest paragraph, eight three-letter words,
        // has 31 characters, so substr(10) stays in range. The words hold only letters and spaces
        // and need no RTF escaping.
        rtf += "\\pard\\plain {\\b " + paragraphs[i].substr(0, 10) + "}" + paragraphs[i].substr(10) +
               " caf\\'e9 \\u8364?\\par\n";
    }
    html += "</body></html>";
    xml += "</doc>\n";
    rtf += "}";
    const std::vector<Lines> slides = Chunks(paragraphs, 8);
    // PDF lines are short, as a page's are.
    std::vector<std::string> lines;
    for (const std::string& p : paragraphs) {
        // Cuts at fixed widths, even inside a word: 200 characters give 80, 80 and 40. Chunks then
        // puts 54 such lines on a page.
        for (std::size_t at = 0; at < p.size(); at += 80) lines.push_back(p.substr(at, 80));
    }
    return {
        {"html", "html", html},
        {"xml", "xml", xml},
        {"rtf", "rtf", rtf},
        {"docx", "docx", fixtures::MakeDocx(paragraphs)},
        {"xlsx", "xlsx", fixtures::MakeXlsx(Cells(paragraphs))},
        {"pptx", "pptx", fixtures::MakePptx(slides)},
        {"odt", "odt", fixtures::MakeOdt(paragraphs)},
        {"ods", "ods", fixtures::MakeOds(Cells(paragraphs))},
        {"odp", "odp", fixtures::MakeOdp(slides)},
        {"pdf", "pdf", fixtures::MakePdf(Chunks(lines, 54))},
    };
}

// Decimal megabytes: the default 4096 KiB is 4.19 here.
double MB(std::size_t bytes) { return double(bytes) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/usr/share/doc";
    const std::size_t textKiB = argc > 2 ? std::size_t(std::strtoul(argv[2], nullptr, 10)) : 4096;

    std::printf("%-6s %9s %9s %10s %10s %12s %8s\n", "format", "input MB", "text MB", "input MB/s", "text MB/s",
                "plain MB/s", "x plain");
    double oursTotal = 0, plainTotal = 0;
    for (const Fixture& f : ScaledFixtures(textKiB * 1024)) {
        const Run ours = Measure(f.bytes, f.ext);
        if (!ours.ok) {
            std::printf("%-6s gave no text\n", f.name.c_str());
            return 1;
        }
        const std::string text = Utf8Of(f.bytes, f.ext);
        const Run plain = Measure(text, "txt");
        oursTotal += ours.seconds;
        plainTotal += plain.seconds;
        std::printf("%-6s %9.2f %9.2f %10.1f %10.1f %12.1f %8.1f\n", f.name.c_str(), MB(f.bytes.size()),
                    MB(text.size()), MB(f.bytes.size()) / ours.seconds, MB(text.size()) / ours.seconds,
                    MB(text.size()) / plain.seconds, ours.seconds / plain.seconds);
    }

    std::vector<fs::path> pdfs;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && it->path().extension() == ".pdf") {
            pdfs.push_back(it->path());
        }
    }
    std::sort(pdfs.begin(), pdfs.end());
    std::size_t pdfBytes = 0, pdfText = 0;
    double pdfSeconds = 0;
    for (const fs::path& p : pdfs) {
        std::ifstream in(p, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const Run run = Measure(bytes, "pdf");
        std::printf("%s: %.2f MB, %s, %.2f MB/s\n", p.c_str(), MB(bytes.size()),
                    run.ok ? (std::to_string(run.units) + " units").c_str() : "no text",
                    MB(bytes.size()) / run.seconds);
        pdfBytes += bytes.size();
        pdfText += run.units;
        pdfSeconds += run.seconds;
    }
    if (!pdfs.empty()) {
        std::printf("PDFs under %s: %zu files, %.2f MB, %.2f MB/s, %.0f units/ms\n", folder.c_str(), pdfs.size(),
                    MB(pdfBytes), MB(pdfBytes) / pdfSeconds, double(pdfText) / (pdfSeconds * 1000));
    }
    // The reader's own cost: small documents, where starting it dominates.
    const std::vector<Fixture> small = {
        {"pdf", "pdf", fixtures::MakePdf({{"one small page of text"}})},
        {"docx", "docx", fixtures::MakeDocx({"one small paragraph"})},
        {"html", "html", "<html><body><p>one small paragraph</p></body></html>"},
    };
    for (const Fixture& f : small) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(f.bytes.data());
        auto best = [&](auto&& run) {
            double least = 1e30;
            for (int i = 0; i < 200; ++i) {
                const Clock::time_point start = Clock::now();
                run();
                least = std::min(least, std::chrono::duration<double>(Clock::now() - start).count());
            }
            return least;
        };
        const double reader = best([&] { (void)ExtractTextFromContents(bytes, f.bytes.size(), f.ext, Limits()); });
        const double inProcess = best([&] { (void)ExtractTextInProcess(bytes, f.bytes.size(), f.ext, Limits()); });
        std::printf("small %-5s through the reader %.2f ms, parsed in process %.2f ms: the reader costs %.2f ms\n",
                    f.name.c_str(), reader * 1e3, inProcess * 1e3, (reader - inProcess) * 1e3);
    }
    std::printf("ratio: %.2f\n", oursTotal / plainTotal);
    return 0;
}
