/*
 * Pins down, byte for byte, how the converters between UTF-8 and UTF-16 behave. Two forms of UTF-8
 * appear: the program's own, which encodes each UTF-16 unit alone so that a surrogate pair takes 6
 * bytes, and the standard one, which joins a pair into 4. The buffer converters are called twice,
 * first without a buffer to count and then to fill one of that size. The display and strict
 * decoders replace or refuse malformed bytes. The last tests cover cuts to a limit, which must not
 * part a character.
 */
#include "foundation/Utf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

// Runs both passes of the converter as every caller does.
std::u16string Decode(const std::string& bytes) {
    const int n = static_cast<int>(bytes.size());
    const int count = Utf8ToUtf16(nullptr, 0, bytes.data(), n);
    // Filled with '#' so that a unit the converter counted but did not write shows up in the
    // comparison.
    std::u16string out(static_cast<size_t>(count) + 1, u'#');
    const int written = Utf8ToUtf16(out.data(), count, bytes.data(), n);
    // Buffers are sized from the counting pass, so a differing count would mean a buffer of the
    // wrong size.
    EXPECT_EQ(written, count) << "passes disagree";
    out.resize(static_cast<size_t>(written));
    return out;
}

std::u16string Excerpt(const std::string& bytes, int limit) {
    const int n = static_cast<int>(bytes.size());
    const int room = n;  // a text never gives more units than bytes
    std::u16string out(static_cast<size_t>(room) + 1, u'#');
    // The room is as large as the text could ever need, so the limit alone decides where the
    // excerpt ends.
    const int kept = Utf8ToUtf16Excerpt(out.data(), room, bytes.data(), n, limit);
    out.resize(static_cast<size_t>(kept));
    return out;
}

// Hex of UTF-16 units, so a failure reads at a glance.
std::string Hex(const std::u16string& units) {
    std::string out;
    // A space, four hex digits and the NUL take 6 of the 8 bytes.
    char buffer[8];
    for (char16_t u : units) {
        std::snprintf(buffer, sizeof buffer, "%s%04X", out.empty() ? "" : " ", unsigned(u));
        out += buffer;
    }
    return out;
}

}  // namespace

TEST(Utf16ToUtf8, EncodesEachUnitAlone) {
    // The first row sits on the length borders: 0x7FF is the last unit that takes 2 bytes and
    // 0x800 the first that takes 3, so its four units give 1 + 2 + 2 + 3 = 8 bytes.
    const struct {
        std::u16string in;
        std::string out;
    } cases[] = {
        {Units({0x41, 0xE9, 0x7FF, 0x800}), "A\xC3\xA9\xDF\xBF\xE0\xA0\x80"},
        {Units({0xD83D, 0xDE00}), "\xED\xA0\xBD\xED\xB8\x80"},  // pair: two 3-byte sequences
        {Units({0xFFFF, 0x7F, 0x80}), "\xEF\xBF\xBF\x7F\xC2\x80"},
        {Units({}), ""},
    };
    for (const auto& c : cases) {
        const int units = static_cast<int>(c.in.size());
        ASSERT_EQ(Utf16ToUtf8(nullptr, 0, c.in.data(), units), static_cast<int>(c.out.size()));
        std::string out(c.out.size(), '#');
        EXPECT_EQ(Utf16ToUtf8(out.data(), static_cast<int>(out.size()), c.in.data(), units),
                  static_cast<int>(c.out.size()));
        EXPECT_EQ(out, c.out);
    }
}

TEST(Utf16ToUtf8, StopsBeforeASequenceThatDoesNotFit) {
    const std::u16string text = Units({0x41, 0x800, 0x42});
    char out[8] = {};
    EXPECT_EQ(Utf16ToUtf8(out, 3, text.data(), 3), 1);  // 3-byte sequence needs 3, 2 left
    EXPECT_EQ(Utf16ToUtf8(out, 4, text.data(), 3), 4);
    // A real buffer with no room stores nothing and returns 0, while a null buffer asks for the
    // full count.
    EXPECT_EQ(Utf16ToUtf8(out, 0, text.data(), 3), 0);
}

TEST(Utf8ToUtf16, WholeRangeOfUnitsRoundTrips) {
    std::u16string all;
    // This includes the surrogate range 0xD800 to 0xDFFF, which standard UTF-8 cannot carry. The
    // program's own form must bring those units back unchanged.
    for (int u = 1; u <= 0xFFFF; ++u) all.push_back(static_cast<char16_t>(u));
    all += Units({0xD83D, 0xDE00, 0xDE00, 0xD83D});  // pair, then halves in the wrong order
    EXPECT_EQ(FromUtf8(ToUtf8(all)), all);
}

