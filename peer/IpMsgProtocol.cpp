#include "peer/IpMsgProtocol.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <strings.h>

void CopyBounded(char* target, const char* source, size_t n) {
    if (n == 0) return;
    const size_t length = source != nullptr ? strnlen(source, n - 1) : 0;
    if (length > 0) std::memcpy(target, source, length);
    target[length] = '\0';
}

char* SeparateToken(char* text, char separator, char** position) {
    char* p = text != nullptr ? text : *position;
    if (p == nullptr) return nullptr;
    if (separator == '\0') {
        *position = p + std::strlen(p);
        return *p != '\0' ? p : nullptr;
    }
    while (*p == separator) ++p;
    if (*p == '\0') {
        *position = p;
        return nullptr;
    }
    char* token = p;
    while (*p != '\0' && *p != separator) ++p;
    if (*p != '\0') *p++ = '\0';
    *position = p;
    return token;
}

std::optional<uint32_t> ParseIpMsgDecimal(const char* text) {
    if (text == nullptr) return std::nullopt;
    // Leading blanks as the C library's integer reading skips them: real
    // hosts write the host list's numbers with "%5d".
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '\0') return std::nullopt;
    uint64_t value = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

bool ParseIpMsgPacket(const char* datagram, size_t length, PeerEndpoint from, IpMsgPacket* packet) {
    if (datagram == nullptr || length == 0 || length >= kIpMsgBufferSize) return false;
    char text[kIpMsgBufferSize];
    std::memcpy(text, datagram, length);
    text[length] = '\0';
    const size_t textLength = std::strlen(text);
    const char* extension = length > textLength + 1 ? text + textLength + 1 : nullptr;

    packet->from = from;
    char* position = nullptr;
    const char* fields[5];
    for (int i = 0; i < 5; ++i) {
        fields[i] = SeparateToken(i == 0 ? text : nullptr, ':', &position);
        if (fields[i] == nullptr) return false;
    }
    const std::optional<uint32_t> version = ParseIpMsgDecimal(fields[0]);
    const std::optional<uint32_t> packetNo = ParseIpMsgDecimal(fields[1]);
    const std::optional<uint32_t> command = ParseIpMsgDecimal(fields[4]);
    if (!version || *version != IPMSG_VERSION || !packetNo || !command) return false;
    packet->version = *version;
    packet->packetNo = *packetNo;
    packet->command = *command;
    CopyBounded(packet->user, fields[2], kIpMsgNameSize);
    CopyBounded(packet->host, fields[3], kIpMsgNameSize);

    // The message, every line feed made a carriage return and line feed.
    size_t n = 0;
    for (const char* p = position; *p != '\0'; ++p) {
        const size_t need = *p == '\n' ? 2 : 1;
        if (n + need > kIpMsgBufferSize - 1) break;
        if (*p == '\n') packet->message[n++] = '\r';
        packet->message[n++] = *p;
    }
    packet->message[n] = '\0';
    packet->messageLength = static_cast<int>(n);
    packet->hasExtension = false;

    if (extension != nullptr) {
        const size_t extensionSize = std::strlen(extension) + 1;
        if (extensionSize < kIpMsgBufferSize - 1) {
            size_t at = n + 1;
            if (at + extensionSize > kIpMsgBufferSize) {
                // The message is cut to make room.
                at = kIpMsgBufferSize - extensionSize;
                packet->message[at - 1] = '\0';
            }
            std::memcpy(packet->message + at, extension, extensionSize);
            packet->messageLength = static_cast<int>(at);
            packet->hasExtension = true;
        }
    }
    return true;
}

std::optional<std::vector<uint8_t>> BuildIpMsgPacket(uint32_t packetNo, const char* user, const char* host,
                                                     uint32_t command, const char* message, const char* extension) {
    std::string text = std::to_string(IPMSG_VERSION) + ":" + std::to_string(packetNo) + ":" + user + ":" + host + ":" +
                       std::to_string(command) + ":" + (message != nullptr ? message : "");
    if (text.size() + 1 > kIpMsgBufferSize - 1) return std::nullopt;
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    if (extension != nullptr) {
        const size_t extensionLength = std::strlen(extension);
        if (text.size() + extensionLength + 2 <= kIpMsgBufferSize - 1) {
            bytes.insert(bytes.end(), extension, extension + extensionLength);
            bytes.push_back(0);
        }
    }
    return bytes;
}

int64_t UnixTimeNow() {
    const time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return static_cast<int64_t>(now) + local.tm_gmtoff;
}

bool IsSameIpMsgHost(const IpMsgHost& a, const IpMsgHost& b) {
    return strcasecmp(a.host, b.host) == 0 && strcasecmp(a.user, b.user) == 0;
}

