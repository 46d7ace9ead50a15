// The delimited-text tokenizer that splits the lexer table's lists.
#include "views/Tokenizer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>
#include <vector>

namespace {

// Takes the tokenizer by reference and uses it up, so a test can go on to check how it behaves at
// its end. Empty tokens are kept.
std::vector<std::u16string> All(CTokenizer& t) {
    std::vector<std::u16string> tokens;
    while (t.HasMoreTokens()) tokens.push_back(t.NextToken());
    return tokens;
}

}  // namespace

TEST(Tokenizer, SplitsAnExtensionListInOrder) {
    CTokenizer t(u"pl|pm|cgi|pod", u"|");
    EXPECT_EQ(All(t), (std::vector<std::u16string>{u"pl", u"pm", u"cgi", u"pod"}));
    EXPECT_FALSE(t.HasMoreTokens());
    // Reading past the end gives an empty string, just as an empty token does; only HasMoreTokens
    // tells the two apart.
    EXPECT_EQ(t.NextToken(), u"");
}

// An empty token counts between two delimiters but not after the last one: "a||b" has three
// tokens, "a|b|" has two.
TEST(Tokenizer, DelimitersInARowAndAtTheEnd) {
    const struct {
        const char16_t* text;
        const char16_t* delimiters;
        std::vector<std::u16string> tokens;
    } cases[] = {
        {u"a||b", u"|", {u"a", u"", u"b"}},
        {u"a|b|", u"|", {u"a", u"b"}},  // no empty last token
        {u"", u"|", {}},
        {u"a b,c", u" ,", {u"a", u"b", u"c"}},  // every unit of the set delimits
        {u"a|b c", u"", {u"a|b c"}},            // empty set: the rest is one token
        {u"A|a", u"a", {u"A|"}},                // no case folding
    };
    for (const auto& c : cases) {
        CTokenizer t(c.text, c.delimiters);
        // The whole vector is compared, so a missing or extra empty token fails as well.
        EXPECT_EQ(All(t), c.tokens);
    }
}

// Each read uses up one token whatever its type, so the order of the calls must match the text:
// ten tokens, then two reads past the end.
TEST(Tokenizer, TypedReadsTakeTheLeadingNumberOrTheDefault) {
    CTokenizer t(u"3,5|3,5|3,5|12abc|abc||-7| +42|99999999999|2.5e3", u"|");
    // A comma is taken as the decimal point, so "3,5" is 3.5 here, while the integer read of the
    // same text stops at the comma and gives 3.
    EXPECT_DOUBLE_EQ(t.NextDouble(0), 3.5);
    EXPECT_FLOAT_EQ(t.NextFloat(0), 3.5f);
    EXPECT_EQ(t.NextInt(0), 3);
    EXPECT_EQ(t.NextInt(7), 12);
    // "abc" has no leading number, so the default comes back, yet the token is used up and the
    // next read meets the empty one.
    EXPECT_EQ(t.NextInt(7), 7);
    EXPECT_EQ(t.NextLong(8), 8);  // empty token
    EXPECT_EQ(t.NextInt(0), -7);
    // A leading space and a plus sign are accepted.
    EXPECT_EQ(t.NextLong(0), 42);
    EXPECT_EQ(t.NextInt(0), 2147483647);  // beyond the range: saturated
    EXPECT_DOUBLE_EQ(t.NextDouble(0), 2500.0);
    EXPECT_EQ(t.NextInt(7), 7);  // used up
    EXPECT_DOUBLE_EQ(t.NextDouble(1.25), 1.25);
}

// The decimal point is a point whatever the C locale says.
TEST(Tokenizer, FloatingPointIgnoresTheLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The copy is needed because the next setlocale call may overwrite what the pointer refers to.
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    CTokenizer t(u"0.25|1,5|1e999|x", u"|");
    EXPECT_DOUBLE_EQ(t.NextDouble(0), 0.25);
    EXPECT_DOUBLE_EQ(t.NextDouble(0), 1.5);
    // 1e999 is too large even for a double and comes back as infinity, not as the default.
    EXPECT_EQ(t.NextFloat(0), std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(t.NextFloat(2.f), 2.f);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// Up to the "0" token each call passes the opposite of the expected value as default, so a token
// that wasn't understood would fail the test. Any non-zero number is true, -3 included.
TEST(Tokenizer, BoolsAreNumbersOrTrueAndFalseInAnyCase) {
    CTokenizer t(u"true|TRUE|tRuE|false|False|1|-3|0|yes|", u"|");
    EXPECT_TRUE(t.NextBool(false));
    EXPECT_TRUE(t.NextBool(false));
    EXPECT_TRUE(t.NextBool(false));
    EXPECT_FALSE(t.NextBool(true));
    EXPECT_FALSE(t.NextBool(true));
    EXPECT_TRUE(t.NextBool(false));
    EXPECT_TRUE(t.NextBool(false));
    EXPECT_FALSE(t.NextBool(true));
    EXPECT_TRUE(t.NextBool(true));  // "yes": the default
    // The closing "|" starts no further token, so this reads past the end and gets its default.
    EXPECT_FALSE(t.NextBool(false));
}

TEST(Tokenizer, CaseIsIgnoredForAsciiLettersOnly) {
    EXPECT_TRUE(EqualsIgnoringCase(u"CPP", u"cpp"));
    EXPECT_TRUE(EqualsIgnoringCase(u"", u""));
    EXPECT_FALSE(EqualsIgnoringCase(u"cpp", u"cp"));
    // These two differ by 0x20, just as "A" and "a" do, so folding by that bit alone would wrongly
    // match them.
    EXPECT_FALSE(EqualsIgnoringCase(u"\u00C9", u"\u00E9"));  // not an ASCII letter
    EXPECT_FALSE(EqualsIgnoringCase(u"[", u"{"));            // 0x5B and 0x7B are no letters
}

TEST(Tokenizer, QuotedTokenKeepsItsDelimitersAndDropsTheRest) {
    CTokenizer t(u"x\"a|b\"y|next", u"|");
    // The "x" before the opening quote and the "y" after the closing one are dropped, and the "|"
    // between the quotes doesn't split.
    EXPECT_EQ(t.NextQuotedToken(true, u"d"), u"a|b");
    EXPECT_EQ(t.Position(), 8);  // after the "|" that follows the closing quote
    EXPECT_EQ(t.NextQuotedToken(false, u"d"), u"next");
    EXPECT_EQ(t.NextQuotedToken(true, u"d"), u"d");

    CTokenizer open(u"\"never closed|x", u"|");
    // Without a closing quote the token runs to the end of the text, delimiters included.
    EXPECT_EQ(open.NextQuotedToken(true, u"d"), u"never closed|x");
    EXPECT_FALSE(open.HasMoreTokens());
}

TEST(Tokenizer, SetTextRestartsAndSetDelimitersAppliesFromHere) {
    CTokenizer t(u"a|b,c|d", u"|");
    EXPECT_EQ(t.NextToken(), u"a");
    t.SetDelimiters(u",");
    EXPECT_EQ(t.NextToken(), u"b");
    // With "," as the only delimiter the rest "c|d" stays whole.
    EXPECT_EQ(t.NextToken(), u"c|d");
    t.SetText(u"e,f");
    EXPECT_EQ(t.Position(), 0);
    // SetText keeps the delimiters set before it: under the first set, "|", this token would be
    // "e,f".
    EXPECT_EQ(t.NextToken(), u"e");
}
