// The indexer's life: opening the tables, the end of a transaction (where
// what adding collected and what removing noted are written), and what a
// failed or finished transaction leaves behind. The mechanisms live apart:
//   IndexerAdd.cpp     cutting documents and taking them into the collection
//   IndexerFlush.cpp   the batch writer, table by table in key order
//   IndexerRemove.cpp  removals, one pass over map for all of a transaction
//   IndexerTokens.cpp, IndexerSearch.cpp  the tokenizer and queries
#include "index/Indexer.h"

#include "foundation/DataDir.h"
#include "foundation/Utf8.h"
#include "index/Compare.h"
#include "index/DbCursor.h"
#include "index/EntryCodec.h"
#include "index/IndexerPool.h"
#include "index/IndexerRuns.h"
#include "index/TextKey.h"

#include <unistd.h>

#include <cerrno>

CIndexer::CIndexer() : CDatabase(nullptr), m_token(new char16_t[kTokenUnits]()) {}

CIndexer::~CIndexer() { CIndexer::Close(); }

bool CIndexer::Open() {
    std::lock_guard<std::recursive_mutex> lock(ProcessLock());
    if (!CDatabase::Open(kFileName)) return m_counter == 1;
    if (KnownTables()) return m_counter == 1;
    if (FindTables()) {
        KeepTables();
        return m_counter == 1;
    }
    {
        BeginTrans();
        m_dictRoot = GetTable(u"dict", true, false);
        m_fileRoot = GetTable(u"file", true, false);
        m_mapRoot = GetTable(u"map", true, true);
        m_ridfRoot = GetTable(u"ridf", true, true);
        m_lineRoot = GetTable(u"line", true, true);
        GetMeta64(4, &m_counter);
        if (!EndTrans(true)) {
            // Tables made in a transaction that failed are gone again.
            m_dictRoot = GetTable(u"dict", false, false);
            m_fileRoot = GetTable(u"file", false, false);
            m_mapRoot = GetTable(u"map", false, true);
            m_ridfRoot = GetTable(u"ridf", false, true);
            m_lineRoot = GetTable(u"line", false, true);
            GetMeta64(4, &m_counter);
        }
    }
    return m_counter == 1;
}

bool CIndexer::OpenEmpty() {
    std::lock_guard<std::recursive_mutex> lock(ProcessLock());
    Close();
    EnsureDataDir();
    const std::string path = DataFilePath(ToUtf8(kFileName));
    // The journal goes first: one left beside a new file would be played back into it.
    if (::unlink((path + "-journal").c_str()) != 0 && errno != ENOENT) return false;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    Open();
    return IsUsable();
}

bool CIndexer::FindTables() {
    // Mostly all five are there: one read finds them without a write lock.
    if (TransDepth() != 0 || !sqlite3_get_autocommit(Handle()) ||
        sqlite3_exec(Handle(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    m_dictRoot = GetTable(u"dict", false, false);
    m_fileRoot = GetTable(u"file", false, false);
    m_mapRoot = GetTable(u"map", false, true);
    m_ridfRoot = GetTable(u"ridf", false, true);
    m_lineRoot = GetTable(u"line", false, true);
    bool found = m_dictRoot && m_fileRoot && m_mapRoot && m_ridfRoot && m_lineRoot;
    if (found) found = GetMeta64(4, &m_counter);
    if (!sqlite3_get_autocommit(Handle())) sqlite3_exec(Handle(), "COMMIT", nullptr, nullptr, nullptr);
    return found;
}

void CIndexer::Close() {
    CDatabase::Close();
    DropPending();
    m_pendingRemovals.clear();
    m_matches.clear();
    m_batch = false;
    m_text = nullptr;
    m_textLength = 0;
    m_dictRoot = m_fileRoot = m_mapRoot = m_ridfRoot = m_lineRoot = 0;
}

void CIndexer::DropWords() {
    std::unique_lock<std::shared_mutex> guard(m_wordsLock);
    m_words.clear();
    m_wordSlots.clear();
    m_wordText.clear();
    m_dictCovered = false;
}

void CIndexer::DropCollected() {
    m_newWords.clear();
    m_newDocs.clear();
    m_merged.clear();
    m_pendingLineCount = 0;
    m_pendingPositions = 0;
    m_counterDirty = false;
}

void CIndexer::DropPending() {
    m_pool.reset();
    DropWords();
    DropCollected();
    m_docNumbers.clear();
    m_mapRuns.reset();
    m_lineRuns.reset();
    m_runsOverlap = false;
    m_collecting = false;
    m_fileCovered = false;
}

bool CIndexer::HasPending() const {
    return !m_merged.empty() || !m_newWords.empty() || !m_newDocs.empty() || m_counterDirty || m_mapRuns ||
           (m_pool && !m_pool->Empty());
}

size_t CIndexer::PendingBytes() const {
    return m_pendingPositions * sizeof(uint32_t) +
           m_pendingLineCount * (sizeof(DocTokens::Line) + sizeof(PendingLine) + kGroupBytes) +
           m_words.size() * (sizeof(WordEntry) + 8) + m_wordText.size() * 2 + m_newWords.size() * 4;
}

uint64_t CIndexer::GetKeyId(uint32_t root, std::u16string_view text, bool* created) {
    CStrCompare cmp;
    std::string key = TextKey(text, nullptr);
    CDbCursor cursor(this, root, false, &cmp);
    if (cursor.SeekExact(key.data(), static_cast<int64_t>(key.size()))) {
        unsigned char id[8];
        *created = false;
        if (cursor.ReadAfter(id, static_cast<int>(key.size()), 8) < 8) return 0;
        return GetLE64(id);
    }
    *created = false;
    return 0;
}

bool CIndexer::BeginBatch() {
    bool ok = BeginTrans();
    m_batch = true;
    return ok;
}

bool CIndexer::EndBatch(bool commit) {
    m_batch = false;
    return EndTrans(commit);
}

bool CIndexer::BeforeCommit() { return FlushBatch() && FlushRemovals(); }

void CIndexer::AfterTransaction() {
    DropPending();
    m_pendingRemovals.clear();
    // After a rollback the ids handed out in memory were never stored.
    if (IsOpen()) GetMeta64(4, &m_counter);
}
