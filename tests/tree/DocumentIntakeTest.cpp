/*
 * Puts single files through the document intake and checks what ends up in the database, the key
 * counter and the search index. A typical case writes a file to the test's folder, stores it with
 * ImportDocumentFile, which takes a path, or StoreDocumentFile, which takes a request, and reads
 * the row back over a separate connection. The new key comes from M_KEY, which holds the last key
 * given out, so it has to be read before anything else is stored. Refusals are judged by what
 * stays as it was: the row count, M_KEY and the index entries.
 */
#include "tests/tree/TreeTestSupport.h"
#include "tests/support/DocumentFixtures.h"
#include "tests/support/IndexedKeys.h"
#include "tree/DocumentIntake.h"
#include "tree/LzoBlock.h"
#include "foundation/Utf8.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared by hand with C linkage, so the definition must keep this unmangled name and these two
// parameters; the linker doesn't compare the types.
extern "C" void tarvel_swap_on_look(const char* path, const char* replacement);

namespace {

// Kind and sizes start at -1, which a stored document doesn't have, so a row that wasn't found
// can't pass for a stored one.
struct StoredDocument {
    int parentKey = 0, kind = -1, textSize = -1, binSize = -1;
    std::string name, path, ext, description, text;
    std::vector<unsigned char> contents;
    bool binaryNull = true;
};

// A key without a row gives the untouched defaults and no failure of its own; the caller's
// comparisons have to catch it.
StoredDocument ReadBack(int key) {
    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    CppSQLite3Query q = db.Query(("SELECT M_T_UPID,M_T_FOLDER,M_T_NAME,M_T_PATH,M_T_BIN_EXT,M_T_BIN_DESC,"
                                  "M_T_TEXT_SIZE,M_T_BIN_SIZE,M_T_TEXT,M_T_BINARY FROM M_TREE WHERE M_T_PID = " +
                                  std::to_string(key))
                                     .c_str());
    StoredDocument d;
    if (q.AtEnd()) return d;
    d.parentKey = q.ColumnInt(0);
    d.kind = q.ColumnInt(1);
    // A std::string can't be built from a null pointer, and "<null>" keeps a missing value apart
    // from an empty one, which several tests expect.
    d.name = q.ColumnText(2) ? q.ColumnText(2) : "<null>";
    d.path = q.ColumnText(3) ? q.ColumnText(3) : "<null>";
    d.ext = q.ColumnText(4) ? q.ColumnText(4) : "<null>";
    d.description = q.ColumnText(5) ? q.ColumnText(5) : "<null>";
    d.textSize = q.ColumnInt(6, -1);
    d.binSize = q.ColumnInt(7, -1);
    int n = 0;
    const unsigned char* block = q.ColumnBlob(8, &n);
    // The size column has to be read before this, because DecompressText is told how long the text
    // should be. EXPECT is used since ASSERT returns without a value and wouldn't compile in a
    // function that returns a document.
    EXPECT_TRUE(DecompressText(block, size_t(n), d.textSize, &d.text)) << "text block of " << key;
    d.binaryNull = q.ColumnIsNull(9);
    block = q.ColumnBlob(9, &n);
    if (!d.binaryNull) {
        EXPECT_TRUE(DecompressContents(block, size_t(n), d.binSize, &d.contents)) << "contents of " << key;
    }
    return d;
}

class IntakeTest : public TreeDbTest {
protected:
    void SetUp() override {
        TreeDbTest::SetUp();
        CreateSchema();
    }
    // Stores a file that is expected to be accepted and returns its key. A refusal is recorded as
    // a failure and gives 0, and the test goes on with that key.
    int Import(int parentKey, const std::string& path) {
        // A success has to clear the reason. If the call left it alone, "unset" would fail the
        // comparison with "" below.
        std::string reason = "unset";
        if (!ImportDocumentFile(parentKey, U16(path), &reason)) {
            ADD_FAILURE() << path << ": " << reason;
            return 0;
        }
        EXPECT_EQ(reason, "");
        return Scalar("SELECT M_T_PID FROM M_KEY");
    }
};

// The name is cut at the last dot after the last "/", and that dot goes to neither side. For
// "dir.v2/x.tar.gz" the last component is "x.tar.gz", which gives "x.tar" and "gz"; the dot in the
// folder's name plays no part. A backslash is an ordinary character, and a leading dot leaves the
// name empty.
TEST(DocumentPathSplit, NameAndExtension) {
    struct Case {
        const char16_t* path;
        const char16_t* name;
        const char16_t* ext;
    };
    const Case cases[] = {
        {u"/home/u/report.final.txt", u"report.final", u"txt"},
        {u"/home/u/README", u"README", u""},
        {u"/home/u/.profile", u"", u"profile"},
        {u"/in/back\\slash.b\\notes", u"back\\slash", u"b\\notes"},
        {u"dir.v2/x.tar.gz", u"x.tar", u"gz"},
        {u"trailing.", u"trailing", u""},
        {u"plain", u"plain", u""},
    };
    for (const Case& c : cases) {
        // "?" shows an output that was never written: a README has to set its extension to "", not
        // leave it.
        std::u16string name = u"?", ext = u"?";
        SplitDocumentPath(c.path, &name, &ext);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(ext, c.ext);
    }
}

TEST_F(IntakeTest, StoredDocumentReadsBackAndIsFound) {
    const std::string body = "Alpha beta GAMMA \xE4\xB8\xAD\xE6\x96\x87\n";
    const int key = Import(kRootKey, WriteFile("report.final.txt", body));
    // The root row has key 1, so the first import gets 2.
    ASSERT_EQ(key, 2);
    const StoredDocument d = ReadBack(key);
    EXPECT_EQ(d.parentKey, kRootKey);
    EXPECT_EQ(d.kind, kNodeDocument);
    EXPECT_EQ(d.name, "report.final");
    EXPECT_EQ(d.ext, "txt");
    // The path lists the keys from the root down to the parent and leaves out the document's own
    // key.
    EXPECT_EQ(d.path, "/1");
    EXPECT_EQ(d.description, "");
    EXPECT_EQ(d.text, body);  // unfolded
    // Sizes count UTF-8 bytes, not characters: 17 for the Latin part, 6 for the two Chinese
    // characters and 1 for the line end make 24, for a text of 20 characters.
    EXPECT_EQ(d.textSize, int(body.size()));
    EXPECT_EQ(d.binSize, int(body.size()));
    EXPECT_EQ(std::string(d.contents.begin(), d.contents.end()), body);

    // The index folds case, so "gamma" finds the "GAMMA" that the stored text keeps as written.
    EXPECT_EQ(IndexedKeys(u"gamma"), std::vector<std::u16string>{u"2"});
    EXPECT_EQ(IndexedKeys(u"\u4E2D\u6587"), std::vector<std::u16string>{u"2"});
    EXPECT_TRUE(IndexedKeys(u"delta").empty());
}

TEST_F(IntakeTest, PathsUnderNestedFolders) {
    CppSQLite3DB db;
    Open(db);
    // A new key is the counter plus one, so setting it to 6 makes the next folder 7. Two parents
    // with different keys then show that paths are built from keys and not from depth.
    db.Execute("update M_KEY set M_T_PID = 6");
    const int seven = AddFolderNode(db, kRootKey, "seven");
    ASSERT_EQ(seven, 7);
    const int twelveish = AddFolderNode(db, seven, "inner");
    const std::string file = WriteFile("a.c", "int a;");
    EXPECT_EQ(ReadBack(Import(seven, file)).path, "/1/7");
    EXPECT_EQ(ReadBack(Import(twelveish, file)).path, "/1/7/" + std::to_string(twelveish));
}

TEST_F(IntakeTest, NamesKeepQuotesAndOtherCharacters) {
    // Quotes would end an SQL literal if the name were pasted into the statement. The extension
    // "t'x" puts the same question to its own column.
    const std::string names[] = {"O'Brien's notes", "100% \\done\\", "\xE4\xB8\xAD\xE6\x96\x87"};
    for (const std::string& name : names) {
        const std::string path = WriteFile(name + ".t'x", "x");
        std::string reason;
        ASSERT_TRUE(ImportDocumentFile(kRootKey, FromUtf8(path), &reason)) << reason;
        const int key = Scalar("SELECT M_T_PID FROM M_KEY");
        const StoredDocument d = ReadBack(key);
        EXPECT_EQ(d.name, name);
        EXPECT_EQ(d.ext, "t'x");
    }
}

TEST_F(IntakeTest, EmptyFileAndEmptyText) {
    const int key = Import(kRootKey, WriteFile("empty.txt", ""));
    const StoredDocument d = ReadBack(key);
    EXPECT_EQ(d.textSize, 0);
    EXPECT_EQ(d.binSize, 0);
    // An empty file still has a contents block, so a null M_T_BINARY would mean something other
    // than "empty".
    EXPECT_FALSE(d.binaryNull);
    EXPECT_TRUE(d.contents.empty());

    CppSQLite3DB db;
    Open(db);
    const auto row = QueryPreviewRow(db, key);
    EXPECT_EQ(row->text.bytes.size(), 3u);  // LZO1X-1 of nothing
    const auto view = QueryViewRow(db, key);
    std::vector<unsigned char> raw;
    // The block of an empty file unpacks to a single zero byte. The size column, 0 here, is what
    // tells it from a file that really holds one NUL.
    ASSERT_TRUE(DecompressBlock(view->contents.bytes.data(), view->contents.bytes.size(), 1, &raw));
    EXPECT_EQ(raw, std::vector<unsigned char>{0});
}

TEST_F(IntakeTest, NulEndsTheTextButNotTheContents) {
    // The length is given because a plain literal would end at the NUL: 7 + 1 + 6 = 14 bytes.
    const std::string body("visible\0hidden", 14);
    const int key = Import(kRootKey, WriteFile("nul.txt", body));
    const StoredDocument d = ReadBack(key);
    EXPECT_EQ(d.text, "visible");
    EXPECT_EQ(d.binSize, 14);
    EXPECT_EQ(std::string(d.contents.begin(), d.contents.end()), body);
    EXPECT_EQ(IndexedKeys(u"visible").size(), 1u);
    EXPECT_TRUE(IndexedKeys(u"hidden").empty());
}

TEST_F(IntakeTest, OtherFormatsAreStoredWithoutText) {
    // 16 bytes with NULs among them, hence the explicit length. Import also expects an empty
    // reason, so a format without text is stored without any remark.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    const StoredDocument d = ReadBack(Import(kRootKey, WriteFile("pic.png", png)));
    EXPECT_EQ(d.text, "");
    EXPECT_EQ(d.textSize, 0);
    EXPECT_EQ(std::string(d.contents.begin(), d.contents.end()), png);
}

TEST_F(IntakeTest, LegacyEncodingIsStoredAsUtf8) {
    // The byte EF followed by "v" is not UTF-8, so the text is read in a legacy encoding. There 80
    // is the euro sign, as in Windows-1252. The text grows from 7 to 10 bytes in UTF-8 while the
    // contents keep their 7.
    const StoredDocument d = ReadBack(Import(kRootKey, WriteFile("old.txt", "na\xEFve \x80")));
    EXPECT_EQ(d.text, "na\xC3\xAFve \xE2\x82\xAC");
    EXPECT_EQ(d.binSize, 7);
}

TEST_F(IntakeTest, ConsecutiveIntakesTakeConsecutiveKeys) {
    const std::string a = WriteFile("a.txt", "one");
    const std::string b = WriteFile("b.txt", "two");
    EXPECT_EQ(Import(kRootKey, a), 2);
    EXPECT_EQ(Import(kRootKey, b), 3);
    EXPECT_EQ(IndexedKeys(u"two"), std::vector<std::u16string>{u"3"});
}

TEST_F(IntakeTest, IntakesOnTwoThreadsGetDistinctKeys) {
    std::vector<std::string> paths[2];
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < 5; ++i) {
            const std::string word = "w" + std::to_string(t) + "x" + std::to_string(i);
            paths[t].push_back(WriteFile(word + ".txt", "common " + word));
        }
    }
    // Both threads add to this count, so it has to be atomic; the lists of paths are complete
    // before the thread starts and are only read after that.
    std::atomic<int> stored{0};
    auto run = [&](int t) {
        for (const std::string& p : paths[t]) stored += ImportDocumentFile(kRootKey, U16(p)) ? 1 : 0;
    };
    std::thread worker(run, 1);
    run(0);
    worker.join();
    EXPECT_EQ(stored.load(), 10);
    // Ten documents and the root make 11 rows. With the counter also at 11, no key was used twice
    // and none was skipped.
    EXPECT_EQ(Scalar("SELECT count(DISTINCT M_T_PID) FROM M_TREE"), 11);
    EXPECT_EQ(Scalar("SELECT M_T_PID FROM M_KEY"), 11);
    const auto keys = IndexedKeys(u"common");
    // The set drops repeated keys, so 10 means ten different documents and not one indexed several
    // times.
    EXPECT_EQ(std::set<std::u16string>(keys.begin(), keys.end()).size(), 10u);
    EXPECT_EQ(IndexedKeys(u"w1x4").size(), 1u);
}

