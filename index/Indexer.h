// The full-text index in contents.kvx: five tables of the store.
//   dict  key-only   word, NUL, word id (8 bytes LE)
//   file  key-only   document key text, NUL, document number (8 bytes LE)
//   ridf  int key    document number -> key text with its NUL
//   map   int key    word id -> count, document numbers (8 bytes LE each)
//   line  int key    word id << 32 | document number -> count, positions
// Ids and document numbers come from one counter in header slots 6 and 7.
//
// Callers make an indexer for one operation: construct, Open(), the
// operation, Close(), destroy. Any thread may do so; indexers of one process
// are serialised by a process-wide lock around each operation, so the import
// worker and the window never make each other fail. The connection and what
// searches read stay with the process for the next indexer (Database.h).
#pragma once

#include "index/Database.h"
#include "index/QueryHits.h"
#include "index/SortedList.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class ListRuns;
class TableWriter;

class CIndexer : public CDatabase {
public:
    static constexpr int kTokenUnits = 1024;  // a token holds at most 1023 units
    static constexpr char16_t kFileName[] = u"contents.kvx";

    CIndexer();
    ~CIndexer() override;

    // Opens the index file and its tables; true when no id was ever handed out.
    bool Open();
    void Close() override;
    // Replaces the index file (and its journal) with an empty index and opens
    // it; false when the old file can't be removed or the new one opened.
    bool OpenEmpty();
    // Open with all five tables.
    bool IsUsable() const { return IsOpen() && m_dictRoot && m_fileRoot && m_mapRoot && m_ridfRoot && m_lineRoot; }

    // Indexes one document. The text (NUL-terminated) is folded in place:
    // capital and enclosed letters become small a-z. Null text does nothing.
    void AddDocument(const char16_t* keyText, char16_t* text);
    // Same on a copy of text, up to its first NUL.
    void AddDocument(std::u16string_view keyText, std::u16string text);
    // Removes the document from every word's document list; false when the
    // key is unknown or the transaction fails.
    bool RemoveDocument(std::u16string_view keyText);
    // Hit records of the query ("&" AND, else "|" OR, else space AND). The
    // query is copied, so the caller's text stays as it is. unused is ignored.
    CQueryHitsList Search(std::u16string_view query, int unused = 32);

    // Many documents in one transaction: between BeginBatch and EndBatch,
    // AddDocument collects in memory and writes every list once (a
    // collection that outgrows its memory bound goes to sorted runs in a
    // scratch file, merged at the end: IndexerRuns.h). The tables end up
    // exactly as adding the documents one by one in the same order would
    // leave them. EndBatch(false) discards everything since BeginBatch.
    bool BeginBatch();
    bool EndBatch(bool commit = true);
    bool InBatch() const { return m_batch; }
    // Memory bound of a batch's collection in bytes (tests and benchmark).
    void SetBatchLimit(size_t bytes) { m_batchLimit = bytes; }

    // Tokenizer over the current text (see SetText); -1 when no token is left.
    // Index side: returns the token's start; query side: its length.
    int NextToken(char16_t* token);
    int NextQueryToken(char16_t* token);
    // Current text for the token operations: NUL-terminated, folded in place.
    void SetText(char16_t* text, int position = 0);
    int ScanPosition() const { return m_scanPos; }
    // Splits at delimiter units like strtok, keeping its place in *context.
    static char16_t* StrTok(char16_t* text, const char16_t* delimiters, char16_t** context);

    // Query parts, public for tests. mode: 1 AND, 0 OR.
    std::vector<char16_t*> SplitQuery(char16_t* query, int* mode);
    CQueryHitsList SearchTerm(const char16_t* term);
    int FindWords(const char16_t* token);
    const std::vector<std::unique_ptr<CFindResult>>& Matches() const { return m_matches; }

    uint32_t DictRoot() const { return m_dictRoot; }
    uint32_t FileRoot() const { return m_fileRoot; }
    uint32_t MapRoot() const { return m_mapRoot; }
    uint32_t RidfRoot() const { return m_ridfRoot; }
    uint32_t LineRoot() const { return m_lineRoot; }
    uint64_t Counter() const { return m_counter; }

protected:
    bool BeforeCommit() override;
    void AfterTransaction() override;

private:
    // One document cut into its words: each distinct word once, in the order
    // of its first occurrence, with its positions. Made on any thread.
    struct DocTokens {
        struct Word {
            uint64_t hash;
            uint32_t start;  // the word's text in `text`
            uint32_t length;
            uint32_t first;  // its positions in `positions`
            uint32_t count;
            int32_t known;  // in m_words when a pool thread found it there, else -1
        };
        // What a document keeps once merged: each word's place in m_words
        // and its count; its positions follow each other in `positions`.
        struct Line {
            uint32_t word;
            uint32_t count;
        };
        std::u16string key;
        std::u16string text;      // folded; dropped once the words are known
        std::vector<Word> words;  // dropped once merged, for `lines`
        std::vector<Line> lines;
        std::vector<uint32_t> positions;
        uint64_t docNo = 0;
        void Cut();
    };
    class TokenizerPool;
    // A word known to the collection: from dict or handed out since.
    struct WordEntry {
        uint64_t hash;
        uint64_t id;
        uint32_t offset;  // text in m_wordText
        uint32_t length;
    };
    // Positions of one word in one document, not yet written.
    struct PendingLine {
        uint32_t word;  // in m_words
        uint32_t count;
        uint64_t docNo;
        const uint32_t* positions;  // in its document's
    };
    // A flush's group of the lines of one word and document (FlushBatch).
    static constexpr size_t kGroupBytes = 16;
    struct PendingDoc {
        std::u16string key;
        uint64_t docNo;
    };
    struct SearchCache;
    struct TermHits;
    // keep, when given: the key texts (by their place in the cache) whose records may be made.
    TermHits EvaluateTerm(SearchCache& cache, const char16_t* term, const std::vector<char>* keep = nullptr);
    std::vector<char> CandidateKeys(SearchCache& cache, const std::vector<char16_t*>& terms);
    static std::unique_ptr<CQueryHits> ToRecord(TermHits& hits, size_t index);
    SearchCache& CacheForSearch();
    struct Readers;

