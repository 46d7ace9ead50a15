// How the client talks to the server and to its peers.
//
// Until the receive loop starts, this thread reads the socket itself: the
// login goes out every loginRetryMs until the server answers with a user
// count and that many records, each within followUpMs of the one before; an
// answer that breaks off means logging in again. From then on only the
// receive loop reads.
//
// A chat text goes straight to the peer as a header and a text datagram. The
// receive loop sets ackReceived when the peer's receipt comes from the
// address in chatPeer; this thread looks for it ackChecks times, ackCheckMs
// apart. Without a receipt it asks the server to relay a call request to the
// peer, which then sends a datagram to this client's address (opening the
// way through a NAT between them), and sends again, chatAttempts times in
// all.
#include "peer/PeerClientThread.h"

#include "foundation/TextHelpers.h"
#include "foundation/Utf8.h"
#include "peer/PeerDatabase.h"
#include "peer/PeerReport.h"
#include "shell/settings/SettingsRecord.h"

#include <chrono>

PeerClientThread::PeerClientThread(SettingsRecord& settings, PeerEvents* events, PeerClientConfig config)
    : m_state(settings, events, config), m_receiveThread(m_state) {}

PeerClientThread::~PeerClientThread() { Stop(); }

void PeerClientThread::Start() {
    if (m_thread.joinable()) return;
    const std::string userName = ReadTextField(m_state.settings.userName);
    const std::string name = userName.empty() ? ComputerName() : userName;
    m_state.ownPeerName = name.substr(0, Utf8PrefixLength(name, kNameFieldSize - 1));
    const std::optional<uint32_t> serverIp = ParseIpv4(ReadTextField(m_state.settings.ipAddr).c_str());
    if (serverIp)
        m_state.server = PeerEndpoint{*serverIp, m_state.config.serverPort};
    else
        m_state.server.reset();
    m_state.clientStopFlag = false;
    m_exitCode = -1;
    m_thread = std::thread([this] { m_exitCode = Run(); });
}

void PeerClientThread::Stop() {
    m_state.clientStopFlag = true;
    if (m_thread.joinable()) m_thread.join();
    m_receiveThread.Join();
    m_state.socketReady = false;
    m_state.peerSocket.Close();
    m_state.loggedIn = false;
    std::lock_guard<std::mutex> lock(m_state.peerListMutex);
    m_state.peerList.clear();
}

PeerEndpoint PeerClientThread::LocalEndpoint() const {
    return m_state.socketReady ? m_state.peerSocket.LocalEndpoint() : PeerEndpoint{};
}

std::vector<PeerUserRecord> PeerClientThread::PeerList() {
    std::lock_guard<std::mutex> lock(m_state.peerListMutex);
    return std::vector<PeerUserRecord>(m_state.peerList.begin(), m_state.peerList.end());
}

int PeerClientThread::Run() {
    bool stopped = false;
    const bool ok = GuardPeerWork(m_state.events, PeerFailure::EndsThread, [&] {
        if (!m_state.SleepUnlessStopped(m_state.config.startDelayMs)) {
            stopped = true;
            return;
        }
        UdpSocket socket = UdpSocket::Create();
        BindPeerSocket(socket, m_state.config.bindIp);
        m_state.peerSocket = std::move(socket);
        m_state.socketReady.store(true, std::memory_order_release);
        if (!m_state.server) throw peer::Exception("bad server address");

        if (!LoginToPeerServer()) {
            stopped = true;
            return;
        }
        m_receiveThread.Start();

        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_state.config.turnMs));
            if (m_state.StopRequested()) {
                stopped = true;
                return;
            }
            ServeChatRequest();
        }
    });
    return ok && stopped ? 0 : 1;
}

bool PeerClientThread::LoginToPeerServer() {
    PeerRequest request;
    request.code = PEER_LOGIN;
    CopyTextField(request.name, m_state.ownPeerName);
    const PeerRequestBytes login = EncodePeerRequest(request);
    const PeerEndpoint server = *m_state.server;
    const auto retry = std::chrono::milliseconds(m_state.config.loginRetryMs);

    for (;;) {
        m_state.SendToServer(login);
        const auto deadline = std::chrono::steady_clock::now() + retry;
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_state.StopRequested()) return false;
            Datagram d;
            if (!m_state.inbox.NextFrom(server, &d, m_state.config.turnMs) || !d.Fits()) continue;
            const std::optional<int32_t> count = DecodeCode(d.View());
            if (!count || *count < 1) continue;
            // The count's records follow at once; a broken answer means asking again.
            std::vector<PeerUserRecord> records;
            for (int32_t i = 0; i < *count; ++i) {
                Datagram r;
                std::optional<PeerUserRecord> record;
                if (m_state.inbox.NextFrom(server, &r, m_state.config.followUpMs) && r.Fits())
                    record = DecodePeerUserRecord(r.View());
                if (!record) break;
                records.push_back(*record);
            }
            if (records.size() != static_cast<size_t>(*count)) break;

            for (PeerUserRecord& record : records) {
                // A record that can't be stored is left out; the others still count.
                const bool stored = GuardPeerWork(m_state.events, PeerFailure::DropsDatagram, [&] {
                    record.clientKey = StorePeerUser(record.ip, record.port & 0xFFFF, record.rootId, record.name,
                                                     m_state.config.peerDatabase);
                });
                if (!stored) continue;
                {
                    std::lock_guard<std::mutex> lock(m_state.peerListMutex);
                    m_state.peerList.push_back(record);
                }
                if (m_state.ownPeerName != record.name) {
                    std::lock_guard<std::mutex> lock(m_state.settings.joinedMutex);
                    m_state.settings.joinedUsers.push_back(record);
                }
            }
            m_state.loggedIn = true;
            return true;
        }
    }
}