// Name and extension in the request win over those of the file: "chosen.txt" is stored as "Title"
// and "md". The size given, 4, is the true length of "kiwi"; a size that differs from the file
// gets it refused.
TEST_F(IntakeTest, NewDocumentValuesComeFromTheRequest) {
    DocumentIntakeRequest request;
    request.parentKey = kRootKey;
    request.path = WriteFile("chosen.txt", "kiwi");
    request.name = u"Title";
    request.extension = u"md";
    request.description = u"it's described";
    request.size = 4;
    const DocumentIntakeResult result = StoreDocumentFile(request);
    ASSERT_TRUE(result.stored) << result.reason;
    const StoredDocument d = ReadBack(result.key);
    EXPECT_EQ(d.name, "Title");
    EXPECT_EQ(d.ext, "md");
    EXPECT_EQ(d.description, "it's described");
    EXPECT_EQ(d.text, "kiwi");
}

// A document over a limit is stored with its bytes and without text, and the
// user is told which limit; a damaged one is stored without text quietly.
TEST_F(IntakeTest, DocumentOverALimitIsStoredWithoutTextAndTheLimitTold) {
    TextExtractorLimits limits;
    limits.maxTextUnits = 20;
    limits.maxInflatedBytes = 4096;
    const std::string longer = "its text is longer than the 20 characters a document may hold";
    struct Case {
        const char* name;
        std::string bytes;
        std::string cause;
        std::string text = {};
    };
    // The markup limit is twice the text limit. The HTML file has 18 + 30 + 7 = 55 characters
    // against 40, though its text "short" would fit. The last case holds exactly 20 characters and
    // keeps its text, so the bound is inclusive.
    const Case cases[] = {
        {"long.txt", std::string(21, 't'), longer},
        {"long.rtf", "{\\rtf1 " + std::string(21, 'r') + "}", longer},
        {"tags.html", "<html><p>short</p>" + std::string(30, ' ') + "</html>",
         "its markup is longer than the 40 characters a document may hold"},
        {"big.docx", fixtures::MakeDocxBody("<w:p><w:r><w:t>short</w:t></w:r></w:p>" + std::string(5000, ' ')),
         "its parts inflate to more than 4 KiB"},
        {"damaged.pdf", "%PDF-1.4\n" + std::string(200, '\x7F') + "\n%%EOF\n", ""},
        {"fits.rtf", "{\\rtf1 " + std::string(20, 'f') + "}", "", std::string(20, 'f')},
    };
    for (const Case& c : cases) {
        DocumentIntakeRequest request;
        request.parentKey = kRootKey;
        request.path = WriteFile(c.name, c.bytes);
        request.name = U16(c.name);
        request.textLimits = limits;
        const DocumentIntakeResult result = StoreDocumentFile(request);
        ASSERT_TRUE(result.stored) << c.name << ": " << result.reason;
        // A reason can come with a stored document: it then says what the row lacks. Whether
        // storing worked must be read from "stored", not from an empty reason.
        EXPECT_EQ(result.reason,
                  c.cause.empty() ? "" : "\"" + request.path + "\" is stored without text: " + c.cause + ".");
        const StoredDocument d = ReadBack(result.key);
        EXPECT_EQ(d.text, c.text) << c.name;
        EXPECT_EQ(std::string(d.contents.begin(), d.contents.end()), c.bytes) << c.name;
    }
}

