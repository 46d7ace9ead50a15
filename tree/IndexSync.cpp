// The mechanics under the protocol of IndexSync.h.
//
// The index's stamp is one 64-bit header value (the mark 1 in its high half,
// the store's stamp in its low half), written inside the index's own
// transaction, so it commits or rolls back with the entries it speaks for;
// an index without the mark (new, or made by an older program) has no stamp.
//
// A rebuild refills the index in one transaction and one many-documents
// batch, in key order, from each document's stored text; a text that can't
// be read leaves its document there without words. The texts are read,
// decompressed and converted ahead of the batch, on threads of their own
// (StoredTexts), and handed to it in key order. An index file made just
// now is filled as it is; any other is made anew first (OpenEmpty), so
// nothing of a damaged or foreign file is read. Only what the engine reports
// as a file that isn't its own (IsDamage) is rebuilt over: a lock held by
// another program, or a file that can't be opened, is reported instead.
#include "tree/IndexSync.h"

#include "foundation/DataDir.h"
#include "foundation/TextHelpers.h"
#include "foundation/Utf8.h"
#include "index/Indexer.h"
#include "tree/DocumentDb.h"
#include "tree/LzoBlock.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace {

// Header slots 8 and 9 of the index (the store's meta values n = 6 and 7):
// a mark that a stamp is there, then the stamp.
constexpr int kStampMarkSlot = 6;
constexpr int kStampSlot = 7;
constexpr std::uint32_t kStampMark = 1;

// The rows of the stored documents (M_T_FOLDER holds a row's NodeKind).
std::string FromDocuments() { return " FROM M_TREE WHERE M_T_FOLDER = " + std::to_string(kNodeDocument); }

// A file the index can't read as its own: it is rebuilt. Anything else (a
// lock held by another program, a file that can't be opened) is not damage.
bool IsDamage(int status) {
    const int primary = status & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string IndexFailure(const char* what, int status) {
    return std::string(what) + ": " + sqlite3_errstr(status ? status : SQLITE_ERROR);
}

// Every stored document's key and text, in key order, read ahead of the
// caller: one thread steps the rows (the connection is left to it meanwhile)
// and copies each compressed block, a few threads decompress and convert
// them, and Next hands them out in row order. What is in flight is bounded
// by bytes; a block larger than the bound goes alone. A failure of the
// query is thrown by Next after the rows read before it.
class StoredTexts {
public:
    explicit StoredTexts(CppSQLite3DB& db) : m_db(db) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned workers = std::clamp(cores / 4, 1u, kMaxWorkers);
        try {
            m_reader = std::thread([this] { Read(); });
            for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this] { Work(); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~StoredTexts() { Stop(); }
    StoredTexts(const StoredTexts&) = delete;
    StoredTexts& operator=(const StoredTexts&) = delete;

    // The next document; false after the last.
    bool Next(int* key, std::u16string* text) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_ready.wait(guard,
                     [this] { return (!m_slots.empty() && m_slots.front().ready) || (m_slots.empty() && m_read); });
        if (m_slots.empty()) {
            if (m_failure) std::rethrow_exception(m_failure);
            return false;
        }
        Slot& front = m_slots.front();
        *key = front.key;
        *text = std::move(front.text);
        m_bytes -= front.cost;
        m_slots.pop_front();
        --m_next;
        guard.unlock();
        m_space.notify_one();
        return true;
    }

private:
    void Stop() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_space.notify_all();
        m_work.notify_all();
        if (m_reader.joinable()) m_reader.join();
        for (std::thread& t : m_workers) t.join();
    }

    static constexpr unsigned kMaxWorkers = 3;
    static constexpr std::size_t kMaxBytesInFlight = std::size_t(32) << 20;

    struct Slot {
        int key = 0;
        int textSize = -1;
        bool hasBlock = false;
        bool ready = false;
        std::size_t cost = 0;
        std::vector<unsigned char> block;
        std::u16string text;
    };

    void Read() {
        pthread_setname_np(pthread_self(), "tarvel-rebuild");
        try {
            CppSQLite3Query q =
                m_db.Query(("SELECT M_T_PID,M_T_TEXT,M_T_TEXT_SIZE" + FromDocuments() + " ORDER BY M_T_PID").c_str());
            for (; !q.AtEnd(); q.Advance()) {
                int size = 0;
                const unsigned char* block = q.ColumnBlob(1, &size);
                const int textSize = q.ColumnInt(2, -1);
                // The block, its text and the text in UTF-16.
                const std::size_t cost = std::size_t(std::max(size, 0)) + 3 * std::size_t(std::max(textSize, 0));
                {
                    std::unique_lock<std::mutex> guard(m_lock);
                    m_space.wait(guard,
                                 [&] { return m_stop || m_slots.empty() || m_bytes + cost <= kMaxBytesInFlight; });
                    if (m_stop) return;
                }
                Slot slot;
                slot.key = q.ColumnInt(0);
                slot.textSize = textSize;
                slot.hasBlock = block != nullptr;
                slot.cost = cost;
                if (block) slot.block.assign(block, block + std::max(size, 0));
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_bytes += cost;
                    m_slots.push_back(std::move(slot));
                }
                m_work.notify_one();
            }
        } catch (...) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_read = true;
        }
        m_ready.notify_all();
    }

    void Work() {
        pthread_setname_np(pthread_self(), "tarvel-unpack");
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            m_work.wait(guard, [this] { return m_stop || m_next < m_slots.size(); });
            if (m_stop) return;
            Slot& slot = m_slots[m_next++];  // stays in place: only the front is taken out
            guard.unlock();
            std::string text;
            // A text that can't be read leaves its document in the index
            // without words, as an empty text would.
            if (!slot.hasBlock || !DecompressText(slot.block.data(), slot.block.size(), slot.textSize, &text))
                text.clear();
            std::vector<unsigned char>().swap(slot.block);
            slot.text = FromUtf8(text);
            guard.lock();
            slot.ready = true;
            m_ready.notify_all();
        }
    }

    CppSQLite3DB& m_db;
    std::mutex m_lock;
    std::condition_variable m_space, m_work, m_ready;
    std::deque<Slot> m_slots;  // in row order
    std::size_t m_next = 0;    // the first slot no worker has taken
    std::size_t m_bytes = 0;
    bool m_read = false;
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::thread m_reader;
    std::vector<std::thread> m_workers;
};

