#include "IndexTestSupport.h"

#include <sqlite3.h>

namespace {

struct Expected {
    std::u16string key;
    std::u16string term;
    int colour;
    // Maps the end of a hit to its start, so {3, 0} covers the units 0 to 2.
    std::map<int, int> hits;
};

std::map<int, int> ToMap(const CHitMap& hits) { return std::map<int, int>(hits.begin(), hits.end()); }

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        CIndexer ix;
        ix.Open();
        ix.AddDocument(u"1", std::u16string(u"foo bar"));
        ix.AddDocument(u"2", std::u16string(u"foo food"));
        ix.AddDocument(u"3", std::u16string(u"bar fo baz"));
        ix.AddDocument(u"4", std::u16string(u"foo.bar foo foo"));
        ix.AddDocument(u"5", std::u16string(u"x && y"));
        ix.Close();
    }
    std::vector<Expected> Run(std::u16string_view query, int number = 32) {
        CIndexer ix;
        ix.Open();
        CQueryHitsList hits = ix.Search(query, number);
        ix.Close();
        std::vector<Expected> out;
        for (const auto& h : hits) {
            EXPECT_TRUE(h->m_scratchMap.empty());
            out.push_back({h->m_docKey, h->m_term, h->m_colorIndex, ToMap(h->m_hitMap)});
        }
        return out;
    }
    TempDataDir dir;
};

bool operator==(const Expected& a, const Expected& b) {
    return a.key == b.key && a.term == b.term && a.colour == b.colour && a.hits == b.hits;
}

std::ostream& operator<<(std::ostream& os, const Expected& e) {
    os << "{";
    // Units are narrowed to char for printing, which is readable for the ASCII used here.
    for (char16_t c : e.key) os << char(c);
    os << " ";
    for (char16_t c : e.term) os << char(c);
    os << " c" << e.colour << ":";
    for (auto [end, start] : e.hits) os << " " << start << "-" << end;
    return os << "}";
}

TEST_F(SearchTest, AndOverSpace) {
    // With AND the records are grouped by document, and the colour is the term's place in the
    // query. Documents 2 and 3 drop out because each holds one of the two words.
    EXPECT_EQ(Run(u"foo bar"), (std::vector<Expected>{
                                   {u"1", u"foo", 0, {{3, 0}}},
                                   {u"1", u"bar", 1, {{7, 4}}},
                                   {u"4", u"foo", 0, {{3, 0}, {11, 8}, {15, 12}}},
                                   {u"4", u"bar", 1, {{7, 4}}},
                               }));
}

TEST_F(SearchTest, Or) {
    std::vector<Expected> r = Run(u"foo|bar");
    ASSERT_EQ(r.size(), 6u);
    std::vector<std::pair<std::u16string, int>> order;
    for (const auto& e : r) order.emplace_back(e.key, e.colour);
    // With OR the records go term by term instead: "foo" in 1, 2 and 4, then "bar" in 1, 3 and 4.
    EXPECT_EQ(order, (std::vector<std::pair<std::u16string, int>>{
                         {u"1", 0}, {u"2", 0}, {u"4", 0}, {u"1", 1}, {u"3", 1}, {u"4", 1}}));
}

TEST_F(SearchTest, AmpersandWinsOverSpace) {
    // Once "&" splits the query, the space belongs to the term "bar baz". Document 3 has "fo"
    // between the two words, so nothing matches.
    EXPECT_TRUE(Run(u"foo&bar baz").empty());
    EXPECT_EQ(Run(u"foo&bar").size(), 4u);
}

TEST_F(SearchTest, PrefixHitsHaveTheTokensLength) {
    std::vector<Expected> r = Run(u"fo");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], (Expected{u"3", u"fo", 0, {{6, 4}}}));  // the word "fo" comes first
    EXPECT_EQ(r[1], (Expected{u"1", u"fo", 0, {{2, 0}}}));
    // "foo" and "food" both begin with "fo", yet their hits end up in one record for the document.
    // Each hit is two units long, as the query is, not as the word is.
    EXPECT_EQ(r[2], (Expected{u"2", u"fo", 0, {{2, 0}, {6, 4}}}));
    EXPECT_EQ(r[3], (Expected{u"4", u"fo", 0, {{2, 0}, {10, 8}, {14, 12}}}));
}

TEST_F(SearchTest, TokensOfATermContinueEachOther) {
    // The tokens must follow each other without a gap, and the last one may be the beginning of a
    // word: "b" matches the start of "bar", giving one hit from 0 to 5.
    EXPECT_EQ(Run(u"foo.b"), (std::vector<Expected>{{u"4", u"foo.b", 0, {{5, 0}}}}));
    EXPECT_EQ(Run(u"Foo.B"), Run(u"foo.b"));
}

