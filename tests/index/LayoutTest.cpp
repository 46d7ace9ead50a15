// The packed layout against references: a model of the store (std::map) and
// the plain one-entry-per-row layout. Whatever the rows hold, cursors and
// the index's callers must see the same entries and records.
#include "IndexTestSupport.h"

#include "foundation/TextHelpers.h"
#include "foundation/Utf8.h"
#include "index/Compare.h"
#include "index/Database.h"
#include "index/DbCursor.h"
#include "foundation/PageCodec.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

namespace {

// Returns "ok" for a sound database. Otherwise it returns SQLite's findings run together, or the
// error message if the statement cannot be prepared, so a failed comparison prints the cause.
std::string IntegrityCheck(sqlite3* db) {
    sqlite3_stmt* s = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
    while (sqlite3_step(s) == SQLITE_ROW) result += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    return result;
}

// Restores the packed layout however a test ends.
struct LayoutScope {
    explicit LayoutScope(CDatabase::Layout layout) { CDatabase::SetLayoutForTesting(layout); }
    ~LayoutScope() { CDatabase::SetLayoutForTesting(CDatabase::Layout::Packed); }
};

// Model of a key-only table: entries by text order, equal texts one entry.
struct KeyLess {
    bool operator()(const std::string& a, const std::string& b) const {
        CStrCompare cmp;
        // Empty keys never reach the comparer. An empty key sorts before any other, and two empty
        // keys are equal, which keeps this a valid ordering for std::map.
        if (a.empty() || b.empty()) return a.empty() && !b.empty();
        return cmp.Compare(int(a.size()), a.data(), int(b.size()), b.data()) < 0;
    }
};

// Makes five shapes of value: empty, a proper list, something that only resembles a list, a long
// run of one byte, and arbitrary bytes. A store that packs lists specially must still return the
// other shapes byte for byte.
std::string RandomValue(std::mt19937& rng) {
    switch (rng() % 5) {
    case 0:
        return "";
    case 1: {
        std::vector<uint64_t> items(rng() % 40);
        uint64_t v = rng() % 5;
        // Each item is at least one more than the last, so the list is strictly ascending. Small
        // steps of 1 to 3 are mixed with steps of up to 100000, so the differences need few or
        // many bytes.
        for (uint64_t& x : items) x = v += 1 + rng() % (rng() % 2 ? 3 : 100000);
        std::string s = LE64(items.size());
        for (uint64_t x : items) s += LE64(x);
        return s;
    }
    case 2: {  // a count that does not match, or items out of order
        std::string s = LE64(rng() % 9);
        for (int i = rng() % 6; i > 0; --i) s += LE64(rng() % 50);
        return s;
    }
    case 3:
        return std::string(rng() % 3000, char('a' + rng() % 26));
    default: {
        std::string s(rng() % 30, '\0');
        for (char& c : s) c = char(rng());
        return s;
    }
    }
}

// Draws from a few stems and at most three letters out of a, b and c, so the same text returns
// often. It comes with different endings, which tests replacing as well as inserting.
std::string RandomKey(std::mt19937& rng) {
    static const std::vector<std::u16string> stems = {u"",   u"a",      u"ab",     u"abc", u"b",
                                                      u"ba", u"\u00e9", u"\uffff", u"zz"};
    std::u16string text = stems[rng() % stems.size()];
    for (int i = rng() % 4; i > 0; --i) text.push_back(char16_t(u'a' + rng() % 3));
    switch (rng() % 6) {
    case 0:
        return Utf16(text) + LE64(rng() % 100000);  // a word with its id
    case 1:
        return Utf16(text, false);  // no NUL
    case 2:
        return Utf16(text, false) + "x";  // an odd byte at the end
    case 3:
        return rng() % 8 == 0 ? std::string() : Utf16(text);  // the empty key now and then
    default:
        // After the NUL come zero to four copies of one byte, a tail too short to be an id.
        return Utf16(text) + std::string(rng() % 5, char(rng()));
    }
}

// Every TEST_P below runs once for each layout, against the same expectations.
class StoreModel : public ::testing::TestWithParam<CDatabase::Layout> {
protected:
    TempDataDir dir;
};

// Random inserts, seeks and walks against a model, many rows' worth.
TEST_P(StoreModel, CursorsSeeWhatTheModelHolds) {
    LayoutScope layout(GetParam());
    // A fixed seed makes a failing run repeatable.
    std::mt19937 rng(7);
    CDatabase db;
    ASSERT_TRUE(db.Open(u"model.kvx"));
    // The whole run is one transaction, so the reading cursors have to see writes that are not
    // committed yet.
    ASSERT_TRUE(db.BeginTrans());
    const uint32_t ints = db.CreateTable(true);
    const uint32_t keys = db.CreateTable(false);
    std::map<int64_t, std::string> intModel;
    std::map<std::string, std::string, KeyLess> keyModel;  // sort text -> stored key
    CStrCompare cmp;
    for (int round = 0; round < 3000; ++round) {
        // Of ten operations, four insert by integer, two insert by key, two seek by integer and
        // two seek by key.
        const int op = int(rng() % 10);
        if (op < 4) {
            int64_t k = int64_t(rng() % 5000) - 1000;
            // The two ends of the integer range turn up now and then, where a distance between
            // neighbouring keys would overflow if computed carelessly.
            if (rng() % 50 == 0) k = rng() % 2 ? INT64_MAX : INT64_MIN;
            std::string v = RandomValue(rng);
            CDbCursor c(&db, ints, true, nullptr);
            ASSERT_TRUE(c.Insert(nullptr, k, v.data(), int(v.size())));
            intModel[k] = v;
        } else if (op < 6) {
            std::string k = RandomKey(rng);
            CDbCursor c(&db, keys, true, &cmp);
            ASSERT_TRUE(c.Insert(k.data(), int64_t(k.size()), nullptr, 0));
            // Erasing first makes the model take over the new bytes. Two keys with the same text
            // but different ids are one entry, and the store must keep the later one.
            keyModel.erase(k);
            keyModel.emplace(k, k);
        } else if (op < 8) {
            // The range reaches a little beyond the inserted keys on both sides, so seeks can land
            // before the first entry and past the last.
            const int64_t k = int64_t(rng() % 5200) - 1100;
            CDbCursor c(&db, ints, false, nullptr);
            const int r = c.Seek(nullptr, k);
            auto at = intModel.lower_bound(k);
            // This fixes what Seek returns: 0 for an exact match, 1 when the cursor stands on the
            // next greater entry, and a negative value when there is none. In the last case the
            // cursor rests on the last entry, or on nothing if the table is empty.
            if (at == intModel.end()) {
                ASSERT_LT(r, 0);
                if (intModel.empty()) {
                    EXPECT_FALSE(c.OnEntry());
                } else {
                    ASSERT_TRUE(c.OnEntry());
                    EXPECT_EQ(c.IntegerKey(), intModel.rbegin()->first);
                }
                continue;
            }
            ASSERT_EQ(r, at->first == k ? 0 : 1) << k;
            ASSERT_EQ(c.IntegerKey(), at->first);
            int size = 0;
            const unsigned char* p = c.Bytes(&size);
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(p), size_t(size)), at->second);
            // A few steps on from there.
            for (int i = 0; i < 5 && ++at != intModel.end(); ++i) {
                ASSERT_TRUE(c.Next());
                ASSERT_EQ(c.IntegerKey(), at->first);
            }
        } else {
            const std::string k = RandomKey(rng);
            CDbCursor c(&db, keys, false, &cmp);
            const int r = c.Seek(k.data(), int64_t(k.size()));
            auto at = keyModel.lower_bound(k);
            int size = 0;
            if (at == keyModel.end()) {
                ASSERT_LT(r, 0);
                if (!keyModel.empty()) {
                    const unsigned char* p = c.Bytes(&size);
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), size_t(size)), keyModel.rbegin()->second);
                }
                continue;
            }
            // Equal here means that neither sorts before the other. The bytes may still differ,
            // for example by the id, so the stored bytes are compared with the model separately.
            const bool equal = !KeyLess()(k, at->first) && !KeyLess()(at->first, k);
            ASSERT_EQ(r, equal ? 0 : 1);
            const unsigned char* p = c.Bytes(&size);
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(p), size_t(size)), at->second);
        }
    }
    ASSERT_TRUE(db.EndTrans(true));
    // After the commit the full tables are compared too, which finds entries the random seeks
    // never touched.
    TableDump ints_ = DumpTable(db, ints);
    EXPECT_EQ(ints_.values, intModel);
    std::vector<std::string> expectedKeys;
    for (const auto& [sort, stored] : keyModel) expectedKeys.push_back(stored);
    EXPECT_EQ(DumpTable(db, keys).keys, expectedKeys);
    EXPECT_EQ(IntegrityCheck(db.Handle()), "ok");
}