void PeerClientThread::ServeChatRequest() {
    if (m_state.settings.sendRequested.exchange(0) == 0) return;
    ChatRequest request;
    {
        std::lock_guard<std::mutex> lock(m_state.settings.sendMutex);
        request = std::move(m_state.settings.chatRequest);
        m_state.settings.chatRequest = ChatRequest{};
    }
    const bool sent = SendChatText(request.sendTarget, request.sendText, request.targetKey);
    PrintPeerText(sent ? "Send OK!\n" : "Send Failure!\n");
}

bool PeerClientThread::SendChatText(const std::string& targetName, const std::string& text, int targetKey) {
    std::optional<PeerEndpoint> target;
    {
        std::lock_guard<std::mutex> lock(m_state.peerListMutex);
        for (const PeerUserRecord& r : m_state.peerList) {
            if (targetKey != 0 ? r.clientKey == targetKey : targetName == r.name) target = EndpointOf(r);
        }
    }
    if (!target) return false;

    const std::vector<uint8_t> textDatagram = EncodeChatText(text);
    PeerHeader header;
    header.code = PEER_CHAT_TEXT;
    header.arg = static_cast<int32_t>(textDatagram.size());
    const PeerHeaderBytes headerBytes = EncodePeerHeader(header);
    PeerRequest connect;
    connect.code = PEER_CONNECT_REQUEST;
    CopyTextField(connect.name, targetName);
    const PeerRequestBytes connectBytes = EncodePeerRequest(connect);

    struct ClearChatPeer {
        PeerClientState& state;
        ~ClearChatPeer() { state.chatPeer = 0; }
    } clearChatPeer{m_state};

    for (int attempt = 0; attempt < m_state.config.chatAttempts; ++attempt) {
        m_state.ackReceived = false;
        m_state.chatPeer = PackEndpoint(*target);
        m_state.Send(headerBytes, *target);
        m_state.Send(ByteView(textDatagram.data(), textDatagram.size()), *target);
        for (int check = 0; check < m_state.config.ackChecks; ++check) {
            if (m_state.ackReceived) return true;
            if (!m_state.SleepUnlessStopped(m_state.config.ackCheckMs)) return false;
        }
        // A receipt that came during the last pause still counts.
        if (m_state.ackReceived) return true;
        m_state.SendToServer(connectBytes);
        if (!m_state.SleepUnlessStopped(m_state.config.connectPauseMs)) return false;
    }
    return false;
}

void PeerClientThread::RunPeerCommand(std::string_view text) {
    if (text.size() < 4) return;
    if (text.substr(0, 4) == "exit") {
        PeerRequest request;
        request.code = PEER_LOGOUT;
        CopyTextField(request.name, m_state.ownPeerName);
        m_state.SendToServer(EncodePeerRequest(request));
        return;
    }
    if (text.substr(0, 5) == "send ") {
        const std::string_view rest = text.substr(5);
        const size_t blank = rest.find(' ');
        if (blank == std::string_view::npos) return;
        const bool sent = SendChatText(std::string(rest.substr(0, blank)), std::string(rest.substr(blank + 1)));
        PrintPeerText(sent ? "Send OK!\n" : "Send Failure!\n");
        return;
    }
    if (text == "get_user_list") m_state.SendToServer(EncodeCode(PEER_USER_LIST));
}

bool PeerClientThread::RequestPeerFolder(int key) {
    if (!m_state.socketReady) return false;
    const std::optional<PeerRowAddress> row = FindPeerRow(key, m_state.config.peerDatabase);
    if (!row) return false;
    const PeerEndpoint peer{static_cast<uint32_t>(row->ip), static_cast<uint16_t>(row->port & 0xFFFF)};
    {
        // The new request closes any earlier one; fetchDone and the items now
        // speak of this request alone.
        std::lock_guard<std::mutex> lock(m_state.folderMutex);
        m_state.folderPeer = peer;
        m_state.folderId = row->pid;
        ++m_state.folderRequest;
        std::lock_guard<std::mutex> items(m_state.settings.fetchedMutex);
        m_state.settings.fetchedItems.clear();
        m_state.settings.fetchDone = false;
    }
    PeerHeader header;
    header.code = PEER_FOLDER_REQUEST;
    header.ip = row->ip;
    header.port = row->port;
    header.folderId = row->pid;
    CopyTextField(header.name, m_state.ownPeerName);
    return m_state.Send(EncodePeerHeader(header), peer);
}

void PeerClientThread::EndPeerFolderRequest() {
    std::lock_guard<std::mutex> lock(m_state.folderMutex);
    m_state.folderPeer.reset();
    ++m_state.folderRequest;
    std::lock_guard<std::mutex> items(m_state.settings.fetchedMutex);
    m_state.settings.fetchedItems.clear();
}
