// IP Messenger's packet text and the presence client's host table. A packet
// is "version:packetNo:user:host:command:message", a NUL, and an optional
// extension text with its NUL; the command's low byte is the command proper,
// its higher bits option flags. Decimal fields are read with overflow checks:
// a field that is not a decimal number of 32 bits rejects the packet.
#pragma once

#include "peer/PeerSocket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

constexpr uint32_t IPMSG_VERSION = 1;

constexpr uint32_t IPMSG_NOOPERATION = 0x00;
constexpr uint32_t IPMSG_BR_ENTRY = 0x01;
constexpr uint32_t IPMSG_ANSENTRY = 0x03;
constexpr uint32_t IPMSG_GETLIST = 0x12;
constexpr uint32_t IPMSG_ANSLIST = 0x13;
constexpr uint32_t IPMSG_SENDMSG = 0x20;
constexpr uint32_t IPMSG_RECVMSG = 0x21;
constexpr uint32_t IPMSG_READMSG = 0x30;
constexpr uint32_t IPMSG_ANSREADMSG = 0x32;

constexpr uint32_t IPMSG_ABSENCEOPT = 0x100;
constexpr uint32_t IPMSG_DIALUPOPT = 0x10000;
constexpr uint32_t IPMSG_READCHECKOPT = 0x100000;
constexpr uint32_t IPMSG_FILEATTACHOPT = 0x200000;
constexpr uint32_t IPMSG_ENCRYPTOPT = 0x400000;

// Option bits that tell whether a known host's record is still current.
constexpr uint32_t kIpMsgRefreshMask = IPMSG_ABSENCEOPT | IPMSG_FILEATTACHOPT | IPMSG_ENCRYPTOPT;

constexpr size_t kIpMsgBufferSize = 16384;  // a datagram holds at most one byte less
constexpr size_t kIpMsgNameSize = 50;

inline uint32_t IpMsgCommand(uint32_t command) { return command & 0xFF; }

// A received packet. The message holds the text with its NUL and, when
// hasExtension, the extension with its NUL from messageLength on.
struct IpMsgPacket {
    char user[kIpMsgNameSize] = {};
    char host[kIpMsgNameSize] = {};
    PeerEndpoint from;  // the datagram's source
    uint32_t version = 0;
    uint32_t packetNo = 0;
    uint32_t command = 0;
    int messageLength = 0;
    bool hasExtension = false;
    char message[kIpMsgBufferSize] = {};

    const char* Extension() const { return hasExtension ? message + messageLength : ""; }
};

// One known host.
struct IpMsgHost {
    char user[kIpMsgNameSize] = {};
    char host[kIpMsgNameSize] = {};
    PeerEndpoint at;
    char nick[kIpMsgNameSize] = {};
    char group[kIpMsgNameSize] = {};
    uint32_t status = 0;  // its last command with the low byte cleared
    int64_t updateTime = 0;
    int priority = 0;
    int refCount = 0;  // indexes that hold it
};

// Copies at most n - 1 bytes and always ends with a NUL (n > 0).
void CopyBounded(char* target, const char* source, size_t n);

// The next token of text (or, with text nullptr, from *position on): a run
// of separators is skipped, the token's end is overwritten with a NUL and
// *position moves behind it; nullptr at the end of the text.
char* SeparateToken(char* text, char separator, char** position);

// A decimal number that fits 32 bits: digits, after any leading blanks
// (white space as C's isspace knows it); nothing else.
std::optional<uint32_t> ParseIpMsgDecimal(const char* text);

// Fills packet from a datagram of length bytes followed by a NUL (the
// buffer holds length + 1 bytes); false for a packet to drop.
bool ParseIpMsgPacket(const char* datagram, size_t length, PeerEndpoint from, IpMsgPacket* packet);

// The packet text with its NUL, and the extension with its NUL when one is
// given and fits; nothing when the text itself does not fit a datagram.
std::optional<std::vector<uint8_t>> BuildIpMsgPacket(uint32_t packetNo, const char* user, const char* host,
                                                     uint32_t command, const char* message, const char* extension);

// Local time as seconds since 1970-01-01.
int64_t UnixTimeNow();

// Equal user and host names, without regard to case.
bool IsSameIpMsgHost(const IpMsgHost& a, const IpMsgHost& b);

// Known hosts under up to three sorted indexes. No index is on unless a
// caller turns one on; then the table holds nothing and only counts.
class IpMsgHostTable {
public:
    enum Kind { kByName = 0, kByAddress = 1, kByNameAndAddress = 2 };

    // Far above any real network; what the network sends past it is
    // dropped, so a flood of host lists can't grow the table without end.
    static constexpr int kMaxHosts = 65536;

    bool indexOn[3] = {false, false, false};

    static int Compare(const IpMsgHost& a, const IpMsgHost& b, int kind);
    // The equal host in the index of kind, or nullptr with *position set to
    // where it would go.
    std::shared_ptr<IpMsgHost> Search(int kind, const IpMsgHost& host, int* position = nullptr) const;
    // False when an index that is on holds an equal host already, or when
    // the table holds kMaxHosts.
    bool AddHost(const std::shared_ptr<IpMsgHost>& host);
    // False when an index that is on does not hold it.
    bool DelHost(const std::shared_ptr<IpMsgHost>& host);
    int Count() const { return m_count; }

private:
    int m_count = 0;
    std::vector<std::shared_ptr<IpMsgHost>> m_index[3];
};

// Records or refreshes the host a packet (or a host-list entry) tells of.
void AddIpMsgHost(IpMsgHostTable& table, const IpMsgPacket& packet, uint32_t command, const char* nick,
                  const char* group, int64_t now);
