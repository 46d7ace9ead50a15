// The peer database "_net_user.info": one row per peer user and per item
// fetched from a peer, under keys that count down from -1. Every operation
// opens its own connection; each store runs in one transaction.
#pragma once

#include "foundation/PeerRecords.h"
#include "tree/DocumentDb.h"

#include <cstdint>
#include <optional>
#include <vector>

// The file in the data folder; tests give each client a file of its own.
constexpr const char16_t* kPeerDatabaseFile = u"_net_user.info";

// Makes the data folder and a fresh, empty peer database. When the file of
// an earlier run cannot be deleted, that file stays in use.
void CreatePeerDatabase(const char16_t* file = kPeerDatabaseFile);

// Removes the file (and a journal left beside it) at shut-down.
void DeletePeerDatabase(const char16_t* file = kPeerDatabaseFile);

// Stores a user row (replacing the row of the same root id, address and
// port) and returns its new key.
int StorePeerUser(int32_t ip, int32_t port, int32_t pid, const char* name, const char16_t* file = kPeerDatabaseFile);

// Stores an item row for an item whose ip and port are the answer's source,
// replacing the row of the same id from that peer; the new key goes into
// item.key.
void StorePeerItem(PeerTreeItem& item, const char16_t* file = kPeerDatabaseFile);

// The peer-side id, address and port of a row.
struct PeerRowAddress {
    int32_t pid = 0;
    int32_t ip = 0;
    int32_t port = 0;
};
std::optional<PeerRowAddress> FindPeerRow(int key, const char16_t* file = kPeerDatabaseFile);

// The NodeKind (M_T_FOLDER) of a row, kNodeNone when the key has none.
int QueryPeerNodeKind(int key, const char16_t* file = kPeerDatabaseFile);

// The M_T_UPID of a user row: no folder id on a peer takes it, so user rows
// never show among a folder's children.
constexpr int32_t kPeerUserRowParent = 0;

// The preview's columns of a row: M_T_KEY, M_T_UPID, M_T_FOLDER, M_T_TEXT,
// M_T_BIN_EXT, M_T_TEXT_SIZE.
std::optional<PreviewRow> QueryPeerPreviewRow(int key, const char16_t* file = kPeerDatabaseFile);

// The fetched children of a peer node (a peer computer or one of its
// folders): the rows whose parent is the node's id on that peer and that
// came from the same address and port, in the engine's order. A key without
// a row lists nothing.
std::vector<NodeRow> QueryPeerChildren(int key, const char16_t* file = kPeerDatabaseFile);
