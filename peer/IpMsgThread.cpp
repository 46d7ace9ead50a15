/*
 * Runs a polling loop on its own thread that owns both sockets, the host table and the
 * list-following state, so none of these needs a lock. The thread opens the sockets, broadcasts an
 * entry, then reads at most one datagram per turn and dispatches it by command. An entry answer
 * makes its sender eligible for list following; list parts then extend the table and trigger
 * requests for the rest until one list is complete. Other threads see progress through atomic
 * copies, and a stop flag checked between short sleeps ends the loop.
 */
#include "peer/IpMsgThread.h"

#include "peer/PeerReport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* kGroupName = "Tarvel";

std::string Bounded(const std::string& text) {
    char field[kIpMsgNameSize];
    CopyBounded(field, text.c_str(), sizeof field);
    return field;
}

std::string LoginName() {
    // The effective user's account entry comes first, then the terminal's login, then a fixed
    // name, so the result is never empty.
    if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr && *pw->pw_name != '\0')
        return pw->pw_name;
    char name[256] = {};
    if (getlogin_r(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
    return "no_name";
}

std::string HostNameOfSystem() {
    // The zeroed array and the reduced size keep a terminator in place even when the system cuts a
    // long name without adding one.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// 64 KB, or 32 KB when that is refused.
void AskBufferSize(int fd, int option) {
    // A refusal of the smaller size is ignored too: the socket then keeps the system's default.
    int size = 64 * 1024;
    if (setsockopt(fd, SOL_SOCKET, option, &size, sizeof size) != 0) {
        size = 32 * 1024;
        setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
    }
}

}  // namespace

// Members are initialised in declaration order, so m_config must stay declared above the names:
// their initialisers read it, and the parameter has been moved from by then.
IpMsgThread::IpMsgThread(IpMsgConfig config, PeerEvents* events)
    : m_config(std::move(config)),
      m_events(events),
      m_userName(Bounded(m_config.userName.empty() ? LoginName() : m_config.userName)),
      m_hostName(Bounded(m_config.hostName.empty() ? HostNameOfSystem() : m_config.hostName)),
      m_receiveBuffer(kIpMsgBufferSize) {}

IpMsgThread::~IpMsgThread() { Stop(); }

void IpMsgThread::Start() {
    // A thread that has ended by itself is still joinable, so starting again needs a Stop() first.
    if (m_thread.joinable()) return;
    m_stopFlag = false;
    // Set before the thread exists; set afterwards, it could overwrite the false that a quickly
    // ending thread stores.
    m_running = true;
    m_thread = std::thread([this] {
        Run();
        m_running = false;
    });
}

void IpMsgThread::Stop() {
    m_stopFlag = true;
    if (m_thread.joinable()) m_thread.join();
}

bool IpMsgThread::SleepUnlessStopped(int ms) const {
    // At least 1, since a step of 0 would never use up ms. With ms 250 and a turn of 100 the
    // sleeps are 100, 100 and 50.
    const int turn = std::max(1, m_config.turnMs);
    while (ms > 0) {
        if (m_stopFlag) return false;
        const int step = std::min(ms, turn);
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        ms -= step;
    }
    return !m_stopFlag;
}

int IpMsgThread::Run() {
    GuardPeerWork(m_events, PeerFailure::EndsThread, [this] {
        // A failure here leaves sends and reads failing; the thread runs on.
        if (!InitIpMsgSockets(m_config.withTcp)) PrintPeerText("ipmsg: sockets not ready\n");
        m_packetNo = m_config.firstPacketNo != 0 ? m_config.firstPacketNo : static_cast<uint32_t>(std::time(nullptr));
        // Any value but 0 lets HandlePacket pass list parts on; m_listWanted is the copy that
        // other threads may read.
        m_hostListWanted = UnixTimeNow();
        m_listWanted = true;
        BroadcastIpMsgEntry(IPMSG_BR_ENTRY);

        IpMsgPacket packet;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_config.turnMs));
            if (m_stopFlag) return;
            if (ReceiveIpMsgPacket(&packet)) {
                // One packet's failure ends only its handling.
                GuardPeerWork(m_events, PeerFailure::DropsDatagram, [&] { HandlePacket(packet); });
            }
        }
    });
    // Placed after the guard so that it runs on a stop as well as after a failure the guard has
    // caught.
    CloseSockets();
    return 0;
}