int IpMsgHostTable::Compare(const IpMsgHost& a, const IpMsgHost& b, int kind) {
    if (kind == kByName || kind == kByNameAndAddress) {
        int c = strcasecmp(a.user, b.user);
        if (c == 0) c = strcasecmp(a.host, b.host);
        if (c != 0 || kind == kByName) return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a.at.ip != b.at.ip) return a.at.ip < b.at.ip ? -1 : 1;
    if (a.at.port != b.at.port) return a.at.port < b.at.port ? -1 : 1;
    return 0;
}

std::shared_ptr<IpMsgHost> IpMsgHostTable::Search(int kind, const IpMsgHost& host, int* position) const {
    const auto& index = m_index[kind];
    int low = 0, high = static_cast<int>(index.size()) - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int c = Compare(host, *index[static_cast<size_t>(middle)], kind);
        if (c == 0) {
            if (position != nullptr) *position = middle;
            return index[static_cast<size_t>(middle)];
        }
        if (c < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    if (position != nullptr) *position = low;
    return nullptr;
}

bool IpMsgHostTable::AddHost(const std::shared_ptr<IpMsgHost>& host) {
    if (m_count >= kMaxHosts) return false;
    int positions[3] = {0, 0, 0};
    for (int kind = 0; kind < 3; ++kind) {
        if (indexOn[kind] && Search(kind, *host, &positions[kind])) return false;
    }
    try {
        for (int kind = 0; kind < 3; ++kind) {
            auto& index = m_index[kind];
            if (indexOn[kind] && index.size() % 100 == 0) index.reserve(index.size() + 100);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int kind = 0; kind < 3; ++kind) {
        if (!indexOn[kind]) continue;
        m_index[kind].insert(m_index[kind].begin() + positions[kind], host);
        ++host->refCount;
    }
    ++m_count;
    return true;
}

bool IpMsgHostTable::DelHost(const std::shared_ptr<IpMsgHost>& host) {
    int positions[3] = {0, 0, 0};
    for (int kind = 0; kind < 3; ++kind) {
        if (indexOn[kind] && Search(kind, *host, &positions[kind]) != host) return false;
    }
    --m_count;
    for (int kind = 0; kind < 3; ++kind) {
        if (!indexOn[kind]) continue;
        m_index[kind].erase(m_index[kind].begin() + positions[kind]);
        --host->refCount;
    }
    return true;
}

namespace {

void FillIpMsgHost(IpMsgHost& host, const IpMsgPacket& packet, uint32_t command, int64_t now, int priority,
                   const char* nick, const char* group) {
    CopyBounded(host.user, packet.user, kIpMsgNameSize);
    CopyBounded(host.host, packet.host, kIpMsgNameSize);
    host.at = packet.from;
    host.status = command & ~0xFFu;
    host.updateTime = now;
    host.priority = priority;
    CopyBounded(host.nick, nick, kIpMsgNameSize);
    CopyBounded(host.group, group, kIpMsgNameSize);
}

}  // namespace

void AddIpMsgHost(IpMsgHostTable& table, const IpMsgPacket& packet, uint32_t command, const char* nick,
                  const char* group, int64_t now) {
    IpMsgHost probe;
    CopyBounded(probe.user, packet.user, kIpMsgNameSize);
    CopyBounded(probe.host, packet.host, kIpMsgNameSize);
    probe.at = packet.from;

    if (table.indexOn[IpMsgHostTable::kByName]) {
        if (std::shared_ptr<IpMsgHost> host = table.Search(IpMsgHostTable::kByName, probe)) {
            if (host->at != packet.from) {
                // The host moved: whoever was listed at its new address goes.
                if (table.indexOn[IpMsgHostTable::kByAddress]) {
                    std::shared_ptr<IpMsgHost> other = table.Search(IpMsgHostTable::kByAddress, probe);
                    if (other && other != host) table.DelHost(other);
                }
                table.DelHost(host);
                host->at = packet.from;
                table.AddHost(host);
            }
            char nickText[kIpMsgNameSize], groupText[kIpMsgNameSize];
            CopyBounded(nickText, nick, kIpMsgNameSize);
            CopyBounded(groupText, group, kIpMsgNameSize);
            if ((host->status & kIpMsgRefreshMask) == (command & kIpMsgRefreshMask) &&
                std::strcmp(host->nick, nickText) == 0 && std::strcmp(host->group, groupText) == 0) {
                host->status = command & ~0xFFu;
                host->updateTime = now;
            } else {
                FillIpMsgHost(*host, packet, command, now, 10, nick, group);
            }
            return;
        }
    }
    if (table.indexOn[IpMsgHostTable::kByAddress]) {
        if (std::shared_ptr<IpMsgHost> other = table.Search(IpMsgHostTable::kByAddress, probe)) table.DelHost(other);
    }
    auto host = std::make_shared<IpMsgHost>();
    FillIpMsgHost(*host, packet, command, now, 10, nick, group);
    table.AddHost(host);
}
