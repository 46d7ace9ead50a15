// Documents from outside are hostile until read: damaged, cut short, built
// to exhaust memory or time. Each gives nothing, quickly, and never crashes;
// one over a limit says which, a damaged one says nothing.
#include "platform/TextExtractor.h"

#include "tests/support/DocumentFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Gives an empty optional for a damaged file and for one over a limit alike, so the tests that
// care which it was ask Cause and BoundInProcess about the same bytes.
std::optional<std::u16string> Extract(const std::string& bytes, std::string_view ext = {},
                                      const TextExtractorLimits& limits = {}) {
    return ExtractTextFromContents(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), ext, limits);
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// What the program is told, through the text reader.
std::string Cause(const std::string& bytes, std::string_view ext = {}, const TextExtractorLimits& limits = {}) {
    // Keeps only the failure text. An empty string comes back both for a document that reads well
    // and for a damaged one, so it proves nothing alone; the tests here pair it with an Extract
    // that must give nothing.
    return ExtractDocumentText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), ext, limits).failure;
}

// The bound the parsers name in this process.
TextBound BoundInProcess(const std::string& bytes, std::string_view ext, const TextExtractorLimits& limits) {
    // Starts at a bound that no caller here expects. If the extraction returned without setting
    // it, the comparison in the test would fail instead of passing on a leftover kNone.
    TextBound bound = TextBound::kMemory;
    (void)ExtractTextInProcess(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), ext, limits, &bound);
    return bound;
}

// One well-formed document and the extension it is read under. The word is taken from the end of
// the content (second page, second slide, last paragraph), so finding it shows that reading went
// on to the end. The samples for the text limit leave it out, as they compare the whole text.
struct Sample {
    const char* kind;
    const char* ext;
    std::string bytes;
    std::u16string word = {};  // text the whole sample holds
};

// Holds the RTF forms a plain paragraph would miss: a byte escape that depends on the declared
// code page, a Unicode escape with its fallback character, a font table that is not text, and a
// nested group. The searched word stands in the last paragraph, behind all of them.
const std::string kRtf =
    "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\pard Caf\\'e9 \\u20013? {\\b bold}\\par second\\par}";
const std::string kHtml =
    "<!DOCTYPE html><html><head><title>T</title><script>s()</script></head><body><p>Tom &amp; Jerry</p>"
    "<p>second paragraph</p></body></html>";
const std::string kXml = "<?xml version=\"1.0\"?><notes><note>first note</note><note>second note</note></notes>";

// Each sample must be a format that gives nothing once it is cut, because CutShortGivesNothing
// runs over the whole list. HTML keeps the text before the cut, so it has a test of its own and no
// entry here.
std::vector<Sample> Samples() {
    const fixtures::Lines text = {"The first paragraph of a document", "and a second one"};
    return {
        {"pdf", "pdf", fixtures::MakePdf({text, {"page two"}}), u"page two"},
        {"docx", "docx", fixtures::MakeDocx(text), u"second one"},
        {"xlsx", "xlsx", fixtures::MakeXlsx({text, {"1", "2"}}), u"second one"},
        {"pptx", "pptx", fixtures::MakePptx({text, {"slide two"}}), u"slide two"},
        {"odt", "odt", fixtures::MakeOdt(text), u"second one"},
        {"ods", "ods", fixtures::MakeOds({text, {"1", "2"}}), u"second one"},
        {"odp", "odp", fixtures::MakeOdp({text, {"slide two"}}), u"slide two"},
        {"rtf", "rtf", kRtf, u"second"},
        {"xml", "xml", kXml, u"second note"},
    };
}

// The ground for the damage tests below: a sample that could not be read whole would also give
// nothing when cut, and that test would pass without testing the cut.
TEST(UntrustedDocuments, SamplesReadWhole) {
    for (const Sample& s : Samples()) {
        const auto text = Extract(s.bytes, s.ext);
        ASSERT_TRUE(text.has_value()) << s.kind;
        EXPECT_NE(text->find(s.word), std::u16string::npos) << s.kind;
    }
}

