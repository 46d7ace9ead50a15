// tarvel.dat and contents.kvx kept in step: killed at every I/O point of an
// import, after failed commits, and with an index that was replaced,
// damaged, or left behind.
#include "tests/index/IndexTestSupport.h"
#include "tests/support/KillPoints.h"
#include "tests/tree/TreeTestSupport.h"

#include "foundation/PageCodec.h"
#include "foundation/Utf8.h"
#include "index/Indexer.h"
#include "tree/DocumentIntake.h"
#include "tree/FolderImport.h"
#include "tree/IndexSync.h"
#include "tree/SubtreeDelete.h"
#include "tree/LzoBlock.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Stores small texts through the real import, delete and check calls, disturbs the data folder,
// and then compares the two files with each other. The judge is ExpectInStep, which works out from
// the texts in tarvel.dat what each search ought to find and holds the index to it. The kill tests
// share one shape: count the I/O points of an action, then for each point restore a saved data
// folder, run the action up to the kill, call BringIndexInStep and compare. The fixture supplies
// the folder copies and resets the passphrase and the busy time-out, settings that outlive a
// single connection. Where a test claims the files agree without help, it compares them before
// BringIndexInStep gets a chance to rebuild the index.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Blank-separated words of an ASCII text.
std::set<std::string> Words(const std::string& text) {
    // Splits by hand and folds to lower case, so "alpha ALPHA" gives the one word "alpha". Bytes
    // beyond ASCII aren't handled as letters, so callers keep to ASCII texts.
    std::set<std::string> words;
    std::string word;
    // The blank added at the end flushes the last word; without it "alpha common" would yield only
    // "alpha".
    for (char c : text + " ") {
        if (c == ' ' || c == '\n') {
            if (!word.empty()) words.insert(word);
            word.clear();
        } else {
            // The cast matters where char is signed: tolower is undefined for negative values
            // other than EOF.
            word += char(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return words;
}

// For every word: the index lists exactly the documents whose stored text
// holds it, and each hit lies on that word in that document's text.
void ExpectInStep(const std::set<std::string>& vocabulary, const std::string& when) {
    // Read once, before the searches. A vocabulary may name words that no stored text holds: their
    // expected set is empty, so an entry left over from a lost or deleted document shows up as a
    // difference.
    const std::map<int, std::string> texts = StoredTextsByKey();
    for (const std::string& word : vocabulary) {
        std::set<int> expected;
        for (const auto& [key, text] : texts)
            if (Words(text).count(word)) expected.insert(key);
        std::set<int> found;
        CIndexer index;
        index.Open();
        for (const auto& hit : index.Search(U16(word))) {
            // The index keeps the document key as text. Copying it character by character into a
            // narrow string loses nothing, as the key is made of digits.
            const int key = std::stoi(std::string(hit->m_docKey.begin(), hit->m_docKey.end()));
            found.insert(key);
            auto row = texts.find(key);
            if (row == texts.end()) continue;  // reported below
            // The hit map is keyed by the end of a hit and holds its start. In "alpha common" the
            // hit on "common" is the pair 12, 6, so substr(6, 6) gives the word back. The offsets
            // count UTF-16 units and substr counts bytes, which agree only for ASCII texts.
            for (const auto& [end, start] : hit->m_hitMap) {
                std::string at = row->second.substr(size_t(start), size_t(end - start));
                for (char& c : at) c = char(std::tolower(static_cast<unsigned char>(c)));
                EXPECT_EQ(at, word) << when << ": key " << key << " has a hit at " << start << " in \"" << row->second
                                    << "\"";
            }
        }
        index.Close();
        // Comparing whole sets catches both directions: a document the index misses, and a key the
        // index lists that tarvel.dat no longer holds.
        EXPECT_EQ(found, expected) << when << ": documents the index lists for \"" << word << "\"";
    }
}

class InStepTest : public TreeDbTest {
protected:
    void SetUp() override {
        TreeDbTest::SetUp();
        // Must come before CreateSchema, so that the store is created under the same passphrase
        // the tests later open it with.
        SetCodecPassphrase("Rovask_jel_7350");
        CreateSchema();
    }
    void TearDown() override {
        // A test may switch the passphrase or shorten the time-out and then leave early through a
        // failed ASSERT or an exception. Setting both again here keeps that from leaking into the
        // next test.
        SetCodecPassphrase("Rovask_jel_7350");
        CppSQLite3DB::SetDefaultBusyTimeoutForTesting(60000);
        TreeDbTest::TearDown();
    }

    int Import(const std::string& name, const std::string& text) {
        std::string reason;
        // A refused import is recorded as a failure and answered with 0, which is none of the keys
        // the tests expect, so a caller that compares the key fails as well instead of using a
        // stale one.
        if (!ImportDocumentFile(kRootKey, U16(WriteFile(name, text)), &reason)) {
            ADD_FAILURE() << name << ": " << reason;
            return 0;
        }
        // M_KEY holds the key handed out last, which right after a successful import is the new
        // document's. Not valid after an import that may have failed.
        return Scalar("SELECT M_T_PID FROM M_KEY");
    }

    // The data folder's files, saved and put back.
    void Save(const std::string& name) {
        // The old copy has to go first, because fs::copy without options refuses to overwrite
        // existing files. It copies only the files directly in the folder, not the contents of
        // subfolders. Close connections before saving, or the copy may catch a half-written state.
        fs::remove_all(m_dir.file(name));
        fs::copy(DataDirPath(), m_dir.file(name));
    }
    void Restore(const std::string& name) {
        // Removing the whole folder also removes a journal left by a killed run. If it stayed,
        // SQLite could play it back into the restored database and mix two runs.
        fs::remove_all(DataDirPath());
        fs::copy(m_dir.file(name), DataDirPath());
    }
};

TEST_F(InStepTest, KillAtEveryIoPointOfAnImportLeavesBothFilesInStep) {
    const std::string first = WriteFile("first.txt", "alpha common alpha");
    const std::string second = WriteFile("second.txt", "bravo common");
    const std::set<std::string> words{"alpha", "bravo", "charlie", "common"};
    Save("base");
    auto importFirst = [&] { return ImportDocumentFile(kRootKey, U16(first)); };
    // The second import runs only if the first one succeeded, so each point past those of the
    // first import lies after the first document was reported as stored.
    auto importBoth = [&] { return importFirst() && ImportDocumentFile(kRootKey, U16(second)); };

    const KillPoints points(DataDirPath());
    const int firstPoints = points.Count(importFirst);
    // Counting carries the import out, so the folder has to go back to its empty state before both
    // imports are counted together.
    Restore("base");
    const int total = points.Count(importBoth);
    // Guards against a loop that proves nothing: with next to no points counted, the test would
    // pass without having interrupted any real work.
    ASSERT_GT(firstPoints, 4);
    ASSERT_GT(total, firstPoints);

    int hotJournals = 0;
    for (int n = 1; n <= total; ++n) {
        const std::string when = "killed at point " + std::to_string(n) + " of " + std::to_string(total);
        Restore("base");
        ASSERT_TRUE(points.KillAt(n, importBoth)) << when;

        // A hot journal under another key is neither played back nor deleted.
        const std::string journal = DataFilePath("tarvel.dat-journal");
        // Has to be looked at before BringIndexInStep, which opens the store under the right key
        // and may then play the journal back and remove it.
        const std::string hot = ReadFile(journal);
        // Only a journal that begins with SQLite's rollback journal header can be played back. An
        // absent, shorter or differently starting one is passed over and not counted.
        if (hot.size() >= 8 && hot.compare(0, 8, "\xD9\xD5\x05\xF9\x20\xA1\x63\xD7") == 0) {
            ++hotJournals;
            SetCodecPassphrase("another passphrase");
            {
                // The inner scope closes this connection before the right passphrase is set again,
                // so nothing opened under the wrong key lives on into the check.
                CppSQLite3DB db;
                db.OpenInDataDir(kDocumentDbFile);
                EXPECT_THROW(db.ExecScalar("SELECT count(*) FROM M_TREE"), CppSQLite3Exception) << when;
            }
            SetCodecPassphrase("Rovask_jel_7350");
            // Compared inside EXPECT_TRUE so that a failure doesn't print two binary journals.
            EXPECT_TRUE(ReadFile(journal) == hot) << when << ": the journal changed under another key";
        }

        const IndexCheckResult check = BringIndexInStep();
        ASSERT_TRUE(check.ok) << when << ": " << check.error;
        // If the first import had 10 points, a kill at 10 may leave no document, while a kill at
        // 11 must leave at least one. More is allowed too, since a commit can be complete before
        // its import returns.
        const int documents = int(StoredTextsByKey().size());
        // Every document whose import returned is there.
        EXPECT_GE(documents, n > firstPoints ? 1 : 0) << when;
        ExpectInStep(words, when);

        // The next document takes the next key and nothing of a lost one's.
        const int key = Import("third.txt", "charlie common charlie");
        // Exactly one more: a count that stayed the same would mean the new document took over the
        // row of an earlier one.
        EXPECT_EQ(int(StoredTextsByKey().size()), documents + 1) << when;
        EXPECT_EQ(StoredTextsByKey()[key], "charlie common charlie") << when;
        ExpectInStep(words, when + ", then one more import");
        // Stops at the first bad point, so that its message isn't buried under the same failure at
        // all later ones.
        if (HasFailure()) break;
    }
    // Without this, a run that never met a hot journal would skip the wrong-key block every time
    // and still pass.
    EXPECT_GT(hotJournals, 0);
}

TEST_F(InStepTest, KillAtEveryIoPointOfADeleteLeavesBothFilesInStep) {
    CppSQLite3DB db;
    Open(db);
    const int folder = AddFolderNode(db, kRootKey, "folder");
    // Closed before the imports and the Save below, so that this connection holds no lock and the
    // copied file is complete.
    db.Close();
    const std::set<std::string> words{"alpha", "bravo", "charlie", "common"};
    ASSERT_TRUE(ImportDocumentFile(folder, U16(WriteFile("a.txt", "alpha common"))));
    ASSERT_TRUE(ImportDocumentFile(folder, U16(WriteFile("b.txt", "bravo common"))));
    ASSERT_TRUE(ImportDocumentFile(kRootKey, U16(WriteFile("c.txt", "charlie common"))));
    Save("base");
    // Three keys: the folder itself and the two documents in it. c.txt lies outside the folder and
    // must survive each run.
    auto remove = [&] { return DeleteSubtree(folder).keys.size() == 3; };

    const KillPoints points(DataDirPath());
    const int total = points.Count(remove);
    ASSERT_GT(total, 4);
    for (int n = 1; n <= total; ++n) {
        const std::string when = "killed at point " + std::to_string(n) + " of " + std::to_string(total);
        Restore("base");
        ASSERT_TRUE(points.KillAt(n, remove)) << when;
        const IndexCheckResult check = BringIndexInStep();
        ASSERT_TRUE(check.ok) << when << ": " << check.error;
        const size_t documents = StoredTextsByKey().size();
        // All or nothing: 3 documents if the delete was undone, 1 if it went through. A count of 2
        // would mean that half of the folder had been deleted.
        EXPECT_TRUE(documents == 1 || documents == 3) << when << ": " << documents;
        ExpectInStep(words, when);
        if (HasFailure()) break;
    }
}

// The folder import writes every row in one transaction and the index in one
// batch on a thread of its own: killed anywhere, the two still agree.
TEST_F(InStepTest, KillAtEveryIoPointOfAFolderImportLeavesBothFilesInStep) {
    ASSERT_EQ(Import("a.txt", "alpha common"), 2);
    const std::string folder = m_dir.file("import");
    fs::create_directories(folder + "/sub");
    WriteFile("import/b.txt", "bravo common");
    WriteFile("import/sub/c.txt", "charlie common");
    const std::set<std::string> words{"alpha", "bravo", "charlie", "delta", "common"};
    Save("base");
    auto import = [&] { return RunFolderImport(CollectFolder(folder), kRootKey, nullptr).committed; };

    const KillPoints points(DataDirPath());
    const int total = points.Count(import);
    ASSERT_GT(total, 4);
    for (int n = 1; n <= total; ++n) {
        const std::string when = "killed at point " + std::to_string(n) + " of " + std::to_string(total);
        Restore("base");
        ASSERT_TRUE(points.KillAt(n, import)) << when;
        const IndexCheckResult check = BringIndexInStep();
        ASSERT_TRUE(check.ok) << when << ": " << check.error;
        const size_t documents = StoredTextsByKey().size();
        // Either a.txt alone or all three. Since the rows share one transaction, 2 would mean that
        // part of the folder had been stored.
        EXPECT_TRUE(documents == 1 || documents == 3) << when << ": " << documents;
        ExpectInStep(words, when);
        // "delta" is in the vocabulary from the start, so the check above also proves it absent
        // before this import brings it in.
        Import("d.txt", "delta common");
        ExpectInStep(words, when + ", then one more import");
        if (HasFailure()) break;
    }
}

// The commit of tarvel.dat comes first: when it fails, neither file keeps
// anything of the document, and the key it had is handed out again clean.
TEST_F(InStepTest, StoreCommitThatFailsLeavesNeitherFileChanged) {
    ASSERT_EQ(Import("a.txt", "alpha common"), 2);
    // Shortened so that the blocked commit gives up soon instead of waiting out the long default.
    CppSQLite3DB::SetDefaultBusyTimeoutForTesting(200);
    {
        CppSQLite3DB reader;
        Open(reader);
        CppSQLite3Query held = reader.Query("SELECT M_T_PID FROM M_TREE");  // a shared lock past the time-out
        // A row must still be pending: a query that had run to its end would no longer hold the
        // lock, and the import would simply succeed.
        ASSERT_FALSE(held.AtEnd());
        std::string reason;
        EXPECT_FALSE(ImportDocumentFile(kRootKey, U16(WriteFile("b.txt", "bravo common")), &reason));
        EXPECT_NE(reason.find("b.txt"), std::string::npos) << reason;
    }
    CppSQLite3DB::SetDefaultBusyTimeoutForTesting(60000);
    const std::set<std::string> words{"alpha", "bravo", "charlie", "common"};
    ExpectInStep(words, "after the failed commit");
    // Key 3 again: the row and the raised key counter were in the same failed commit, so both are
    // gone. Had the index kept "bravo" under 3, the next comparison would find it.
    EXPECT_EQ(Import("c.txt", "charlie common"), 3);
    ExpectInStep(words, "after the next import");
}

// The index commits second: when it fails, the row is taken out again.
TEST_F(InStepTest, IndexCommitThatFailsTakesTheRowOutAgain) {
    ASSERT_EQ(Import("a.txt", "alpha common"), 2);
    CppSQLite3DB::SetDefaultBusyTimeoutForTesting(200);
    {
        // A reader of the index in another connection keeps its commit out
        // past the time-out.
        sqlite3* reader = nullptr;
        ASSERT_EQ(OpenCipherDatabase(DataFilePath("contents.kvx"), CodecPassphrase(), SQLITE_OPEN_READWRITE, &reader),
                  SQLITE_OK);
        // A plain BEGIN takes no lock yet; the SELECT takes the shared lock, and the open
        // transaction keeps it after the statement has ended.
        ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_schema;", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        std::string reason;
        // EXPECT and not ASSERT, so that a failure here still reaches the COMMIT and close that
        // release the reader's lock.
        EXPECT_FALSE(ImportDocumentFile(kRootKey, U16(WriteFile("b.txt", "bravo common")), &reason));
        EXPECT_NE(reason.find("index"), std::string::npos) << reason;
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
    }
    CppSQLite3DB::SetDefaultBusyTimeoutForTesting(60000);
    EXPECT_EQ(Scalar("SELECT count(*) FROM M_TREE WHERE M_T_FOLDER = 1"), 1);
    const std::set<std::string> words{"alpha", "bravo", "charlie", "common"};
    // Done before BringIndexInStep, so that it judges what the failed import itself left behind
    // and not a repaired index.
    ExpectInStep(words, "after the failed commit");
    EXPECT_TRUE(BringIndexInStep().ok);
    EXPECT_FALSE(BringIndexInStep().rebuilt) << "the undo left the two in step";
    // Here the store had already committed key 3 before the index failed. Taking the row out is a
    // second change that leaves the key counter alone, so the next document gets 4.
    EXPECT_EQ(Import("c.txt", "charlie common"), 4);  // key 3 stays used up
    ExpectInStep(words, "after the next import");
}

TEST_F(InStepTest, ReplacedDamagedOrStrayIndexIsRebuiltFromTheStoredTexts) {
    ASSERT_EQ(Import("a.txt", "alpha common"), 2);
    Save("one");
    ASSERT_EQ(Import("b.txt", "bravo common"), 3);
    Save("two");
    ASSERT_EQ(Import("c.txt", "charlie common"), 4);
    Save("three");
    const std::string index = DataFilePath("contents.kvx");
    const std::set<std::string> words{"alpha", "bravo", "charlie", "common"};

    const struct {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"missing", [&] { fs::remove(index); }},
        {"empty", [&] { fs::resize_file(index, 0); }},
        {"not a database", [&] { std::ofstream(index, std::ios::binary | std::ios::trunc) << std::string(4096, 'x'); }},
        {"its second page damaged",
         [&] {
             // Bytes 1024 to 2047 are overwritten in place. Opening for both reading and writing
             // is needed, as an output-only stream would cut the file to nothing.
             std::fstream f(index, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(1024);
             f << std::string(1024, 'Z');
         }},
        {"behind (a copy from before the last import)",
         [&] { fs::copy_file(m_dir.file("two/contents.kvx"), index, fs::copy_options::overwrite_existing); }},
        {"of a store with another stamp (another store, or one changed without the index)",
         [&] {
             // Changes the stamp in tarvel.dat alone. The index still lists the right documents,
             // so the rebuild must come from the stamps differing and not from any damage.
             CppSQLite3DB db;
             Open(db);
             SetStoreStamp(db, NextStamp(StoreStamp(db)));
         }},
    };
    for (const auto& c : cases) {
        Restore("three");
        c.spoil();
        const IndexCheckResult check = BringIndexInStep();
        EXPECT_TRUE(check.ok) << c.what << ": " << check.error;
        EXPECT_TRUE(check.rebuilt) << c.what;
        EXPECT_EQ(check.documents, 3) << c.what;
        ExpectInStep(words, c.what);
        // A second check must find nothing to do. If the rebuild failed to record the store's
        // stamp, the index would be rebuilt at each check.
        EXPECT_FALSE(BringIndexInStep().rebuilt) << c.what << ": rebuilt twice";
    }
}

// Damage the check at opening can't see: the first write that meets it
// rebuilds the index and stores the document all the same.
TEST_F(InStepTest, DamageMetByAnImportRebuildsTheIndex) {
    for (int i = 0; i < 30; ++i) Import("d" + std::to_string(i) + ".txt", "word" + std::to_string(i) + " common");
    Save("good");
    const std::string index = DataFilePath("contents.kvx");
    const auto pages = fs::file_size(index) / 1024;
    int rebuilt = 0;
    // Counts from zero, so 2 is the third page, beginning at byte 2048. The damage to the second
    // page is covered by the test above.
    for (std::uintmax_t page = 2; page < pages; ++page) {
        Restore("good");
        {
            std::fstream f(index, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(std::streamoff(page * 1024));
            f << std::string(1024, 'Z');
        }
        std::string reason;
        ASSERT_TRUE(ImportDocumentFile(kRootKey, U16(WriteFile("x.txt", "xray common")), &reason))
            << "page " << page << ": " << reason;
        CIndexer ix;
        ix.Open();
        // Counts the pages after which both searches answer in full: "xray" once, and "common" 31
        // times, the thirty saved documents and the new one.
        if (ix.Search(u"xray").size() == 1 && ix.Search(u"common").size() == 31) ++rebuilt;
    }
    EXPECT_GT(rebuilt, 0);
}

// A zero-length tarvel.dat is made again as a new store; the old index's
// entries must not come back under the new store's keys.
TEST_F(InStepTest, StoreMadeAgainFromNothingLeavesNoIndexEntries) {
    ASSERT_EQ(Import("a.txt", "alpha common"), 2);
    ASSERT_EQ(Import("b.txt", "bravo common"), 3);
    // The index is left untouched and still lists keys 2 and 3. The new store starts at 2 again,
    // so a surviving entry would make a search for "alpha" return c.txt.
    fs::resize_file(DataFilePath("tarvel.dat"), 0);
    CreateSchema();
    const IndexCheckResult check = BringIndexInStep();
    EXPECT_TRUE(check.ok) << check.error;
    EXPECT_EQ(check.documents, 0);
    const std::set<std::string> words{"alpha", "bravo", "charlie", "common"};
    ExpectInStep(words, "store made again");
    EXPECT_EQ(Import("c.txt", "charlie common"), 2);
    ExpectInStep(words, "first document of the new store");
}

TEST_F(InStepTest, RowsStoredWithoutTheIndexAreIndexedByTheNextCheck) {
    ASSERT_EQ(Import("a.txt", "alpha common"), 2);
    const std::string text = "bravo common";
    DocumentRowValues doc;
    doc.name = "b";
    // The size is that of the text before compression; the rebuild needs it to match what the
    // block unpacks to.
    doc.textSize = int(text.size());
    doc.textBlock = CompressBlock(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    CppSQLite3DB db;
    Open(db);
    // Writes the row straight into the store, past the import that would have updated the index
    // along with it.
    AddDocumentNode(db, kRootKey, doc);
    db.Close();
    EXPECT_TRUE(BringIndexInStep().rebuilt);
    ExpectInStep({"alpha", "bravo", "common"}, "after the check");
}

// The rebuilt index answers like the one the imports wrote, for texts beyond
// ASCII too: same documents, same hit positions in UTF-16 units.
TEST_F(InStepTest, RebuiltIndexGivesTheSameHits) {
    // The literal is split after \x9F because the following "e" is a hex digit and would be drawn
    // into the escape. The emoji takes two UTF-16 units, so "alpha" stands at 12-17, whereas in
    // UTF-8 bytes it would begin at 20.
    Import("a.txt",
           "Gr\xC3\xB6\xC3\x9F"
           "e \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 alpha ALPHA");
    Import("b.txt", "\xE4\xB8\xAD\xE6\x96\x87 and alpha");
    auto hits = [] {
        std::vector<std::string> all;
        CIndexer ix;
        ix.Open();
        for (const char16_t* query : {u"alpha", u"\u4E2D\u6587", u"gr\u00F6\u00DFe", u"and"}) {
            for (const auto& hit : ix.Search(query)) {
                std::string line = ToUtf8(query) + " " + ToUtf8(hit->m_docKey);
                for (const auto& [end, start] : hit->m_hitMap)
                    line += " " + std::to_string(start) + "-" + std::to_string(end);
                all.push_back(line);
            }
        }
        return all;
    };
    const std::vector<std::string> before = hits();
    // Two documents each for "alpha" and the Chinese word, one each for the other two queries. The
    // fixed number keeps two empty lists from passing as equal.
    EXPECT_EQ(before.size(), 6u);
    fs::remove(DataFilePath("contents.kvx"));
    EXPECT_TRUE(BringIndexInStep().rebuilt);
    EXPECT_EQ(hits(), before);
}

// Texts of mixed sizes (large ones are read ahead by more than the bound
// of what is in flight), unreadable ones among them: the rebuild leaves the
// tables exactly as adding the same texts one by one in key order does, an
// unreadable text as an empty one.
TEST_F(InStepTest, RebuildAddsTheTextsInKeyOrder) {
    std::vector<std::pair<int, std::u16string>> expected;
    CppSQLite3DB db;
    Open(db);
    for (int i = 0; i < 40; ++i) {
        std::string text = "w" + std::to_string(i) + " common";
        // Holds for 3, 10, 17, 24, 31 and 38, so large texts stand between small ones, and none of
        // them is one of the unreadable three. As 7919 shares no factor with 50000, each run of
        // 50000 steps gives 50000 different numbers, which makes for a wide vocabulary.
        if (i % 7 == 3)
            for (int k = 0; text.size() < 2000000; ++k) text += " x" + std::to_string((k % 50000 * 7919 + i) % 50000);
        DocumentRowValues doc;
        doc.name = "d" + std::to_string(i);
        doc.textSize = int(text.size());
        doc.textBlock = CompressBlock(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        if (i == 5) doc.textBlock.assign(64, 0xAB);  // damaged
        if (i == 9) doc.textSize += 1;               // not the size stored
        if (i == 12) doc.textBlock.clear();          // no text
        const bool readable = i != 5 && i != 9 && i != 12;
        // Unreadable texts stay in the list as empty ones, because the rebuild keeps their
        // documents too; leaving them out would make the two dumps differ.
        expected.emplace_back(AddDocumentNode(db, kRootKey, doc), readable ? FromUtf8(text) : u"");
    }
    db.Close();
    fs::remove(DataFilePath("contents.kvx"));
    const IndexCheckResult check = BringIndexInStep();
    ASSERT_TRUE(check.rebuilt) << check.error;
    EXPECT_EQ(check.documents, 40);
    // Taken now, because the reference index below is written over the same file.
    const IndexDump rebuilt = DumpIndex();

    {
        CIndexer index;
        ASSERT_TRUE(index.OpenEmpty());
        // Keys were handed out in rising order by the loop above, so walking the list is walking
        // in key order.
        for (const auto& [key, text] : expected) index.AddDocument(IndexKeyText(key), text);
        index.Close();
    }
    EXPECT_TRUE(DumpIndex() == rebuilt);
    CIndexer index;
    index.Open();
    // 40 documents less the three without readable text. "w5" belongs to one of those, while "w38"
    // sits in the last large text and shows that it was taken in.
    EXPECT_EQ(index.Search(u"common").size(), 37u);
    EXPECT_TRUE(index.Search(u"w5").empty());
    EXPECT_EQ(index.Search(u"w38").size(), 1u);
}

TEST_F(InStepTest, RebuildReportsItsProgress) {
    for (int i = 0; i < 5; ++i) Import("d" + std::to_string(i) + ".txt", "common");
    fs::remove(DataFilePath("contents.kvx"));
    std::vector<std::pair<int, int>> steps;
    const IndexCheckResult check = BringIndexInStep([&](int done, int total) { steps.emplace_back(done, total); });
    EXPECT_TRUE(check.rebuilt);
    // Fatal, because front() and back() on an empty vector are undefined.
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), std::make_pair(0, 5));
    EXPECT_EQ(steps.back(), std::make_pair(5, 5));
}

// A lock held by another program past the time-out is not damage: the index
// is left as it is.
TEST_F(InStepTest, LockedIndexIsNotRebuilt) {
    ASSERT_EQ(Import("a.txt", "alpha common"), 2);
    CppSQLite3DB::SetDefaultBusyTimeoutForTesting(200);
    const std::string before = ReadFile(DataFilePath("contents.kvx"));
    sqlite3* writer = nullptr;
    ASSERT_EQ(OpenCipherDatabase(DataFilePath("contents.kvx"), CodecPassphrase(), SQLITE_OPEN_READWRITE, &writer),
              SQLITE_OK);
    // EXCLUSIVE shuts out readers as well as writers, so the import already fails when it tries to
    // read the index.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string reason;
    EXPECT_FALSE(ImportDocumentFile(kRootKey, U16(WriteFile("b.txt", "bravo common")), &reason));
    EXPECT_NE(reason.find("locked"), std::string::npos) << reason;
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    CppSQLite3DB::SetDefaultBusyTimeoutForTesting(60000);
    // Byte for byte the same: a rebuild, even one giving equal search results, would be likely to
    // show here.
    EXPECT_TRUE(ReadFile(DataFilePath("contents.kvx")) == before);
    EXPECT_FALSE(BringIndexInStep().rebuilt);
    ExpectInStep({"alpha", "bravo", "common"}, "after the locked index");
}

// Two processes storing into one data folder at once: each keeps its own
// connection to the index and its own cache of deciphered pages and search
// data, which must all see the other's commits; neither may index a
// document tarvel.dat doesn't hold, nor fail because the other writes.
TEST_F(InStepTest, TwoProcessesWritingAtOnceKeepBothFilesInStep) {
    constexpr int kRounds = 60;
    int start[2];
    // The pipe is a starting gate. Close-on-exec keeps the children from inheriting the write end;
    // if one did, closing it here would never bring them the end of file on standard input.
    ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
    struct Writer {
        std::string name, other, scratch = {}, errors = {};
        pid_t pid = -1;
    };
    Writer writers[2] = {{"ayla", "brin"}, {"brin", "ayla"}};
    for (Writer& w : writers) {
        w.scratch = m_dir.file(w.name);
        w.errors = m_dir.file(w.name + ".err");
        ASSERT_TRUE(fs::create_directory(w.scratch));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, start[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, w.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> argv{TARVEL_STORE_WRITER,    DataDirPath(), w.scratch, w.name, w.other,
                                      std::to_string(kRounds)};
        std::vector<char*> args;
        // By reference, since the pointers must lead into argv's own strings. Those have to stay
        // in place until posix_spawn returns, and the list must end with a null pointer.
        for (std::string& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&w.pid, TARVEL_STORE_WRITER, &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    close(start[0]);
    close(start[1]);  // both start now
    for (Writer& w : writers) {
        // waitpid with -1 would wait for any child and could collect the other writer's status.
        if (w.pid < 0) continue;
        int status = 0;
        ASSERT_EQ(waitpid(w.pid, &status, 0), w.pid);
        // Both halves are needed: a writer killed by a signal has no exit code to read. Its error
        // output is added to the message.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << w.name << " (status " << status << "):\n"
                                                                   << ReadFile(w.errors);
    }

    std::set<std::string> words{"common", "batch"};
    for (const Writer& w : writers) {
        words.insert(w.name);
        for (int round = 0; round < kRounds + 3; ++round) {
            words.insert("k" + std::to_string(round) + "q" + w.name);
            words.insert("w" + std::to_string(round % 5));
        }
    }
    // Runs before BringIndexInStep, so that it sees what the two writers left. Words that ended up
    // in no document do no harm, as both sets are then empty.
    ExpectInStep(words, "after two writers");
    for (const Writer& w : writers) {
        const std::string made =
            "SELECT count(*) FROM M_TREE WHERE M_T_FOLDER = 0 AND M_T_NAME = 'made by " + w.name + "'";
        EXPECT_EQ(Scalar(made.c_str()), 1) << w.name;
    }
    const IndexCheckResult check = BringIndexInStep();
    EXPECT_TRUE(check.ok) << check.error;
    EXPECT_FALSE(check.rebuilt) << "the index was out of step with tarvel.dat";
}

}  // namespace
