/*
 * Checks the storage layer of the index from key order up to crash recovery. The usual path is
 * Open, BeginTrans, table creation or cursor inserts, EndTrans, and then a second look through a
 * new cursor or a new CDatabase on the same file. Named tables are found through a catalog whose
 * root is one of the file's meta values, and key order comes from the comparator handed to the
 * cursor. Several tests go round CDatabase with raw SQL or a file stream to plant a state that the
 * next Open has to deal with.
 */
#include "IndexTestSupport.h"

#include "foundation/PageCodec.h"
#include "index/Compare.h"
#include "index/Database.h"
#include "index/DbCursor.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace {

// Sizes are passed explicitly, so embedded NULs and odd byte counts reach the comparator
// unchanged. Taking the base type lets the same helper drive CStrCompare.
int Cmp(const CCompare& c, const std::string& a, const std::string& b) {
    return c.Compare(int(a.size()), a.data(), int(b.size()), b.data());
}

// Length decides before content: "b" sorts below "aa" although its first byte is greater. At equal
// length the bytes compare unsigned, so 0xFF is above 0x7F; signed chars would turn that round.
TEST(Compare, LengthFirstThenBytes) {
    CCompare c;
    EXPECT_LT(Cmp(c, "b", "aa"), 0);
    EXPECT_GT(Cmp(c, "aa", "b"), 0);
    EXPECT_EQ(Cmp(c, "ab", "ab"), 0);
    EXPECT_EQ(Cmp(c, Bytes({0x01, 0xFF}), Bytes({0x01, 0x7F})), 1);
    EXPECT_EQ(Cmp(c, Bytes({0x01, 0x7F}), Bytes({0x01, 0xFF})), -1);
}

TEST(Compare, TextsUpToTheirNul) {
    CStrCompare c;
    // The eight bytes of LE64(42) stand behind the NUL and take no part, so a text with an id
    // appended equals the bare text.
    EXPECT_EQ(Cmp(c, Utf16(u"ab") + LE64(42), Utf16(u"ab")), 0);
    EXPECT_EQ(Cmp(c, Utf16(u"ab"), Utf16(u"abc")), -1);
    EXPECT_EQ(Cmp(c, Utf16(u"abc"), Utf16(u"ab")), 1);
    EXPECT_EQ(Cmp(c, Utf16(u"\uffff"), Utf16(u"a")), 1);  // units compare unsigned
    // An empty key gives -1 on either side; swapping the arguments does not flip the sign as it
    // does for the texts above.
    EXPECT_EQ(Cmp(c, "", Utf16(u"a")), -1);
    EXPECT_EQ(Cmp(c, Utf16(u"a"), ""), -1);
    // A key without its NUL ends where its bytes end; nothing is over-read.
    EXPECT_EQ(Cmp(c, Utf16(u"ab", false), Utf16(u"ab")), 0);
    EXPECT_EQ(Cmp(c, Utf16(u"ab", false) + "x", Utf16(u"abc")), -1);
}

// Page 1 of an index file as stored, deciphered with the databases' key.
std::string PlainPageOne(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string page(1024, '\0');
    in.read(page.data(), 1024);
    PageKey key;
    std::string pass = CodecPassphrase();
    // A short file or a failed key derivation returns the buffer undeciphered, zero-filled where
    // nothing was read, so the caller's header comparison fails. Both callers close the database
    // before they read its file here.
    if (in.gcount() == 1024 && CodecDeriveKey(pass.data(), int(pass.size()), &key))
        DecipherPage(reinterpret_cast<unsigned char*>(page.data()), 1024, key);
    return page;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureDataDir()); }  // tests write the file themselves

    // A fixture member outlives the locals of the test body, so each CDatabase there is destroyed
    // before this object is.
    TempDataDir dir;
    // Path is the full location, for streams, raw SQLite and OpenFile; Name is the bare name that
    // Open takes. Both must lead to the same file.
    std::string Path() const { return dir.DataFile("store.kvx"); }
    std::u16string Name() const { return u"store.kvx"; }
};

