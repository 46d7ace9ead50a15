// The folder import without widgets: the walk and the worker.
#include "tests/tree/TreeTestSupport.h"

#include "foundation/TextHelpers.h"
#include "foundation/Utf8.h"
#include "platform/TextExtractor.h"
#include "tests/support/DocumentFixtures.h"
#include "tests/support/IndexedKeys.h"
#include "tree/FolderImport.h"
#include "tree/LocalFile.h"
#include "tree/LzoBlock.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Records the reports as text: "S0" started, "+0" stored ("+0:reason" with
// what it lacks), "-0:reason" failed, "F" finished.
class Recorder : public ImportEvents {
public:
    void FileStarted(size_t index) override { log.push_back("S" + std::to_string(index)); }
    void FileFinished(size_t index, bool stored, const std::string& reason) override {
        // A plain success has no colon in its entry, so a test can search the log for ":" to find
        // anything that went less than well.
        log.push_back((stored ? "+" : "-") + std::to_string(index) + (reason.empty() ? "" : ":" + reason));
    }
    void Finished(const ImportResult& r) override {
        log.push_back("F");
        result = r;
        threadId = std::this_thread::get_id();
    }
    std::vector<std::string> log;
    ImportResult result;
    std::thread::id threadId;
};

// key, parent, kind, name, path of every row, one per line.
std::string Rows(int fromKey) {
    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    // Sorted by key, so the text shows the order in which rows were made. Tests pass 2 to leave
    // out the root row.
    CppSQLite3Query q = db.Query(("SELECT M_T_PID,M_T_UPID,M_T_FOLDER,M_T_NAME,M_T_PATH,M_T_BIN_EXT FROM M_TREE "
                                  "WHERE M_T_PID >= " +
                                  std::to_string(fromKey) + " ORDER BY M_T_PID")
                                     .c_str());
    std::string out;
    for (; !q.AtEnd(); q.Advance()) {
        out += std::to_string(q.ColumnInt(0)) + " " + std::to_string(q.ColumnInt(1)) + " " +
               std::to_string(q.ColumnInt(2)) + " " + q.ColumnText(3) + " " + q.ColumnText(4);
        // The extension follows " ." for documents alone, so one without an extension ends in " ."
        // as in "3 2 1 a /1/2 .".
        if (q.ColumnInt(2) == kNodeDocument) out += std::string(" .") + (q.ColumnText(5) ? q.ColumnText(5) : "");
        out += "\n";
    }
    return out;
}

// Gives each test a database with its schema and the name of a source folder, "Docs", which
// becomes the name of the top imported row. The folder doesn't exist until Make or MakeFolder
// creates it, so a test that needs it empty calls MakeFolder("").
class FolderImportTest : public TreeDbTest {
protected:
    void SetUp() override {
        TreeDbTest::SetUp();
        CreateSchema();
        m_src = m_dir.file("Docs");
    }
    void Make(const std::string& relative, const std::string& bytes = "x") {
        const fs::path path = fs::path(m_src) / relative;
        fs::create_directories(path.parent_path());
        // WriteFile takes names relative to the test's folder, so "a/p.txt" is handed on as
        // "Docs/a/p.txt". The folders on the way have to be made first.
        WriteFile(fs::relative(path, m_dir.path()).string(), bytes);
    }
    void MakeFolder(const std::string& relative) { fs::create_directories(fs::path(m_src) / relative); }
    // Files a, bad and c, and a trigger that meets the row of "bad" with
    // RAISE(raise).
    void MakeFilesWithABadRow(const std::string& raise) {
        Make("a", "apple");
        Make("bad", "bad");
        Make("c", "cherry");
        CppSQLite3DB db;
        Open(db);
        // The argument holds both the action and the message, as in "ABORT, 'refused'". ABORT
        // undoes the failed statement and leaves the transaction open, whereas ROLLBACK ends the
        // whole transaction. The name condition lets the folder's row and the other files through,
        // and "bad" comes between them in the listing.
        db.Execute(("CREATE TRIGGER refuse BEFORE INSERT ON M_TREE WHEN NEW.M_T_NAME = 'bad' BEGIN SELECT RAISE(" +
                    raise + "); END;")
                       .c_str());
    }
    // File paths of the listing, relative to the chosen folder.
    std::vector<std::string> Relative(const std::vector<std::string>& paths) {
        std::vector<std::string> out;
        // The chosen folder itself becomes "", and what lies under it keeps its leading slash.
        for (const std::string& p : paths) out.push_back(p.substr(m_src.size()));
        return out;
    }
    std::vector<std::string> Files(const FolderListing& l) {
        std::vector<std::string> paths;
        for (const ImportFile& f : l.files) paths.push_back(f.path);
        return Relative(paths);
    }
    std::vector<std::string> Folders(const FolderListing& l) {
        std::vector<std::string> paths;
        for (const ImportFolder& f : l.folders) paths.push_back(f.path);
        return Relative(paths);
    }
    std::string m_src;
};

