// Deleting subtrees and writing documents back to disk, without widgets.
#include "tests/tree/TreeTestSupport.h"

#include "tests/support/IndexedKeys.h"
#include "tree/DocumentExport.h"
#include "tree/DocumentIntake.h"
#include "tree/LzoBlock.h"
#include "tree/SubtreeDelete.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Each test starts from a store holding just the root. The helpers use a connection of their own
// that ends with the call, so none is held while the functions under test work on the store. Keys
// count up from 2 in the order nodes are added.
class StoreTest : public TreeDbTest {
protected:
    void SetUp() override {
        TreeDbTest::SetUp();
        CreateSchema();
    }
    int Folder(int parent, const std::string& name) {
        CppSQLite3DB db;
        Open(db);
        return AddFolderNode(db, parent, name);
    }
    // A document stored by the intake, so it has its index entry.
    int Document(int parent, const std::string& fileName, const std::string& bytes) {
        const std::string path = WriteFile(fileName, bytes);
        std::string reason;
        EXPECT_TRUE(ImportDocumentFile(parent, U16(path), &reason)) << reason;
        // The key is read from the counter, which holds the last one handed out, so nothing else
        // may add a node in between. If the import fails, this is an older key.
        return Scalar("SELECT M_T_PID FROM M_KEY");
    }
    void SetContents(int key, const char* sql) {
        CppSQLite3DB db;
        Open(db);
        // sql must come without a WHERE clause, because the one limiting it to the key is appended
        // here.
        db.Execute((std::string(sql) + " WHERE M_T_PID = " + std::to_string(key)).c_str());
    }
};

TEST_F(StoreTest, SubtreeDeleteTakesEveryRowAndIndexEntryBelowTheNode) {
    const int top = Folder(kRootKey, "top");
    const int inner = Folder(top, "inner");
    const int a = Document(top, "a.txt", "alpha shared");
    const int b = Document(inner, "b.txt", "beta shared");
    const int keep = Document(kRootKey, "keep.txt", "gamma shared");

    const SubtreeDeleteResult result = DeleteSubtree(top);
    EXPECT_TRUE(result.deleted);
    EXPECT_EQ(result.error, "");
    // Children before their parent, the node itself last.
    ASSERT_EQ(result.keys.size(), 4u);
    EXPECT_EQ(result.keys.back(), top);
    // Gives positions in the delete order, not key values: b has to go before inner, and a before
    // top; how a and inner stand to each other is left open.
    const auto at = [&](int key) { return std::find(result.keys.begin(), result.keys.end(), key); };
    EXPECT_LT(at(b), at(inner));
    EXPECT_LT(at(a), at(top));
    EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE"), 2);  // the root and keep
    EXPECT_TRUE(IndexedKeys(u"alpha").empty());
    EXPECT_TRUE(IndexedKeys(u"beta").empty());
    // The word is in all three documents, so the single hit shows that the index lost a and b and
    // kept the rest.
    EXPECT_EQ(IndexedKeys(u"shared"), std::vector<std::u16string>{KeyText(keep)});
    // Keys of deleted rows are never handed out again.
    EXPECT_EQ(Folder(kRootKey, "next"), keep + 1);
}

TEST_F(StoreTest, SubtreeDeleteRefusesRootPlaceholderAndPeerKeys) {
    const int doc = Document(kRootKey, "a.txt", "alpha");
    // 1 is the root; 0 and negative keys are not stored nodes. A refusal must carry an error text
    // and leave both the rows and the index as they were.
    for (int key : {1, 0, -3}) {
        const SubtreeDeleteResult result = DeleteSubtree(key);
        EXPECT_FALSE(result.deleted) << key;
        EXPECT_FALSE(result.error.empty()) << key;
    }
    EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE"), 2);
    EXPECT_EQ(IndexedKeys(u"alpha"), std::vector<std::u16string>{KeyText(doc)});
}

TEST_F(StoreTest, SubtreeDeleteOfAKeyWithoutARowIsHarmless) {
    // A missing row is no error: the call succeeds and reports the key itself, so deleting a node
    // that is already gone does no damage.
    const SubtreeDeleteResult result = DeleteSubtree(77);
    EXPECT_TRUE(result.deleted);
    EXPECT_EQ(result.keys, std::vector<int>{77});
    EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE"), 1);
}

TEST(ViewFileNameTest, HostileNamesBecomeOneSafeComponent) {
    const std::string longName(300, 'n');
    // 257 bytes. With the dot after the name, 254 are left for it under the limit of 255: 251 + 3,
    // so the second character goes whole rather than being cut in the middle.
    const std::string longUtf8 = std::string(251, 'a') + "\xe6\xbc\xa2\xe6\xbc\xa2";  // 251 + two 3-byte characters
    struct Case {
        std::string name, ext, file;
    };
    // Slashes and null bytes turn into underscores. A result of just one or two dots would name a
    // folder, so it gets an underscore in front. When the whole is too long, the name is cut and
    // the extension kept: 251 + 4 = 255. An extension too long by itself is cut too, here to 253
    // after "n" and the dot.
    const Case cases[] = {
        {"report", "txt", "report.txt"},
        {"../x", "txt", ".._x.txt"},
        {"a/b", "c/d", "a_b.c_d"},
        {"", "", "_."},
        {".", "", "_.."},
        {"", ".", "_.."},
        {"..", "", "..."},
        {"", "profile", ".profile"},
        {std::string("nul\0in", 6), "txt", "nul_in.txt"},
        {longName, "txt", std::string(251, 'n') + ".txt"},
        {"n", longName, "n." + std::string(253, 'n')},
        {longUtf8, "",
         std::string(251, 'a') + "\xe6\xbc\xa2"
                                 "."},
    };
    for (const Case& c : cases) {
        const std::string file = ViewFileName(c.name, c.ext);
        EXPECT_EQ(file, c.file) << c.name << " . " << c.ext;
        EXPECT_LE(file.size(), 255u);
        EXPECT_EQ(file.find('/'), std::string::npos);
        EXPECT_EQ(file.find('\0'), std::string::npos);
    }
}