TEST_F(StoreTest, NewFileGetsCatalogAndStamp) {
    CDatabase db;
    ASSERT_TRUE(db.Open(Name()));
    // Table handle 0 means "no table", so a new file must already own a real catalog root, and
    // meta value 0 must hold it.
    EXPECT_NE(db.GetMeta(0), 0u);
    EXPECT_EQ(db.GetMeta(0), db.CatalogRoot());
    EXPECT_EQ(db.GetMeta(1), DB_FORMAT_VERSION);
    uint64_t v = 0;
    EXPECT_TRUE(db.GetMeta64(4, &v));
    EXPECT_EQ(v, 1u);
    uint64_t kept = 77;
    // Of these numbers only 4 is open to 64-bit access. A refused read leaves its output alone,
    // which the preset 77 shows.
    EXPECT_FALSE(db.GetMeta64(3, &kept));
    EXPECT_FALSE(db.GetMeta64(5, &kept));
    EXPECT_EQ(kept, 77u);
    EXPECT_FALSE(db.SetMeta64(5, 9));

    sqlite3* h = db.Handle();
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "PRAGMA page_size", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 1024);
    sqlite3_finalize(s);
    int reserve = -1;
    // A negative value asks SQLite for the current reserve without changing it, and the answer
    // overwrites the variable.
    ASSERT_EQ(sqlite3_file_control(h, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve), SQLITE_OK);
    EXPECT_EQ(reserve, 32);
    db.Close();

    std::string page = PlainPageOne(Path());
    // These 16 bytes hold the store's own mark where a standard database has "SQLite format 3".
    // The explicit length 4 keeps the NUL that a plain literal would lose.
    EXPECT_EQ(page.substr(0, 16), std::string("QVR\0", 4) + std::string(12, '\0'));
    EXPECT_EQ(page.substr(16, 2), Bytes({0x04, 0x00}));  // page size 1024
    EXPECT_EQ(page[20], 32);                             // reserved bytes per page
}

TEST_F(StoreTest, TablesAreFoundAgainAndNotMadeWithoutCreate) {
    CDatabase db;
    ASSERT_TRUE(db.Open(Name()));
    // Looking up needs no transaction; a missing table without the create flag gives 0.
    EXPECT_EQ(db.GetTable(u"dict", false, false), 0u);
    ASSERT_TRUE(db.BeginTrans());
    uint32_t a = db.GetTable(u"dict", true, false);
    uint32_t b = db.GetTable(u"map", true, true);
    ASSERT_TRUE(db.EndTrans(true));
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    // The table exists, so the create flag has nothing to write and the call succeeds outside a
    // transaction.
    EXPECT_EQ(db.GetTable(u"dict", true, false), a);
    db.Close();
    CDatabase again;
    ASSERT_TRUE(again.Open(Name()));
    EXPECT_EQ(again.GetTable(u"dict", false, false), a);
    EXPECT_EQ(again.GetTable(u"map", false, true), b);
    // The catalog entry: name, NUL, handle big-endian.
    TableDump catalog = DumpTable(again, again.CatalogRoot());
    ASSERT_EQ(catalog.keys.size(), 2u);
    // The handle is written as one byte after three zeros, so this expectation holds only while
    // the handle is below 256.
    EXPECT_EQ(catalog.keys[0], Utf16(u"dict") + Bytes({0, 0, 0, int(a)}));
}