// The worked example: a and b and x.txt; b holds q.txt and c; c holds r.txt;
// a holds p.txt. b is listed before a because it went on the stack last.
TEST_F(FolderImportTest, WorkedExampleGivesItsRowsAndKeys) {
    Make("x.txt", "ex");
    Make("a/p.txt", "pe");
    Make("b/q.txt", "qu");
    Make("b/c/r.txt", "ar");
    const FolderListing listing = CollectFolder(m_src);
    // A folder is listed when it is found, but its files are listed when it is taken off the
    // stack. Docs gives x.txt and puts a, then b on the stack; b comes off and gives q.txt and c;
    // c comes off next with r.txt; a is last with p.txt. So a parent stands before its subfolders
    // in the list, and its key is known when their rows are made.
    EXPECT_EQ(Folders(listing), (std::vector<std::string>{"", "/a", "/b", "/b/c"}));
    EXPECT_EQ(Files(listing), (std::vector<std::string>{"/x.txt", "/b/q.txt", "/b/c/r.txt", "/a/p.txt"}));
    // The chosen folder is in the list but isn't counted as a subfolder: four entries, three
    // subfolders.
    EXPECT_EQ(listing.SubFolderCount(), 3);
    EXPECT_EQ(listing.FileCount(), 4);
    EXPECT_EQ(listing.files[0].size, 2u);

    Recorder events;
    const ImportResult result = RunFolderImport(listing, kRootKey, &events);
    EXPECT_TRUE(result.committed) << result.error;
    EXPECT_EQ(result.folderKey, 2);
    EXPECT_TRUE(result.hasChildren);
    EXPECT_EQ(result.filesStored, 4u);
    EXPECT_EQ(result.filesFailed, 0u);
    EXPECT_EQ(events.log, (std::vector<std::string>{"S0", "+0", "S1", "+1", "S2", "+2", "S3", "+3", "F"}));
    // Folders get their keys first, 2 to 5, and files follow in listing order, 6 to 9. The path
    // holds the keys above a row: r.txt lies in c (5), which lies in b (4) and Docs (2), so its
    // path is /1/2/4/5.
    EXPECT_EQ(Rows(2),
              "2 1 0 Docs /1\n"
              "3 2 0 a /1/2\n"
              "4 2 0 b /1/2\n"
              "5 4 0 c /1/2/4\n"
              "6 2 1 x /1/2 .txt\n"
              "7 4 1 q /1/2/4 .txt\n"
              "8 5 1 r /1/2/4/5 .txt\n"
              "9 3 1 p /1/2/3 .txt\n");
    EXPECT_EQ(Scalar("SELECT M_T_PID FROM M_KEY"), 9);
    EXPECT_EQ(IndexedKeys(u"qu"), std::vector<std::u16string>{u"7"});
    EXPECT_EQ(IndexedKeys(u"pe"), std::vector<std::u16string>{u"9"});
    EXPECT_TRUE(IndexedKeys(u"docs").empty());  // folders are not indexed
}

TEST_F(FolderImportTest, StoredDocumentsHoldTheFileAndItsText) {
    // The explicit length keeps the leading NUL, which would otherwise end the literal at once. As
    // the text of a file stops at its first NUL, README is expected to have 7 bytes and no text.
    std::string binary("\0\1\2 bin", 7);
    Make("notes.final.txt", "alpha beta\n");
    Make("README", binary);
    Make(".profile", "");
    // The listener is optional; null means that nobody hears about the progress.
    RunFolderImport(CollectFolder(m_src), kRootKey, nullptr);
    CppSQLite3DB db;
    Open(db);
    CppSQLite3Query q = db.Query(
        "SELECT M_T_NAME,M_T_BIN_EXT,M_T_BIN_SIZE,M_T_BINARY,M_T_TEXT,M_T_TEXT_SIZE,"
        "M_T_BIN_DESC FROM M_TREE WHERE M_T_FOLDER=1 ORDER BY M_T_PID");
    struct Expect {
        std::string name, ext, bytes, text;
    };
    // The expected order is that of the bytes in the names: "." comes before "R", and capitals
    // come before small letters. Rows are read by key, so this is also the order of import.
    const Expect expected[] = {
        {"", "profile", "", ""}, {"README", "", binary, ""}, {"notes.final", "txt", "alpha beta\n", "alpha beta\n"}};
    for (const Expect& e : expected) {
        ASSERT_FALSE(q.AtEnd());
        EXPECT_EQ(q.ColumnText(0), e.name);
        EXPECT_EQ(q.ColumnText(1), e.ext);
        EXPECT_EQ(q.ColumnInt(2), int(e.bytes.size()));
        int n = 0;
        const unsigned char* block = q.ColumnBlob(3, &n);
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(DecompressContents(block, size_t(n), q.ColumnInt(2), &bytes)) << e.name;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), e.bytes);
        std::string text;
        block = q.ColumnBlob(4, &n);
        ASSERT_TRUE(DecompressText(block, size_t(n), q.ColumnInt(5), &text));
        EXPECT_EQ(text, e.text);
        // EXPECT_STREQ tells "" from a null pointer, so the description has to be an empty string
        // and not NULL.
        EXPECT_STREQ(q.ColumnText(6), "");
        q.Advance();
    }
    EXPECT_TRUE(q.AtEnd());
}

