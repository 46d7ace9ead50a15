// A fresh data folder (not yet made) for each tree test.
#pragma once

#include "foundation/CppSQLite3.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDataDir.h"
#include "tree/DocumentDb.h"

#include <gtest/gtest.h>

#include <string>

// An ASCII text as UTF-16 units.
inline std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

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