// A cursor walking a table that another cursor writes to goes on from where it was.
TEST_P(StoreModel, WalkGoesOnAfterWritesElsewhere) {
    LayoutScope layout(GetParam());
    CDatabase db;
    ASSERT_TRUE(db.Open(u"model.kvx"));
    ASSERT_TRUE(db.BeginTrans());
    const uint32_t ints = db.CreateTable(true);
    // With 700 bytes in each of 200 entries, the table is too large to sit in a single small row.
    std::string big(700, 'v');
    {
        CDbCursor w(&db, ints, true, nullptr);
        for (int64_t k = 0; k < 400; k += 2) ASSERT_TRUE(w.Insert(nullptr, k, big.data(), int(big.size())));
    }
    std::vector<int64_t> seen;
    CDbCursor walk(&db, ints, false, nullptr);
    for (bool on = walk.First(); on; on = walk.Next()) {
        seen.push_back(walk.IntegerKey());
        // The walk stands on 100 when 200 odd keys are written around it. It must neither repeat
        // nor lose an entry although the rows beneath it change.
        if (walk.IntegerKey() == 100) {
            CDbCursor w(&db, ints, true, nullptr);
            for (int64_t k = 1; k < 400; k += 2) ASSERT_TRUE(w.Insert(nullptr, k, "x", 1));
        }
    }
    ASSERT_TRUE(db.EndTrans(true));
    std::vector<int64_t> expected;
    // Up to 100 only even keys were there to be seen. The odd ones below 100 arrive behind the
    // walk, while 101 and later ones arrive ahead of it and have to appear.
    for (int64_t k = 0; k <= 100; k += 2) expected.push_back(k);
    for (int64_t k = 101; k < 400; ++k) expected.push_back(k);
    EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, StoreModel, ::testing::Values(CDatabase::Layout::Packed, CDatabase::Layout::Plain),
                         [](const auto& info) { return info.param == CDatabase::Layout::Packed ? "Packed" : "Plain"; });

