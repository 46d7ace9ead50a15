// In-memory records of the peer protocol that the settings record's shared
// queues carry. Their wire form (little-endian, fixed sizes) is encoded and
// decoded explicitly by the peer protocol code.
#pragma once

#include <cstdint>

struct PeerUserRecord {
    char name[32] = {};     // UTF-8, NUL-terminated
    int32_t ip = 0;         // host-order IPv4 value a.b.c.d = a<<24|b<<16|c<<8|d
    int32_t port = 0;       // low 16 bits used
    int32_t serverKey = 0;  // key in the server's peer database
    int32_t clientKey = 0;  // key in the receiving client's peer database
    int32_t rootId = 0;     // always 1
};

struct PeerTreeItem {
    int32_t key = 0;   // requester's peer-database key, set on receipt
    int32_t last = 0;  // 1 for the closing item
    int32_t ip = 0;    // source address, set on receipt
    int32_t port = 0;  // source port, set on receipt
    int32_t pid = 0;
    int32_t upid = 0;
    int32_t folder = 0;  // 0 folder, 1 document, 2 root
    int32_t hasChildren = 0;
    char name[1024] = {};
    char ext[32] = {};
};

constexpr int kPeerUserRecordSize = 52;
constexpr int kPeerTreeItemSize = 1088;
