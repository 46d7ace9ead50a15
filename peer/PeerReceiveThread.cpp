#include "peer/PeerReceiveThread.h"

#include "foundation/CppSQLite3.h"
#include "foundation/TextHelpers.h"
#include "peer/PeerDatabase.h"
#include "peer/PeerFolderAnswer.h"
#include "peer/PeerReport.h"
#include "shell/settings/SettingsRecord.h"

#include <cstring>
#include <exception>
#include <vector>

namespace {

// Ends an awaited folder answer however its handling ends, so that the
// tree's wait for fetchDone ends too.
class FolderAnswerClose {
public:
    explicit FolderAnswerClose(PeerClientState& state) : m_state(state) {}
    ~FolderAnswerClose() {
        {
            std::lock_guard<std::mutex> lock(m_state.folderMutex);
            m_state.folderPeer.reset();
        }
        m_state.settings.fetchDone = true;
    }

private:
    PeerClientState& m_state;
};

}  // namespace

void PeerReceiveThread::Start() {
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
}

void PeerReceiveThread::Join() {
    if (m_thread.joinable()) m_thread.join();
}

void PeerReceiveThread::Run() {
    Datagram datagram;
    while (!m_state.StopRequested()) {
        try {
            const ReceiveStatus status = m_state.inbox.Next(&datagram, m_state.config.turnMs);
            if (status == ReceiveStatus::TimedOut) continue;
            if (status == ReceiveStatus::Failed) {
                PrintPeerText("recv error\n");
                m_state.SleepUnlessStopped(m_state.config.turnMs);
                continue;
            }
            HandleDatagram(datagram);
        } catch (const peer::Exception& e) {
            PrintPeerText(e.Text());
        } catch (const CppSQLite3Exception& e) {
            ReportPeerFailure(m_state.events, e.ErrorMessage());
        } catch (const std::exception& e) {
            ReportPeerFailure(m_state.events, e.what());
        }
    }
}

void PeerReceiveThread::HandleDatagram(const Datagram& datagram) {
    const bool fromServer = m_state.server && datagram.from == *m_state.server;
    if (datagram.Fits() && datagram.length == kCodeDatagramSize) {
        // Code datagrams come from the server only.
        if (!fromServer) return;
        switch (*DecodeCode(datagram.View())) {
        case PEER_USER_LIST:
            OnUserList();
            break;
        case PEER_USER_JOINED:
            OnUserJoined();
            break;
        case PEER_USER_LEFT:
            OnUserLeft();
            break;
        }
        return;
    }
    const std::optional<PeerHeader> header = datagram.Fits() ? DecodePeerHeader(datagram.View()) : std::nullopt;
    if (!header) {
        PrintPeerText("recv error\n");
        return;
    }
    switch (header->code) {
    case PEER_FOLDER_REQUEST:
        OnFolderRequest(*header, datagram.from);
        break;
    case PEER_FOLDER_ANSWER:
        OnFolderAnswer(datagram.from);
        break;
    case PEER_CHAT_TEXT:
        OnChatText(*header, datagram.from);
        break;
    case PEER_CHAT_ACK:
        if (m_state.chatPeer.load() == PackEndpoint(datagram.from)) m_state.ackReceived = true;
        break;
    case PEER_CALL_REQUEST:
        if (fromServer) OnCallRequest(*header);
        break;
    case PEER_PUNCH:
        PrintPeerText("Recv p2ptrash data\n");
        break;
    }
}

std::optional<Datagram> PeerReceiveThread::FollowUp(PeerEndpoint sender, size_t size) {
    Datagram d;
    if (!m_state.inbox.NextFrom(sender, &d, m_state.config.followUpMs) || !d.Fits() || d.length != size)
        return std::nullopt;
    return d;
}

std::optional<PeerUserRecord> PeerReceiveThread::ServerRecord() {
    const std::optional<Datagram> d = FollowUp(*m_state.server, kPeerUserRecordSize);
    if (!d) return std::nullopt;
    return DecodePeerUserRecord(d->View());
}

void PeerReceiveThread::OnUserList() {
    const std::optional<Datagram> countDatagram = FollowUp(*m_state.server, kCodeDatagramSize);
    const std::optional<int32_t> count = countDatagram ? DecodeCode(countDatagram->View()) : std::nullopt;
    if (!count || *count < 0) throw peer::Exception("Login error\n");
    std::vector<PeerUserRecord> received;
    for (int32_t i = 0; i < *count; ++i) {
        const std::optional<PeerUserRecord> record = ServerRecord();
        if (!record) throw peer::Exception("Login error\n");
        received.push_back(*record);
    }
    // The list takes the server's order; users already known keep the key
    // of their tree item, so that a later departure still finds it.
    std::lock_guard<std::mutex> lock(m_state.peerListMutex);
    std::list<PeerUserRecord> old = std::move(m_state.peerList);
    m_state.peerList.clear();
    for (PeerUserRecord record : received) {
        record.clientKey = 0;
        for (auto it = old.begin(); it != old.end(); ++it) {
            if (std::strcmp(it->name, record.name) == 0 && EndpointOf(*it) == EndpointOf(record)) {
                record.clientKey = it->clientKey;
                old.erase(it);
                break;
            }
        }
        m_state.peerList.push_back(record);
    }
}