TEST_F(SearchTest, ThreeAndTermsKeepTheFirstTermsOrder) {
    std::vector<Expected> r = Run(u"foo bar fo");
    std::vector<std::pair<std::u16string, int>> order;
    for (const auto& e : r) order.emplace_back(e.key, e.colour);
    // Within a document the third term comes before the second, while the colours still give the
    // place in the query.
    EXPECT_EQ(order, (std::vector<std::pair<std::u16string, int>>{
                         {u"1", 0}, {u"1", 2}, {u"1", 1}, {u"4", 0}, {u"4", 2}, {u"4", 1}}));
}

TEST_F(SearchTest, QueriesWithoutResults) {
    // One missing term empties an AND query, as "foo zzz" shows. A tab in front also leaves "foo"
    // without results, although three documents contain it.
    for (std::u16string q : {u"", u"   ", u"zzz", u"foo zzz", u"|", u"\tfoo"}) EXPECT_TRUE(Run(q).empty()) << q.size();
}

TEST_F(SearchTest, AmpersandsAloneAreOneOrTerm) {
    EXPECT_EQ(Run(u"&&"), (std::vector<Expected>{{u"5", u"&&", 0, {{4, 2}}}}));
}

TEST_F(SearchTest, TheNumberArgumentDoesNotMatter) { EXPECT_EQ(Run(u"foo", 0), Run(u"foo", 1000)); }

// Mode 1 joins terms with AND and mode 0 with OR. "&" is tried before "|" and "|" before the
// space, so a weaker separator stays inside a term: "a&b|c d" gives "a" and "b|c d".
TEST_F(SearchTest, SplitQueryModes) {
    struct Case {
        std::u16string query;
        int mode;
        std::vector<std::u16string> terms;
    };
    const std::vector<Case> cases = {
        {u"a&b|c d", 1, {u"a", u"b|c d"}},
        {u"a|b c", 0, {u"a", u"b c"}},
        {u"a  b", 1, {u"a", u"b"}},
        {u"&&a&&", 1, {u"a"}},
        {u"&&", 0, {u"&&"}},
        {u"||", 1, {u"||"}},
        {u"", 1, {}},
    };
    CIndexer ix;
    // Taken by value because the splitter wants a writable buffer. The terms are copied into
    // strings while that buffer is alive.
    for (Case c : cases) {
        int mode = -1;
        std::vector<std::u16string> got;
        for (char16_t* t : ix.SplitQuery(c.query.data(), &mode)) got.emplace_back(t);
        EXPECT_EQ(got, c.terms);
        // The mode means nothing without terms, so the empty query leaves it unchecked.
        if (!c.terms.empty()) {
            EXPECT_EQ(mode, c.mode);
        }
    }
}

TEST_F(SearchTest, LongWordsAndTermsAreBounded) {
    std::u16string word(600, u'w');
    {
        CIndexer ix;
        ix.Open();
        ix.AddDocument(u"9", word + u" tail");
        ix.Close();
    }
    CIndexer ix;
    ix.Open();
    EXPECT_EQ(ix.FindWords(u"ww"), 1);
    EXPECT_EQ(ix.Matches()[0]->m_word.size(), 255u);
    uint64_t id = ix.Matches()[0]->m_wordId;
    EXPECT_GT(id, 0u);
    EXPECT_LT(id, ix.Counter());
    CQueryHitsList hits = ix.Search(word);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]->m_term.size(), 255u);
    EXPECT_EQ(ToMap(hits[0]->m_hitMap), (std::map<int, int>{{600, 0}}));
}

}  // namespace

namespace {

TEST(SearchMissingEntries, SkipOnlyTheDocumentConcerned) {
    TempDataDir dir;
    {
        CIndexer ix;
        ix.Open();
        ix.AddDocument(u"1", std::u16string(u"w"));  // document 1, word 2
        ix.AddDocument(u"2", std::u16string(u"w"));  // document 3
        ix.AddDocument(u"3", std::u16string(u"w"));  // document 4
        ix.AddDocument(u"4", std::u16string(u"w"));  // document 5
        ix.Close();
    }
    {
        // Lose document 3's ridf entry and document 4's line entry.
        CDatabase db;
        ASSERT_TRUE(db.Open(CIndexer::kFileName));
        ASSERT_TRUE(LoseEntry(db, u"ridf", 3));
        // The key combines word 2 with document number 4, which is the document added under key
        // "3".
        ASSERT_TRUE(LoseEntry(db, u"line", (2ll << 32) | 4));
        db.Close();
    }
    CIndexer ix;
    ix.Open();
    std::vector<std::u16string> keys;
    for (const auto& h : ix.Search(u"w")) keys.push_back(h->m_docKey);
    // Number 3 has no way back to its key and number 4 has no positions. Both are passed over, and
    // the search goes on to the document after them.
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"1", u"4"}));
}

}  // namespace

