// UDP/IPv4 sockets of the peer threads. Datagrams are always read whole with
// their true length, so a datagram longer than any record is recognised and
// refused instead of being cut.
#pragma once

#include "peer/PeerProtocol.h"

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

// An IPv4 address (host order) and a port.
struct PeerEndpoint {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool operator==(const PeerEndpoint&) const = default;
};

constexpr uint32_t kAnyAddress = 0;  // all local addresses

// Host-order value of dotted IPv4 text; nothing for anything else.
std::optional<uint32_t> ParseIpv4(const char* text);
std::string FormatIpv4(uint32_t ip);

// A record's address and the low 16 bits of its port.
PeerEndpoint EndpointOf(const PeerUserRecord& record);

// The system's form of an endpoint, and back.
sockaddr_in ToSockaddr(PeerEndpoint endpoint);
PeerEndpoint FromSockaddr(const sockaddr_in& addr);

struct Datagram {
    PeerEndpoint from;
    std::vector<uint8_t> bytes;  // the datagram when it fitted
    size_t length = 0;           // its true length
    bool Fits() const { return length == bytes.size(); }
    ByteView View() const { return ByteView(bytes.data(), bytes.size()); }
};

enum class ReceiveStatus { Received, TimedOut, Failed };

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // A new UDP socket; throws an Exception with an empty text when the
    // system gives none.
    static UdpSocket Create();
    // Throws an Exception "bind error" when the bind fails.
    void Bind(PeerEndpoint local);

    bool IsOpen() const { return m_fd >= 0; }
    void Close();
    PeerEndpoint LocalEndpoint() const;

    // False when the system refused the datagram. Safe from several threads.
    bool SendTo(ByteView bytes, PeerEndpoint to) const;
    template <size_t N>
    bool SendTo(const std::array<uint8_t, N>& bytes, PeerEndpoint to) const {
        return SendTo(ByteView(bytes.data(), N), to);
    }

    // Waits at most timeoutMs for one datagram and reads it (up to
    // kMaxDatagramSize bytes; a longer one comes back with Fits() false).
    ReceiveStatus Receive(Datagram* out, int timeoutMs) const;

private:
    explicit UdpSocket(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// Binds the socket to the given local address (all by default) and a port
// the system picks; throws an Exception "bind error" on failure.
void BindPeerSocket(UdpSocket& socket, uint32_t localIp = kAnyAddress);

// The datagrams of one socket, as one reader sees them. Follow-up datagrams
// are taken only from the sender of the message's first datagram; datagrams
// of other senders that arrive meanwhile are kept (a bounded number) and
// handed out later as first datagrams, in their order.
class DatagramInbox {
public:
    explicit DatagramInbox(const UdpSocket& socket) : m_socket(socket) {}

    // The next datagram: a kept one first, else one waited for at most timeoutMs.
    ReceiveStatus Next(Datagram* out, int timeoutMs);
    // The next datagram from sender, waited for at most timeoutMs.
    bool NextFrom(PeerEndpoint sender, Datagram* out, int timeoutMs);

    static constexpr size_t kMaxKept = 64;

private:
    void Keep(Datagram&& datagram);

    const UdpSocket& m_socket;
    std::deque<Datagram> m_kept;
};