// Replaces the index with one built from every stored document's text, in
// key order, under the store's stamp. Runs inside db's write transaction.
// An index file made just now is filled as it is; any other is made anew
// first.
bool RebuildIndex(CppSQLite3DB& db, CIndexer& index, bool fresh, std::uint32_t stamp, const IndexProgress& progress,
                  IndexCheckResult* result) {
    if (!fresh && !index.OpenEmpty()) {
        result->error = IndexFailure("the search index can't be made anew", index.LastStatus());
        return false;
    }
    const int total = db.ExecScalar(("SELECT count(*)" + FromDocuments()).c_str(), 0);
    if (progress) progress(0, total);
    if (!index.BeginTrans()) {
        result->error = IndexFailure("the search index can't be written", index.LastStatus());
        index.EndTrans(false);
        return false;
    }
    index.BeginBatch();
    int done = 0;
    {
        StoredTexts texts(db);
        std::u16string text;
        int key = 0;
        while (texts.Next(&key, &text)) {
            index.AddDocument(IndexKeyText(key), std::move(text));
            ++done;
            if (progress) progress(done, total);
        }
    }
    bool ok = index.EndBatch(true);
    ok = ok && SetIndexStamp(index, stamp);
    ok = index.EndTrans(ok) && ok;
    if (!ok) {
        result->error = IndexFailure("the search index can't be written", index.LastStatus());
        return false;
    }
    result->rebuilt = true;
    result->documents = done;
    return true;
}

}  // namespace

std::u16string IndexKeyText(int key) {
    const std::string digits = std::to_string(key);
    return std::u16string(digits.begin(), digits.end());
}

bool IndexStamp(CIndexer& index, std::uint32_t* stamp, bool* readFailed) {
    if (readFailed) *readFailed = false;
    const std::uint32_t mark = index.GetMeta(kStampMarkSlot);
    if (index.LastStatus() == SQLITE_OK && mark == kStampMark) {
        *stamp = index.GetMeta(kStampSlot);
        if (index.LastStatus() == SQLITE_OK) return true;
    }
    if (readFailed) *readFailed = index.LastStatus() != SQLITE_OK;
    return false;
}

bool SetIndexStamp(CIndexer& index, std::uint32_t stamp) {
    return index.SetMeta64(kStampMarkSlot, (std::uint64_t(kStampMark) << 32) | stamp);
}