namespace {

// Records as the evaluation defines them: each term's own records, combined
// as an AND combines them.
std::vector<Expected> AndOfTermRecords(CIndexer& ix, const std::vector<std::u16string>& terms) {
    std::vector<std::unique_ptr<CQueryHits>> result;
    for (size_t k = 0; k < terms.size(); ++k) {
        CQueryHitsList h = ix.SearchTerm(terms[k].c_str());
        if (k == 0) {
            result = std::move(h);
            continue;
        }
        std::vector<std::unique_ptr<CQueryHits>> next;
        std::vector<bool> taken(h.size(), false);
        std::vector<std::u16string> keys;
        for (const auto& r : h) keys.push_back(r->m_docKey);
        for (auto& r : result) {
            size_t f = 0;
            while (f < h.size() && keys[f] != r->m_docKey) ++f;
            if (f == h.size()) continue;
            next.push_back(std::move(r));
            if (!taken[f]) {
                taken[f] = true;
                h[f]->m_colorIndex = static_cast<int>(k);
                next.push_back(std::move(h[f]));
            }
        }
        result = std::move(next);
    }
    std::vector<Expected> out;
    for (const auto& r : result) out.push_back({r->m_docKey, r->m_term, r->m_colorIndex, ToMap(r->m_hitMap)});
    return out;
}

// Many documents with words that begin one another, a common word and a
// rare one, words joined by punctuation, and a damaged index: two documents
// that share a key text, one without a key text, one word's entry missing.
TEST(SearchManyTerms, AndOfManyTermsKeepsTheTermsRecords) {
    TempDataDir dir;
    const std::vector<std::u16string> vocabulary = {u"alpha", u"alps",  u"al",     u"beta", u"bet",   u"cab",
                                                    u"ca",    u"x.y",   u"foo.bar", u"gamma", u"game", u"delta"};
    {
        CIndexer ix;
        ix.Open();
        ix.BeginBatch();
        uint32_t seed = 7;
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
        for (int d = 1; d <= 40; ++d) {
            std::u16string text = u"c ";
            for (int w = 0; w < 12; ++w) {
                text += vocabulary[next() % vocabulary.size()];
                text += next() % 3 ? u" " : u".";
            }
            if (d == 5 || d == 33) text += u" zeta";
            ix.AddDocument(std::u16string(u"k") + std::u16string(1, char16_t(u'0' + d / 10)) +
                               std::u16string(1, char16_t(u'0' + d % 10)),
                           std::move(text));
        }
        ASSERT_TRUE(ix.EndBatch());
        ix.Close();
    }
    {
        CIndexer ix;
        ix.Open();
        std::vector<int64_t> docs;
        CDbCursor ridf(&ix, ix.RidfRoot(), false, nullptr);
        for (bool more = ridf.First(); more; more = ridf.Next()) docs.push_back(ridf.IntegerKey());
        ridf.Close();
        ASSERT_EQ(docs.size(), 40u);
        ASSERT_TRUE(ix.BeginTrans());
        {
            const std::string shared = Utf16(u"k05");  // the fourth document takes the fifth's key text
            CDbCursor out(&ix, ix.RidfRoot(), true, nullptr);
            ASSERT_TRUE(out.Insert(nullptr, docs[3], shared.data(), static_cast<int>(shared.size())));
        }
        ASSERT_TRUE(ix.EndTrans(true));
        ix.FindWords(u"cab");
        ASSERT_EQ(ix.Matches().size(), 1u);
        const uint64_t cab = ix.Matches()[0]->m_wordId;
        ix.Close();
        CDatabase db;
        ASSERT_TRUE(db.Open(CIndexer::kFileName));
        ASSERT_TRUE(LoseEntry(db, u"ridf", docs[10]));
        ASSERT_TRUE(LoseEntry(db, u"line", static_cast<int64_t>((cab << 32) | uint64_t(docs[20]))));
        db.Close();
    }
    const std::vector<std::u16string> terms = {u"c",     u"ca",   u"cab", u"al",   u"alpha", u"zeta",  u"bet",
                                               u"foo.b", u"x.y",  u"gam", u"game", u"delta", u"beta",  u"nothing",
                                               u"c.a",   u"alps", u"x",   u"foo",  u"y.x",   u"al.be", u"b"};
    uint32_t seed = 11;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    std::vector<std::vector<std::u16string>> queries = {{u"c", u"zeta"}, {u"zeta", u"c", u"ca"}, terms};
    for (int q = 0; q < 60; ++q) {
        std::vector<std::u16string> query;
        const size_t n = 2 + next() % 6;
        for (size_t i = 0; i < n; ++i) query.push_back(terms[next() % terms.size()]);
        queries.push_back(query);
    }
    size_t nonEmpty = 0;
    for (const auto& query : queries) {
        std::u16string text;
        for (const auto& t : query) text += (text.empty() ? u"" : u" ") + t;
        CIndexer ix;
        ix.Open();
        const std::vector<Expected> expected = AndOfTermRecords(ix, query);
        std::vector<Expected> got;
        for (const auto& h : ix.Search(text))
            got.push_back({h->m_docKey, h->m_term, h->m_colorIndex, ToMap(h->m_hitMap)});
        ix.Close();
        EXPECT_EQ(got, expected) << std::string(text.begin(), text.end());
        nonEmpty += !expected.empty();
    }
    EXPECT_GT(nonEmpty, 20u);  // the queries do find documents
}

}  // namespace
