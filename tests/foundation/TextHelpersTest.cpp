/*
 * Checks small text and file helpers one at a time: icon lookup, quote doubling, digit counting,
 * the computer name, buffer copies, splitting and folder deletion. Most tests run a table of
 * inputs through one helper and print the input when a row fails. Tests that touch the disk work
 * inside a temporary folder of their own. The folder deletion tests share a fixture whose tree
 * holds links leading out of it, so they can check both what went and that the link targets
 * stayed.
 */
#include "foundation/TextHelpers.h"
#include "foundation/Utf8.h"

#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, which looks at a link itself. With stat, a link whose target is gone would count as
// absent, and a link left behind could pass for a deleted one.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// The lookup is case-sensitive and takes the extension without its dot. Unknown, empty and null
// extensions all give -1.
TEST(IconIndex, ExactMatchOnly) {
    const struct {
        const char* ext;
        int image;
    } cases[] = {
        {"doc", 4}, {"DOC", -1}, {".doc", -1}, {"h", 12},    {"hpp", 13}, {"def", 24}, {"cxx", 14},
        {"c", 15},  {"rc", 23},  {"dsw", 25},  {"java", 29}, {"php", 41}, {"txt", -1}, {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(GetIconIndexByExt(c.ext), c.image) << c.ext;
    EXPECT_EQ(GetIconIndexByExt(nullptr), -1);
}

TEST(IconIndex, DocumentsTheTableLacksGetTheUnknownDocument) {
    EXPECT_EQ(DocumentImage("pdf"), 7);
    // The plain lookup gives -1 for "txt", empty and null; here the same three become image 3, so
    // a document has an image to show.
    EXPECT_EQ(DocumentImage("txt"), 3);
    EXPECT_EQ(DocumentImage(""), 3);
    EXPECT_EQ(DocumentImage(nullptr), 3);
}

TEST(EscapeSqlQuotes, DoublesOnlySingleQuotes) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"ab'c", "ab''c"}, {"", ""}, {"''", "''''"}, {"a\\'b\"", "a\\''b\""}, {"plain", "plain"},
    };
    for (const auto& c : cases) {
        // The result is a new[] array that the caller owns, hence the array form of unique_ptr.
        // Null input gives null, not an empty string.
        std::unique_ptr<char[]> got(EscapeSqlQuotes(c.in));
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got.get(), c.out) << c.in;
    }
    EXPECT_EQ(EscapeSqlQuotes(nullptr), nullptr);
}

TEST(CountDecimalDigits, MatchesPrintf) {
    // The minus sign counts as a digit, so -9 gives 2. The lowest int is written as a subtraction
    // because 2147483648 by itself does not fit an int.
    const int values[] = {0, 7, 9, 10, 99, 100, -1, -9, -10, 2147483647, -2147483647 - 1};
    for (int v : values) {
        // The longest value takes 11 characters and a NUL, so 16 is enough, and snprintf returns
        // the length to compare with.
        char text[16];
        EXPECT_EQ(CountDecimalDigits(v), std::snprintf(text, sizeof text, "%d", v)) << v;
    }
    EXPECT_EQ(CountDecimalDigits(2147483647), 10);
    EXPECT_EQ(CountDecimalDigits(-2147483647 - 1), 11);
}

