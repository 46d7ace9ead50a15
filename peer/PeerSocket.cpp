/*
 * Sends and receives UDP datagrams over one owned descriptor and queues those that a reader is not
 * yet ready for. Endpoints hold host byte order, and ToSockaddr and FromSockaddr swap it at the
 * border to the system calls. A socket is created, bound and then used; descriptor -1 marks one
 * that is closed or moved from, on which sending and receiving fail at once. DatagramInbox reads
 * through Receive: while NextFrom waits for one sender it sets the others' datagrams aside, and
 * Next hands those out before it reads the socket again.
 */
#include "peer/PeerSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

std::optional<uint32_t> ParseIpv4(const char* text) {
    if (text == nullptr) return std::nullopt;
    in_addr addr{};
    if (inet_pton(AF_INET, text, &addr) != 1) return std::nullopt;
    return ntohl(addr.s_addr);
}

std::string FormatIpv4(uint32_t ip) {
    in_addr addr{};
    addr.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

sockaddr_in ToSockaddr(PeerEndpoint endpoint) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(endpoint.ip);
    addr.sin_port = htons(endpoint.port);
    return addr;
}

PeerEndpoint FromSockaddr(const sockaddr_in& addr) {
    return PeerEndpoint{ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port)};
}

PeerEndpoint EndpointOf(const PeerUserRecord& record) {
    // The casts keep the bits of the signed address, so -1 becomes 0xFFFFFFFF, and the mask drops
    // the port's upper bits: 65616 gives 80.
    return PeerEndpoint{static_cast<uint32_t>(record.ip), static_cast<uint16_t>(record.port & 0xFFFF)};
}

UdpSocket::~UdpSocket() { Close(); }

// The source is left at -1, so its destructor closes nothing and the descriptor has a single
// owner.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    // Without this check a self-assignment would close the very descriptor it is about to keep.
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

UdpSocket UdpSocket::Create() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw peer::Exception("");
    return UdpSocket(fd);
}

void UdpSocket::Bind(PeerEndpoint local) {
    const sockaddr_in addr = ToSockaddr(local);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        throw peer::Exception("bind error");
}

void UdpSocket::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

PeerEndpoint UdpSocket::LocalEndpoint() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
    return FromSockaddr(addr);
}

bool UdpSocket::SendTo(ByteView bytes, PeerEndpoint to) const {
    if (m_fd < 0) return false;
    const sockaddr_in addr = ToSockaddr(to);
    const ssize_t sent =
        ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    return sent == static_cast<ssize_t>(bytes.size());
}

ReceiveStatus UdpSocket::Receive(Datagram* out, int timeoutMs) const {
    if (m_fd < 0) return ReceiveStatus::Failed;
    pollfd pfd{m_fd, POLLIN, 0};
    // A negative timeout would make poll wait without end, so it is taken as 0, a mere look.
    const int ready = ::poll(&pfd, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return ReceiveStatus::TimedOut;
    if (ready < 0) return ReceiveStatus::Failed;

    // Brought back to full size on each call, because the previous one cut the buffer to its
    // datagram's length.
    out->bytes.resize(kMaxDatagramSize);
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // MSG_TRUNC makes the call return the datagram's true length.
    const ssize_t n = ::recvfrom(m_fd, out->bytes.data(), out->bytes.size(), MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    // The datagram poll announced can be gone by now, and MSG_DONTWAIT then makes the call return
    // instead of blocking; that counts as a timeout, not a failure.
    if (n < 0) {
        out->bytes.clear();
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? ReceiveStatus::TimedOut
                                                                           : ReceiveStatus::Failed;
    }
    out->length = static_cast<size_t>(n);
    // The length stays the true one while the bytes end at kMaxDatagramSize, and this difference
    // is what Fits() detects.
    out->bytes.resize(std::min(out->length, kMaxDatagramSize));
    out->from = FromSockaddr(from);
    return ReceiveStatus::Received;
}

void BindPeerSocket(UdpSocket& socket, uint32_t localIp) { socket.Bind(PeerEndpoint{localIp, 0}); }

ReceiveStatus DatagramInbox::Next(Datagram* out, int timeoutMs) {
    if (!m_kept.empty()) {
        *out = std::move(m_kept.front());
        m_kept.pop_front();
        return ReceiveStatus::Received;
    }
    return m_socket.Receive(out, timeoutMs);
}

bool DatagramInbox::NextFrom(PeerEndpoint sender, Datagram* out, int timeoutMs) {
    // The oldest kept datagram is matched first, so one sender's follow-ups come out in the order
    // they arrived.
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
        if (it->from == sender) {
            *out = std::move(*it);
            m_kept.erase(it);
            return true;
        }
    }
    using Clock = std::chrono::steady_clock;
    // The deadline is set once, so datagrams of other senders do not prolong the wait: with 1000
    // ms and a stranger's datagram after 300, the next Receive gets about 700. A timeout of 0
    // leaves only the kept datagrams to choose from.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        Datagram d;
        const ReceiveStatus status = m_socket.Receive(&d, static_cast<int>(left));
        if (status == ReceiveStatus::Failed) return false;
        if (status == ReceiveStatus::TimedOut) continue;
        if (d.from == sender) {
            *out = std::move(d);
            return true;
        }
        Keep(std::move(d));
    }
}

void DatagramInbox::Keep(Datagram&& datagram) {
    // When the queue is full the oldest datagram is lost, so the 65th kept one pushes out the
    // first.
    if (m_kept.size() >= kMaxKept) m_kept.pop_front();
    m_kept.push_back(std::move(datagram));
}
