// A fresh data folder (not yet made) for each tree test.
#pragma once

#include "foundation/CppSQLite3.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDataDir.h"
#include "tree/DocumentDb.h"
#include "tree/LzoBlock.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

// An ASCII text as UTF-16 units.
inline std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The stored text of every document row, by the column keyOf reads from
// "M_T_PID,M_T_NAME" (0 the key, 1 the name).
template <typename Key, typename KeyOf>
std::map<Key, std::string> StoredTextsBy(KeyOf keyOf) {
    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    CppSQLite3Query q = db.Query("SELECT M_T_PID,M_T_NAME,M_T_TEXT,M_T_TEXT_SIZE FROM M_TREE WHERE M_T_FOLDER = 1");
    std::map<Key, std::string> texts;
    for (; !q.AtEnd(); q.Advance()) {
        int n = 0;
        const unsigned char* block = q.ColumnBlob(2, &n);
        std::string text;
        EXPECT_TRUE(DecompressText(block, size_t(n), q.ColumnInt(3), &text));
        texts[keyOf(q)] = text;
    }
    return texts;
}

inline std::map<int, std::string> StoredTextsByKey() {
    return StoredTextsBy<int>([](CppSQLite3Query& q) { return q.ColumnInt(0); });
}

inline std::map<std::string, std::string> StoredTextsByName() {
    return StoredTextsBy<std::string>([](CppSQLite3Query& q) { return std::string(q.ColumnText(1)); });
}

class TreeDbTest : public ::testing::Test {
protected:
    static void Open(CppSQLite3DB& db) { db.OpenInDataDir(kDocumentDbFile); }

    static int Scalar(const char* sql) {
        CppSQLite3DB db;
        Open(db);
        return db.ExecScalar(sql, -1);
    }

    // Writes a file of that name beside the data folder; its path.
    std::string WriteFile(const std::string& name, const std::string& bytes) {
        const std::string path = m_dir.file(name);
        ::WriteFile(path, bytes);
        return path;
    }

    TempDataDir m_dir;
};