TEST_F(StoreTest, CursorSeekReadAndInsert) {
    CDatabase db;
    ASSERT_TRUE(db.Open(Name()));
    ASSERT_TRUE(db.BeginTrans());
    uint32_t keys = db.CreateTable(false);
    uint32_t ints = db.CreateTable(true);
    {
        // Declared before the cursor, which receives its address, so that it is destroyed after
        // the cursor.
        CStrCompare cmp;
        CDbCursor c(&db, keys, true, &cmp);
        // The sign of Seek tells where the cursor landed: negative for an entry below the key or
        // an empty table, zero for a match, positive for an entry above. The length 4 is "x" and
        // its NUL in two-byte units.
        EXPECT_LT(c.Seek(Utf16(u"x").data(), 4), 0);
        EXPECT_FALSE(c.First());
        for (auto w : {u"banana", u"apple", u"cherry"}) {
            // The id rides behind the text's NUL, so it is stored with the key but has no say in
            // the order.
            std::string k = Utf16(w) + LE64(7);
            EXPECT_TRUE(c.Insert(k.data(), int64_t(k.size()), nullptr, 0));
        }
        std::string k = Utf16(u"apple") + LE64(9);  // equal text: replaces
        EXPECT_TRUE(c.Insert(k.data(), int64_t(k.size()), nullptr, 0));
        std::string b = Utf16(u"b");
        EXPECT_GT(c.Seek(b.data(), int64_t(b.size())), 0);  // lands on "banana"
        std::u16string text;
        // The result is the size of the whole key in bytes, not of the text: six letters and a NUL
        // make 14, and the id makes 22. The text itself stops at the NUL.
        EXPECT_EQ(c.ReadKeyText(&text), int(Utf16(u"banana").size() + 8));
        EXPECT_EQ(text, u"banana");
        std::string z = Utf16(u"zz");
        EXPECT_LT(c.Seek(z.data(), int64_t(z.size())), 0);  // lands on "cherry"
        EXPECT_EQ(c.ReadKeyText(&text), 22);
        EXPECT_FALSE(c.Next());
        std::string a = Utf16(u"apple");
        ASSERT_EQ(c.Seek(a.data(), int64_t(a.size())), 0);
        unsigned char id[8];
        // Reading starts at the given byte offset. "apple" with its NUL takes 12 bytes, so the id
        // fills 12 to 19 and offset 20 is the end. Id 9 shows that the second insert replaced the
        // stored key bytes too.
        EXPECT_EQ(c.ReadAfter(id, int(a.size()), 8), 8);
        EXPECT_EQ(id[0], 9);
        EXPECT_EQ(c.ReadAfter(id, 20, 8), 0);  // at the end: nothing follows
    }
    {
        CDbCursor c(&db, ints, true, nullptr);
        // In an integer table the key pointer is null and the length argument is the key itself.
        EXPECT_LT(c.Seek(nullptr, 5), 0);
        // 2000 bytes exceed one 1024-byte page, so the value must be put together from several.
        // The pattern repeats every 256 bytes, which 300-byte chunks do not line up with, so a
        // chunk read from the wrong place would show.
        std::string value(2000, '\0');
        for (int i = 0; i < 2000; ++i) value[i] = char(i * 7);
        ASSERT_TRUE(c.Insert(nullptr, 5, value.data(), int(value.size())));
        ASSERT_TRUE(c.Insert(nullptr, -3, "x", 1));
        ASSERT_EQ(c.Seek(nullptr, 5), 0);
        std::string read;
        char chunk[300];
        // Each call goes on where the last one stopped: six chunks of 300 bytes, one of 200, then
        // a result that is not positive.
        for (int n; (n = c.ReadChunk(chunk, sizeof chunk)) > 0;) read.append(chunk, size_t(n));
        EXPECT_EQ(read, value);
        EXPECT_EQ(c.ReadChunk(chunk, 1), -1);
        char tail[10];
        // Only five bytes remain after offset 1995, so the request for ten is cut to five.
        EXPECT_EQ(c.ReadAfter(tail, 1995, 10), 5);
        EXPECT_EQ(std::string(tail, 5), value.substr(1995));
        EXPECT_EQ(c.ReadAfter(tail, 2000, 10), 0);
        EXPECT_GT(c.Seek(nullptr, 0), 0);  // lands on 5
        EXPECT_EQ(c.IntegerKey(), 5);
        // Integer keys are ordered as signed numbers, so -3 comes first although it was inserted
        // last.
        EXPECT_TRUE(c.First());
        EXPECT_EQ(c.IntegerKey(), -3);
    }
    ASSERT_TRUE(db.EndTrans(true));
}

TEST_F(StoreTest, WritesNeedAWriteTransactionAndAWriteCursor) {
    CDatabase db;
    ASSERT_TRUE(db.Open(Name()));
    ASSERT_TRUE(db.BeginTrans());
    uint32_t ints = db.CreateTable(true);
    ASSERT_TRUE(db.EndTrans(true));
    CDbCursor c(&db, ints, true, nullptr);
    EXPECT_FALSE(c.Insert(nullptr, 1, "a", 1));  // no transaction: no autocommit either
    EXPECT_NE(db.LastStatus(), 0);
    EXPECT_EQ(db.CreateTable(false), 0u);
    ASSERT_TRUE(db.BeginTrans());
    // The transaction is open now, but this cursor was opened for reading; its refused insert also
    // marks the transaction as failed, so the commit below returns false.
    CDbCursor r(&db, ints, false, nullptr);
    EXPECT_FALSE(r.Insert(nullptr, 1, "a", 1));
    EXPECT_EQ(db.LastStatus(), SQLITE_PERM);
    EXPECT_FALSE(db.EndTrans(true));  // a failed write fails the transaction
    EXPECT_LT(c.Seek(nullptr, 1), 0);
    // A cursor on handle 0 can be constructed but finds nothing: First fails and Seek never
    // reports a match.
    CDbCursor none(&db, 0, false, nullptr);
    EXPECT_FALSE(none.First());
    EXPECT_NE(none.Seek(nullptr, 1), 0);
}

