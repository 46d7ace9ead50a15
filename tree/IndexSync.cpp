// The mechanics under the protocol of IndexSync.h.
//
// The index's stamp is one 64-bit header value (the mark 1 in its high half,
// the store's stamp in its low half), written inside the index's own
// transaction, so it commits or rolls back with the entries it speaks for;
// an index without the mark (new, or made by an older program) has no stamp.
//
// A rebuild refills the index in one transaction and one many-documents
// batch, in key order, from each document's stored text; a text that can't
// be read leaves its document there without words. An index file made just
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
        CppSQLite3Query q =
            db.Query(("SELECT M_T_PID,M_T_TEXT,M_T_TEXT_SIZE" + FromDocuments() + " ORDER BY M_T_PID").c_str());
        for (; !q.AtEnd(); q.Advance()) {
            int size = 0;
            const unsigned char* block = q.ColumnBlob(1, &size);
            std::string text;
            // A text that can't be read leaves its document in the index
            // without words, as an empty text would.
            if (!block || !DecompressText(block, std::size_t(size), q.ColumnInt(2, -1), &text)) text.clear();
            index.AddDocument(IndexKeyText(q.ColumnInt(0)), FromUtf8(text));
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