TEST_F(FolderImportTest, FolderWithSubFoldersOnlyMakesTheirRows) {
    MakeFolder("one/two");
    MakeFolder("three");
    Recorder events;
    const ImportResult result = RunFolderImport(CollectFolder(m_src), kRootKey, &events);
    EXPECT_TRUE(result.committed);
    EXPECT_TRUE(result.hasChildren);
    // Folders are not reported one by one, so an import without files sends nothing but the end. A
    // listener can't count on a FileStarted before Finished.
    EXPECT_EQ(events.log, std::vector<std::string>{"F"});
    // "one" and "three" are found together in Docs and take 3 and 4; "two" is found later, when
    // "one" is visited, and takes 5 with 3 as its parent.
    EXPECT_EQ(Rows(2),
              "2 1 0 Docs /1\n"
              "3 2 0 one /1/2\n"
              "4 2 0 three /1/2\n"
              "5 3 0 two /1/2/3\n");
}

TEST_F(FolderImportTest, EmptyFolderMakesOneRowWithoutChildren) {
    // An empty relative path makes the chosen folder itself.
    MakeFolder("");
    const ImportResult result = RunFolderImport(CollectFolder(m_src), kRootKey, nullptr);
    EXPECT_TRUE(result.committed);
    EXPECT_FALSE(result.hasChildren);
    EXPECT_EQ(Rows(2), "2 1 0 Docs /1\n");
}

// A folder that can't be found gives the same two counts as an empty one, so the counts alone
// don't tell them apart.
TEST_F(FolderImportTest, MissingFolderListsNothing) {
    const FolderListing listing = CollectFolder(m_dir.file("nowhere"));
    EXPECT_EQ(listing.SubFolderCount(), 0);
    EXPECT_EQ(listing.FileCount(), 0);
}

// Hidden files count; links, FIFOs and sockets are passed over; a link to a
// folder is never followed, so a loop can't make the walk endless.
TEST_F(FolderImportTest, WalkTakesRegularFilesAndFoldersOnly) {
    Make(".hidden");
    Make("sub/file");
    ASSERT_EQ(mkfifo((m_src + "/fifo").c_str(), 0600), 0);
    // The target is a regular file, so the link is passed over for being a link and not for what
    // it points to. Following it would list the same contents twice.
    fs::create_symlink(m_src + "/.hidden", m_src + "/link");
    fs::create_directory_symlink(m_src, m_src + "/sub/loop");
    const FolderListing listing = CollectFolder(m_src);
    EXPECT_EQ(Files(listing), (std::vector<std::string>{"/.hidden", "/sub/file"}));
    EXPECT_EQ(Folders(listing), (std::vector<std::string>{"", "/sub"}));
}

// The chosen folder itself may be a link the user picked.
TEST_F(FolderImportTest, ChosenFolderMayBeALink) {
    Make("f");
    fs::create_directory_symlink(m_src, m_dir.file("alias"));
    // The rule against following links holds for what the walk finds, not for its starting point.
    EXPECT_EQ(CollectFolder(m_dir.file("alias")).FileCount(), 1);
}