void PeerReceiveThread::OnUserJoined() {
    std::optional<PeerUserRecord> record = ServerRecord();
    if (!record) {
        PrintPeerText("recv error\n");
        return;
    }
    record->clientKey =
        StorePeerUser(record->ip, record->port & 0xFFFF, record->rootId, record->name, m_state.config.peerDatabase);
    {
        std::lock_guard<std::mutex> lock(m_state.peerListMutex);
        m_state.peerList.push_back(*record);
    }
    std::lock_guard<std::mutex> lock(m_state.settings.joinedMutex);
    m_state.settings.joinedUsers.push_back(*record);
}

void PeerReceiveThread::OnUserLeft() {
    std::optional<PeerUserRecord> record = ServerRecord();
    if (!record) {
        PrintPeerText("recv error\n");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_state.peerListMutex);
        auto& list = m_state.peerList;
        auto it = list.begin();
        while (it != list.end() &&
               !(std::strcmp(it->name, record->name) == 0 && EndpointOf(*it) == EndpointOf(*record)))
            ++it;
        if (it == list.end()) return;
        record->clientKey = it->clientKey;
        list.erase(it);
    }
    std::lock_guard<std::mutex> lock(m_state.settings.leftMutex);
    m_state.settings.leftUsers.push_back(*record);
}

void PeerReceiveThread::OnFolderRequest(const PeerHeader& header, PeerEndpoint from) {
    // Answered only to a listed user asking from its own address; the last
    // record of the name wins.
    bool listed = false;
    {
        std::lock_guard<std::mutex> lock(m_state.peerListMutex);
        for (const PeerUserRecord& r : m_state.peerList) {
            if (std::strcmp(r.name, header.name) == 0 && EndpointOf(r) == from) listed = true;
        }
    }
    if (!listed) return;
    const std::vector<PeerTreeItem> items = CollectFolderItems(header.folderId);
    PeerHeader answer;
    answer.code = PEER_FOLDER_ANSWER;
    if (!m_state.Send(EncodePeerHeader(answer), from)) return;
    for (const PeerTreeItem& item : items) m_state.Send(EncodePeerTreeItem(item), from);
    PeerTreeItem closing;
    closing.last = 1;
    m_state.Send(EncodePeerTreeItem(closing), from);
}

void PeerReceiveThread::OnFolderAnswer(PeerEndpoint from) {
    {
        std::lock_guard<std::mutex> lock(m_state.folderMutex);
        if (!m_state.folderPeer || *m_state.folderPeer != from) return;
    }
    FolderAnswerClose close(m_state);
    for (;;) {
        const std::optional<Datagram> d = FollowUp(from, kPeerTreeItemSize);
        std::optional<PeerTreeItem> item = d ? DecodePeerTreeItem(d->View()) : std::nullopt;
        if (!item) throw peer::Exception("get folder/document struct error\n");
        if (item->last != 0) return;
        item->ip = static_cast<int32_t>(from.ip);
        item->port = from.port;
        StorePeerItem(*item, m_state.config.peerDatabase);
        std::lock_guard<std::mutex> lock(m_state.settings.fetchedMutex);
        m_state.settings.fetchedItems.push_back(*item);
    }
}

void PeerReceiveThread::OnChatText(const PeerHeader& header, PeerEndpoint from) {
    if (header.arg < 1 || header.arg > static_cast<int32_t>(kMaxChatDatagramSize))
        throw peer::Exception("Recv Message Error\n");
    const std::optional<Datagram> d = FollowUp(from, static_cast<size_t>(header.arg));
    const std::optional<std::string> text = d ? DecodeChatText(d->View()) : std::nullopt;
    if (!text) throw peer::Exception("Recv Message Error\n");
    PeerHeader ack;
    ack.code = PEER_CHAT_ACK;
    m_state.Send(EncodePeerHeader(ack), from);
    if (m_state.events != nullptr) m_state.events->OnChatText(FromUtf8(*text));
}

void PeerReceiveThread::OnCallRequest(const PeerHeader& header) {
    PrintPeerText("Recv p2someonewanttocallyou data\n");
    PeerHeader punch;
    punch.code = PEER_PUNCH;
    m_state.Send(EncodePeerHeader(punch),
                 PeerEndpoint{static_cast<uint32_t>(header.arg), static_cast<uint16_t>(header.port & 0xFFFF)});
}