// A corpus with frequent and rare words, punctuation, wide units, quotes and
// re-added keys: enough entries for many rows per table.
std::vector<std::pair<std::u16string, std::u16string>> GeneratedCorpus() {
    // Each build generates the corpus again, and the fixed seed makes it the same one every time.
    std::mt19937 rng(11);
    std::vector<std::u16string> vocabulary;
    for (int i = 0; i < 3000; ++i) {
        std::u16string w;
        for (int n = 1 + int(rng() % 9); n > 0; --n) w.push_back(char16_t(u'a' + rng() % 26));
        if (i % 97 == 0) w += u"\u4e2d";
        if (i % 89 == 0) w = u"Cap" + w;
        vocabulary.push_back(w);
    }
    std::vector<std::pair<std::u16string, std::u16string>> docs;
    for (int d = 0; d < 160; ++d) {
        std::u16string text;
        for (int t = int(rng() % 1500); t > 0; --t) {
            // Frequent words come first in the vocabulary.
            const double u = std::uniform_real_distribution<double>(0, 1)(rng);
            // Cubing u favours the front of the vocabulary. A draw of 0.5 gives 0.125 of 3000, so
            // half of all words come from the first 375. Since u stays below 1, the index stays in
            // range.
            text += vocabulary[size_t(u * u * u * double(vocabulary.size()))];
            switch (rng() % 12) {
            case 0:
                text += u".";
                break;
            case 1:
                text += u"(x) ";
                break;
            case 2:
                text += u" \"quoted words\" ";
                break;
            case 3:
                text += u"\n";
                break;
            default:
                text += u" ";
            }
        }
        // Keys repeat now and then: a document added again.
        docs.emplace_back(FromUtf8(std::to_string(d % 37 == 5 ? 3 : d)), text);
    }
    return docs;
}

// Covers prefixes, punctuation, an open quote, AND, OR, a wide character and a word that should
// not occur. The first query must remain a frequent one, because a test below checks the size of
// its result.
const std::vector<std::u16string>& Queries() {
    static const std::vector<std::u16string> queries = {u"a",      u"ab",    u"q",      u"cap",  u"x",
                                                        u"(x)",    u"\"quo", u"a b",    u"a|zz", u"a&b&c",
                                                        u"\u4e2d", u"e.",    u"quoted", u"z y",  u"nothing9"};
    return queries;
}

struct Built {
    IndexDump tables;
    std::vector<std::string> records;  // every query's records, rendered
};