// Files that change after the walk fail on their own row; the rest goes on.
TEST_F(FolderImportTest, FailingFilesAreReportedAndTheImportGoesOn) {
    Make("1-good", "one");
    Make("2-fifo");
    Make("3-gone");
    Make("4-locked");
    Make("5-good", "five");
    // The listing is taken while the five are still ordinary files, so the import meets the
    // changes below with outdated knowledge. The digits in the names fix the order, and with it
    // the indexes in the log.
    const FolderListing listing = CollectFolder(m_src);
    ASSERT_EQ(listing.FileCount(), 5);
    fs::remove(m_src + "/2-fifo");
    ASSERT_EQ(mkfifo((m_src + "/2-fifo").c_str(), 0600), 0);  // would block a plain open
    fs::remove(m_src + "/3-gone");
    chmod((m_src + "/4-locked").c_str(), 0);
    // Permission bits don't stop root, so the fourth file is stored when the tests run as root,
    // and the expectations below split on this.
    const bool root = geteuid() == 0;  // reads it all the same

    Recorder events;
    const ImportResult result = RunFolderImport(listing, kRootKey, &events);
    EXPECT_TRUE(result.committed);
    std::vector<std::string> expected{
        "S0", "+0", "S1", "-1:is not a regular file", "S2", "-2:cannot be read: No such file or directory"};
    expected.push_back("S3");
    expected.push_back(root ? "+3" : "-3:cannot be read: Permission denied");
    for (const char* s : {"S4", "+4", "F"}) expected.push_back(s);
    EXPECT_EQ(events.log, expected);
    EXPECT_EQ(result.filesStored, root ? 3u : 2u);
    EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE WHERE M_T_FOLDER=1"), root ? 3 : 2);
    // A failed file uses no key. Docs has 2 and the first file 3; the last file gets 4, or 5 when
    // root has also stored the locked one.
    EXPECT_EQ(IndexedKeys(u"five"), std::vector<std::u16string>{root ? u"5" : u"4"});
}

// A statement that fails for one file leaves the transaction open: that file
// fails, the others are stored.
TEST_F(FolderImportTest, RowThatTheEngineRefusesFailsAlone) {
    MakeFilesWithABadRow("ABORT, 'refused'");
    Recorder events;
    const ImportResult result = RunFolderImport(CollectFolder(m_src), kRootKey, &events);
    EXPECT_TRUE(result.committed);
    EXPECT_EQ(events.log,
              (std::vector<std::string>{"S0", "+0", "S1", "-1:could not be stored: SQLITE_CONSTRAINT[19]: refused",
                                        "S2", "+2", "F"}));
    // "c" gets key 4, right after "a": the key meant for the refused row is free again and leaves
    // no gap.
    EXPECT_EQ(Rows(2), "2 1 0 Docs /1\n3 2 1 a /1/2 .\n4 2 1 c /1/2 .\n");
    EXPECT_EQ(IndexedKeys(u"cherry"), std::vector<std::u16string>{u"4"});
}

// An error that ends the transaction undoes the whole import: nothing is
// stored, what was reported stored is reported again as not stored, the
// rest as not imported, and the import still finishes.
TEST_F(FolderImportTest, DatabaseErrorUndoesTheImportAndStillFinishes) {
    MakeFilesWithABadRow("ROLLBACK, 'disk on fire'");
    Recorder events;
    const ImportResult result = RunFolderImport(CollectFolder(m_src), kRootKey, &events);
    EXPECT_FALSE(result.committed);
    EXPECT_EQ(result.folderKey, 0);
    const std::string error = "The import was not stored: SQLITE_CONSTRAINT[19]: disk on fire";
    EXPECT_EQ(result.error, error);
    EXPECT_EQ(result.filesStored, 0u);
    EXPECT_EQ(result.filesFailed, 3u);
    // File 0 is finished twice, first as stored and then as not stored, and file 2 is finished
    // without having been started. A listener has to let the later report replace the earlier one
    // and must not expect starts and ends in pairs.
    EXPECT_EQ(events.log, (std::vector<std::string>{"S0", "+0", "S1", "-0:not stored: " + error,
                                                    "-1:not imported: " + error, "-2:not imported: " + error, "F"}));
    // The row of the folder is gone as well, not just those of the files.
    EXPECT_EQ(Rows(2), "");
    EXPECT_EQ(Scalar("SELECT M_T_PID FROM M_KEY"), 1);
    // "apple" had already been reported as stored when the transaction ended, so its index entry
    // must go along with its row.
    EXPECT_TRUE(IndexedKeys(u"apple").empty());
}