TEST_F(IntakeTest, FailuresLeaveNeitherRowNorKeyNorIndexEntry) {
    // This document takes key 2 and later serves as the parent that is not a folder.
    ASSERT_EQ(Import(kRootKey, WriteFile("doc.txt", "x")), 2);
    const std::string text = "needle";
    const std::string good = WriteFile("good.txt", text);
    std::filesystem::create_directory(m_dir.file("folder.txt"));
    const std::string huge = m_dir.file("huge.bin");
    const std::string big = m_dir.file("big.bin");
    ASSERT_EQ(truncate(WriteFile("huge.bin", "").c_str(), 1LL << 31), 0);  // sparse
    // 1,500,000,000 lies below 2^31 = 2,147,483,648, so a check at 2 GiB alone would let this file
    // through.
    ASSERT_EQ(truncate(WriteFile("big.bin", "").c_str(), 1500000000LL), 0);

    struct Case {
        const char* what;
        int parentKey;
        std::string path;
        std::uint64_t size;  // 0: the file's own
    };
    // /proc/self/mem can be opened but not read at its start, which fails for root too. The size
    // cases use the 6 bytes of "needle": 16 promises more than the file has, 5 promises less.
    const Case cases[] = {
        {"missing file", kRootKey, m_dir.file("missing.txt"), 0},
        {"a folder", kRootKey, m_dir.file("folder.txt"), 0},
        {"file that can't be read", kRootKey, "/proc/self/mem", 0},
        {"2 GiB", kRootKey, huge, 0},
        {"over the engine's blob limit", kRootKey, big, 0},
        {"short read", kRootKey, good, text.size() + 10},
        {"file longer than its size", kRootKey, good, text.size() - 1},
        {"parent that doesn't exist", 40, good, 0},
        {"parent that is a document", 2, good, 0},
    };
    for (const Case& c : cases) {
        DocumentIntakeRequest request;
        request.parentKey = c.parentKey;
        request.path = c.path;
        request.name = u"n";
        // file_size throws for a missing file or a folder, so those go in with size 0.
        request.size =
            c.size ? c.size
                   : std::uint64_t(std::filesystem::is_regular_file(c.path) ? std::filesystem::file_size(c.path) : 0);
        const DocumentIntakeResult result = StoreDocumentFile(request);
        EXPECT_FALSE(result.stored) << c.what;
        EXPECT_FALSE(result.reason.empty()) << c.what;
        EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE"), 2) << c.what;
        EXPECT_EQ(Scalar("SELECT M_T_PID FROM M_KEY"), 2) << c.what;
    }
    std::string reason;
    EXPECT_FALSE(ImportDocumentFile(kRootKey, U16(m_dir.file("missing.txt")), &reason));
    EXPECT_NE(reason.find("missing.txt"), std::string::npos) << reason;
    EXPECT_TRUE(IndexedKeys(u"needle").empty());
    // The same file is accepted once nothing is wrong with the request, and it gets 3: the nine
    // refusals used up no key.
    EXPECT_EQ(Import(kRootKey, good), 3);
}