// Builds the index from the same corpus in one layout and one form of adding, then returns its
// tables and its search results as text for comparison.
Built BuildAndSearch(CDatabase::Layout layout, bool batch) {
    // Set before anything is opened, so both building and searching use the requested layout.
    LayoutScope scope(layout);
    TempDataDir dir;
    const auto docs = GeneratedCorpus();
    if (batch) {
        CIndexer ix;
        ix.Open();
        ix.SetBatchLimit(size_t(1) << 20);  // written several times on the way
        EXPECT_TRUE(ix.BeginBatch());
        for (size_t i = 0; i < docs.size(); ++i) {
            ix.AddDocument(docs[i].first, docs[i].second);
            // After texts 39, 79, 119 and 159 it removes the keys of texts 13, 26, 39 and 53. The
            // other branch does so at the same points, since a different order would give
            // different lists.
            if (i % 40 == 39) ix.RemoveDocument(docs[i / 3].first);
        }
        EXPECT_TRUE(ix.EndBatch());
        ix.Close();
    } else {
        for (size_t i = 0; i < docs.size(); ++i) {
            AddDoc(docs[i].first, docs[i].second);
            if (i % 40 == 39) {
                CIndexer ix;
                ix.Open();
                ix.RemoveDocument(docs[i / 3].first);
                ix.Close();
            }
        }
    }
    Built built;
    built.tables = DumpIndex();
    CIndexer ix;
    ix.Open();
    for (const std::u16string& q : Queries()) {
        std::string rendered = ToUtf8(q) + ":";
        for (const auto& h : ix.Search(q)) {
            rendered += " {" + ToUtf8(h->m_docKey) + " " + ToUtf8(h->m_term) + " " + std::to_string(h->m_colorIndex);
            // The hit map goes from end to start, so the pair is swapped to print start-end.
            for (auto [end, start] : h->m_hitMap) rendered += " " + std::to_string(start) + "-" + std::to_string(end);
            rendered += "}";
        }
        built.records.push_back(rendered);
    }
    EXPECT_EQ(IntegrityCheck(ix.Handle()), "ok");
    ix.Close();
    return built;
}

TEST(LayoutReference, PackedTablesAndRecordsEqualPlainOnes) {
    for (bool batch : {true, false}) {
        const Built plain = BuildAndSearch(CDatabase::Layout::Plain, batch);
        const Built packed = BuildAndSearch(CDatabase::Layout::Packed, batch);
        // Comparing inside EXPECT_TRUE keeps a failure short; the tables are too large to be worth
        // printing.
        EXPECT_TRUE(packed.tables == plain.tables) << (batch ? "batch" : "one by one");
        EXPECT_EQ(packed.records, plain.records) << (batch ? "batch" : "one by one");
        // These two lower bounds make sure that the comparisons above had many entries and hits to
        // work on.
        EXPECT_GT(plain.tables.line.values.size(), 20000u);
        EXPECT_GT(plain.records[0].size(), 10000u);
    }
}

// Both forms of adding give the same index, also with many rows per table.
TEST(LayoutReference, BatchEqualsOneByOneOnALargerCorpus) {
    const Built batch = BuildAndSearch(CDatabase::Layout::Packed, true);
    const Built single = BuildAndSearch(CDatabase::Layout::Packed, false);
    EXPECT_TRUE(batch.tables == single.tables);
    EXPECT_EQ(batch.records, single.records);
}

