#include "tree/SubtreeDelete.h"

#include "foundation/CppSQLite3.h"
#include "index/Indexer.h"
#include "tree/DocumentDb.h"

namespace {

std::u16string KeyText(int key) {
    const std::string digits = std::to_string(key);
    return std::u16string(digits.begin(), digits.end());
}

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
    // The index is made ready first, so a store whose index can't be written
    // loses no rows.
    CIndexer indexer;
    indexer.Open();
    if (!indexer.IsOpen() || !indexer.BeginTrans()) {
        result.error =
            "Nothing was deleted: the index (contents.kvx) could not be opened: " + IndexStatus(indexer.LastStatus()) +
            ".";
        if (indexer.TransDepth() > 0) indexer.EndTrans(false);
        return result;
    }
    try {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        result.keys = DeleteSubtreeRows(db, key);
        result.deleted = true;
    } catch (const CppSQLite3Exception& e) {
        indexer.EndTrans(false);
        result.error = std::string("Nothing was deleted: ") + e.ErrorMessage();
        return result;
    }
    // The rows went first: an entry left behind names a key that is never
    // handed out again, and no reader lists a key without its row.
    for (int k : result.keys) indexer.RemoveDocument(KeyText(k));
    if (!indexer.EndTrans(true)) {
        result.error = "The rows were deleted, but their index entries could not be removed: " +
                       IndexStatus(indexer.LastStatus()) + ".";
    }
    indexer.Close();
    return result;
}