bool OpenIndexInStep(CppSQLite3DB& db, CIndexer& index, bool force, const IndexProgress& progress,
                     IndexCheckResult* result) {
    *result = IndexCheckResult();
    const std::uint32_t stamp = StoreStamp(db);
    const bool fresh = !FileExistsNotEmpty(DataFilePath(ToUtf8(CIndexer::kFileName)));
    // Another program's lock is waited for as tarvel.dat's is.
    index.SetBusyTimeout(db.BusyTimeout());
    index.Open();
    bool damaged = false;
    if (!index.IsUsable()) {
        damaged = IsDamage(index.LastStatus());
        if (!damaged) {
            result->error = IndexFailure("the search index can't be opened", index.LastStatus());
            return false;
        }
    }
    if (!damaged && !force) {
        // Under the index's write lock: another program's index commit, due
        // after its tarvel.dat commit, is waited for (step 1 in IndexSync.h).
        std::uint32_t held = 0;
        bool readFailed = false, stamped = false;
        int status = SQLITE_OK;
        if (index.BeginTrans()) {
            stamped = IndexStamp(index, &held, &readFailed);
            status = index.LastStatus();
        } else {
            readFailed = true;
            status = index.LastStatus();
        }
        index.EndTrans(false);
        if (readFailed && !IsDamage(status)) {
            result->error = IndexFailure("the search index can't be read", status);
            return false;
        }
        if (stamped && held == stamp) {
            result->ok = true;
            return true;
        }
    }
    result->ok = RebuildIndex(db, index, fresh && !damaged && !force, stamp, progress, result);
    return result->ok;
}

IndexCheckResult BringIndexInStep(const IndexProgress& progress) {
    IndexCheckResult result;
    try {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        ImmediateTransaction tx(db);
        CIndexer index;
        if (OpenIndexInStep(db, index, false, progress, &result)) {
            index.Close();
            tx.Commit();  // a store without a stamp got one
        }
    } catch (const CppSQLite3Exception& e) {
        result.ok = false;
        result.error = e.ErrorMessage();
    }
    return result;
}

InStepAdd AddDocumentInStep(CppSQLite3DB& db, int parentKey, const DocumentRowValues& doc, const std::u16string& text) {
    InStepAdd out;
    for (int attempt = 0; attempt < 2; ++attempt) {
        CIndexer index;
        std::uint32_t before = 0, after = 0;
        int key = 0;
        bool written = false;
        {
            ImmediateTransaction tx(db);
            const int parentKind = QueryNodeKind(db, parentKey);
            if (parentKind != kNodeFolder && parentKind != kNodeRoot) {
                out.outcome = InStepAdd::kNoFolder;
                return out;
            }
            IndexCheckResult check;
            if (!OpenIndexInStep(db, index, attempt > 0, {}, &check)) {
                out.outcome = InStepAdd::kNotIndexed;
                out.error = check.error;
                return out;
            }
            before = StoreStamp(db);
            key = AllocateNodeKey(db);
            InsertDocumentRow(db, key, parentKey, ChildPath(db, parentKey), doc);
            after = NextStamp(before);
            SetStoreStamp(db, after);
            if (index.BeginTrans()) {
                index.AddDocument(IndexKeyText(key), text);
                written = SetIndexStamp(index, after);
            }
            // Without the index nothing is committed: both roll back.
            if (written) tx.Commit();  // a failure rolls the index back with it
        }
        if (written && index.EndTrans(true)) {
            out.outcome = InStepAdd::kStored;
            out.key = key;
            return out;
        }
        const int status = index.LastStatus();
        index.Close();
        out.outcome = InStepAdd::kNotIndexed;
        out.error = IndexFailure("the search index can't be written", status);
        if (written) {
            // tarvel.dat has the row and the index doesn't: take the row out again.
            try {
                ImmediateTransaction undo(db);
                DeleteNodeRow(db, key);
                // Back to the state the index holds, unless the store changed
                // meanwhile; then the next check rebuilds.
                if (StoreStamp(db) == after)
                    SetStoreStamp(db, before);
                else
                    AdvanceStoreStamp(db);
                undo.Commit();
            } catch (const CppSQLite3Exception&) {
                out.outcome = InStepAdd::kStoredNotIndexed;
                out.key = key;
                return out;
            }
        }
        // A damaged index is rebuilt and the document tried once more.
        if (!IsDamage(status)) return out;
    }
    return out;
}
