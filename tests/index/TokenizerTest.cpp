/*
 * Checks how CIndexer cuts text into tokens, for indexing and for queries, and how its StrTok
 * splits a string. Cut feeds a text through one of the two token calls until a negative result and
 * collects each token with the number returned. That number is the token's start on the index side
 * and its length on the query side. Both calls share SetText and work on the caller's own buffer.
 */
#include "index/Indexer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Tokens = std::vector<std::pair<std::u16string, int>>;

// The text is taken by value because the tokenizer folds letters in the buffer it is given; after
// hands back that changed copy.
Tokens Cut(std::u16string text, bool querySide, std::u16string* after = nullptr) {
    CIndexer ix;
    ix.SetText(text.data());
    char16_t token[CIndexer::kTokenUnits];
    Tokens out;
    // One token buffer serves every call, so each token is copied into the list before the next
    // call overwrites it.
    for (int r; (r = querySide ? ix.NextQueryToken(token) : ix.NextToken(token)) >= 0;) out.emplace_back(token, r);
    if (after) *after = text;
    return out;
}

struct Case {
    const char* name;
    std::u16string text;
    Tokens tokens;  // index side: token and start
};

TEST(Tokenizer, IndexSideCases) {
    const std::u16string q = u"\"";
    // Starts count units of the whole text, skipped blanks included: in "Hello, World" the second
    // word starts at 7. Circled letters fold to plain ones before the cut and so join a run, while
    // other wide units stand alone.
    const std::vector<Case> cases = {
        {"comma and fold", u"Hello, World", {{u"hello", 0}, {u",", 5}, {u"world", 7}}},
        {"plus signs", u"A++", {{u"a", 0}, {u"+", 1}, {u"+", 2}}},
        {"full stop", u"3.14", {{u"3", 0}, {u".", 1}, {u"14", 2}}},
        {"run units", u"x/y:z_1=2", {{u"x/y:z_1=2", 0}}},
        {"wide units", u"\u00e9\u4e2d\u6587", {{u"\u00e9", 0}, {u"\u4e2d", 1}, {u"\u6587", 2}}},
        {"run then wide", u"abc\u4e2d", {{u"abc", 0}, {u"\u4e2d", 3}}},
        {"U+0080 is a run unit", u"a\u0080b", {{u"a\u0080b", 0}}},
        {"circled capital", u"\u24b6bc", {{u"abc", 0}}},
        {"parenthesised and circled small", u"\u249c\u24d0\u24e9", {{u"aaz", 0}}},
        {"quoted", q + u"quoted text" + q + u" more", {{q + u"quoted text" + q, 0}, {u"more", 14}}},
        {"punctuation ends quote", q + u"a.b" + q, {{q + u"a", 0}, {u".", 2}, {u"b" + q, 3}}},
        {"escaped mark", q + u"a\\" + q + u"b" + q, {{q + u"a\\" + q + u"b" + q, 0}}},
        {"two marks", q + q, {{q + q, 0}}},
        {"controls are run units", u"a\u0001b\tc", {{u"a\u0001b", 0}, {u"c", 4}}},
        {"empty", u"", {}},
        {"whitespace only", u" \t\r\n ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Cut(c.text, false), c.tokens) << c.name;
}

TEST(Tokenizer, FoldsTheTextItself) {
    std::u16string after;
    Cut(u"Hello, World \u24b6\u24d1\u249c", false, &after);
    EXPECT_EQ(after, u"hello, world aba");
}

TEST(Tokenizer, QuerySide) {
    // A leading tab ends the term before it has a token, while leading spaces are passed over and
    // not counted in the length.
    EXPECT_EQ(Cut(u"\tabc", true), Tokens{});
    EXPECT_EQ(Cut(u"  abc", true), (Tokens{{u"abc", 3}}));
    EXPECT_EQ(Cut(u"foo.b", true), (Tokens{{u"foo", 3}, {u".", 1}, {u"b", 1}}));
    // Only spaces are skipped: a tab after a token ends the term.
    EXPECT_EQ(Cut(u"ab \tcd", true), (Tokens{{u"ab", 2}}));
}

TEST(Tokenizer, LongStretchesAreCutAlikeOnBothSides) {
    std::u16string run(2500, u'x');
    Tokens index = Cut(run, false);
    ASSERT_EQ(index.size(), 3u);
    // A token holds at most 1023 units, so 2500 are cut into 1023, 1023 and 454, with nothing
    // dropped between the pieces. Both sides must cut alike, or a long word in a query would not
    // match its indexed pieces.
    EXPECT_EQ(index[0].first.size(), 1023u);
    EXPECT_EQ(index[1].second, 1023);
    EXPECT_EQ(index[2].second, 2046);
    EXPECT_EQ(index[2].first.size(), 2500u - 2046u);
    Tokens query = Cut(run, true);
    ASSERT_EQ(query.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(query[i].first, index[i].first);

    std::u16string quoted = u"\"" + std::u16string(1500, u'y') + u"\"";
    Tokens q = Cut(quoted, false);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].first.size(), 1023u);
    // The opening mark counts as a unit: 1502 units in all give 1023 and a rest that starts at
    // 1023.
    EXPECT_EQ(q[1].second, 1023);
}

TEST(Tokenizer, StrTokKeepsItsPlaceInTheContext) {
    std::u16string a = u"a&&b", b = u"&&", c = u"x y";
    char16_t* ctxA = nullptr;
    char16_t* ctxC = nullptr;
    EXPECT_EQ(std::u16string(CIndexer::StrTok(a.data(), u"&", &ctxA)), u"a");
    // A second split in between does not disturb the first.
    EXPECT_EQ(std::u16string(CIndexer::StrTok(c.data(), u" ", &ctxC)), u"x");
    // The two marks in "a&&b" act as one separator, so no empty piece appears between them.
    EXPECT_EQ(std::u16string(CIndexer::StrTok(nullptr, u"&", &ctxA)), u"b");
    EXPECT_EQ(CIndexer::StrTok(nullptr, u"&", &ctxA), nullptr);
    EXPECT_EQ(std::u16string(CIndexer::StrTok(nullptr, u" ", &ctxC)), u"y");
    char16_t* ctxB = nullptr;
    // A text made only of separators has no piece, and asking again with the same context still
    // gives null.
    EXPECT_EQ(CIndexer::StrTok(b.data(), u"&", &ctxB), nullptr);
    EXPECT_EQ(CIndexer::StrTok(nullptr, u"&", &ctxB), nullptr);
}

}  // namespace
