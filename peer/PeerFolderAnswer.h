// The items that answer a peer's folder request, from the document database.
#pragma once

#include "foundation/PeerRecords.h"

#include <vector>

// The children of folderId in tarvel.dat, folders first, as folder-answer
// items (last 0; key, ip and port left 0). Database failures throw
// CppSQLite3Exception.
std::vector<PeerTreeItem> CollectFolderItems(int folderId);
