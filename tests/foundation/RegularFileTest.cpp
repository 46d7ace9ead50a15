// Files from a user's folder are opened before they are looked at and read
// through the descriptor that was checked.
#include "foundation/RegularFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The table spans the ways an open can be refused. A path that goes below a plain file
// ("plain.txt/below") fails in the system with a different error from an absent name, yet both
// must come out as kMissing.
TEST(RegularFile, OnlyARegularFileOpens) {
    TempDir dir;
    std::ofstream(dir.file("plain.txt"), std::ios::binary) << "abc";
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    const struct {
        std::string path;
        OpenFailure failure;
    } cases[] = {
        {dir.file("plain.txt"), OpenFailure::kNone},
        {dir.file("fifo"), OpenFailure::kNotRegular},  // and it doesn't wait for a writer
        {dir.file("folder"), OpenFailure::kNotRegular},
        {"/dev/null", OpenFailure::kNotRegular},
        {dir.file("missing"), OpenFailure::kMissing},
        {dir.file("plain.txt/below"), OpenFailure::kMissing},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const OpenedFile opened = OpenRegularFile(c.path);
        // The failures are compared as int so that a mismatch prints as two numbers beside the
        // path and the reason.
        EXPECT_EQ(int(opened.failure), int(c.failure)) << c.path << ": " << opened.why;
        // The FIFO has no writer, and a plain blocking open for reading would wait until one came.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.path;
    }
    EXPECT_EQ(OpenRegularFile(dir.file("plain.txt")).size, 3u);
}

TEST(RegularFile, ReadsWhatWasOpenedEvenAfterTheNameIsReplaced) {
    TempDir dir;
    const std::string path = dir.file("doc.txt");
    std::ofstream(path, std::ios::binary) << "first";
    OpenedFile opened = OpenRegularFile(path);
    ASSERT_TRUE(opened);
    // An open descriptor keeps the unlinked file alive. The name now leads to a FIFO, so a read
    // that went back to the path could not give "first".
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    unsigned char bytes[5];
    std::string why;
    ASSERT_TRUE(ReadExactly(opened.file.Get(), opened.size, bytes, &why)) << why;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), "first");
}

TEST(RegularFile, SizeThatChangedIsRefused) {
    TempDir dir;
    const std::string path = dir.file("doc.txt");
    std::ofstream(path, std::ios::binary) << "12345";
    // The file holds 5 bytes. Asking for 4 leaves one over and asking for 6 runs out early; both
    // must fail and give a reason.
    for (std::uint64_t size : {4u, 6u}) {
        // Opened afresh for each size, so the first read cannot move the offset for the second.
        OpenedFile opened = OpenRegularFile(path);
        unsigned char bytes[8];
        std::string why;
        EXPECT_FALSE(ReadExactly(opened.file.Get(), size, bytes, &why)) << size;
        EXPECT_FALSE(why.empty());
    }
}

TEST(RegularFile, WholeFileWithinItsBound) {
    TempDir dir;
    std::ofstream(dir.file("small"), std::ios::binary) << "0123456789";
    FileContents small = ReadRegularFile(dir.file("small"), 10);
    EXPECT_TRUE(small.Read());
    EXPECT_EQ(small.bytes, "0123456789");
    // The bound is inclusive: 10 bytes pass with a bound of 10 and fail with 9. The refusal hands
    // back no bytes but still reports the size of 10.
    FileContents large = ReadRegularFile(dir.file("small"), 9);
    EXPECT_FALSE(large.Read());
    EXPECT_TRUE(large.tooLarge);
    EXPECT_TRUE(large.bytes.empty());
    EXPECT_EQ(large.size, 10u);
}

}  // namespace
