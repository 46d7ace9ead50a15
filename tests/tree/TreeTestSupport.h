// A fresh data folder (not yet made) for each tree test.
#pragma once

#include "foundation/CppSQLite3.h"
#include "tests/support/TempDataDir.h"
#include "tree/DocumentDb.h"

#include <gtest/gtest.h>

#include <cstdio>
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

    std::string WriteFile(const std::string& name, const std::string& bytes) {
        const std::string path = m_dir.file(name);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }

    TempDataDir m_dir;
};