TEST(UntrustedDocuments, CutShortGivesNothing) {
    for (const Sample& s : Samples()) {
        for (const double part : {0.25, 0.5, 0.9}) {
            // The length is rounded down. The XML sample of 83 bytes cut at 0.9 keeps 74, one byte
            // short of closing its second note: all its words have arrived, yet the result must
            // still be nothing, not the text so far.
            const std::string cut = s.bytes.substr(0, std::size_t(double(s.bytes.size()) * part));
            EXPECT_EQ(Extract(cut, s.ext), std::nullopt) << s.kind << " cut at " << part;
        }
    }
}

// HTML has no end that must come: a page cut short gives the text before the
// cut, as a browser shows it, and never the inside of a cut tag.
TEST(UntrustedDocuments, HtmlCutShortKeepsWhatCameBefore) {
    // The cut falls inside an attribute value whose quote never closes. The next two end inside a
    // script and a comment, whose contents are not text even when no end tag comes.
    EXPECT_EQ(Extract("<html><p>shown</p><p class=\"x", "html"), u"shown");
    EXPECT_EQ(Extract("<html><p>shown</p><script>hidden(", "html"), u"shown");
    EXPECT_EQ(Extract("<html><p>shown</p><!-- hidden", "html"), u"shown");
    // An entity that is cut before it is complete stays as the characters typed, since it can no
    // longer be resolved to one.
    EXPECT_EQ(Extract("<html><p>shown &am", "html"), u"shown &am");
}

TEST(UntrustedDocuments, DamagedGivesNothing) {
    const std::string docx = fixtures::MakeDocx({"some words of a paragraph that deflate into a few bytes"});
    std::string flipped = docx;
    // The name is 17 bytes long, so 20 from its start is three bytes past its end.
    const std::size_t data = flipped.find("word/document.xml") + 20;  // inside the member's deflated data
    // Inverting all bits changes each byte for certain, where writing a fixed value could happen
    // to leave one as it was. The second condition keeps the loop inside the string.
    for (std::size_t i = data; i < data + 8 && i < flipped.size(); ++i) flipped[i] = char(~flipped[i]);

    struct Case {
        const char* what;
        std::string bytes;
        const char* ext;
    };
    // The cases fail at different depths: in the container, in a part's markup, or in a length or
    // nesting that the content claims. In the RTF one, \bin announces 99999 raw bytes and only a
    // few follow. In the entity one, a is 10 characters and each of the eight later entities is
    // ten times the one before, so &i; would grow to 1,000,000,000 characters from a file under 1
    // KiB.
    const Case cases[] = {
        {"pdf of garbage", "%PDF-1.4\n" + std::string(2000, '\x7F') + "\n%%EOF\n", "pdf"},
        {"pdf without pages", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n",
         "pdf"},
        {"zip member damaged", flipped, "docx"},
        {"zip member not well-formed", fixtures::MakeDocxBody("<w:p><w:r><w:t>open</w:r></w:p>"), "docx"},
        {"office part with a dtd",
         MakeZip(
             {{"[Content_Types].xml",
               "<!DOCTYPE t [<!ENTITY a \"aaaa\">]><Types><Override PartName=\"/word/document.xml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
               "</Types>"},
              {"word/document.xml", "<w:document><w:body><w:p><w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>"}}),
         "docx"},
        {"zip without its directory", std::string("PK\x03\x04", 4) + std::string(200, 'x'), "docx"},
        {"odt whose content is missing",
         MakeZip({{"mimetype", "application/vnd.oasis.opendocument.text", false}, {"styles.xml", "<a/>"}}), "odt"},
        {"rtf with control bytes", "{\\rtf1\\ansi text \x01\x02\x03 more}", "rtf"},
        {"rtf \\bin past the end", "{\\rtf1 {\\pict\\bin99999 abc}}", "rtf"},
        {"rtf nested too deep", "{\\rtf1 " + std::string(5000, '{') + "x" + std::string(5000, '}') + "}", "rtf"},
        {"xml with mismatched tags", "<?xml version=\"1.0\"?><a><b>x</a></b>", "xml"},
        {"xml billion laughs",
         "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
         "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
         "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">"
         "<!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]><l>&i;</l>",
         "xml"},
        {"html with binary bytes", "<html><p>text\x01\x02\x03\x04</p>", "html"},
        {"legacy word file", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'), "doc"},
    };
    for (const Case& c : cases) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(Extract(c.bytes, c.ext), std::nullopt) << c.what;
        EXPECT_LT(SecondsSince(start), 5.0) << c.what;
        // Damage is not a limit: the cause must stay empty and the bound kNone, even for the
        // entity and nesting cases, which look like attempts to exhaust something.
        EXPECT_EQ(Cause(c.bytes, c.ext), "") << c.what;
        // Compared as int so that a failed check prints the bound as a plain number.
        EXPECT_EQ(int(BoundInProcess(c.bytes, c.ext, {})), int(TextBound::kNone)) << c.what;
    }
}