TEST(Utf8ToUtf16, OddSequences) {
    // Two kinds of damage differ. A wrong continuation byte gives one 0xFFFF and uses up the
    // announced length: in "A", C3, "A" the C3 announces 2 bytes, so the second "A" is swallowed.
    // An impossible lead byte or a cut sequence empties the whole result, even the good text
    // before it: "AB" and FE give nothing.
    const struct {
        const char* name;
        std::string in;
        std::u16string out;
    } cases[] = {
        {"ascii and BMP", "A\xC3\xA9\xE4\xB8\xAD", Units({0x41, 0xE9, 0x4E2D})},
        {"4-byte gives its pair", "\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},
        {"highest code point", "\xF4\x8F\xBF\xBF", Units({0xDBFF, 0xDFFF})},
        {"bad continuation consumes its length",
         "A\xC3"
         "A",
         Units({0x41, 0xFFFF})},
        {"bad continuation in 4-byte",
         "\xF0\x9F"
         "AB",
         Units({0xFFFF})},
        {"continuation byte as lead", "A\x80", Units({})},
        {"0xBF as lead", "\xBF", Units({})},
        {"0xFE as lead", "AB\xFE", Units({})},
        {"0xFF as lead",
         "\xFF"
         "A",
         Units({})},
        {"cut 3-byte sequence", "AB\xE4\xB8", Units({})},
        {"cut 4-byte sequence", "\xF0\x9F\x98", Units({})},
        {"empty", "", Units({})},
    };
    for (const auto& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.name;
}

TEST(Utf8ToUtf16, CountingPassCountsBothUnitsOfAPair) {
    const std::string text = "A\xF0\x9F\x98\x80";
    EXPECT_EQ(Utf8ToUtf16(nullptr, 0, text.data(), 5), 3);
    char16_t out[3] = {u'#', u'#', u'#'};
    // Room for one more unit only: the pair is not split.
    EXPECT_EQ(Utf8ToUtf16(out, 2, text.data(), 5), 1);
    // The marker is still there, so the high half was not stored before the lack of room was
    // noticed.
    EXPECT_EQ(out[1], u'#');
}

TEST(DecodeUtf8Sequence, LengthAndUnits) {
    // The return value is the number of bytes used, and units tells how many were stored. F0 9F 98
    // 80 is U+1F600; less 0x10000 that leaves 0xF600, whose upper bits give 0xD83D and lower ten
    // bits 0xDE00. The old 5-byte and 6-byte forms are accepted but keep just their low 16 bits.
    const struct {
        std::string in;
        int length;
        int units;
        uint16_t first;
    } cases[] = {
        {"\xC3\xA9", 2, 1, 0xE9},
        {"\xF0\x9F\x98\x80", 4, 2, 0xD83D},
        {"\xF0\x80\x81\x81", 4, 1, 0x41},        // overlong form of a BMP value: one unit
        {"\xF8\x88\x80\x81\x82", 5, 1, 0x0042},  // low 16 bits of 0x200042
        {"\xFC\x84\x80\x80\x81\x83", 6, 1, 0x0043},
        {"\xE4\x41\x41", 3, 1, 0xFFFF},
    };
    for (const auto& c : cases) {
        uint16_t out[2] = {};
        int units = 0;
        EXPECT_EQ(DecodeUtf8Sequence(out, &units, c.in.data(), static_cast<int>(c.in.size())), c.length);
        EXPECT_EQ(units, c.units);
        EXPECT_EQ(out[0], c.first);
    }
    uint16_t out[2] = {0x1234, 0x1234};
    // The unit count is optional. A sequence of 3 bytes with 2 present returns 0.
    EXPECT_EQ(DecodeUtf8Sequence(out, nullptr, "\xE4\xB8", 2), 0);
    EXPECT_EQ(out[0], 0x1234);  // nothing stored
    EXPECT_EQ(DecodeUtf8Sequence(nullptr, nullptr, "A", 0), 0);
}

TEST(Utf8ToUtf16Excerpt, SkipsLeadingBlanksAndKeepsTheLimit) {
    const std::string fifty(50, 'x');
    // The limit counts units in the result, after the leading blanks are dropped; spaces and
    // U+3000 may be mixed there. With a limit of 2, "a" and a pair would make 3 units, so the pair
    // is left out whole. A bad byte empties the excerpt only if it is reached: "ab" and FF give
    // nothing at limit 40 but "ab" at limit 2.
    const struct {
        const char* name;
        std::string in;
        int limit;
        std::u16string out;
    } cases[] = {
        {"leading spaces", "   abc def", 40, u"abc def"},
        {"fifty letters", fifty, 40, std::u16string(40, u'x')},
        {"limit 0", "abc", 0, u""},
        {"full-width blank",
         "\xE3\x80\x80 \xE3\x80\x80"
         "ab",
         40, u"ab"},
        {"0x8140 is a letter here",
         "\xE8\x85\x80"
         "a",
         40, Units({0x8140, 0x61})},
        {"only blanks", "   ", 40, u""},
        {"blanks after the first unit kept", "a  ", 2, u"a "},
        {"pair kept whole", " \xF0\x9F\x98\x80", 40, Units({0xD83D, 0xDE00})},
        {"pair that would pass the limit", "a\xF0\x9F\x98\x80", 2, u"a"},
        {"bad sequence before complete", "ab\xFF", 40, u""},
        {"bad sequence after complete", "ab\xFF", 2, u"ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(Excerpt(c.in, c.limit), c.out) << c.name;
}

TEST(DecodeForDisplay, EachBadByteIsReplacementCharacter) {
    // Bad sequences are replaced byte by byte, so the result shows how many bytes were wrong: E0
    // 80 AF gives three U+FFFD. An overlong slash or dot must not show as the real character,
    // which the bytes do not contain. A surrogate half is replaced when alone, but two halves
    // written as 3 bytes each are read as a pair.
    const struct {
        const char* what;
        std::string bytes;
        const char* units;
    } cases[] = {
        {"ASCII", "a/b.c", "0061 002F 0062 002E 0063"},
        {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "00E9 4E2D D83D DE00"},
        {"a Latin-1 byte", "caf\xE9", "0063 0061 0066 FFFD"},
        {"overlong slash",
         "a\xC0\xAF"
         "b",
         "0061 FFFD FFFD 0062"},
        {"overlong dot", "\xC0\xAE\xC0\xAE", "FFFD FFFD FFFD FFFD"},
        {"three-byte overlong slash", "\xE0\x80\xAF", "FFFD FFFD FFFD"},
        {"four-byte overlong dot", "\xF0\x80\x80\xAE", "FFFD FFFD FFFD FFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "FFFD FFFD FFFD FFFD"},
        {"cut off at the end", "x\xE4\xB8", "0078 FFFD FFFD"},
        {"stray continuation", "\x80z", "FFFD 007A"},
        {"lone surrogate", "\xED\xA0\x80", "FFFD FFFD FFFD"},
        {"pair as the converters write it", "\xED\xA0\xBD\xED\xB8\x80", "D83D DE00"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(DecodeForDisplay(c.bytes)), c.units) << c.what;
}

TEST(DecodeForDisplay, MessagesGetStandardUtf8) {
    EXPECT_EQ(DisplayUtf8("caf\xE9.txt"), "caf\xEF\xBF\xBD.txt");
    // The pair arrives as 6 bytes in the program's own form and leaves as the 4 bytes other
    // software expects.
    EXPECT_EQ(DisplayUtf8("\xED\xA0\xBD\xED\xB8\x80"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(ToStandardUtf8(u"\U0001F600/\xD800"), "\xF0\x9F\x98\x80/\xEF\xBF\xBD");
}

TEST(DecodeUtf8Strict, RefusesOrReplaces) {
    std::u16string out;
    const unsigned char bad[] = {'o', 'k', 0xC0, 0xAF};
    EXPECT_FALSE(DecodeUtf8Strict(bad, sizeof bad, false, &out));
    EXPECT_TRUE(DecodeUtf8Strict(bad, sizeof bad, true, &out));
    // Four units in all: the result holds just this call's text, whatever the refused call left in
    // out.
    EXPECT_EQ(Hex(out), "006F 006B FFFD FFFD");
}

TEST(Utf8Length, BytesOfTheProgramsOwnForm) {
    EXPECT_EQ(Utf8Length(u""), 0u);
    EXPECT_EQ(Utf8Length(u"A\u00E9\u4E2D"), 6u);  // 1 + 2 + 3
    EXPECT_EQ(Utf8Length(u"\U0001F600"), 6u);     // each half of the pair as 3 bytes
}

TEST(IsValidUtf8, OnlyWellFormedSequences) {
    // Being well formed is more than having the right lengths. U+10FFFF is F4 8F BF BF, so F4 90
    // 80 80 is the first value beyond the range although its bytes have the right pattern.
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},          // overlong slash
        {"\xED\xA0\x80", false},      // a surrogate half
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"x\xE4\xB8", false},         // cut off
        {"\x80", false},              // stray continuation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidUtf8(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()), c.valid)
            << Hex(DecodeForDisplay(c.bytes));
    }
}

TEST(AppendUtf8Strict, AppendsToWhatIsThere) {
    const unsigned char bytes[] = {'c', 0xFF, 'd'};
    std::u16string out = u"ab";
    EXPECT_TRUE(AppendUtf8Strict(bytes, sizeof bytes, true, out));
    EXPECT_EQ(Hex(out), "0061 0062 0063 FFFD 0064");
    out = u"ab";
    EXPECT_FALSE(AppendUtf8Strict(bytes, sizeof bytes, false, out));
    // A refusal does not undo the append, so a caller that needs the old text back must remember
    // its length and cut.
    EXPECT_EQ(out, u"abc");  // what came before the bad byte
}

TEST(AppendStandardUtf8, AppendsWithPairsJoined) {
    std::string out = "x";
    // The pair becomes 4 bytes, and the low half with no partner becomes U+FFFD.
    AppendStandardUtf8(u"\U0001F600\xDC00", out);
    EXPECT_EQ(out, "x\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(Utf8PrefixLength, EndsBeforeAContinuationByte) {
    const std::string han2 = "\xE4\xB8\xAD\xE4\xB8\xAD";
    // If the byte at the limit is a continuation byte, the cut moves back to the start of its
    // character. With two 3-byte characters a limit of 5 falls inside the second and gives 3, and
    // a limit of 2 falls inside the first and gives 0.
    const struct {
        std::string text;
        std::size_t limit;
        std::size_t length;
    } cases[] = {
        {"abc", 10, 3},
        {"abc", 3, 3},
        {"abc", 2, 2},
        {"", 0, 0},
        {han2, 6, 6},
        {han2, 5, 3},
        {han2, 3, 3},
        {han2, 2, 0},
        {"a\xF0\x9F\x98\x80", 4, 1},
        {"\x80\x80\x80", 2, 0},  // nothing but continuation bytes: nothing kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8PrefixLength(c.text, c.limit), c.length) << Hex(DecodeForDisplay(c.text)) << " / " << c.limit;
    }
}

TEST(Utf16PrefixLength, NeverPartsAPair) {
    // The pair takes indexes 14 and 15, so a limit of 15 would keep its high half alone and must
    // fall back to 14.
    const std::u16string pairAt14 = std::u16string(14, u'a') + u"\U0001F600";
    const struct {
        std::u16string text;
        std::size_t limit;
        std::size_t length;
    } cases[] = {
        {u"abc", 5, 3},
        {u"abc", 2, 2},
        {u"abc", 0, 0},
        {pairAt14, 15, 14},
        {pairAt14, 16, 16},
        {pairAt14, 14, 14},
        {Units({0x61, 0xD83D, 0x62}), 2, 2},  // a lone high half is no pair: kept
    };
    for (const auto& c : cases) EXPECT_EQ(Utf16PrefixLength(c.text, c.limit), c.length) << Hex(c.text);
}

TEST(TextField, CutAtACharacterBoundaryAndZeroFilled) {
    // The 8-byte field keeps one byte for the NUL, so 7 are left for text. Five letters and a
    // 3-byte character need 8, and the character is dropped whole. Text also ends at a NUL inside
    // it.
    const struct {
        std::string text;
        std::string kept;
    } cases[] = {
        {"abc", "abc"},
        {"abcdefghij", "abcdefg"},
        {"abcde\xE4\xB8\xAD", "abcde"},  // the character does not fit in 7 bytes
        {std::string("ab\0cd", 5), "ab"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char field[8];
        // Filled with 'x' first, so a tail that was not zeroed is caught below.
        std::memset(field, 'x', sizeof field);
        CopyTextField(field, c.text);
        EXPECT_EQ(ReadTextField(field), c.kept);
        for (std::size_t i = c.kept.size(); i < sizeof field; ++i) EXPECT_EQ(field[i], '\0') << c.kept << " @" << i;
    }
    const char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(ReadTextField(full), "abcd");  // no NUL: the whole field
}
