/*
 * Checks the full-text index by its stored tables as well as by its search results. Most tests add
 * or remove documents through CIndexer, then compare the dump of the tables with values worked out
 * by hand or with a second index built another way. Documents and words draw their numbers from
 * one counter, so equal dumps also mean that numbers were given out in the same order.
 * AddDocumentTokenByToken is the slow reference for adding, and adding one by one is in turn the
 * reference for the batch forms. The last tests cover file locks, two threads, a forked process
 * and connections kept after an indexer closes.
 */
#include "IndexTestSupport.h"

#include "foundation/TextHelpers.h"
#include "foundation/Utf8.h"
#include "index/Compare.h"
#include "index/IndexerRuns.h"

#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace {

class IndexerTest : public ::testing::Test {
protected:
    // AddDoc, DumpIndex and CIndexer take no path and work in the folder of the TempDataDir set up
    // last. A test that builds a second index must therefore take its first dump before it
    // declares another TempDataDir.
    TempDataDir dir;
};

TEST_F(IndexerTest, WorkedExampleTables) {
    {
        CIndexer ix;
        EXPECT_TRUE(ix.Open());  // a new file never handed out an id
        std::u16string text = u"b a b";
        ix.AddDocument(u"5", text.data());
        ix.Close();
    }
    ExpectWorkedExample(DumpIndex());
    // The first document used up numbers 1 to 3 (document, "b", "a"), so opening the file again
    // must answer false.
    CIndexer ix;
    EXPECT_FALSE(ix.Open());
}

// The overload taking a pointer folds in the caller's own buffer: the circled letter becomes a
// plain "b" and the length stays 5 units. A null text must not even register its key, so the file
// table still holds one entry.
TEST_F(IndexerTest, AddingFoldsTheCallersText) {
    CIndexer ix;
    ix.Open();
    std::u16string text = u"Big \u24b7";
    ix.AddDocument(u"1", text.data());
    EXPECT_EQ(text, u"big b");
    ix.AddDocument(u"2", nullptr);  // nothing happens
    ix.Close();
    EXPECT_EQ(DumpIndex().file.keys.size(), 1u);
}

TEST_F(IndexerTest, SameTextAgainChangesNothingAndCaseFolds) {
    AddDoc(u"5", u"b a b");
    IndexDump first = DumpIndex();
    AddDoc(u"5", u"b a b");
    EXPECT_EQ(DumpIndex(), first);
    AddDoc(u"6", u"B");
    IndexDump d = DumpIndex();
    EXPECT_EQ(d.dict, first.dict);  // "B" is the word "b"
    // Document 5 took 1, "b" 2 and "a" 3, so document 6 is number 4. The word "B" finds entry 2
    // and uses up no number.
    EXPECT_EQ(d.map.values[2], List({1, 4}));
}

TEST_F(IndexerTest, WhitespaceOnlyAddsTheDocumentAlone) {
    AddDoc(u"9", u" \t\r\n");
    IndexDump d = DumpIndex();
    // A key in the file table is the document's UTF-16 key followed by its number in 8
    // little-endian bytes. With no words to number, the counter moves just from 1 to 2.
    EXPECT_EQ(d.file.keys, std::vector<std::string>{Utf16(u"9") + LE64(1)});
    EXPECT_EQ(d.ridf.values.size(), 1u);
    EXPECT_TRUE(d.dict.keys.empty());
    EXPECT_TRUE(d.map.values.empty());
    EXPECT_TRUE(d.line.values.empty());
    EXPECT_EQ(d.counter, 2u);
}

TEST_F(IndexerTest, ReAddedKeyKeepsItsNumberAndMergesPositions) {
    AddDoc(u"5", u"b a b");
    AddDoc(u"5", u"x b");
    IndexDump d = DumpIndex();
    EXPECT_EQ(d.ridf.values.size(), 1u);
    // Positions are offsets in UTF-16 units, not token counts. "b" stands at 0 and 4 in the first
    // text and at 2 in the second, and the list under word 2, document 1 holds all three. The new
    // word "x" is number 4, since the known key took none.
    EXPECT_EQ(d.line.values[(2ll << 32) | 1], List({0, 2, 4}));
    EXPECT_EQ(d.line.values[(4ll << 32) | 1], List({0}));
}