// Random damage anywhere in each sample: any result is fine, a crash or a
// sanitizer report is not. The parsers run in this process, where the
// sanitizers see them directly.
TEST(UntrustedDocuments, RandomDamageNeverCrashes) {
    // The fixed seed repeats the same damage on each run, so a crash can be reproduced. One
    // generator serves all samples in turn; adding, removing or reordering a sample, or changing
    // the number of rounds, changes the damage done to those after it.
    std::mt19937 random(20240515);
    for (const Sample& s : Samples()) {
        const int rounds = 300;
        for (int round = 0; round < rounds; ++round) {
            std::string bytes = s.bytes;
            // One to eight edits, each placed in the bytes the former edits left.
            const int edits = 1 + int(random() % 8);
            for (int e = 0; e < edits; ++e) {
                const std::size_t at = random() % bytes.size();
                switch (random() % 3) {
                case 0:
                    bytes[at] = char(random());
                    break;
                case 1:
                    // The count may reach past the end; erase then stops at the end of the string.
                    bytes.erase(at, 1 + random() % 16);
                    break;
                default:
                    bytes.insert(at, std::string(1 + random() % 4, char(random())));
                    break;
                }
                // An erase can take the last byte, and the next edit would then compute a
                // remainder by zero when it picks its place.
                if (bytes.empty()) bytes = "x";
            }
            (void)ExtractTextInProcess(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), s.ext, {});
        }
    }
}

// A member that says it is small but inflates past the bound: reading stops
// at the bound, long before the member's end.
TEST(UntrustedDocuments, ZipBombIsRefusedWithinItsBound) {
    // The word stands before the 64 MiB of blanks, so a reader that handed over what it had when
    // it hit the bound would return "bomb" and fail the test.
    const std::string body = "<w:document><w:body><w:p><w:r><w:t>bomb</w:t></w:r></w:p>" +
                             std::string(std::size_t(64) << 20, ' ') + "</w:body></w:document>";
    const std::string types = fixtures::ContentTypes(
        {{"word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"}});
    // The last value is the size the member declares: 1000 bytes, far under the 4 MiB bound. Only
    // counting the bytes as they inflate can refuse this one, while the honest twin also shows its
    // true size up front.
    const std::string lying = MakeZip({{"[Content_Types].xml", types}, {"word/document.xml", body, true, 1000}});
    const std::string honest = MakeZip({{"[Content_Types].xml", types}, {"word/document.xml", body}});
    // Makes sure that the blanks really deflate, by more than 64 to 1, so the file is small on
    // arrival and large only when inflated.
    ASSERT_LT(honest.size(), std::size_t(1) << 20);

    TextExtractorLimits limits;
    limits.maxInflatedBytes = std::uint64_t(4) << 20;
    for (const std::string* bomb : {&lying, &honest}) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(Extract(*bomb, "docx", limits), std::nullopt);
        EXPECT_LT(SecondsSince(start), 1.0);
        EXPECT_EQ(Cause(*bomb, "docx", limits), "its parts inflate to more than 4 MiB");
    }
    // Within a bound that holds it, the same file reads.
    limits.maxInflatedBytes = std::uint64_t(128) << 20;
    // The refusals above came from the budget and not from a fault in the file: 128 MiB has room
    // for the 64 MiB part, and the text comes out.
    EXPECT_EQ(Extract(honest, "docx", limits), u"bomb");
}