TEST_F(FolderImportTest, ParentThatIsNoFolderImportsNothing) {
    Make("a", "apple");
    int document;
    {
        CppSQLite3DB db;
        Open(db);
        document = AddDocumentNode(db, kRootKey, DocumentRowValues{});
    }
    // A document, a key that was never given out, zero and a negative key are refused with the
    // same message.
    for (int parent : {document, 99, 0, -4}) {
        Recorder events;
        const ImportResult result = RunFolderImport(CollectFolder(m_src), parent, &events);
        EXPECT_FALSE(result.committed) << parent;
        EXPECT_EQ(result.error, "The folder to import into (key " + std::to_string(parent) + ") does not exist.");
        // Finished is sent even when nothing could be imported, so a listener that waits for it
        // isn't left hanging.
        EXPECT_EQ(events.log.back(), "F");
    }
    // The root and the document made above; no row for Docs was left by any of the four attempts.
    EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE"), 2);
    EXPECT_TRUE(IndexedKeys(u"apple").empty());
}

// The index collects under its memory bound and writes several times; the
// documents come out the same.
TEST_F(FolderImportTest, SmallBatchBoundAndOneReaderGiveTheSameResult) {
    for (int i = 0; i < 40; ++i) {
        // Gives every file a word of its own: "waa" for 0, "wah" for 7 and "wbn" for 39.
        const std::string word = {'w', char('a' + i / 26), char('a' + i % 26)};
        // Adding 100 keeps the numbers at three digits, so the order of names is the order of
        // numbers. With plain numbers f10 would come before f2.
        Make("f" + std::to_string(100 + i), "common " + word);
    }
    ImportOptions options;
    options.prepareThreads = 1;
    // One is the tightest bound that still lets something through, so the batches and the reading
    // ahead are cut as small as they can be.
    options.batchLimit = 1;
    options.aheadBytes = 1;
    const ImportResult result = RunFolderImport(CollectFolder(m_src), kRootKey, nullptr, options);
    EXPECT_TRUE(result.committed);
    EXPECT_EQ(IndexedKeys(u"common").size(), 40u);
    // "wah" belongs to file 7. The folder has key 2 and file 0 has key 3, so file 7 has 3 + 7 =
    // 10.
    EXPECT_EQ(IndexedKeys(u"wah"), std::vector<std::u16string>{u"10"});
}

TEST(LocalFileTest, NamesDecodeWithReplacementForBadBytes) {
    struct Case {
        std::string bytes;
        std::u16string text;
    };
    // A well-formed sequence gives one character, and U+1F600 takes two UTF-16 units. In a
    // malformed one each byte gets a U+FFFD of its own, so the cut sequence E2 82 gives two.
    const Case cases[] = {
        {"plain", u"plain"},
        {"caf\xc3\xa9", u"caf\u00e9"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
        {"a\xff"
         "b",
         u"a\uFFFDb"},
        {"\xc0\xaf", u"\uFFFD\uFFFD"},  // an overlong "/" is no separator
        {"\xe2\x82", u"\uFFFD\uFFFD"},  // cut sequence
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeNativeName(c.bytes), c.text) << c.bytes;
    // The surrogate pair has to be joined into one sequence of four bytes. The way back works for
    // well-formed names; U+FFFD no longer tells which byte it stood for.
    EXPECT_EQ(EncodeNativeName(u"\U0001F600/x"), "\xf0\x9f\x98\x80/x");
}

// The root has no component to return, so "/" stands for itself.
TEST(LocalFileTest, LastComponentIgnoresTrailingSeparators) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b", "b"}, {"/a/b/", "b"}, {"b", "b"}, {"/", "/"}, {"/a//", "a"}};
    for (const auto& [path, last] : cases) EXPECT_EQ(LastPathComponent(path), last) << path;
}

TEST_F(FolderImportTest, ProbeNeverBlocksOnAFifo) {
    MakeFolder("");
    ASSERT_EQ(mkfifo((m_src + "/fifo").c_str(), 0600), 0);
    // Opening a FIFO to read normally waits for a writer, and there is none here, so a probe that
    // did that would hang the test instead of failing it.
    EXPECT_EQ(ProbeLocalPath(m_src + "/fifo").kind, LocalKind::kOther);
    EXPECT_EQ(ProbeLocalPath(m_src).kind, LocalKind::kFolder);
    EXPECT_EQ(ProbeLocalPath(m_src + "/none").kind, LocalKind::kMissing);
    Make("five", "12345");
    const LocalStatus file = ProbeLocalPath(m_src + "/five");
    EXPECT_EQ(file.kind, LocalKind::kFile);
    EXPECT_EQ(file.size, 5u);
}