TEST_F(IndexerTest, RemovingLeavesEmptyListsOnly) {
    AddDoc(u"5", u"b a b");
    AddDoc(u"6", u"a c");
    IndexDump before = DumpIndex();
    {
        CIndexer ix;
        ix.Open();
        // An unknown key is reported by false and must leave every dumped table as it was.
        EXPECT_FALSE(ix.RemoveDocument(u"77"));
        ix.Close();
    }
    EXPECT_EQ(DumpIndex(), before);
    {
        CIndexer ix;
        ix.Open();
        EXPECT_TRUE(ix.RemoveDocument(u"5"));
        EXPECT_TRUE(ix.Search(u"b").empty());
        EXPECT_EQ(ix.Search(u"a").size(), 1u);
        ix.Close();
    }
    IndexDump d = DumpIndex();
    EXPECT_EQ(d.map.values[2], List({}));   // "b": count 0
    EXPECT_EQ(d.map.values[3], List({4}));  // "a": only document 6 (number 4) is left
    // Removal takes the document out of the words' document lists and nowhere else. The words, the
    // document's key and number, and its position lists stay, so a search has to go by the
    // document lists.
    EXPECT_EQ(d.dict, before.dict);
    EXPECT_EQ(d.file, before.file);
    EXPECT_EQ(d.ridf, before.ridf);
    EXPECT_EQ(d.line, before.line);
}

TEST_F(IndexerTest, RemovalsOfOneTransactionTogether) {
    AddDoc(u"1", u"a b");
    AddDoc(u"2", u"a c");
    AddDoc(u"3", u"a");
    CIndexer ix;
    ix.Open();
    ASSERT_TRUE(ix.BeginTrans());
    EXPECT_TRUE(ix.RemoveDocument(u"1"));
    EXPECT_TRUE(ix.RemoveDocument(u"3"));
    EXPECT_EQ(ix.Search(u"a").size(), 1u);  // a search sees the removals at once
    EXPECT_TRUE(ix.EndTrans(true));
    ix.Close();
    IndexDump d = DumpIndex();
    // Numbers here: document 1 is 1, "a" 2, "b" 3, document 2 is 4, "c" 5, document 3 is 6. The
    // list of "a" goes from 1, 4, 6 to 4 alone, so both removals must act on the same list.
    EXPECT_EQ(d.map.values[2], List({4}));  // "a" keeps document 2 (number 4)
    EXPECT_EQ(d.map.values[3], List({}));   // "b" was in document 1 alone
}

// Adding as the index's own definition reads: every token occurrence looks up
// its word and rewrites the word's lists. The reference for the fast forms.
void AddDocumentTokenByToken(CIndexer& ix, const std::u16string& key, std::u16string text) {
    // Looks up the number stored for a text, or gives out the next one if create is set; 0 means
    // not found, which works because numbers start at 1. The same code serves documents and words,
    // and the root tells which table is meant.
    auto getId = [&](uint32_t root, const std::u16string& t, bool create) -> uint64_t {
        CStrCompare cmp;
        std::string k = Utf16(t);
        CDbCursor c(&ix, root, false, &cmp);
        // The search key is the bare text while stored keys carry 8 more bytes, the number. Both
        // lookup and insertion need the CStrCompare order, and the number is read from just behind
        // the text.
        if (c.Seek(k.data(), int64_t(k.size())) == 0) {
            unsigned char b[8];
            c.ReadAfter(b, int(k.size()), 8);
            uint64_t v = 0;
            for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
            return v;
        }
        if (!create) return 0;
        uint64_t counter = 0;
        // Meta value 4 is the counter shared by documents and words. It is read, used and stored
        // one higher within the caller's transaction.
        ix.GetMeta64(4, &counter);
        std::string full = k + LE64(counter);
        c.Close();
        c.Open(root, true, &cmp);
        c.Insert(full.data(), int64_t(full.size()), nullptr, 0);
        ix.SetMeta64(4, counter + 1);
        // Documents alone get a reverse entry, from number back to key; words have none.
        if (root == ix.FileRoot()) {
            CDbCursor r(&ix, ix.RidfRoot(), true, nullptr);
            std::string v = Utf16(t);
            r.Insert(nullptr, int64_t(counter), v.data(), int(v.size()));
        }
        return counter;
    };
    // Puts a value into the list stored under an integer key, keeping it ascending and free of
    // duplicates. A list is a count followed by its values, 8 little-endian bytes each, so 1 and 4
    // are stored as 2, 1, 4.
    auto addToList = [&](uint32_t root, uint64_t key64, uint64_t value) {
        CDbCursor c(&ix, root, true, nullptr);
        std::vector<uint64_t> items;
        if (c.Seek(nullptr, int64_t(key64)) == 0) {
            int size = 0;
            const unsigned char* p = c.Bytes(&size);
            // Starts at 8 to skip the count; the number of values comes from the size of the row.
            for (int off = 8; off + 8 <= size; off += 8) {
                uint64_t v = 0;
                for (int i = 7; i >= 0; --i) v = (v << 8) | p[off + i];
                items.push_back(v);
            }
        }
        auto at = std::lower_bound(items.begin(), items.end(), value);
        // A word met again in the same document brings the same document number, and then nothing
        // is written.
        if (at != items.end() && *at == value) return;
        items.insert(at, value);
        std::string bytes = LE64(items.size());
        for (uint64_t v : items) bytes += LE64(v);
        c.Insert(nullptr, int64_t(key64), bytes.data(), int(bytes.size()));
    };
    ASSERT_TRUE(ix.BeginTrans());
    // The document must get its number before its words do, or all later numbers would differ from
    // those of the fast form.
    uint64_t doc = getId(ix.FileRoot(), key, true);
    ix.SetText(text.data());
    char16_t token[CIndexer::kTokenUnits];
    for (int pos; (pos = ix.NextToken(token)) >= 0;) {
        uint64_t word = getId(ix.DictRoot(), token, true);
        addToList(ix.MapRoot(), word, doc);
        // The word goes in the upper 32 bits and the document in the lower, so a word's documents
        // lie side by side. Word 2 in document 1 gives 8589934593.
        addToList(ix.LineRoot(), (word << 32) | doc, uint64_t(pos));
    }
    ASSERT_TRUE(ix.EndTrans(true));
}