// Sizes declared past the default bound are refused before anything inflates.
TEST(UntrustedDocuments, DeclaredSizePastTheBoundIsRefusedAtOnce) {
    // The member is 13 bytes long but declares 0xF0000000, which is 3840 MiB against the default
    // 256 MiB. With so little to inflate, the refusal can come only from the declared number.
    const std::string zip =
        MakeZip({{"[Content_Types].xml",
                  fixtures::ContentTypes(
                      {{"word/document.xml",
                        "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"}})},
                 {"word/document.xml", "<w:document/>", true, 0xF0000000u}});
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Extract(zip, "docx"), std::nullopt);
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_EQ(Cause(zip, "docx"), "its parts inflate to more than 256 MiB");
}

TEST(UntrustedDocuments, PdfOverItsTimeGivesNothing) {
    const std::string pdf = fixtures::MakePdf({{"quick"}});
    TextExtractorLimits limits;
    // Shows first that the file reads under the default limits, so the empty result below is due
    // to the time alone.
    ASSERT_EQ(Extract(pdf, "pdf", limits), u"quick");
    // Zero means no time at all, not an absent limit.
    limits.timeLimit = std::chrono::milliseconds(0);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Extract(pdf, "pdf", limits), std::nullopt);
    EXPECT_LT(SecondsSince(start), 1.0);
}

TEST(UntrustedDocuments, PdfOverItsMemoryGivesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory takes the address space the bound would limit";
#endif
    const std::string pdf = fixtures::MakePdf({{"small"}});
    TextExtractorLimits limits;
    // Zero is taken literally here too, as no memory, and the cause quotes it in bytes.
    limits.memoryBytes = 0;
    EXPECT_EQ(Extract(pdf, "pdf", limits), std::nullopt);
    EXPECT_EQ(Cause(pdf, "pdf", limits), "reading its text needed more than the 0 bytes of memory allowed");
    // The same file under a workable bound, to show that the bound and not the document stopped
    // it.
    limits.memoryBytes = std::uint64_t(256) << 20;
    EXPECT_EQ(Extract(pdf, "pdf", limits), u"small");
}

// Poppler reports syntax errors of a damaged file on the standard error
// unless told otherwise. A pipe stands in for it: the reader may write no
// file, a terminal or pipe it could.
TEST(UntrustedDocuments, DamagedPdfStaysQuiet) {
    const std::string pdf = fixtures::MakePdf({{"words"}}, false);
    std::string damaged = pdf;
    // Five bytes longer than what it replaces, so everything behind it moves away from the offsets
    // a PDF records. Both edits need their words readable in the file: if find came back
    // empty-handed, replace would throw and the test would fail rather than pass on an undamaged
    // file.
    damaged.replace(damaged.find("BT "), 3, "BT 7 Tj ");  // a wrong operand
    damaged.replace(damaged.find("/Size"), 5, "/Sixe");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Keeps the real standard error, since dup2 on the next line closes descriptor 2 before it
    // points it at the pipe.
    const int saved = dup(2);
    dup2(fds[1], 2);
    // Descriptor 2 is now this process's only write end, so restoring it below also closes the
    // pipe for writing.
    close(fds[1]);
    const auto text = Extract(damaged, "pdf");
    (void)Extract("%PDF-1.4\n" + std::string(300, '(') + "\n%%EOF\n", "pdf");
    dup2(saved, 2);
    close(saved);
    // Without this the read would wait for as long as some process still held the write end. Quiet
    // therefore shows as 0, the end of the pipe, or as -1, nothing to read yet; both pass the
    // check below.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buffer[4096];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    close(fds[0]);
    EXPECT_EQ(text, u"words");
    // The maximum keeps a result of -1 from turning into an enormous length when the message is
    // built.
    EXPECT_LE(n, 0) << std::string(buffer, std::size_t(std::max<ssize_t>(n, 0)));
}

