// One writer of a shared data folder, for the tests that run two at once in
// separate processes: it stores documents one by one and by folder import,
// searches between them, deletes some again, makes a folder of its own and
// then waits until it sees the folder the other writer made.
//
//   tarvel_store_writer <data folder> <scratch folder> <name> <other name> <rounds>
//
// It starts when its standard input ends (the test closes one pipe for both
// writers, so they start together). Exit status 0 when everything it did
// was stored; what failed goes to standard error.
#include "foundation/DataDir.h"
#include "index/Indexer.h"
#include "tree/DocumentDb.h"
#include "tree/DocumentIntake.h"
#include "tree/FolderImport.h"
#include "tree/SubtreeDelete.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int g_failures = 0;

void Fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    ++g_failures;
}

std::string WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string DocumentText(const std::string& name, int round) {
    // No word begins another (a search finds the words its term begins).
    return name + " common w" + std::to_string(round % 5) + " k" + std::to_string(round) + "q" + name;
}

bool SeesFolder(const std::string& folderName) {
    try {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        for (const NodeRow& row : QueryChildren(db, kRootKey))
            if (row.kind == kNodeFolder && row.name == folderName) return true;
    } catch (const CppSQLite3Exception& e) {
        Fail(std::string("the tree can't be read: ") + e.ErrorMessage());
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <data folder> <scratch folder> <name> <other name> <rounds>\n", argv[0]);
        return 2;
    }
    SetDataDirForTesting(argv[1]);
    const std::string scratch = argv[2];
    const std::string name = argv[3];
    const std::string other = argv[4];
    const int rounds = std::stoi(argv[5]);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }

    try {
        CreateSchema();
    } catch (const CppSQLite3Exception& e) {
        Fail(std::string("no schema: ") + e.ErrorMessage());
        return 1;
    }
    std::vector<int> mine;
    for (int round = 0; round < rounds; ++round) {
        const std::string file = scratch + "/" + name + std::to_string(round) + ".txt";
        std::string reason;
        if (ImportDocumentFile(kRootKey, WriteText(file, DocumentText(name, round)), &reason)) {
            CppSQLite3DB db;
            db.OpenInDataDir(kDocumentDbFile);
            const std::string sql =
                "SELECT max(M_T_PID) FROM M_TREE WHERE M_T_NAME = '" + name + std::to_string(round) + "'";
            mine.push_back(db.ExecScalar(sql.c_str(), 0));
        } else {
            Fail(file + ": " + reason);
        }
        if (round % 4 == 1) {
            // A search through the connection the process keeps for the index.
            CIndexer index;
            index.Open();
            index.Search(u"common");
            index.Close();
        }
        if (round % 6 == 3) {
            const std::string folder = scratch + "/" + name + "-batch" + std::to_string(round);
            mkdir(folder.c_str(), 0700);
            for (int i = 0; i < 3; ++i)
                WriteText(folder + "/" + name + "b" + std::to_string(round) + "-" + std::to_string(i) + ".txt",
                          DocumentText(name, round + i) + " batch");
            const ImportResult result = RunFolderImport(CollectFolder(folder), kRootKey, nullptr);
            if (!result.committed) Fail(folder + ": " + result.error);
        }
        if (round % 5 == 4 && !mine.empty()) {
            const SubtreeDeleteResult deleted = DeleteSubtree(mine.front());
            if (!deleted.deleted || !deleted.error.empty())
                Fail("delete of " + std::to_string(mine.front()) + ": " + deleted.error);
            mine.erase(mine.begin());
        }
    }

    try {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        AddFolderNode(db, kRootKey, "made by " + name);
    } catch (const CppSQLite3Exception& e) {
        Fail(std::string("New Folder: ") + e.ErrorMessage());
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!SeesFolder("made by " + other)) {
        if (std::chrono::steady_clock::now() > until) {
            Fail("the folder made by " + other + " never showed");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The other's documents are all committed now: a search through the
    // connection and search data this process kept lists exactly the
    // documents tarvel.dat holds.
    std::set<std::u16string> stored, found;
    try {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        CppSQLite3Query q = db.Query("SELECT M_T_PID FROM M_TREE WHERE M_T_FOLDER = 1");
        for (; !q.AtEnd(); q.Advance()) {
            const std::string digits = std::to_string(q.ColumnInt(0));
            stored.emplace(digits.begin(), digits.end());
        }
    } catch (const CppSQLite3Exception& e) {
        Fail(std::string("the documents can't be listed: ") + e.ErrorMessage());
    }
    CIndexer index;
    index.Open();
    for (const auto& hit : index.Search(u"common")) found.insert(hit->m_docKey);
    index.Close();
    if (found != stored)
        Fail("a search lists " + std::to_string(found.size()) + " documents, tarvel.dat holds " +
             std::to_string(stored.size()));
    return g_failures == 0 ? 0 : 1;
}