// On false, descriptors already opened stay in the members until Run closes them.
bool IpMsgThread::InitIpMsgSockets(bool withTcp) {
    m_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_udp < 0) return false;
    if (withTcp) {
        m_tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_tcp < 0) return false;
    }
    // Bound to any local address (the host name may well resolve to a
    // loopback address) and a port that the system picks: only answers to
    // this client's own packets reach it.
    const sockaddr_in local = ToSockaddr(PeerEndpoint{m_config.bindIp, 0});
    if (bind(m_udp, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return false;
    // Losing the TCP port costs only the TCP socket; the UDP side carries on alone.
    if (m_tcp >= 0 && bind(m_tcp, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(m_tcp);
        m_tcp = -1;
    }
    if (!SetNonBlocking(m_udp) || (m_tcp >= 0 && !SetNonBlocking(m_tcp))) return false;
    const int on = 1;
    // Without this option the system refuses a send to the broadcast address.
    if (setsockopt(m_udp, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return false;
    AskBufferSize(m_udp, SO_SNDBUF);
    AskBufferSize(m_udp, SO_RCVBUF);
    if (m_tcp >= 0) {
        if (setsockopt(m_tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) return true;
        return listen(m_tcp, 5) == 0;
    }
    return true;
}

void IpMsgThread::CloseSockets() {
    // Iterates over pointers so that the members themselves become -1, the value that sending and
    // receiving test for.
    for (int* fd : {&m_udp, &m_tcp}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

bool IpMsgThread::SendIpMsgDatagram(PeerEndpoint to, const uint8_t* data, size_t length) {
    if (m_udp < 0) return false;
    const sockaddr_in addr = ToSockaddr(to);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ssize_t sent = sendto(m_udp, data, length, 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        if (sent == static_cast<ssize_t>(length)) return true;
        if (errno != ENETDOWN) break;  // only a network that is down is tried again
    }
    return false;
}

bool IpMsgThread::SendIpMsgPacket(PeerEndpoint to, uint32_t command, const char* message, const char* extension) {
    // The number is used up even when the packet can't be built or sent, so no two packets share
    // one until the counter wraps.
    const std::optional<std::vector<uint8_t>> bytes =
        BuildIpMsgPacket(m_packetNo++, m_userName.c_str(), m_hostName.c_str(), command, message, extension);
    return bytes && SendIpMsgDatagram(to, bytes->data(), bytes->size());
}

bool IpMsgThread::SendIpMsgNumber(const IpMsgPacket& packet, uint32_t command, uint32_t number) {
    return SendIpMsgPacket(packet.from, command, std::to_string(number).c_str(), nullptr);
}

void IpMsgThread::BroadcastIpMsgEntry(uint32_t optionBits) {
    // Checked before the cast to 16 bits, which would turn 67961 into 2425.
    if (m_config.port < 1 || m_config.port > 65535) {
        PrintPeerText("ipmsg: the port is out of range\n");
        return;
    }
    const PeerEndpoint to{m_config.broadcastIp, static_cast<uint16_t>(m_config.port)};
    SendIpMsgPacket(to, IPMSG_NOOPERATION, nullptr, nullptr);
    // The pause holds up the whole thread, so datagrams arriving meanwhile wait in the socket's
    // buffer. A stop during it leaves the entry unsent.
    if (!SleepUnlessStopped(m_config.entryPauseMs)) return;
    SendIpMsgPacket(to, optionBits | IPMSG_FILEATTACHOPT | IPMSG_ENCRYPTOPT, m_userName.c_str(), kGroupName);
}

bool IpMsgThread::ReceiveIpMsgPacket(IpMsgPacket* packet) {
    if (m_udp < 0) return false;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC gives the true length: a longer datagram is dropped, not cut.
    const ssize_t n = recvfrom(m_udp, m_receiveBuffer.data(), kIpMsgBufferSize - 1, MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    // Nothing waiting, an error and an empty datagram all count as no packet. The one byte held
    // back from the read takes the terminator below.
    if (n <= 0 || static_cast<size_t>(n) > kIpMsgBufferSize - 1) return false;
    m_receiveBuffer[static_cast<size_t>(n)] = '\0';
    const PeerEndpoint source = FromSockaddr(from);
    return ParseIpMsgPacket(m_receiveBuffer.data(), static_cast<size_t>(n), source, packet);
}

void IpMsgThread::HandlePacket(const IpMsgPacket& packet) {
    switch (IpMsgCommand(packet.command)) {
    case IPMSG_ANSENTRY:
        OnIpMsgAnsEntry(packet);
        break;
    case IPMSG_ANSLIST:
        if (m_hostListWanted != 0) OnIpMsgAnsList(packet);
        break;
    case IPMSG_RECVMSG:
        OnIpMsgRecvMsg(packet);
        break;
    default:
        break;  // other hosts' entries and messages are not answered
    }
}

// The pointer leads into a vector, so it is valid only until the next host is added to m_answered.
IpMsgThread::AnsweredHost* IpMsgThread::FindAnswered(PeerEndpoint at) {
    for (AnsweredHost& host : m_answered) {
        if (host.at == at) return &host;
    }
    return nullptr;
}

void IpMsgThread::OnIpMsgAnsEntry(const IpMsgPacket& packet) {
    AddIpMsgHost(m_hostList, packet, packet.command, packet.message, packet.Extension(), UnixTimeNow());
    m_hostCount = m_hostList.Count();
    // A repeated answer keeps the host's existing list progress. Once the limit is reached, new
    // hosts still enter the table, but their lists are ignored.
    if (!FindAnswered(packet.from) && m_answered.size() < m_config.maxAnsweredHosts)
        m_answered.push_back(AnsweredHost{packet.from});
}

void IpMsgThread::OnIpMsgAnsList(const IpMsgPacket& packet) {
    // Lists count only from hosts that answered the entry, and each part
    // only where the one before ended.
    AnsweredHost* sender = FindAnswered(packet.from);
    if (sender == nullptr || sender->givenUp) return;

    // Tokens are cut from a writable copy, since the packet is const; the extra byte carries the
    // terminator along.
    std::vector<char> text(packet.message, packet.message + std::strlen(packet.message) + 1);
    char* position = nullptr;
    const std::optional<uint32_t> start = ParseIpMsgDecimal(SeparateToken(text.data(), '\a', &position));
    const std::optional<uint32_t> total = ParseIpMsgDecimal(SeparateToken(nullptr, '\a', &position));
    if (!start || !total || *start != sender->nextStart) return;

    IpMsgPacket entry;
    uint32_t read = 0;
    for (;;) {
        const char* fields[7];
        int got = 0;
        while (got < 7 && (fields[got] = SeparateToken(nullptr, '\a', &position)) != nullptr) ++got;
        if (got < 7) break;  // an incomplete last entry is dropped
        const std::optional<uint32_t> status = ParseIpMsgDecimal(fields[2]);
        const std::optional<uint32_t> address = ParseIpv4(fields[3]);
        const std::optional<uint32_t> port = ParseIpMsgDecimal(fields[4]);
        // A malformed entry ends the part, but those before it stay recorded and counted, so the
        // next request starts at the bad one.
        if (!status || !address || !port || *port > 0xFFFF) break;
        CopyBounded(entry.user, fields[0], kIpMsgNameSize);
        CopyBounded(entry.host, fields[1], kIpMsgNameSize);
        entry.from = PeerEndpoint{*address, static_cast<uint16_t>(*port)};
        // A lone backspace character stands for an empty nickname or group.
        const char* nick = std::strcmp(fields[5], "\b") == 0 ? "" : fields[5];
        const char* group = std::strcmp(fields[6], "\b") == 0 ? "" : fields[6];
        // Keeps the status's option bits and replaces its low command byte: 0x00200103 contributes
        // 0x00200100.
        AddIpMsgHost(m_hostList, entry, (*status & ~0xFFu) | IPMSG_BR_ENTRY, nick, group, UnixTimeNow());
        ++read;
    }
    m_hostCount = m_hostList.Count();

    // The list is complete once its parts reach the total; otherwise the
    // rest is asked for from where this part ended, a bounded number of times.
    const uint64_t next = uint64_t{*start} + read;
    // With start 0, total 5 and three good entries, next is 3 and entry 3 is asked for; a part
    // from 3 with two more reaches 5 and completes the list. The sum is 64 bits wide so that a
    // start near the 32-bit limit can't wrap to a small number.
    if (next >= *total) {
        m_hostListWanted = 0;
        m_listWanted = false;
        BroadcastIpMsgEntry(IPMSG_BR_ENTRY);
        return;
    }
    // A part that yields no entry asks for the same start again, so this limit is what ends a
    // fruitless exchange.
    if (sender->requests >= m_config.maxListRequests) {
        sender->givenUp = true;
        return;
    }
    ++sender->requests;
    sender->nextStart = static_cast<uint32_t>(next);
    SendIpMsgNumber(packet, IPMSG_GETLIST, static_cast<uint32_t>(next));
}

void IpMsgThread::OnIpMsgRecvMsg(const IpMsgPacket& packet) {
    // The receipt names the packet number of a message; this client sends
    // none, so it has no effect.
    (void)ParseIpMsgDecimal(packet.message);
}