// Member names are only compared: one that climbs out of a folder is read
// from memory like any other, and nothing lands on disk.
TEST(UntrustedDocuments, MemberPathsStayNames) {
    TempDir dir;
    // The content types name the climbing path as the main document part, so the text can be found
    // only by matching that odd name.
    const std::string types = fixtures::ContentTypes(
        {{"../../escaped.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"}});
    const std::string zip = MakeZip(
        {{"[Content_Types].xml", types},
         {"../../escaped.xml", "<w:document><w:body><w:p><w:r><w:t>inside</w:t></w:r></w:p></w:body></w:document>"},
         {"/tmp/absolute.xml", "<a/>"}});
    const std::filesystem::path cwd = std::filesystem::current_path();
    // The current folder belongs to the whole process. It is moved so that a file written under a
    // relative name would show in the empty folder, and it is put back before the checks.
    std::filesystem::current_path(dir.path());
    const auto text = Extract(zip, "docx");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(text, u"inside");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_FALSE(std::filesystem::exists("/tmp/absolute.xml"));
}

// Every format stops at the text limit, gives nothing past it and says so.
TEST(UntrustedDocuments, TextOverTheLimitGivesNothing) {
    const std::string words = "abcdefghij";  // 10 units each way
    // Each sample comes to the same ten UTF-16 units. The utf-16 one takes 22 bytes, a two-byte
    // mark and ten pairs, so a limit that counted bytes would refuse it at 10. Its length is given
    // explicitly because the literal holds zero bytes.
    const std::vector<Sample> samples = {
        {"plain", "txt", words},
        {"utf-16", "txt", std::string("\xFF\xFE", 2) + std::string("a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0", 20)},
        {"html", "html", "<p>" + words + "</p>"},
        {"xml", "xml", "<?xml version=\"1.0\"?><a>" + words + "</a>"},
        {"rtf", "rtf", "{\\rtf1 " + words + "}"},
        {"pdf", "pdf", fixtures::MakePdf({{words}})},
        {"docx", "docx", fixtures::MakeDocx({words})},
        {"xlsx", "xlsx", fixtures::MakeXlsx({{words}})},
        {"pptx", "pptx", fixtures::MakePptx({{words}})},
        {"odt", "odt", fixtures::MakeOdt({words})},
        {"ods", "ods", fixtures::MakeOds({{words}})},
        {"odp", "odp", fixtures::MakeOdp({{words}})},
    };
    TextExtractorLimits limits;
    for (const Sample& s : samples) {
        // The limit itself is still allowed: ten units pass at 10, and the same bytes fail at 9.
        limits.maxTextUnits = 10;
        EXPECT_EQ(Extract(s.bytes, s.ext, limits), u"abcdefghij") << s.kind;
        limits.maxTextUnits = 9;
        EXPECT_EQ(Extract(s.bytes, s.ext, limits), std::nullopt) << s.kind;
        EXPECT_EQ(Cause(s.bytes, s.ext, limits), "its text is longer than the 9 characters a document may hold")
            << s.kind;
        EXPECT_EQ(int(BoundInProcess(s.bytes, s.ext, limits)), int(TextBound::kTextLength)) << s.kind;
    }
}

