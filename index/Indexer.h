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
// worker and the window never make each other fail.
#pragma once

#include "index/Database.h"
#include "index/QueryHits.h"
#include "index/SortedList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
    // AddDocument collects in memory and writes every list once (and again
    // only when the collection outgrows its memory bound). The tables end up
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
    struct PendingLine {
        uint64_t wordId;
        uint64_t docNo;
        uint32_t offset;  // into m_pendingPositions
        uint32_t count;
        uint64_t Key() const { return (wordId << 32) | docNo; }
    };
    struct PendingWord {
        uint32_t offset;  // text in m_wordText
        uint32_t length;
        uint64_t id;
    };
    // One word of the collection, its text in m_wordText. m_wordSlots finds
    // it by open addressing, so a token costs one probe and no allocation.
    struct WordEntry {
        uint64_t hash;
        uint64_t id;
        uint32_t offset;
        uint32_t length;
        uint32_t doc;    // m_docSerial of the last document that had it
        uint32_t local;  // its place among that document's words
    };
    struct SearchCache;
    CQueryHitsList EvaluateTerm(SearchCache& cache, const char16_t* term);
    const std::vector<uint64_t>& CachedMap(SearchCache& cache, uint64_t wordId);
    const std::vector<uint64_t>* CachedLine(SearchCache& cache, uint64_t wordId, uint64_t docNo);
    const std::u16string* CachedKeyText(SearchCache& cache, uint64_t docNo);
    void LoadAllKeyTexts(SearchCache& cache);
    static constexpr size_t kWholeRidfDocs = 256;
    bool FindTables();
    int CutToken(char16_t* token, bool querySide);
    uint64_t GetKeyId(uint32_t root, std::u16string_view text, bool* created);
    uint64_t LookupBatchWord(std::u16string_view word, uint32_t offset);
    uint32_t FindWord(std::u16string_view word);
    void GrowWordSlots();
    std::u16string_view WordText(uint32_t offset, uint32_t length) const {
        return std::u16string_view(m_wordText.data() + offset, length);
    }
    template <typename T>
    bool MergeIntoList(CDbCursor& cursor, uint64_t key, const T* values, size_t n, bool mayExist);
    bool ReadList(CDbCursor& cursor, int64_t key);
    bool WriteList(CDbCursor& cursor, int64_t key);
    void IndexText(uint64_t docNo);
    bool FlushBatch();
    bool FlushRemovals();
    void DropPending();
    void DropWords();
    void DropCollected();
    size_t PendingBytes() const;
    bool HasPending() const { return !m_pendingLines.empty() || !m_newWords.empty() || m_counterDirty; }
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
    size_t m_batchLimit = size_t(384) << 20;
    uint64_t m_firstNewId = 0;
    std::vector<WordEntry> m_words;
    std::vector<uint32_t> m_wordSlots;  // index in m_words + 1, 0 = free; a power of two long
    std::u16string m_wordText;          // texts of the slots, back to back
    uint32_t m_docSerial = 0;
    std::vector<uint32_t> m_docWords;   // words of the current document, first occurrence first
    std::vector<uint64_t> m_docTokens;  // local word << 32 | position, in text order
    std::vector<uint32_t> m_docCounts;
    size_t m_batchWordBytes = 0;
    std::vector<PendingWord> m_newWords;  // dict entries to write
    std::vector<PendingLine> m_pendingLines;
    std::vector<uint32_t> m_pendingPositions;
    bool m_counterDirty = false;
    std::vector<unsigned char> m_valueBytes;  // a list as stored
    // Removals wait for the end of their transaction: one pass over map for all.
    std::vector<uint64_t> m_pendingRemovals;
};