TEST_F(StoreTest, OnlyTheOutermostEndDecides) {
    CDatabase db;
    ASSERT_TRUE(db.Open(Name()));
    ASSERT_TRUE(db.BeginTrans());
    uint32_t ints = db.CreateTable(true);
    ASSERT_TRUE(db.EndTrans(true));
    // The cursor lives only for the call, so none is left open when the surrounding EndTrans
    // commits or rolls back.
    auto put = [&](int64_t key) {
        CDbCursor c(&db, ints, true, nullptr);
        return c.Insert(nullptr, key, "v", 1);
    };
    ASSERT_TRUE(db.BeginTrans());
    ASSERT_TRUE(db.BeginTrans());
    EXPECT_TRUE(put(1));
    // The inner false is accepted but undoes nothing; key 1 stays because the outer end commits.
    // The second round reverses the flags, and key 2 is lost although its inner end said true.
    EXPECT_TRUE(db.EndTrans(false));
    EXPECT_TRUE(db.EndTrans(true));
    ASSERT_TRUE(db.BeginTrans());
    ASSERT_TRUE(db.BeginTrans());
    EXPECT_TRUE(put(2));
    EXPECT_TRUE(db.EndTrans(true));
    EXPECT_TRUE(db.EndTrans(false));
    CDbCursor c(&db, ints, false, nullptr);
    EXPECT_EQ(c.Seek(nullptr, 1), 0);
    EXPECT_NE(c.Seek(nullptr, 2), 0);
    EXPECT_EQ(db.TransDepth(), 0);
    EXPECT_FALSE(db.EndTrans(true));  // unbalanced: refused, depth stays 0
    EXPECT_EQ(db.TransDepth(), 0);
}

TEST_F(StoreTest, ForeignStampReplacesTheFile) {
    {
        CDatabase db;
        ASSERT_TRUE(db.Open(Name()));
        ASSERT_TRUE(db.BeginTrans());
        // The table and the changed value 4 are markers: if the file were kept, both would still
        // be there at the end.
        db.GetTable(u"dict", true, false);
        ASSERT_TRUE(db.SetMeta64(4, 0x1234));
        ASSERT_TRUE(db.EndTrans(true));
    }
    {
        // Stamp one above ours.
        CDatabase db;
        ASSERT_TRUE(db.OpenFile(Path()));
        // Raw SQL on the handle commits by itself, outside BeginTrans. Row slot=3 is what
        // GetMeta(1) returns.
        sqlite3_exec(db.Handle(), "UPDATE kv_meta SET value=20060610 WHERE slot=3", nullptr, nullptr, nullptr);
    }
    CDatabase db;
    ASSERT_TRUE(db.Open(Name()));
    EXPECT_EQ(db.GetMeta(1), DB_FORMAT_VERSION);
    EXPECT_EQ(db.GetTable(u"dict", false, false), 0u);
    uint64_t v = 0;
    db.GetMeta64(4, &v);
    EXPECT_EQ(v, 1u);
}

TEST_F(StoreTest, StampZeroIsKept) {
    uint32_t root;
    {
        CDatabase db;
        ASSERT_TRUE(db.Open(Name()));
        root = db.CatalogRoot();
        sqlite3_exec(db.Handle(), "UPDATE kv_meta SET value=0 WHERE slot=3", nullptr, nullptr, nullptr);
    }
    CDatabase db;
    ASSERT_TRUE(db.Open(Name()));
    EXPECT_EQ(db.CatalogRoot(), root);
    // An equal root alone could also come from a new file, but a new file would carry
    // DB_FORMAT_VERSION here instead of 0.
    EXPECT_EQ(db.GetMeta(1), 0u);
}