    bool FindTables();
    bool KnownTables();  // from the kept cache, when the file did not change
    void KeepTables();
    static int CutSpan(char16_t* text, int end, int* position, int* length, bool querySide);
    static void FoldText(char16_t* text);
    int CutToken(char16_t* token, bool querySide);
    uint64_t GetKeyId(uint32_t root, std::u16string_view text, bool* created);
    void QueueDocument(std::u16string key, std::u16string text);
    void MergeDocument(std::unique_ptr<DocTokens> doc);
    void MergeReady(bool wait);  // the pool's documents cut so far, at least one when wait is set
    uint32_t FindOrAddWord(uint64_t hash, std::u16string_view word, uint64_t id, bool* added);
    void DrainPool();
    void LookUpKnownWords(DocTokens& doc);
    uint64_t DocumentNumber(const std::u16string& key);
    int FindWord(uint64_t hash, std::u16string_view word) const;
    uint32_t AddWord(uint64_t hash, std::u16string_view word, uint64_t id);
    void GrowWordSlots();
    std::u16string_view WordText(uint32_t offset, uint32_t length) const {
        return std::u16string_view(m_wordText.data() + offset, length);
    }
    template <typename T>
    bool MergeIntoList(TableWriter& writer, uint64_t key, const T* values, size_t n, bool mayExist);
    // Writes what is collected; before the last flush of a batch map and
    // line go to runs instead, which the last one merges (IndexerRuns.h).
    bool FlushBatch(bool last = true);
    bool MergeRuns();
    template <typename MayExist>
    bool MergeRunsInto(const ListRuns& runs, uint32_t root, MayExist mayExist);
    bool WriteNewWords();
    bool WriteNewDocs();
    bool FlushRemovals();
    void StartCollection();
    void DropPending();
    void DropWords();
    void DropCollected();
    size_t PendingBytes() const;
    bool HasPending() const;
    bool IsNewId(uint64_t id) const { return id >= m_firstNewId; }

    uint32_t m_dictRoot = 0, m_fileRoot = 0, m_mapRoot = 0, m_ridfRoot = 0, m_lineRoot = 0;
    uint64_t m_counter = 0;
    CAddressList m_list;
    std::vector<std::unique_ptr<CFindResult>> m_matches;
    std::unique_ptr<char16_t[]> m_token;
    char16_t* m_text = nullptr;
    int m_textLength = 0;
    int m_scanPos = 0;
    SearchCache* m_cache = nullptr;  // lists read by the running search

    // What adding collected and not yet written; ids from m_firstNewId on
    // were handed out since the last write, so no list of theirs is stored.
    bool m_batch = false;
    // Beyond it the collection goes to runs (IndexerRuns.h), which costs
    // little more than one write, so the bound can be low.
    size_t m_batchLimit = size_t(128) << 20;
    uint64_t m_firstNewId = 0;
    bool m_collecting = false;   // the fields below belong to the running transaction
    bool m_dictCovered = false;  // every word of dict is in m_words
    bool m_fileCovered = false;  // every key of file is in m_docNumbers
    std::unique_ptr<TokenizerPool> m_pool;
    std::vector<WordEntry> m_words;
    std::vector<uint32_t> m_wordSlots;                          // index in m_words + 1, 0 = free; a power of two long
    std::u16string m_wordText;                                  // texts of the words, back to back
    std::unordered_map<std::u16string, uint64_t> m_docNumbers;  // keys of the collection
    std::vector<uint32_t> m_newWords;                           // dict entries to write
    std::vector<PendingDoc> m_newDocs;                          // file and ridf entries to write
    std::vector<std::unique_ptr<DocTokens>> m_merged;           // documents taken in, with their words known
    size_t m_pendingLineCount = 0;
    size_t m_pendingPositions = 0;
    // Guards the word table while the pool's threads look words up in it.
    std::shared_mutex m_wordsLock;
    bool m_counterDirty = false;
    // map and line entries of the flushes before the last, in runs.
    std::unique_ptr<ListRuns> m_mapRuns, m_lineRuns;
    bool m_runsOverlap = false;  // some run's line keys have overlapping halves
    // Removals wait for the end of their transaction: one pass over map for all.
    std::vector<uint64_t> m_pendingRemovals;
};
