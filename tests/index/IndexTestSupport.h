// Shared helpers of the index tests: table dumps.
#pragma once

#include "foundation/DataDir.h"
#include "index/Compare.h"
#include "index/DbCursor.h"
#include "index/Indexer.h"
#include "tests/support/TempDataDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Takes ints so that byte values above 0x7F can be listed without a narrowing error.
inline std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// Writes the low byte first by shifting, so the result does not depend on the byte order of the
// machine: 4 gives 04 and seven zero bytes.
inline std::string LE64(uint64_t v) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// Each unit is written low byte first, so u"5" gives 35 00 and, with nul set, 00 00 after it.
inline std::string Utf16(std::u16string_view text, bool nul = true) {
    std::string s;
    for (char16_t c : text) {
        s.push_back(static_cast<char>(c & 0xFF));
        s.push_back(static_cast<char>(c >> 8));
    }
    if (nul) s.append(2, '\0');
    return s;
}

// The item count comes first, then the items, each in 8 bytes: List({0, 4}) is 24 bytes long.
inline std::string List(std::initializer_list<uint64_t> items) {
    std::string s = LE64(items.size());
    for (uint64_t v : items) s += LE64(v);
    return s;
}

// Every entry of a table: key bytes (key-only) or integer key -> value bytes.
struct TableDump {
    // Kept in the order the cursor gave them, so comparing two dumps also compares the sort order
    // of key-only tables.
    std::vector<std::string> keys;
    std::map<int64_t, std::string> values;
    bool operator==(const TableDump& o) const { return keys == o.keys && values == o.values; }
};

inline TableDump DumpTable(CDatabase& db, uint32_t root) {
    TableDump dump;
    CDbCursor c(&db, root, false, nullptr);
    for (bool more = c.First(); more; more = c.Next()) {
        int size = 0;
        const unsigned char* p = c.Bytes(&size);
        // The bytes are copied, so a dump can be compared after its database has been closed or
        // changed.
        std::string bytes(reinterpret_cast<const char*>(p), static_cast<size_t>(size));
        if (c.IsKeyOnly())
            dump.keys.push_back(bytes);
        else
            dump.values[c.IntegerKey()] = bytes;
    }
    return dump;
}

struct IndexDump {
    TableDump dict, file, map, ridf, line;
    uint64_t counter = 0;
    bool operator==(const IndexDump& o) const {
        return dict == o.dict && file == o.file && map == o.map && ridf == o.ridf && line == o.line &&
               counter == o.counter;
    }
};

inline IndexDump DumpIndex() {
    CIndexer ix;
    ix.Open();
    IndexDump d;
    d.dict = DumpTable(ix, ix.DictRoot());
    d.file = DumpTable(ix, ix.FileRoot());
    d.map = DumpTable(ix, ix.MapRoot());
    d.ridf = DumpTable(ix, ix.RidfRoot());
    d.line = DumpTable(ix, ix.LineRoot());
    // Ids 1, 2 and 3 are used up in the worked example below, which leaves this value at 4.
    ix.GetMeta64(4, &d.counter);
    ix.Close();
    return d;
}

// The tables of the worked example: key "5" with the text "b a b" added to
// a new index (b gets id 2, a id 3, the document number 1).
inline void ExpectWorkedExample(const IndexDump& d) {
    EXPECT_EQ(d.file.keys, std::vector<std::string>{Utf16(u"5") + LE64(1)});
    EXPECT_EQ(d.ridf.values, (std::map<int64_t, std::string>{{1, Utf16(u"5")}}));
    // Entries are sorted by text, so "a" comes first although "b" was met first and has the lower
    // id.
    EXPECT_EQ(d.dict.keys, (std::vector<std::string>{Utf16(u"a") + LE64(3), Utf16(u"b") + LE64(2)}));
    EXPECT_EQ(d.map.values, (std::map<int64_t, std::string>{{2, List({1})}, {3, List({1})}}));
    // The key holds the word id in its upper 32 bits and the document number in the lower. The
    // value lists where the word starts: in "b a b", b is at 0 and 4 and a is at 2.
    EXPECT_EQ(d.line.values,
              (std::map<int64_t, std::string>{{(2ll << 32) | 1, List({0, 4})}, {(3ll << 32) | 1, List({2})}}));
    EXPECT_EQ(d.counter, 4u);
}

// Loses the entry `key` of the integer-key table `name`, as a damaged file
// would: the table is copied without it and the catalog points at the copy.
inline bool LoseEntry(CDatabase& db, std::u16string_view name, int64_t key) {
    const uint32_t from = db.GetTable(name, false, true);
    // A root of 0 means there is no such table, and it is tested first so that no transaction is
    // left open on that path.
    if (from == 0 || !db.BeginTrans()) return false;
    const uint32_t to = db.CreateTable(true);
    {
        // The inner block ends the life of all the cursors before EndTrans commits.
        CDbCursor in(&db, from, false, nullptr);
        CDbCursor out(&db, to, true, nullptr);
        for (bool more = in.First(); more; more = in.Next()) {
            if (in.IntegerKey() == key) continue;
            int size = 0;
            const unsigned char* p = in.Bytes(&size);
            out.Insert(nullptr, in.IntegerKey(), p, size);
        }
        // A catalog entry is the name with its NUL, then the root in 4 bytes with the high byte
        // first, the reverse of LE64: root 258 ends in 00 00 01 02.
        std::string entry =
            Utf16(name) + Bytes({int(to >> 24), int((to >> 16) & 0xFF), int((to >> 8) & 0xFF), int(to & 0xFF)});
        CStrCompare cmp;
        CDbCursor catalog(&db, db.CatalogRoot(), true, &cmp);
        // The catalog is key-only, so the entry itself is the key and the second argument is its
        // length; in the copy above that argument is the integer key.
        catalog.Insert(entry.data(), int64_t(entry.size()), nullptr, 0);
    }
    return db.EndTrans(true);
}

// Opens and closes the index around one document, so a later DumpIndex with its own indexer reads
// what was stored.
inline void AddDoc(const std::u16string& key, const std::u16string& text) {
    CIndexer ix;
    ix.Open();
    ix.AddDocument(key, text);
    ix.Close();
}