// Small texts chosen for their edges: repeated words in mixed case, escaped quotes, Chinese and
// circled letters, an empty text, and key 10 used twice so that a re-added document is always
// among them.
const std::vector<std::pair<std::u16string, std::u16string>>& Corpus() {
    static const std::vector<std::pair<std::u16string, std::u16string>> docs = {
        {u"10", u"int main(void) { return 0; } // main Main MAIN"},
        {u"11", u"the quick brown fox jumps over the lazy dog the end"},
        {u"12", u"\"quoted text\" and \"a\\\"b\" x/y:z_1=2 A++ 3.14"},
        {u"13", u"\u4e2d\u6587\u6587 abc\u4e2d \u24b6\u24b7c the"},
        {u"10", u"main again, re-added under the same key"},
        {u"14", u""},
        {u"15", u"fox fox fox dog"},
    };
    return docs;
}

IndexDump BuildOneByOne() {
    for (const auto& [key, text] : Corpus()) AddDoc(key, text);
    return DumpIndex();
}

TEST_F(IndexerTest, PerDocumentFormMatchesTokenByToken) {
    IndexDump fast = BuildOneByOne();
    TempDataDir other;
    for (const auto& [key, text] : Corpus()) {
        CIndexer ix;
        ix.Open();
        AddDocumentTokenByToken(ix, key, text);
        ix.Close();
    }
    IndexDump reference = DumpIndex();
    EXPECT_EQ(fast, reference);
    // Two empty indexes would be equal too, so this makes sure there was something to compare.
    EXPECT_GT(reference.line.values.size(), 20u);
}

TEST_F(IndexerTest, BatchMatchesOneByOne) {
    IndexDump expected = BuildOneByOne();
    for (size_t limit : {size_t(256) << 20, size_t(1)}) {
        TempDataDir other;
        CIndexer ix;
        ix.Open();
        ix.SetBatchLimit(limit);  // 1: written after every document
        ASSERT_TRUE(ix.BeginBatch());
        for (const auto& [key, text] : Corpus()) ix.AddDocument(key, text);
        ASSERT_TRUE(ix.EndBatch());
        ix.Close();
        EXPECT_EQ(DumpIndex(), expected) << "limit " << limit;
    }
}

