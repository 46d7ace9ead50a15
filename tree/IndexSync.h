// The document database and the full-text index kept in step: a document is
// in tarvel.dat and in contents.kvx together or in neither, after a crash at
// any moment and after any failed commit, and a key never carries another
// document's index data.
//
// How. tarvel.dat carries the store's stamp (StoreStamp in DocumentDb.h),
// moved on by every change of its documents; the index keeps the stamp of
// the store it holds. Every change of documents runs like this, holding
// tarvel.dat's write lock from the first step to the last:
//   1. the index is opened and checked: when its stamp differs from the
//      store's, or it was replaced, or it is damaged, it is rebuilt from the
//      stored texts (M_T_TEXT) before anything else happens. The stamp is
//      read under the index's write lock: another program that changed
//      documents holds that lock from before its tarvel.dat commit to its
//      index commit, so its index commit still to come is waited for, never
//      taken for an index out of step;
//   2. the rows change and the store's stamp moves on, not yet committed;
//   3. the index changes and takes the new stamp, not yet committed;
//   4. tarvel.dat commits, then the index commits.
// A failure before step 4 rolls both back. A crash between the two commits
// leaves the index under the old stamp, and the next check (at start-up, or
// before the next change) rebuilds it. When the index's commit fails, the
// two are brought together at once: an added document's row is taken out
// again, after a delete the index is rebuilt. When that fails too, the
// stamps differ and the next check rebuilds.
//
// So the index never holds a key that tarvel.dat has not committed: a key
// that a rolled-back transaction hands out again finds no data of another
// document. Keys of deleted documents are never handed out again, so the
// positions the index keeps for them are never read as another document's.
// Lock order, everywhere: tarvel.dat's write lock before the index. Locks
// another program holds are waited for up to tarvel.dat's busy time-out.
#pragma once

#include "foundation/CppSQLite3.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CIndexer;

// Documents done of the total while the index is rebuilt.
using IndexProgress = std::function<void(int done, int total)>;

struct IndexCheckResult {
    bool ok = false;       // the index is open and in step
    bool rebuilt = false;  // it was rebuilt from the stored texts
    int documents = 0;     // documents it was rebuilt with
    std::string error;     // UTF-8, why the index can't be used
};

// The key text a document has in the index.
std::u16string IndexKeyText(int key);

// The stamp the index holds; false when it has none (a new, replaced or
// older index) or it can't be read (*readFailed then set).
bool IndexStamp(CIndexer& index, std::uint32_t* stamp, bool* readFailed = nullptr);
// Inside the index's write transaction.
bool SetIndexStamp(CIndexer& index, std::uint32_t stamp);

// Inside db's write transaction: opens the index and brings it in step with
// the store (step 1 above; force rebuilds it whatever its stamp). False, with
// the cause in result, when the index can't be used; a lock held by another
// program is never taken for damage.
bool OpenIndexInStep(CppSQLite3DB& db, CIndexer& index, bool force, const IndexProgress& progress,
                     IndexCheckResult* result);

// The check at start-up, on tarvel.dat in the data folder (its schema made).
IndexCheckResult BringIndexInStep(const IndexProgress& progress = {});

struct DocumentRowValues;

struct InStepAdd {
    enum Outcome {
        kStored,           // in both files
        kNoFolder,         // parentKey is no folder or root: nothing stored
        kNotIndexed,       // the index can't take it: nothing stored
        kStoredNotIndexed  // stored, and the index could neither take it nor be put back: the next check adds it
    };
    Outcome outcome = kNotIndexed;
    int key = 0;        // the new node's key when stored
    std::string error;  // UTF-8, the index's trouble
};

// Adds a document row under parentKey with its index entry for text, in step.
// db is open with no transaction running. Throws CppSQLite3Exception when
// the row can't be stored (nothing stored). An index found damaged on the
// way is rebuilt and the add tried once more.
InStepAdd AddDocumentInStep(CppSQLite3DB& db, int parentKey, const DocumentRowValues& doc, const std::u16string& text);
