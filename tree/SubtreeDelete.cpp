#include "tree/SubtreeDelete.h"

#include "foundation/CppSQLite3.h"
#include "index/Indexer.h"
#include "tree/DocumentDb.h"
#include "tree/IndexSync.h"

namespace {

std::string IndexStatus(int status) {
    return std::string(CppSQLite3Exception::ErrorCodeAsString(status)) + "[" + std::to_string(status) + "]";
}

}  // namespace

SubtreeDeleteResult DeleteSubtree(int key) {
    SubtreeDeleteResult result;
    if (key <= kRootKey) {
        result.error = "The computer's root and the nodes of other computers are never deleted.";
        return result;
    }
    try {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        // Both files in step (tree/IndexSync.h): tarvel.dat's write lock
        // first, the index checked, rows and index entries changed under a
        // new stamp, tarvel.dat committed, then the index.
        CIndexer indexer;
        {
            ImmediateTransaction tx(db);
            IndexCheckResult check;
            // A store whose index can't be written loses no rows.
            if (!OpenIndexInStep(db, indexer, false, {}, &check)) {
                result.error = "Nothing was deleted: " + check.error + ".";
                return result;
            }
            result.keys = DeleteSubtreeRowsIn(db, key);
            const std::uint32_t stamp = AdvanceStoreStamp(db);
            bool written = indexer.BeginTrans();
            if (written) {
                for (int k : result.keys) indexer.RemoveDocument(IndexKeyText(k));
                written = SetIndexStamp(indexer, stamp);
            }
            if (!written) {
                result.error = "Nothing was deleted: the index (contents.kvx) could not be written: " +
                               IndexStatus(indexer.LastStatus()) + ".";
                result.keys.clear();
                return result;  // both roll back
            }
            tx.Commit();
        }
        result.deleted = true;
        if (indexer.EndTrans(true)) return result;
        const int status = indexer.LastStatus();
        indexer.Close();
        // The rows are gone and the index still lists them: rebuilt now, or
        // by the next check when that fails too (the stamps differ).
        try {
            ImmediateTransaction tx(db);
            CIndexer again;
            IndexCheckResult check;
            if (OpenIndexInStep(db, again, false, {}, &check)) {
                again.Close();
                tx.Commit();
                return result;
            }
        } catch (const CppSQLite3Exception&) {
        }
        result.error = "The rows were deleted, but their index entries could not be removed: " + IndexStatus(status) +
                       "; the index is rebuilt at the next start.";
    } catch (const CppSQLite3Exception& e) {
        if (!result.deleted) {
            result.keys.clear();
            result.error = std::string("Nothing was deleted: ") + e.ErrorMessage();
        }
    }
    return result;
}
