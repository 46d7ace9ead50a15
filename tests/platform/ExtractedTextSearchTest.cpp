// Through the intake and the index: a search finds words that only the
// extracted text holds (compressed, escaped or encoded in the file's bytes),
// and a document whose text can't be had is still stored with its bytes.
#include "foundation/Utf8.h"
#include "tests/support/IndexedKeys.h"
#include "tests/support/DocumentFixtures.h"
#include "tests/tree/TreeTestSupport.h"
#include "tree/DocumentIntake.h"
#include "tree/LzoBlock.h"

#include <string>
#include <vector>

namespace {

// Each test starts from an empty schema: SetUp opens the base fixture's database first and then
// creates the tables, because the schema needs a database to go into. Import puts a file through
// the real intake, and Stored and the index lookups then check what came out.
class ExtractedTextSearch : public TreeDbTest {
protected:
    void SetUp() override {
        TreeDbTest::SetUp();
        CreateSchema();
    }
    // Writes the bytes to a real file and imports it under the root. A refused import is recorded
    // as a failure with its reason and gives 0, so the calling test runs on and can tell 0 from a
    // real key.
    int Import(const std::string& name, const std::string& bytes) {
        std::string reason;
        if (!ImportDocumentFile(kRootKey, FromUtf8(WriteFile(name, bytes)), &reason)) {
            ADD_FAILURE() << name << ": " << reason;
            return 0;
        }
        // M_KEY holds the key given out last, which after a successful import is the new
        // document's.
        return Scalar("SELECT M_T_PID FROM M_KEY");
    }
    // Text size and contents as stored.
    std::pair<int, std::string> Stored(int key) {
        // A key without a row gives a text size of -1, which can't be mistaken for the 0 of a
        // document stored without text.
        CppSQLite3DB db;
        Open(db);
        CppSQLite3Query q = db.Query(
            ("SELECT M_T_TEXT_SIZE, M_T_BIN_SIZE, M_T_BINARY FROM M_TREE WHERE M_T_PID = " + std::to_string(key))
                .c_str());
        if (q.AtEnd()) return {-1, {}};
        int n = 0;
        const unsigned char* block = q.ColumnBlob(2, &n);
        std::vector<unsigned char> contents;
        // The block is stored compressed, and the size before compression comes from its own
        // column, M_T_BIN_SIZE. Decompression needs both.
        EXPECT_TRUE(DecompressContents(block, std::size_t(n), q.ColumnInt(1), &contents));
        return {q.ColumnInt(0), std::string(contents.begin(), contents.end())};
    }
};

TEST_F(ExtractedTextSearch, WordsOnlyTheExtractedTextHolds) {
    struct Case {
        const char* file;
        std::string bytes;
        const char16_t* word;
    };
    const Case cases[] = {
        {"report.pdf", fixtures::MakePdf({{"cover"}, {"the aardvark page"}}), u"aardvark"},
        {"letter.docx", fixtures::MakeDocx({"Dear reader", "a bandicoot wrote"}), u"bandicoot"},
        {"sums.xlsx", fixtures::MakeXlsx({{"animal", "count"}, {"capybara", "3"}}), u"capybara"},
        {"talk.pptx", fixtures::MakePptx({{"intro"}, {"the dugong slide"}}), u"dugong"},
        {"notes.odt", fixtures::MakeOdt({"an echidna paragraph"}), u"echidna"},
        {"table.ods", fixtures::MakeOds({{"fossa", "1"}}), u"fossa"},
        {"deck.odp", fixtures::MakeOdp({{"the gerenuk slide"}}), u"gerenuk"},
        {"memo.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Wombat Sans;}}\\f0 the h\\'79rax\\par}", u"hyrax"},
        {"page.html", "<html><body><p>an i&#98;ex here</p><script>jackal()</script></body></html>", u"ibex"},
        {"data.xml", "<?xml version=\"1.0\"?><zoo><animal>kin&#107;ajou</animal></zoo>", u"kinkajou"},
    };
    for (const Case& c : cases) {
        const std::string word = ToUtf8(c.word);
        // If the bytes held the word in the clear, the search could succeed without any
        // extraction. The escapes see to this: "i&#98;ex" gives "ibex" because 98 is the code of
        // "b", and \'79 in the RTF is hex for "y".
        ASSERT_EQ(c.bytes.find(word), std::string::npos) << c.file << " holds its word in its bytes";
        const int key = Import(c.file, c.bytes);
        // Documents of earlier cases stay in the index, so a list of exactly one key also shows
        // that none of them matches this word.
        EXPECT_EQ(IndexedKeys(c.word), std::vector<std::u16string>{KeyText(key)}) << c.file;
    }
    // What markup hides is not indexed.
    EXPECT_TRUE(IndexedKeys(u"jackal").empty());
    // Wombat is only the name in the RTF font table, as jackal stands only inside the page's
    // script.
    EXPECT_TRUE(IndexedKeys(u"wombat").empty());
}

TEST_F(ExtractedTextSearch, DocumentWithoutTextIsStoredWithItsBytes) {
    const std::string docx = fixtures::MakeDocx({"a quokka in a cut file"});
    // A zip keeps its directory at the end, so half of the file has lost it and no member can be
    // found.
    const std::string cut = docx.substr(0, docx.size() / 2);
    const int key = Import("cut.docx", cut);
    ASSERT_GT(key, 0);
    const auto [textSize, contents] = Stored(key);
    EXPECT_EQ(textSize, 0);
    EXPECT_EQ(contents, cut);
    EXPECT_TRUE(IndexedKeys(u"quokka").empty());
}

}  // namespace
