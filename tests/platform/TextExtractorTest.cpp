/*
 * Checks how raw bytes become UTF-16 text, first from memory through a table of encodings and then
 * from files on disk. The table fixes the order of the decisions: a byte order mark settles the
 * encoding, bytes without one are read as UTF-8 if they are valid, and otherwise as cp1252.
 * Throughout, an empty text and no text are different results: an empty file has the text "",
 * while binary data, a folder or a missing file gives std::nullopt.
 */
#include "platform/TextExtractor.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <string>

namespace {

// Takes ints so that values above 0x7F can be listed without a narrowing error, and appends them
// one by one so that zero bytes stay in the string.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::u16string> text;
};

// Passes no file extension, so the result rests on the bytes alone.
std::optional<std::u16string> Extract(const std::string& bytes) {
    return ExtractTextFromContents(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(TextExtractor, EncodingTable) {
    // The same bad byte is treated differently with and without a mark: after a UTF-8 mark 0xFF
    // becomes U+FFFD, while without one the whole text falls back to cp1252, so the overlong pair
    // C0 AF reads as U+00C0 U+00AF. The surrogate case is D83D DE00, which joins to U+1F600.
    // Strings with a NUL inside are given their length, as in ("before\0after", 12), because a
    // bare literal would end at the NUL.
    const Case cases[] = {
        {"ascii", "int main() {\r\n\treturn 0;\n}\n", u"int main() {\r\n\treturn 0;\n}\n"},
        {"empty file", "", u""},
        {"utf-8 without bom", "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87", u"caf\u00E9 \u4E2D\u6587"},
        {"utf-8 four-byte sequence", "\xF0\x9F\x98\x80!", u"\U0001F600!"},
        {"utf-8 bom is dropped", "\xEF\xBB\xBFhi", u"hi"},
        {"utf-8 bom with a bad byte",
         "\xEF\xBB\xBF"
         "a\xFF"
         "b",
         u"a\uFFFDb"},
        {"utf-16 le bom", Bytes({0xFF, 0xFE, 'h', 0, 0xE9, 0, 0x2D, 0x4E}), u"h\u00E9\u4E2D"},
        {"utf-16 be bom", Bytes({0xFE, 0xFF, 0, 'h', 0, 0xE9, 0x4E, 0x2D}), u"h\u00E9\u4E2D"},
        {"utf-16 le odd last byte dropped", Bytes({0xFF, 0xFE, 'a', 0, 'b'}), u"a"},
        {"utf-16 le surrogate pair", Bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), u"\U0001F600"},
        {"utf-16 nul ends the text", Bytes({0xFF, 0xFE, 'a', 0, 0, 0, 'b', 0}), u"a"},
        {"cp1252 fallback", "na\xEFve \x80 \x93q\x94 \x9F", u"na\u00EFve \u20AC \u201Cq\u201D \u0178"},
        {"cp1252 unassigned byte", "a\x81z", u"a\u0081z"},
        {"overlong utf-8 falls back", "\xC0\xAF", u"\u00C0\u00AF"},
        {"utf-8 surrogate falls back", "\xED\xA0\x80", u"\u00ED\u00A0\u20AC"},
        {"cut utf-8 falls back", "ab\xE4\xB8", u"ab\u00E4\u00B8"},
        {"nul ends the text", std::string("before\0after", 12), u"before"},
        {"nul first gives empty text", std::string("\0abc", 4), u""},
        {"invalid utf-8 after the nul is not looked at", std::string("ok\0\xFF", 4), u"ok"},
        {"png is not text", Bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0x0D}), std::nullopt},
        {"zip is not text", Bytes({'P', 'K', 3, 4, 0x14, 0, 0, 0}), std::nullopt},
        {"control byte after a nul", std::string("text\0\x01\x02", 7), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Extract(c.bytes), c.text) << c.what;
    }
}

class TextExtractorFile : public ::testing::Test {
protected:
    // Opened in binary mode and written by length, so NUL bytes and line ends reach the disk
    // unchanged.
    std::string Write(const char* name, const std::string& bytes) {
        const std::string path = dir_.file(name);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
    TempDir dir_;
};

// The size is an upper bound and not a promise about the file: 5 cuts "hello world" to "hello",
// and 100 gives all 11 bytes. Zero is a valid size with an empty text, while a negative one gives
// no text at all.
TEST_F(TextExtractorFile, ReadsAtMostSizeBytes) {
    const std::string path = Write("a.txt", "hello world");
    EXPECT_EQ(ExtractText(path, 11), u"hello world");
    EXPECT_EQ(ExtractText(path, 5), u"hello");
    EXPECT_EQ(ExtractText(path, 100), u"hello world");  // a shorter file gives what it holds
    EXPECT_EQ(ExtractText(path, 0), u"");
    EXPECT_EQ(ExtractText(path, -1), std::nullopt);
}

TEST_F(TextExtractorFile, MissingFileGivesNothing) {
    EXPECT_EQ(ExtractText(dir_.file("missing.txt"), 10), std::nullopt);
    // A folder can be opened for reading on Linux, so a successful open alone doesn't prove there
    // is a file to read.
    EXPECT_EQ(ExtractText(dir_.path(), 10), std::nullopt);  // a folder
    // A FIFO gives nothing at once instead of waiting for a writer.
    ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(ExtractText(dir_.file("fifo"), 10), std::nullopt);
}

}  // namespace