// Runs in a UTS namespace of its own so that it can set the host name (each
// test has a process of its own); skipped where the system refuses one.
TEST(ComputerName, HostNameCutTo15UnitsAtACharacterBoundary) {
    // This must succeed before the first sethostname; otherwise the test would rename the machine
    // it runs on.
    if (unshare(CLONE_NEWUTS) != 0) GTEST_SKIP() << "no UTS namespace: " << std::strerror(errno);
    // The limit counts UTF-16 units. Fourteen letters and a pair make 16 units, and cutting at 15
    // would leave half the pair, so 14 remain. Thirteen letters and a pair make exactly 15 and
    // stay whole, with each half of the pair written as 3 bytes. A byte that is not UTF-8 becomes
    // U+FFFD.
    const struct {
        std::string host;
        std::string name;
    } cases[] = {
        {"short", "short"},
        {"fifteen-letters", "fifteen-letters"},
        {"sixteen-letters!", "sixteen-letters"},
        {"abcdefghijklmn\xF0\x9F\x98\x80", "abcdefghijklmn"},  // the 15th unit would part a pair
        {"abcdefghijklm\xF0\x9F\x98\x80", "abcdefghijklm\xED\xA0\xBD\xED\xB8\x80"},
        {"caf\xE9", "caf\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(sethostname(c.host.data(), c.host.size()), 0) << std::strerror(errno);
        EXPECT_EQ(ComputerName(), c.name) << c.host;
    }
}

TEST(FileExistsNotEmpty, NeedsAFileWithBytes) {
    TempDir dir;
    const std::string empty = dir.path() + "/empty";
    const std::string one = dir.path() + "/one byte";
    WriteFile(empty, "");
    WriteFile(one, "x");
    EXPECT_FALSE(FileExistsNotEmpty(dir.path() + "/missing"));
    EXPECT_FALSE(FileExistsNotEmpty(empty));
    EXPECT_TRUE(FileExistsNotEmpty(one));
    // A folder does not count as a file, even though its own size may be above zero.
    EXPECT_FALSE(FileExistsNotEmpty(dir.path()));
}

TEST(CopyToNewWideBuffer, CopiesAndTerminates) {
    for (const std::u16string& text : {std::u16string(u"ab\u00E9c"), std::u16string()}) {
        std::unique_ptr<char16_t[]> copy(CopyToNewWideBuffer(text));
        EXPECT_EQ(std::u16string(copy.get(), text.size()), text);
        // For the empty text this is index 0, so even an empty copy needs a buffer of one unit.
        EXPECT_EQ(copy[text.size()], u'\0');
    }
}

TEST(SplitString, PiecesBetweenSeparators) {
    using V = std::vector<std::u16string>;
    // A separator ends a piece, so empty pieces in front of one are kept: "a//b" gives three.
    // Nothing is added after a trailing separator: "a/" gives one piece, "/" gives one empty piece
    // and the empty string gives none.
    const struct {
        std::u16string in;
        char sep;
        V out;
    } cases[] = {
        {u"home/docs/file.txt", '/', {u"home", u"docs", u"file.txt"}},
        {u"C:\\dir\\file.txt", '\\', {u"C:", u"dir", u"file.txt"}},
        {u"a//b", '/', {u"a", u"", u"b"}},
        {u"/a", '/', {u"", u"a"}},
        {u"a/", '/', {u"a"}},
        {u"/", '/', {u""}},
        {u"abc", '/', {u"abc"}},
        {u"", '/', {}},
        {u"a\u00E9b", '\xE9', {u"a\u00E9b"}},  // a separator with the high bit never matches
    };
    for (const auto& c : cases) {
        // Starts with an old entry to show that SplitString clears the vector before filling it.
        V parts = {u"left over"};
        SplitString(c.in, &parts, c.sep);
        EXPECT_EQ(parts, c.out) << ToUtf8(c.in);
    }
}

class DeleteFolderTreeTest : public ::testing::Test {
protected:
    // root/{a.txt, .hidden, ro.txt (0444), sub/{b.txt, deep/c.txt}, link -> outside}
    void SetUp() override {
        root = tmp.path() + "/work";
        outside = tmp.path() + "/outside";
        Build();
    }
    // Kept apart from SetUp because a test that deletes the tree builds it again for its next
    // round.
    void Build() {
        ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
        WriteFile(outside + "/keep.txt", "keep");
        WriteFile(root + "/a.txt", "a");
        WriteFile(root + "/.hidden", "h");
        WriteFile(root + "/ro.txt", "r");
        // Removing a file needs write permission on its folder, not on the file, so a read-only
        // file must go like the others.
        chmod((root + "/ro.txt").c_str(), 0444);
        ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((root + "/sub/deep").c_str(), 0700), 0);
        WriteFile(root + "/sub/b.txt", "b");
        WriteFile(root + "/sub/deep/c.txt", "c");
        // A deletion that followed this link into the folder would take keep.txt with it.
        ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);
        ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (root + "/sub/filelink").c_str()), 0);
    }
    void ExpectOutsideUntouched() { EXPECT_TRUE(Exists(outside + "/keep.txt")); }

    TempDir tmp;
    std::string root;
    std::string outside;
};

TEST_F(DeleteFolderTreeTest, MissingFolderDeletesNothing) {
    // Nothing to delete counts as success.
    EXPECT_TRUE(DeleteFolderTree(tmp.path() + "/missing", true));
    EXPECT_TRUE(Exists(root + "/a.txt"));
}

TEST_F(DeleteFolderTreeTest, RecursiveRemovesEverythingButLinkTargets) {
    for (const std::string& given : {root, root + "/"}) {
        // The first round removes root, so the round with the trailing slash needs a new tree. The
        // outside folder survived, and it has to go first because Build expects to create it.
        if (!Exists(root)) {
            std::filesystem::remove_all(outside);
            Build();
        }
        EXPECT_TRUE(DeleteFolderTree(given, true));
        EXPECT_FALSE(Exists(root)) << given;
        ExpectOutsideUntouched();
    }
}

TEST_F(DeleteFolderTreeTest, NonRecursiveDeletesOnlyTheFolderFiles) {
    EXPECT_TRUE(DeleteFolderTree(root, false));
    EXPECT_TRUE(Exists(root));
    // The link to a folder is removed as an entry of root even without recursion, while the real
    // folder "sub" stays.
    for (const char* gone : {"/a.txt", "/.hidden", "/ro.txt", "/link"}) EXPECT_FALSE(Exists(root + gone)) << gone;
    for (const char* kept : {"/sub/b.txt", "/sub/deep/c.txt", "/sub/filelink"})
        EXPECT_TRUE(Exists(root + kept)) << kept;
    ExpectOutsideUntouched();
}

TEST_F(DeleteFolderTreeTest, GivenFolderThatIsALinkLeavesItsTarget) {
    const std::string top = tmp.path() + "/toplink";
    ASSERT_EQ(symlink(root.c_str(), top.c_str()), 0);
    // A trailing slash normally makes the system resolve the link to its target. Here the link
    // must still be seen as a link, or the files in root would be deleted.
    EXPECT_TRUE(DeleteFolderTree(top + "/", false));
    EXPECT_TRUE(Exists(root + "/a.txt"));
    // With recursion the link itself is removed, and the tree it led to stays complete.
    EXPECT_TRUE(DeleteFolderTree(top, true));
    EXPECT_FALSE(Exists(top));
    EXPECT_TRUE(Exists(root + "/a.txt"));
    EXPECT_TRUE(Exists(root + "/sub/deep/c.txt"));
}