TEST_F(StoreTest, DownloadWritesExactlyTheImportedBytes) {
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes.push_back(char((i * 131) >> 3));
    // A zero byte early on would end the output after 100 bytes if the contents were handled as a
    // C string.
    bytes[100] = '\0';
    const int key = Document(kRootKey, "data.bin", bytes);
    const int empty = Document(kRootKey, "empty", "");
    const std::string target = m_dir.file("out.bin");
    {
        std::ofstream old(target);
        old << "an older, longer file that is replaced whole";
    }
    chmod(target.c_str(), 0640);
    const ExportResult result = WriteDownload(key, target);
    EXPECT_TRUE(result.written) << result.error;
    EXPECT_EQ(ReadFile(target), bytes);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // a replaced file keeps its permissions

    // An empty document has stored contents, unlike a row with NULL, so it is written as a file of
    // 0 bytes.
    EXPECT_TRUE(WriteDownload(empty, m_dir.file("empty.out")).written);
    EXPECT_TRUE(fs::exists(m_dir.file("empty.out")));
    EXPECT_EQ(fs::file_size(m_dir.file("empty.out")), 0u);
}

// Nothing is written for a missing row, a row without contents, or contents
// that don't give their stored size; a file already there stays as it was.
TEST_F(StoreTest, DownloadThatCannotBeWrittenLeavesTheTargetAlone) {
    const int noContents = Document(kRootKey, "a.txt", "alpha");
    SetContents(noContents, "UPDATE M_TREE SET M_T_BINARY = NULL");
    const int wrongSize = Document(kRootKey, "b.txt", "beta");
    // "beta" has 4 bytes, so a stored size of 9 can't be met.
    SetContents(wrongSize, "UPDATE M_TREE SET M_T_BIN_SIZE = 9");
    const int damaged = Document(kRootKey, "c.txt", "gamma");
    SetContents(damaged, "UPDATE M_TREE SET M_T_BINARY = x'11223344'");
    const int negative = Document(kRootKey, "d.txt", "delta");
    SetContents(negative, "UPDATE M_TREE SET M_T_BIN_SIZE = -2");
    // A folder has no contents either and so gets the same message as a document whose file could
    // not be read.
    const int folder = Folder(kRootKey, "folder");
    const int good = Document(kRootKey, "e.txt", "epsilon");

    const std::string target = m_dir.file("keep.me");
    {
        std::ofstream old(target);
        old << "mine";
    }
    struct Case {
        int key;
        std::string error;
    };
    const Case cases[] = {
        {999, "The document is no longer in the store."},
        {-5, "The document is no longer in the store."},
        {noContents, "No contents are stored for the document: its file could not be read when it was added."},
        {wrongSize, "The stored contents of the document are damaged; nothing was written."},
        {damaged, "The stored contents of the document are damaged; nothing was written."},
        {negative, "The stored contents of the document are damaged; nothing was written."},
        {folder, "No contents are stored for the document: its file could not be read when it was added."},
    };
    for (const Case& c : cases) {
        const ExportResult result = WriteDownload(c.key, target);
        EXPECT_FALSE(result.written) << c.key;
        EXPECT_EQ(result.error, c.error) << c.key;
    }
    EXPECT_EQ(ReadFile(target), "mine");
    // The document itself is intact here, so the error comes from the file system and names the
    // path.
    const ExportResult noFolder = WriteDownload(good, m_dir.file("missing/x"));
    EXPECT_FALSE(noFolder.written);
    EXPECT_EQ(noFolder.error, "\"" + m_dir.file("missing/x") + "\" could not be written: No such file or directory.");
    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(m_dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".tarvel-", 0), 0u) << entry.path();
}

TEST_F(StoreTest, ViewCopyIsNamedAfterTheDocumentWithoutExecBit) {
    const std::string work = m_dir.file("work");
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    const int key = Document(kRootKey, "script.sh", "#!/bin/sh\necho hi\n");
    chmod(m_dir.file("script.sh").c_str(), 0755);
    {
        CppSQLite3DB db;
        Open(db);
        // Only the name changes; the extension stays "sh". The slashes become underscores, so the
        // copy stays inside work.
        RenameNode(db, key, "../../escape");
    }
    const ExportResult first = WriteViewCopy(work, key);
    ASSERT_TRUE(first.written) << first.error;
    EXPECT_EQ(first.path, work + "/.._.._escape.sh");
    EXPECT_EQ(ReadFile(first.path), "#!/bin/sh\necho hi\n");
    struct stat st;
    ASSERT_EQ(stat(first.path.c_str(), &st), 0);
    // Even the owner gets no execute right, and group and others get no access at all, so the
    // script can be opened but not run directly.
    EXPECT_EQ(st.st_mode & 0111, 0u);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    // Another document of the same name and extension replaces the copy.
    const int other = Document(kRootKey, "other.sh", "second");
    {
        CppSQLite3DB db;
        Open(db);
        RenameNode(db, other, "../../escape");
    }
    EXPECT_EQ(WriteViewCopy(work, other).path, first.path);
    EXPECT_EQ(ReadFile(first.path), "second");
    // Counts the entries in work: one means that neither a second copy nor a temporary file is
    // left.
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);

    EXPECT_FALSE(WriteViewCopy("", key).written);
    EXPECT_EQ(WriteViewCopy(work, 999).error, "The document is no longer in the store.");
}

}  // namespace