TEST_F(FolderImportTest, ProbeTakesALinkAsALinkWhenAsked) {
    MakeFolder("");
    Make("five", "12345");
    ASSERT_EQ(symlink((m_src + "/five").c_str(), (m_src + "/link").c_str()), 0);
    // By default the probe reports what the link points to; with false it reports the link itself,
    // which is neither a file nor a folder and comes with an error text.
    EXPECT_EQ(ProbeLocalPath(m_src + "/link").kind, LocalKind::kFile);
    const LocalStatus link = ProbeLocalPath(m_src + "/link", false);
    EXPECT_EQ(link.kind, LocalKind::kOther);
    EXPECT_FALSE(link.error.empty());
}

}  // namespace

namespace {

// A PDF, an RTF in a Cyrillic code page and a KOI8-R page for each i.
void MakeMixedFolder(const std::function<void(const std::string&, const std::string&)>& make, int count) {
    // The function that writes a file is passed in because Make is a protected member of the
    // fixture, out of reach for a free function. With count 30 this makes 90 files in three
    // subfolders.
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        make("pdf/p" + n + ".pdf", fixtures::MakePdf({{"portable document " + n}, {"second page " + n}}));
        // The RTF and the HTML page hold the same word in different encodings, code page 1251 here
        // and KOI8-R below, so threads that work side by side need different conversions. Both
        // should come out as the same UTF-8.
        make("rtf/r" + n + ".rtf",
             "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset204 Arial;}}\\f0 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 " + n +
                 "\\par}");
        make("html/h" + n + ".html", "<html><head><meta charset=\"koi8-r\"></head><body><p>\xf0\xd2\xc9\xd7\xc5\xd4 " +
                                         n + "</p></body></html>");
    }
}

// Processes whose parent is pid and whose command is the text reader, with
// their state letter.
std::map<pid_t, char> ReadersOf(pid_t parent) {
    std::map<pid_t, char> found;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        // In /proc the entries named by digits alone are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The command stands in parentheses and may hold spaces or parentheses itself, so its end
        // is the last ")" in the line. A process that ended after it was listed leaves an empty
        // text, without parentheses, and is skipped.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // Skips ") " to reach the state letter and, after it, the parent's pid.
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // Linux cuts this name to 15 characters. "tarvel-extract" has 14 and fits; a longer name
        // for the reader would never match here.
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == "tarvel-extract")
            found[pid_t(std::stol(name))] = state;
    }
    return found;
}

}  // namespace

// Readers start clean on every import thread, whatever the others do: each
// PDF's stored text is the text it gives alone, next to files whose code
// pages other threads convert at the same time.
TEST_F(FolderImportTest, PdfsAmongCodePageFilesKeepTheirText) {
    MakeMixedFolder([&](const std::string& name, const std::string& bytes) { Make(name, bytes); }, 30);
    ImportOptions options;
    // Several threads make PDFs and code page files overlap; with one thread they would be read in
    // turn and the test would prove little.
    options.prepareThreads = 8;
    Recorder events;
    const ImportResult result = RunFolderImport(CollectFolder(m_src), kRootKey, &events, options);
    ASSERT_TRUE(result.committed);
    EXPECT_EQ(result.filesStored, 90u);
    // A colon would mean a reason, so this demands a plain success for all 90 files.
    for (const std::string& entry : events.log) EXPECT_EQ(entry.find(':'), std::string::npos) << entry;
    const std::map<std::string, std::string> texts = StoredTextsByName();
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i);
        const std::string pdf = fixtures::MakePdf({{"portable document " + n}, {"second page " + n}});
        const auto alone = ExtractTextFromContents(reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size());
        // ASSERT and not EXPECT, because the value is dereferenced on the next line.
        ASSERT_TRUE(alone.has_value());
        EXPECT_EQ(texts.at("p" + n), ToUtf8(*alone));
        // The comparison with the PDF read alone would also hold if both were wrong in the same
        // way, so the text is spelled out too. The two pages are joined by a line end.
        EXPECT_EQ(texts.at("p" + n), "portable document " + n + "\nsecond page " + n);
        EXPECT_EQ(texts.at("r" + n), "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 " + n);  // Привет
        EXPECT_EQ(texts.at("h" + n), "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 " + n);
    }
}