TEST_F(IntakeTest, UnreadableFileIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string path = WriteFile("locked.txt", "secret");
    chmod(path.c_str(), 0);
    std::string reason;
    EXPECT_FALSE(ImportDocumentFile(kRootKey, U16(path), &reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE"), 1);
}

TEST_F(IntakeTest, FailedInsertLeavesNoIndexEntry) {
    {
        CppSQLite3DB db;
        Open(db);
        // A trigger is kept in the database itself, so it also fires on the connection that the
        // intake opens. ABORT undoes just the statement and leaves the transaction open; the key
        // and the index entry have to be undone separately.
        db.Execute("CREATE TRIGGER refuse BEFORE INSERT ON M_TREE BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    std::string reason;
    EXPECT_FALSE(ImportDocumentFile(kRootKey, U16(WriteFile("t.txt", "orphan")), &reason));
    EXPECT_NE(reason.find("refused"), std::string::npos) << reason;
    EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE"), 1);
    EXPECT_EQ(Scalar("SELECT M_T_PID FROM M_KEY"), 1);
    EXPECT_TRUE(IndexedKeys(u"orphan").empty());
}

TEST_F(IntakeTest, IndexThatCannotTakeTheDocumentStoresNothing) {
    // create_directory makes one level, so the data folder must exist by now.
    std::filesystem::create_directory(m_dir.file("data/contents.kvx"));  // the index file can't be made
    std::string reason;
    EXPECT_FALSE(ImportDocumentFile(kRootKey, U16(WriteFile("t.txt", "lost")), &reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE"), 1);
    EXPECT_EQ(Scalar("SELECT M_T_PID FROM M_KEY"), 1);
}

// The file is replaced by a FIFO between the intake's first look at it and
// its open: nothing may wait for a writer that never comes.
TEST_F(IntakeTest, FileReplacedByAFifoIsRefusedWithoutWaiting) {
    const std::string path = WriteFile("doc.txt", "plain text");
    const std::string fifo = m_dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The import runs in a process of its own because an open that waits on a FIFO can be ended
    // from outside by a kill, which a thread in this process would not allow.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        tarvel_swap_on_look(path.c_str(), fifo.c_str());
        std::string reason;
        const bool stored = ImportDocumentFile(kRootKey, path, &reason);
        // Assertions in the child wouldn't reach the parent, so the verdict travels as the exit
        // status. _exit skips the clean-up of the test program, which belongs to the parent.
        _exit(!stored && reason.find("not a file") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // Collects the killed child, so that it doesn't stay behind as a zombie when FAIL
            // leaves the test.
            waitpid(child, &status, 0);
            FAIL() << "the intake blocked on the FIFO";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "refused as not a file";
    EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE"), 1);
    EXPECT_EQ(Scalar("SELECT M_T_PID FROM M_KEY"), 1);
}

// File names are the file system's bytes: one that is not UTF-8 is opened by
// its bytes and shown with U+FFFD; an overlong "/" is a character of the
// name, never a separator.
TEST_F(IntakeTest, NamesThatAreNotUtf8AreStoredAndShownWithReplacementCharacters) {
    // One U+FFFD stands for each bad byte, so C0 AF gives two. C0 AE is an overlong "." and
    // doesn't split the name either; the real dot before "t" does. The literals are broken after
    // AF because the "b" would otherwise be read as a hex digit.
    const struct {
        std::string file;
        const char* name;
        const char* ext;
    } cases[] = {
        {"caf\xE9.txt", "caf\xEF\xBF\xBD", "txt"},
        {"a\xC0\xAF"
         "b.t\xC0\xAEx",
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b",
         "t\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {"\xFF\xFE.md", "\xEF\xBF\xBD\xEF\xBF\xBD", "md"},
    };
    for (const auto& c : cases) {
        const std::string path = WriteFile(c.file, "needle " + c.file);
        std::string reason;
        // The path goes in as bytes. Once decoded, E9 would be U+FFFD and the file could no longer
        // be found by its name.
        ASSERT_TRUE(ImportDocumentFile(kRootKey, path, &reason)) << reason;
        const StoredDocument d = ReadBack(Scalar("SELECT M_T_PID FROM M_KEY"));
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.ext, c.ext);
        EXPECT_EQ(std::string(d.contents.begin(), d.contents.end()), "needle " + c.file);
    }
    std::string reason;
    EXPECT_FALSE(ImportDocumentFile(kRootKey, m_dir.file("gone\xE9.txt"), &reason));
    EXPECT_NE(reason.find("gone\xEF\xBF\xBD.txt\" does not exist"), std::string::npos) << reason;
}

}  // namespace
