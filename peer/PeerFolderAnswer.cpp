/*
 * Turns the children of a document-database folder into items for a peer, with each row's key and
 * parent key becoming pid and upid.
 */
#include "peer/PeerFolderAnswer.h"

#include "foundation/CppSQLite3.h"
#include "peer/PeerProtocol.h"
#include "tree/DocumentDb.h"

std::vector<PeerTreeItem> CollectFolderItems(int folderId) {
    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    std::vector<PeerTreeItem> items;
    for (const NodeRow& row : QueryChildren(db, folderId)) {
        PeerTreeItem item;
        item.pid = row.key;
        item.upid = row.parentKey;
        item.folder = row.kind;
        CopyTextField(item.name, row.name);
        if (row.kind == kNodeDocument) {
            CopyTextField(item.ext, row.ext);
        } else {
            CopyTextField(item.ext, "noExt");
            // Only rows that are not documents cost this extra query; documents keep the item's
            // initial value.
            item.hasChildren = HasChildren(db, row.key) ? 1 : 0;
        }
        items.push_back(item);
    }
    return items;
}
