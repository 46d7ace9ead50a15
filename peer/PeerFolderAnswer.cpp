#include "peer/PeerFolderAnswer.h"

#include "foundation/CppSQLite3.h"
#include "peer/PeerProtocol.h"

namespace {

bool FolderHasChildren(CppSQLite3DB& db, int key) {
    CppSQLite3Statement select = db.Prepare("SELECT M_T_PID FROM M_TREE WHERE M_T_UPID = ?");
    select.BindInt(1, key);
    CppSQLite3Query query = select.ExecQuery();
    return !query.AtEnd();
}

}  // namespace

std::vector<PeerTreeItem> CollectFolderItems(int folderId) {
    CppSQLite3DB db;
    db.OpenInDataDir(u"tarvel.dat");
    std::vector<PeerTreeItem> items;
    CppSQLite3Statement select = db.Prepare(
        "SELECT M_T_PID,M_T_UPID,M_T_FOLDER,M_T_NAME,M_T_BIN_EXT FROM M_TREE WHERE M_T_UPID = ? "
        "ORDER BY M_T_UPID,M_T_FOLDER,M_T_PID");
    select.BindInt(1, folderId);
    for (CppSQLite3Query query = select.ExecQuery(); !query.AtEnd(); query.Advance()) {
        PeerTreeItem item;
        item.pid = query.ColumnInt(0);
        item.upid = query.ColumnInt(1);
        item.folder = query.ColumnInt(2);
        const char* name = query.ColumnText(3);
        CopyTextField(item.name, name != nullptr ? name : "");
        if (item.folder == 1) {
            const char* ext = query.ColumnText(4);
            CopyTextField(item.ext, ext != nullptr ? ext : "");
        } else {
            CopyTextField(item.ext, "noExt");
            item.hasChildren = FolderHasChildren(db, item.pid) ? 1 : 0;
        }
        items.push_back(item);
    }
    return items;
}