TEST_F(StoreTest, FilesThatAreNoStoreAreReplaced) {
    // One content has the standard SQLite header followed by filler, exactly one page long; the
    // other has no header at all. The second round also overwrites the store that the first one
    // left.
    const std::vector<std::string> contents = {
        std::string("SQLite format 3\0", 16) + std::string(1008, '\x01'),
        std::string(4096, '\x5a'),
    };
    for (const std::string& bytes : contents) {
        {
            std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        CDatabase db;
        ASSERT_TRUE(db.Open(Name()));
        EXPECT_EQ(db.GetMeta(1), DB_FORMAT_VERSION);
        db.Close();
        EXPECT_EQ(PlainPageOne(Path()).substr(0, 4), std::string("QVR\0", 4));
    }
}

TEST_F(StoreTest, StandardSqliteFileIsReplaced) {
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &plain), SQLITE_OK);
    sqlite3_exec(plain, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr);
    sqlite3_close(plain);
    CDatabase db;
    ASSERT_TRUE(db.Open(Name()));
    EXPECT_EQ(db.GetMeta(1), DB_FORMAT_VERSION);
    sqlite3_stmt* s = nullptr;
    // Unlike the filler above, this was a valid database, so the missing table shows that Open
    // started a new file instead of adopting it.
    ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), "SELECT count(*) FROM sqlite_schema WHERE name='t'", -1, &s, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 0);
    sqlite3_finalize(s);
}

TEST_F(StoreTest, SecondWriterFailsAtOnceWithBusy) {
    CDatabase a, b;
    ASSERT_TRUE(a.Open(Name()));
    ASSERT_TRUE(b.Open(Name()));
    ASSERT_TRUE(a.BeginTrans());
    // The write lock is taken by BeginTrans itself, so the second writer is refused here and not
    // at its first insert.
    EXPECT_FALSE(b.BeginTrans());
    EXPECT_EQ(b.LastStatus(), SQLITE_BUSY);
    EXPECT_EQ(b.CreateTable(true), 0u);  // nothing is written on its own
    // The failed BeginTrans opened no level, so there is nothing to end, and the refusal leaves
    // the earlier busy status in place.
    EXPECT_FALSE(b.EndTrans(true));
    EXPECT_EQ(b.LastStatus(), SQLITE_BUSY);
    EXPECT_TRUE(a.EndTrans(true));
    ASSERT_TRUE(b.BeginTrans());
    EXPECT_TRUE(b.EndTrans(true));
}

TEST_F(StoreTest, KilledWritersJournalIsRolledBack) {
    uint32_t ints;
    {
        CDatabase db;
        ASSERT_TRUE(db.Open(Name()));
        ASSERT_TRUE(db.BeginTrans());
        ints = db.GetTable(u"t", true, true);
        CDbCursor c(&db, ints, true, nullptr);
        ASSERT_TRUE(c.Insert(nullptr, 1, "old", 3));
        c.Close();
        ASSERT_TRUE(db.EndTrans(true));
    }
    // The block above has closed its database; an SQLite connection must not be carried across a
    // fork.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CDatabase db;
        if (!db.Open(Name())) _exit(2);
        // Eight cached pages cannot hold about 358,000 bytes of inserts, so changed pages spill
        // into the file before any commit and the journal is needed to undo them.
        sqlite3_exec(db.Handle(), "PRAGMA cache_size=8", nullptr, nullptr, nullptr);
        if (!db.BeginTrans()) _exit(3);
        CDbCursor c(&db, ints, true, nullptr);
        std::string big(900, 'n');
        c.Insert(nullptr, 1, "new", 3);
        for (int i = 2; i < 400; ++i) c.Insert(nullptr, i, big.data(), int(big.size()));
        // _exit runs no destructors, so nothing rolls back or removes the journal. It also keeps
        // the child from running on into the remaining tests.
        _exit(0);  // dies inside the transaction: the engine's pages are on disk
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::filesystem::exists(Path() + "-journal"));
    CDatabase db;
    ASSERT_TRUE(db.Open(Name()));
    // Only row 1 with its old value may remain: the overwritten value and the 398 added rows
    // belong to the unfinished transaction.
    TableDump t = DumpTable(db, db.GetTable(u"t", false, true));
    ASSERT_EQ(t.values.size(), 1u);
    EXPECT_EQ(t.values[1], "old");
    EXPECT_FALSE(std::filesystem::exists(Path() + "-journal"));
}

}  // namespace