// Markup is refused past twice the text limit before it takes memory, however
// little text it holds; a zip whose parts inflate past the budget, whether
// they say so or only show it when inflated, is refused at the budget.
TEST(UntrustedDocuments, EachOtherBoundIsTold) {
    // One unit of text in 48 bytes of markup, 61 with the html tags around it. That is over twice
    // the limit of ten while the text is far below it, so kMarkup must be named and not
    // kTextLength.
    const std::string tags = "<p>x</p>" + std::string(40, ' ');
    const std::string docx = fixtures::MakeDocx({std::string(2000, 'd')});
    struct Case {
        const char* what;
        const char* ext;
        std::string bytes;
        TextExtractorLimits limits;
        TextBound bound;
        std::string cause;
    };
    TextExtractorLimits tenUnits, tinyBudget, oddBudget;
    tenUnits.maxTextUnits = 10;
    // Two budgets for the two ways the cause is worded: 1024 is a whole KiB and is told as 1 KiB,
    // while 1000 is not and is told in bytes.
    tinyBudget.maxInflatedBytes = 1024;
    oddBudget.maxInflatedBytes = 1000;
    const Case cases[] = {
        {"html markup", "html", "<html>" + tags + "</html>", tenUnits, TextBound::kMarkup,
         "its markup is longer than the 20 characters a document may hold"},
        {"xml in a legacy code page", "xml",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>x</a>" + std::string(40, ' '), tenUnits,
         TextBound::kMarkup, "its markup is longer than the 20 characters a document may hold"},
        {"docx", "docx", docx, tinyBudget, TextBound::kInflation, "its parts inflate to more than 1 KiB"},
        {"odt", "odt", fixtures::MakeOdt({std::string(2000, 'o')}), oddBudget, TextBound::kInflation,
         "its parts inflate to more than 1000 bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Extract(c.bytes, c.ext, c.limits), std::nullopt) << c.what;
        EXPECT_EQ(int(BoundInProcess(c.bytes, c.ext, c.limits)), int(c.bound)) << c.what;
        EXPECT_EQ(Cause(c.bytes, c.ext, c.limits), c.cause) << c.what;
        // Each document reads under the default limits, so the small limit is the only reason for
        // the refusals above.
        EXPECT_NE(Extract(c.bytes, c.ext), std::nullopt) << c.what << " within the default limits";
    }
}

// One shared string used by many cells could multiply into a huge text.
TEST(UntrustedDocuments, SharedStringAmplificationStopsAtTheLimit) {
    const std::string ns = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    std::string sheet = "<worksheet><sheetData>";
    for (int r = 0; r < 2000; ++r) {
        sheet += "<row>";
        // Each cell is 21 bytes and points at entry 0 of the shared strings, which is 1000 units
        // long. 2000 rows of 50 cells make about 2 MB of sheet, well inside the default inflation
        // budget, so the text limit has to stop it.
        for (int c = 0; c < 50; ++c) sheet += "<c t=\"s\"><v>0</v></c>";
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    const std::string xlsx = MakeZip({
        {"[Content_Types].xml", fixtures::ContentTypes({{"xl/workbook.xml", ns + "sheet.main+xml"},
                                                        {"xl/worksheets/sheet1.xml", ns + "worksheet+xml"},
                                                        {"xl/sharedStrings.xml", ns + "sharedStrings+xml"}})},
        {"xl/workbook.xml", "<workbook/>"},
        {"xl/sharedStrings.xml", "<sst><si><t>" + std::string(1000, 'w') + "</t></si></sst>"},
        {"xl/worksheets/sheet1.xml", sheet},
    });
    ASSERT_LT(xlsx.size(), std::size_t(1) << 20);  // 100 million units once resolved
    TextExtractorLimits limits;
    // 1048576 units are passed by the 1049th cell at the latest, in row 21 of 2000. Stopping there
    // is what keeps the time short; resolving every cell before checking would build the whole
    // text first.
    limits.maxTextUnits = std::size_t(1) << 20;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Extract(xlsx, "xlsx", limits), std::nullopt);
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(Cause(xlsx, "xlsx", limits), "its text is longer than the 1048576 characters a document may hold");
}

}  // namespace