// Adding over documents stored before, written in runs (limit 1) that the
// last flush merges into the stored lists: old words gain documents, an
// old document is added again, and new words and documents come between.
TEST_F(IndexerTest, BatchInRunsOverStoredDocumentsMatchesOneByOne) {
    const auto& docs = Corpus();
    // Documents 10, 11 and 12 are stored first. Of the rest, 10 and 11 come again under their old
    // numbers, while 13, 14, 15 and 16 are new.
    const size_t stored = 3;
    std::vector<std::pair<std::u16string, std::u16string>> more(docs.begin() + stored, docs.end());
    more.push_back({u"11", u"fox and the dog again, 11 added anew"});
    more.push_back({u"16", u"main fox quick"});
    for (size_t i = 0; i < stored; ++i) AddDoc(docs[i].first, docs[i].second);
    for (const auto& [key, text] : more) AddDoc(key, text);
    const IndexDump expected = DumpIndex();
    for (size_t limit : {size_t(1), size_t(256) << 20}) {
        TempDataDir other;
        for (size_t i = 0; i < stored; ++i) AddDoc(docs[i].first, docs[i].second);
        CIndexer ix;
        ix.Open();
        ix.SetBatchLimit(limit);
        // One transaction without the cutting pool: each document is taken
        // in at once, so the limit of 1 writes a run after every one.
        ASSERT_TRUE(ix.BeginTrans());
        for (const auto& [key, text] : more) ix.AddDocument(key, text);
        ASSERT_TRUE(ix.EndTrans(true));
        ix.Close();
        EXPECT_EQ(DumpIndex(), expected) << "limit " << limit;
    }
}

// Without a folder for the runs' scratch file every flush writes into the
// tables, and the batch still ends as adding one by one would.
TEST_F(IndexerTest, BatchWithoutScratchFileMatchesOneByOne) {
    IndexDump expected = BuildOneByOne();
    TempDataDir other;
    ListRuns::SetFolderForTesting("/nonexistent/tarvel-runs");
    CIndexer ix;
    ix.Open();
    ix.SetBatchLimit(1);
    ASSERT_TRUE(ix.BeginTrans());  // documents taken in at once: a flush after each
    for (const auto& [key, text] : Corpus()) ix.AddDocument(key, text);
    const bool committed = ix.EndTrans(true);
    ix.Close();
    // The folder setting is static and would outlast this test. It is set again before the ASSERT
    // below, which would leave the function on failure.
    ListRuns::SetFolderForTesting("");
    ASSERT_TRUE(committed);
    EXPECT_EQ(DumpIndex(), expected);
}

// Thousands of distinct words: the collection's word table grows in the
// middle of a document.
TEST_F(IndexerTest, ManyDistinctWordsMatchTokenByToken) {
    std::vector<std::pair<std::u16string, std::u16string>> docs(2);
    // The first text has w0 to w2999, with w0 repeated at every seventh step. The second adds
    // w4500 down to w1501, so together they hold 4501 distinct words, just over the 4500 checked
    // at the end.
    for (int i = 0; i < 3000; ++i) {
        std::u16string w = u"w" + FromUtf8(std::to_string(i));
        docs[0].second += w + (i % 7 == 0 ? u" w0 " : u" ");
        docs[1].second += u"w" + FromUtf8(std::to_string(4500 - i)) + u" " + w + u"\n";
    }
    docs[0].first = u"1";
    docs[1].first = u"2";
    for (const auto& [key, text] : docs) AddDoc(key, text);
    IndexDump fast = DumpIndex();
    {
        TempDataDir other;
        for (const auto& [key, text] : docs) {
            CIndexer ix;
            ix.Open();
            AddDocumentTokenByToken(ix, key, text);
            ix.Close();
        }
        EXPECT_EQ(fast, DumpIndex());
    }
    TempDataDir batch;
    CIndexer ix;
    ix.Open();
    ASSERT_TRUE(ix.BeginBatch());
    for (const auto& [key, text] : docs) ix.AddDocument(key, text);
    ASSERT_TRUE(ix.EndBatch());
    ix.Close();
    EXPECT_EQ(fast, DumpIndex());
    EXPECT_GT(fast.dict.keys.size(), 4500u);
}

// The removal has to reach document 1 while the batch is still open. When that key is added again
// it keeps number 1, and the new word "e" takes number 8, in a batch as without one.
TEST_F(IndexerTest, BatchWithRemovalInBetweenMatchesOneByOne) {
    auto run = [](bool batch) {
        CIndexer ix;
        ix.Open();
        if (batch) ix.BeginBatch();
        ix.AddDocument(u"1", std::u16string(u"a b c"));
        ix.AddDocument(u"2", std::u16string(u"b c d"));
        ix.RemoveDocument(u"1");
        ix.AddDocument(u"3", std::u16string(u"a d"));
        ix.AddDocument(u"1", std::u16string(u"e a"));
        if (batch) ix.EndBatch();
        ix.Close();
        return DumpIndex();
    };
    IndexDump single = run(false);
    TempDataDir other;
    EXPECT_EQ(run(true), single);
}