// A file whose text could not be read is stored with its bytes and reported
// with the cause, never as a plain success.
TEST_F(FolderImportTest, DocumentWithoutItsTextIsReportedWithTheCause) {
    Make("a.txt", "plain words");
    Make("b.pdf", fixtures::MakePdf({{"never read"}}));
    struct Case {
        const char* what;
        TextExtractorLimits limits;
        std::string cause;
    };
    // One millisecond is too short for the reader to start and finish, and the message gives it as
    // 0.001 s. In the other case the reader's path leads nowhere, and the message names the file
    // without its folder.
    TextExtractorLimits late, missing;
    late.timeLimit = std::chrono::milliseconds(1);
    missing.reader = m_dir.file("no-such-reader");
    const Case cases[] = {
        {"timed out", late, "its text took longer than 0.001 s to read"},
        {"no reader", missing, "the text reader no-such-reader could not be started (No such file or directory)"},
    };
    for (const Case& c : cases) {
        ImportOptions options;
        options.textLimits = c.limits;
        Recorder events;
        // Both runs import into the same database, so a second "b" joins the first. The counter
        // from before the run picks out the new row: it is 1 before the first run, which stores
        // Docs, a and b as 2, 3 and 4, and 4 before the second.
        const int first = Scalar("SELECT M_T_PID FROM M_KEY");
        ASSERT_TRUE(RunFolderImport(CollectFolder(m_src), kRootKey, &events, options).committed) << c.what;
        // The plain text file succeeds in both runs, even with no reader to start, so its text
        // doesn't depend on one.
        EXPECT_EQ(events.log, (std::vector<std::string>{"S0", "+0", "S1", "+1:stored without text: " + c.cause, "F"}))
            << c.what;
        CppSQLite3DB db;
        Open(db);
        CppSQLite3Query q = db.Query(("SELECT M_T_BIN_SIZE,M_T_TEXT_SIZE,M_T_BINARY FROM M_TREE WHERE M_T_NAME='b' "
                                      "AND M_T_PID > " +
                                      std::to_string(first))
                                         .c_str());
        ASSERT_FALSE(q.AtEnd()) << c.what;
        EXPECT_GT(q.ColumnInt(0), 100) << c.what;
        EXPECT_EQ(q.ColumnInt(1), 0) << c.what;
        int n = 0;
        std::vector<unsigned char> bytes;
        const unsigned char* block = q.ColumnBlob(2, &n);
        ASSERT_TRUE(DecompressContents(block, size_t(n), q.ColumnInt(0), &bytes)) << c.what;
        // The PDF is built anew for this comparison, which relies on MakePdf giving the same bytes
        // for the same pages.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), fixtures::MakePdf({{"never read"}})) << c.what;
    }
    EXPECT_TRUE(IndexedKeys(u"never").empty());
    // One entry for each of the two runs. The PDF's word was never read, so it must not be in the
    // index.
    EXPECT_EQ(IndexedKeys(u"plain").size(), 2u);
}

// A file over a limit is stored with its bytes and without text, and the
// list says which limit; a damaged one is stored without text quietly.
TEST_F(FolderImportTest, DocumentOverALimitIsReportedWithTheLimit) {
    Make("a.txt", std::string(21, 't'));
    // Neither page is over the limit with its 12 characters, but together they are, so the limit
    // applies to the document and not to the page.
    Make("b.pdf", fixtures::MakePdf({{std::string(12, 'p')}, {std::string(12, 'q')}}));
    Make("c.html", "<html><p>short</p>" + std::string(30, ' ') + "</html>");
    Make("d.docx", fixtures::MakeDocxBody("<w:p><w:r><w:t>short</w:t></w:r></w:p>" + std::string(5000, ' ')));
    Make("e.pdf", "%PDF-1.4\n" + std::string(200, '\x7F') + "\n%%EOF\n");
    Make("f.txt", "short words");
    ImportOptions options;
    options.textLimits.maxTextUnits = 20;
    options.textLimits.maxInflatedBytes = 4096;
    Recorder events;
    const FolderListing listing = CollectFolder(m_src);
    // The log names files by index, so the order is settled before the import starts.
    ASSERT_EQ(Files(listing), (std::vector<std::string>{"/a.txt", "/b.pdf", "/c.html", "/d.docx", "/e.pdf", "/f.txt"}));
    ASSERT_TRUE(RunFolderImport(listing, kRootKey, &events, options).committed);
    const std::string longer = ":stored without text: its text is longer than the 20 characters a document may hold";
    EXPECT_EQ(events.log,
              (std::vector<std::string>{
                  "S0", "+0" + longer, "S1", "+1" + longer, "S2",
                  "+2:stored without text: its markup is longer than the 40 characters a document may hold", "S3",
                  "+3:stored without text: its parts inflate to more than 4 KiB", "S4", "+4", "S5", "+5", "F"}));
    // Each row: its name, its text's size, and whether its bytes are the file's.
    std::string rows;
    CppSQLite3DB db;
    Open(db);
    CppSQLite3Query q = db.Query(("SELECT M_T_NAME,M_T_BIN_EXT,M_T_TEXT_SIZE,M_T_BIN_SIZE FROM M_TREE WHERE "
                                  "M_T_FOLDER = " +
                                  std::to_string(kNodeDocument) + " ORDER BY M_T_PID")
                                     .c_str());
    for (; !q.AtEnd(); q.Advance()) {
        const std::string file = std::string(q.ColumnText(0)) + "." + q.ColumnText(1);
        // The recorded size is compared with the file on disk, so "whole" means that losing the
        // text didn't shorten the contents.
        const bool whole = fs::file_size(fs::path(m_src) / file) == std::uintmax_t(q.ColumnInt(3));
        rows += file + " " + std::to_string(q.ColumnInt(2)) + (whole ? " whole" : " cut") + "\n";
    }
    // The damaged PDF shows 0 like those over a limit, though its log entry "+4" gives no reason.
    // The 11 are the characters of "short words", which is under the limit of 20.
    EXPECT_EQ(rows, "a.txt 0 whole\nb.pdf 0 whole\nc.html 0 whole\nd.docx 0 whole\ne.pdf 0 whole\nf.txt 11 whole\n");
}

