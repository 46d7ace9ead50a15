// Wire form of the peer protocol: codes, datagram sizes, and explicit
// little-endian encoders and decoders for every record. Decoders accept only
// a datagram of the record's exact size and always leave text fields
// NUL-terminated, whatever the sender put there.
#pragma once

#include "foundation/PeerRecords.h"
#include "foundation/Utf8.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace peer {

// The network code's error: a fixed message text, thrown by value.
class Exception {
public:
    explicit Exception(const char* text = "");
    const char* Text() const { return m_text; }

private:
    char m_text[256];
};

}  // namespace peer

// Message codes (the first integer of a message's first datagram).
constexpr int32_t PEER_LOGIN = 1;
constexpr int32_t PEER_LOGOUT = 2;
constexpr int32_t PEER_CONNECT_REQUEST = 3;
constexpr int32_t PEER_USER_LIST = 4;
constexpr int32_t PEER_USER_JOINED = 6;
constexpr int32_t PEER_USER_LEFT = 7;
constexpr int32_t PEER_FOLDER_REQUEST = 8;
constexpr int32_t PEER_FOLDER_ANSWER = 9;
constexpr int32_t PEER_CHAT_TEXT = 100;
constexpr int32_t PEER_CHAT_ACK = 101;
constexpr int32_t PEER_CALL_REQUEST = 102;
constexpr int32_t PEER_PUNCH = 103;

constexpr uint16_t PEER_SERVER_PORT = 8150;

// Datagram sizes in bytes.
constexpr size_t kCodeDatagramSize = 4;
constexpr size_t kPeerRequestSize = 48;
constexpr size_t kPeerHeaderSize = 52;
constexpr size_t kMaxChatDatagramSize = 256;  // text bytes and the NUL
constexpr size_t kMaxDatagramSize = kPeerTreeItemSize;

constexpr size_t kNameFieldSize = 32;
constexpr size_t kItemNameFieldSize = 1024;
constexpr size_t kExtFieldSize = 32;

// A client's request to the server.
struct PeerRequest {
    int32_t code = 0;
    char name[kNameFieldSize] = {};
};

// The first datagram of a message between clients, and the call request.
struct PeerHeader {
    int32_t code = 0;
    int32_t arg = 0;
    int32_t ip = 0;
    int32_t port = 0;
    int32_t folderId = 0;
    char name[kNameFieldSize] = {};
};

static_assert(sizeof(PeerUserRecord::name) == kNameFieldSize);
static_assert(sizeof(PeerTreeItem::name) == kItemNameFieldSize);
static_assert(sizeof(PeerTreeItem::ext) == kExtFieldSize);
static_assert(4 + kNameFieldSize + 12 == kPeerRequestSize);
static_assert(5 * 4 + kNameFieldSize == kPeerHeaderSize);
static_assert(kNameFieldSize + 5 * 4 == kPeerUserRecordSize);
static_assert(8 * 4 + kItemNameFieldSize + kExtFieldSize == kPeerTreeItemSize);

using CodeBytes = std::array<uint8_t, kCodeDatagramSize>;
using PeerRequestBytes = std::array<uint8_t, kPeerRequestSize>;
using PeerHeaderBytes = std::array<uint8_t, kPeerHeaderSize>;
using PeerUserRecordBytes = std::array<uint8_t, kPeerUserRecordSize>;
using PeerTreeItemBytes = std::array<uint8_t, kPeerTreeItemSize>;
using ByteView = std::span<const uint8_t>;

// Encoders write every byte: unused and reserved bytes are zero.
CodeBytes EncodeCode(int32_t value);
PeerRequestBytes EncodePeerRequest(const PeerRequest& request);
PeerHeaderBytes EncodePeerHeader(const PeerHeader& header);
PeerUserRecordBytes EncodePeerUserRecord(const PeerUserRecord& record);
PeerTreeItemBytes EncodePeerTreeItem(const PeerTreeItem& item);

// Decoders: nothing unless the datagram has exactly the record's size.
std::optional<int32_t> DecodeCode(ByteView datagram);
std::optional<PeerRequest> DecodePeerRequest(ByteView datagram);
std::optional<PeerHeader> DecodePeerHeader(ByteView datagram);
std::optional<PeerUserRecord> DecodePeerUserRecord(ByteView datagram);
std::optional<PeerTreeItem> DecodePeerTreeItem(ByteView datagram);

// The first integer of a datagram of at least 4 bytes.
std::optional<int32_t> PeekCode(ByteView datagram);

// Text datagram of a chat text: at most 255 text bytes (cut at a character
// boundary) and the NUL.
std::vector<uint8_t> EncodeChatText(std::string_view text);
// The text of a text datagram of 1 to 256 bytes: its last byte is taken as
// the NUL, and the text ends at the first NUL.
std::optional<std::string> DecodeChatText(ByteView datagram);