TEST_F(IndexerTest, DiscardedBatchLeavesNothing) {
    AddDoc(u"1", u"kept");
    IndexDump before = DumpIndex();
    CIndexer ix;
    ix.Open();
    ix.BeginBatch();
    ix.AddDocument(u"2", std::u16string(u"gone words"));
    // False drops the batch: neither the document nor its two words may show up in the tables.
    ix.EndBatch(false);
    ix.Close();
    EXPECT_EQ(DumpIndex(), before);
}

TEST_F(IndexerTest, BusyFileFailsTheAddWithoutWriting) {
    AddDoc(u"1", u"kept");
    IndexDump before = DumpIndex();
    CIndexer holder;
    holder.Open();
    ASSERT_TRUE(holder.BeginTrans());
    {
        CIndexer ix;  // same thread: passes the process lock, meets the file lock
        ix.Open();
        ix.AddDocument(u"2", std::u16string(u"lost"));
        EXPECT_EQ(ix.LastStatus(), SQLITE_BUSY);
        ix.Close();
    }
    // The holder wrote nothing itself, so after its commit the dump must equal the earlier one
    // exactly.
    holder.EndTrans(true);
    holder.Close();
    EXPECT_EQ(DumpIndex(), before);
}

TEST_F(IndexerTest, IndexersOfTwoThreadsDoNotFailEachOther) {
    AddDoc(u"0", u"seed");
    std::thread writer([] {
        // A digit and a letter make 30 different keys, from "w1a" for 1 to "w0d" for 30, so the
        // search for "shared" must count 30 documents.
        for (int i = 1; i <= 30; ++i)
            AddDoc(std::u16string(u"w") + char16_t(u'0' + i % 10) + char16_t(u'a' + i / 10), u"shared words here");
    });
    size_t found = 0;
    for (int i = 0; i < 30; ++i) {
        CIndexer ix;
        ix.Open();
        found = ix.Search(u"seed").size();
        ix.Close();
        // EXPECT, not ASSERT: leaving the function before join would destroy a running
        // std::thread, which ends the process.
        EXPECT_EQ(found, 1u);
    }
    writer.join();
    CIndexer ix;
    ix.Open();
    EXPECT_EQ(ix.Search(u"shared").size(), 30u);
}

// Connections outlive indexers: what one kept from an earlier search must
// not hide what another connection wrote since.
TEST_F(IndexerTest, KeptConnectionSeesWritesOfAnotherConnection) {
    AddDoc(u"1", u"seed");
    {
        CIndexer first;
        first.Open();
        EXPECT_TRUE(first.Search(u"fresh").empty());  // remembered with its connection
        first.Close();
    }
    {
        CIndexer reader;  // takes the connection the search above left
        reader.Open();
        CIndexer writer;  // meanwhile a second one
        writer.Open();
        writer.AddDocument(u"2", std::u16string(u"fresh words"));
        writer.Close();
        reader.Close();
    }
    CIndexer again;
    again.Open();
    EXPECT_EQ(again.Search(u"fresh").size(), 1u);
}

TEST_F(IndexerTest, KeptConnectionSeesWritesOfAnotherProcess) {
    AddDoc(u"1", u"seed");
    {
        CIndexer ix;
        ix.Open();
        EXPECT_TRUE(ix.Search(u"child").empty());
        ix.Close();
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        AddDoc(u"2", u"child text");
        // _exit skips destructors, so the child does not tear down the fixture the parent still
        // uses. The exit code says nothing about the add itself; the search for "child" below
        // does.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CIndexer ix;
    ix.Open();
    EXPECT_EQ(ix.Search(u"child").size(), 1u);
    EXPECT_EQ(ix.Search(u"seed").size(), 1u);
}

TEST_F(IndexerTest, ReplacedFileIsNotReadThroughAKeptConnection) {
    AddDoc(u"1", u"old");
    {
        CIndexer ix;
        ix.Open();
        EXPECT_EQ(ix.Search(u"old").size(), 1u);
        ix.Close();
    }
    // On POSIX systems a removed file stays readable through descriptors still open on it. A kept
    // connection could thus go on finding "old" unless the change of file is noticed.
    std::filesystem::remove(dir.DataFile("contents.kvx"));
    AddDoc(u"2", u"new");
    CIndexer ix;
    ix.Open();
    EXPECT_TRUE(ix.Search(u"old").empty());
    EXPECT_EQ(ix.Search(u"new").size(), 1u);
}

}  // namespace