// The import's process killed outright takes its readers with it, even
// those stuck where no CPU limit would ever end them.
TEST_F(FolderImportTest, KilledImportLeavesNoReader) {
    // Each of these keeps its reader busy for seconds; they come first.
    const std::string slow = fixtures::MakePptxOfOneSlideRepeated(1000000);
    // One slow file for each of the six reading threads. They lie directly in the chosen folder,
    // whose files are listed before those of its subfolders, so they are the first to be read.
    for (int i = 0; i < 6; ++i) Make("slow" + std::to_string(i) + ".pptx", slow);
    MakeMixedFolder([&](const std::string& name, const std::string& bytes) { Make(name, bytes); }, 50);
    const FolderListing listing = CollectFolder(m_src);
    // As a subreaper this process becomes the new parent of the readers when the import dies.
    // Without this they would normally go to init, and neither ReadersOf(getpid()) nor waitpid
    // could find them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // orphans come to us, to be counted
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ImportOptions options;
        options.prepareThreads = 6;
        RunFolderImport(listing, kRootKey, nullptr, options);
        _exit(0);
    }
    // Waits until at least four readers run, for 20 seconds at most, so a machine that can't start
    // them gives a failure and not an endless test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadersOf(child).size() < 4 && std::chrono::steady_clock::now() < until) usleep(1000);
    usleep(100000);  // the slow ones are well into their reading
    // Has to be taken before the kill, while the readers still have the import as their parent. It
    // later tells those that were at work from any that started in the last moment.
    const std::map<pid_t, char> reading = ReadersOf(child);
    // SIGKILL can't be caught, so no destructor or handler in the import gets to stop its readers.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // EXPECT lets the test go on after a failure, so that the readers are still collected and the
    // subreaper setting is taken back.
    EXPECT_GE(reading.size(), 4u);
    sleep(1);
    // Every reader that was reading is gone. One started just before the
    // kill went with it too; one the import was starting just then finds
    // its parent gone and ends by itself, reading nothing.
    std::string outlived;
    const std::map<pid_t, char> now = ReadersOf(getpid());
    for (const auto& [pid, state] : now) {
        // "Z" marks a process that has ended and waits to be collected, which is what is wanted
        // here. Any other state means that the reader still lives a second after the import's
        // death.
        if (reading.count(pid) != 0 && state != 'Z') outlived += " " + std::to_string(pid) + state;
    }
    const auto late = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const auto& [pid, state] : now) {
        if (reading.count(pid) != 0) {
            // A survivor is already noted in "outlived"; it is killed now so that waitpid returns
            // and nothing keeps running after the test.
            if (state != 'Z') kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            continue;
        }
        // These readers were started after the snapshot was taken. They get until the shared
        // deadline to end, since one may still have to find out that its parent is gone.
        pid_t ended = 0;
        while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < late) usleep(1000);
        // Still zero when time ran out. The reader is killed and collected, and the check below
        // fails because "ended" is not its pid.
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        const bool orphaned = WIFEXITED(status) && WEXITSTATUS(status) == 6;
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        EXPECT_TRUE(ended == pid && (orphaned || killed)) << "reader " << pid << " started as the import died";
    }
    // The setting belongs to the whole process and would otherwise carry over to later tests.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    // Checked last, after the survivors are collected and the setting is back, so that a failure
    // leaves nothing behind.
    EXPECT_EQ(outlived, "") << "of " << reading.size() << " readers, these outlived the import";
}