// A file of the earlier layout: one row per entry, key-only tables ordered
// by a collation. It is rewritten at its first opening, entries unchanged.
TEST(LayoutReference, EarlierLayoutIsRewrittenAtOpening) {
    TempDataDir dir;
    // The database is opened below without an indexer, so the directory has to be there already.
    ASSERT_TRUE(EnsureDataDir());
    {
        // The worked example (key "5", text "b a b") as an earlier build stored it.
        sqlite3* db = nullptr;
        ASSERT_EQ(OpenCipherDatabase(dir.DataFile("contents.kvx"), CodecPassphrase(),
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db),
                  SQLITE_OK);
        // SQLite needs a consistent order for every pair of keys, so empty ones are settled first:
        // lengths 0 and 3 give -1, 3 and 0 give 1, and 0 and 0 give 0. The lambda captures nothing
        // and can therefore be passed as a plain function pointer.
        auto order = [](void*, int l1, const void* k1, int l2, const void* k2) {
            if (l1 == 0 || l2 == 0) return (l1 != 0) - (l2 != 0);
            const int r = CStrCompare().Compare(l1, k1, l2, k2);
            return r < 0 ? -1 : (r > 0 ? 1 : 0);
        };
        // A collation belongs to the connection and is not stored in the file. It has to be
        // registered before the tables that name it are used.
        sqlite3_create_collation_v2(db, "kvkey", SQLITE_UTF8, nullptr, order, nullptr);
        auto exec = [&](const std::string& sql) {
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        };
        // Writes one row: a null value means a key-only table, otherwise id and value are stored.
        // The explicit lengths matter because UTF-16 text contains zero bytes. SQLITE_STATIC makes
        // no copy, so the strings must live until the step is done.
        auto put = [&](const std::string& table, const std::string& key, int64_t id, const std::string* value) {
            sqlite3_stmt* s = nullptr;
            const std::string sql =
                value ? "INSERT INTO " + table + "(id, v) VALUES(?1, ?2)" : "INSERT INTO " + table + "(k) VALUES(?1)";
            ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK);
            if (value) {
                sqlite3_bind_int64(s, 1, id);
                sqlite3_bind_blob(s, 2, value->data(), int(value->size()), SQLITE_STATIC);
            } else {
                sqlite3_bind_text(s, 1, key.data(), int(key.size()), SQLITE_STATIC);
            }
            ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
            sqlite3_finalize(s);
        };
        exec("BEGIN");
        exec("CREATE TABLE kv_meta(slot INTEGER PRIMARY KEY, value INTEGER NOT NULL)");
        exec("INSERT INTO kv_meta VALUES(2, 2), (3, 20060609), (6, 0), (7, 4)");
        for (int h : {2, 3, 4})
            exec("CREATE TABLE kv_k" + std::to_string(h) + "(k TEXT PRIMARY KEY COLLATE kvkey) WITHOUT ROWID");
        for (int h : {5, 6, 7})
            exec("CREATE TABLE kv_i" + std::to_string(h) + "(id INTEGER PRIMARY KEY, v BLOB NOT NULL)");
        // Table 2 is the directory: each entry is a table's name followed by its number in four
        // bytes, highest first. "dict" thus leads to kv_k3 and "line" to kv_i7.
        const std::vector<std::pair<std::u16string, int>> names = {
            {u"dict", 3}, {u"file", 4}, {u"map", 5}, {u"ridf", 6}, {u"line", 7}};
        for (const auto& [name, h] : names) put("kv_k2", Utf16(name) + Bytes({0, 0, 0, h}), 0, nullptr);
        // The numbers follow the order of first appearance: document "5" is 1, "b" is 2 and "a" is
        // 3.
        put("kv_k3", Utf16(u"b") + LE64(2), 0, nullptr);
        put("kv_k3", Utf16(u"a") + LE64(3), 0, nullptr);
        put("kv_k4", Utf16(u"5") + LE64(1), 0, nullptr);
        // In "b a b" the word "b" stands at 0 and 4 and "a" at 2. Both words share the document
        // list {1}.
        const std::string one = List({1}), key = Utf16(u"5"), bb = List({0, 4}), a = List({2});
        put("kv_i5", "", 2, &one);
        put("kv_i5", "", 3, &one);
        put("kv_i6", "", 1, &key);
        // Word 2 in document 1 gives the key 8589934593, and word 3 gives 12884901889.
        put("kv_i7", "", (2ll << 32) | 1, &bb);
        put("kv_i7", "", (3ll << 32) | 1, &a);
        exec("COMMIT");
        // Closed before the indexer opens the file and has to rewrite it.
        sqlite3_close(db);
    }
    // The dump opens the file, which sets off the rewriting, and must then find what a freshly
    // built index would hold.
    ExpectWorkedExample(DumpIndex());
    CIndexer ix;
    ix.Open();
    EXPECT_EQ(IntegrityCheck(ix.Handle()), "ok");
    sqlite3_stmt* s = nullptr;
    // The table names show that the old tables are gone after the rewrite and that kv_meta alone
    // kept its name.
    ASSERT_EQ(sqlite3_prepare_v2(ix.Handle(), "SELECT group_concat(name, ' ') FROM sqlite_schema WHERE type='table'",
                                 -1, &s, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))),
              "kv_meta kvp_k2 kvp_k3 kvp_k4 kvp_i5 kvp_i6 kvp_i7");
    sqlite3_finalize(s);
    EXPECT_EQ(ix.Search(u"b").size(), 1u);
}

}  // namespace
