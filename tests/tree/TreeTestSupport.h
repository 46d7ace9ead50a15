// A fresh data folder (not yet made) for each tree test.
#pragma once

#include "foundation/CppSQLite3.h"
#include "foundation/DataDir.h"
#include "tests/support/TempDir.h"
#include "tree/DocumentDb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

class TreeDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        SetDataDirForTesting(m_dir.file("data"));
    }
    void TearDown() override { SetDataDirForTesting(""); }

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

    TempDir m_dir;
};
