#include "peer/RendezvousServerThread.h"

#include "peer/PeerDatabase.h"
#include "peer/PeerReport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

RendezvousServerThread::RendezvousServerThread(PeerEvents* events, RendezvousServerConfig config)
    : m_events(events), m_config(config) {}

RendezvousServerThread::~RendezvousServerThread() { Stop(); }

void RendezvousServerThread::Start() {
    // A thread that ended by itself is still joinable, so a new start needs a Stop first in that
    // case too.
    if (m_thread.joinable()) return;
    // Cleared before the thread exists, or the new loop would leave at once on the flag of the
    // previous stop.
    m_stopFlag = false;
    m_exitCode = -1;
    m_thread = std::thread([this] { m_exitCode = Run(); });
}

void RendezvousServerThread::Stop() {
    m_stopFlag = true;
    if (m_thread.joinable()) m_thread.join();
}

int RendezvousServerThread::Run() {
    const bool stopped = GuardPeerWork(m_events, PeerFailure::EndsThread, [this] {
        m_socket = UdpSocket::Create();
        m_socket.Bind(PeerEndpoint{m_config.bindIp, m_config.port});
        // Stored before m_listening is set, so a caller that sees Listening() true reads the port
        // of this bind, even when the configured one was 0.
        m_boundPort = m_socket.LocalEndpoint().port;
        m_listening = true;
        Datagram datagram;
        for (;;) {
            // The pause precedes each receive, even with datagrams queued, so the default 100 ms
            // allows about ten requests a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(m_config.turnMs));
            if (m_stopFlag) {
                m_onlineUsers.clear();
                return;
            }
            const ReceiveStatus status = m_socket.Receive(&datagram, m_config.waitMs);
            if (status != ReceiveStatus::Received) continue;
            // No datagram ends the server: a failure breaks off that request only.
            GuardPeerWork(m_events, PeerFailure::DropsDatagram, [&] { HandleDatagram(datagram); });
        }
    });
    // Reached after a stop and after a failed bind alike, so neither leaves the socket open.
    m_listening = false;
    m_socket.Close();
    return stopped ? 0 : 1;
}

void RendezvousServerThread::HandleDatagram(const Datagram& datagram) {
    if (!datagram.Fits() || datagram.length > kPeerRequestSize) return;
    const std::optional<int32_t> code = PeekCode(datagram.View());
    if (!code) return;
    // Handled ahead of the others because a list request is decoded as a bare code, while those
    // carry a PeerRequest.
    if (*code == PEER_USER_LIST) {
        if (DecodeCode(datagram.View())) OnUserList(datagram.from);
        return;
    }
    if (*code != PEER_LOGIN && *code != PEER_LOGOUT && *code != PEER_CONNECT_REQUEST) return;
    const std::optional<PeerRequest> request = DecodePeerRequest(datagram.View());
    if (!request) return;
    switch (*code) {
    case PEER_LOGIN:
        OnLogin(*request, datagram.from);
        break;
    case PEER_LOGOUT:
        OnLogout(*request, datagram.from);
        break;
    case PEER_CONNECT_REQUEST:
        OnConnectRequest(*request, datagram.from);
        break;
    }
}

void RendezvousServerThread::OnLogin(const PeerRequest& request, PeerEndpoint from) {
    // A login from an address already listed, or under a name already
    // online from the same computer, is that client come back (its answer
    // lost, or restarted after a crash on a new port): the old record goes,
    // as at a logout, before the new one is added. The same name from
    // another computer is another user.
    const std::string name = ReadTextField(request.name);
    for (auto it = m_onlineUsers.begin(); it != m_onlineUsers.end();) {
        const bool sameClient =
            EndpointOf(*it) == from || (static_cast<uint32_t>(it->ip) == from.ip && ReadTextField(it->name) == name);
        if (!sameClient) {
            ++it;
            continue;
        }
        const PeerUserRecord departing = *it;
        it = m_onlineUsers.erase(it);
        Notify(PEER_USER_LEFT, departing);
    }

    PeerUserRecord record;
    CopyTextField(record.name, name);
    record.ip = static_cast<int32_t>(from.ip);
    record.port = from.port;
    record.rootId = 1;
    record.serverKey = StorePeerUser(record.ip, record.port, 1, record.name, m_config.peerDatabase);
    m_onlineUsers.push_back(record);

    SendCountAndRecords(from);
    Notify(PEER_USER_JOINED, record);
}

void RendezvousServerThread::OnLogout(const PeerRequest& request, PeerEndpoint from) {
    auto it = std::find_if(m_onlineUsers.begin(), m_onlineUsers.end(), [&](const PeerUserRecord& r) {
        // Endpoint and name must both match; otherwise the logout changes nothing.
        return EndpointOf(r) == from && std::strcmp(r.name, request.name) == 0;
    });
    if (it == m_onlineUsers.end()) return;
    const PeerUserRecord departing = *it;
    m_onlineUsers.erase(it);
    Notify(PEER_USER_LEFT, departing);
}

void RendezvousServerThread::OnConnectRequest(const PeerRequest& request, PeerEndpoint from) {
    if (!IsListed(from)) return;
    // An unknown name throws out of the handler; the guard in Run prints the failure and the
    // requester hears nothing.
    const PeerUserRecord target = FindOnlineUser(request.name);
    PeerHeader header;
    header.code = PEER_CALL_REQUEST;
    // The header carries the endpoint the server saw the request come from, which tells the target
    // where to call back.
    header.arg = static_cast<int32_t>(from.ip);
    header.port = from.port;
    m_socket.SendTo(EncodePeerHeader(header), EndpointOf(target));
}

void RendezvousServerThread::OnUserList(PeerEndpoint from) {
    if (!IsListed(from)) return;
    // This leading code marks the answer to a list request; the list sent at a login starts with
    // the count.
    m_socket.SendTo(EncodeCode(PEER_USER_LIST), from);
    SendCountAndRecords(from);
}

PeerUserRecord RendezvousServerThread::FindOnlineUser(const char* name) const {
    for (const PeerUserRecord& r : m_onlineUsers) {
        if (std::strcmp(r.name, name) == 0) return r;
    }
    throw peer::Exception("not find this user");
}

bool RendezvousServerThread::IsListed(PeerEndpoint endpoint) const {
    return std::any_of(m_onlineUsers.begin(), m_onlineUsers.end(),
                       [&](const PeerUserRecord& r) { return EndpointOf(r) == endpoint; });
}

void RendezvousServerThread::SendCountAndRecords(PeerEndpoint to) {
    // The count goes first so that the receiver knows how many records follow: three users make
    // four datagrams.
    m_socket.SendTo(EncodeCode(static_cast<int32_t>(m_onlineUsers.size())), to);
    for (const PeerUserRecord& r : m_onlineUsers) m_socket.SendTo(EncodePeerUserRecord(r), to);
}

void RendezvousServerThread::Notify(int32_t code, const PeerUserRecord& subject) {
    const CodeBytes codeBytes = EncodeCode(code);
    const PeerUserRecordBytes recordBytes = EncodePeerUserRecord(subject);
    for (const PeerUserRecord& r : m_onlineUsers) {
        if (std::strcmp(r.name, subject.name) == 0) continue;
        m_socket.SendTo(codeBytes, EndpointOf(r));
        m_socket.SendTo(recordBytes, EndpointOf(r));
    }
}
