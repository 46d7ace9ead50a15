// How the receive loop reads a message's follow-up datagrams.
//
// A message is a first datagram and follow-ups that its sender sends right
// behind it (a count and records, folder items up to the closing one, a chat
// text); nothing but the sender ties them together. The loop never blocks on
// one sender: a first datagram that announces follow-ups opens a wait for
// that sender (m_waits, at most one per sender), and every later datagram
// from a sender with an open wait is offered to that wait, while datagrams of
// everyone else are handled as first datagrams as they come. So a peer that
// streams a long folder answer holds neither the stop flag (seen every turn)
// nor other peers' chat texts and receipts.
//
// A wait ends when its message is complete, when a datagram of its sender is
// not the expected follow-up (that datagram then starts a message of its
// own), when a follow-up is not there within followUpMs of the one before,
// and, for a folder answer, whose header carries no count, after
// maxFolderItems items or folderAnswerMs in all. A folder answer only counts
// for the request that was open when its header came; what arrives after the
// tree closed that request is read and dropped.
#include "peer/PeerReceiveThread.h"

#include "foundation/Utf8.h"
#include "peer/PeerDatabase.h"
#include "peer/PeerFolderAnswer.h"
#include "peer/PeerReport.h"
#include "shell/settings/SettingsRecord.h"

#include <algorithm>
#include <cstring>

namespace {

// Far above any user list a server sends.
constexpr int32_t kMaxListedUsers = 65536;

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
        ExpireWaits(Clock::now());
        const ReceiveStatus status = m_state.inbox.Next(&datagram, NextTimeoutMs(Clock::now()));
        if (status == ReceiveStatus::TimedOut) continue;
        if (status == ReceiveStatus::Failed) {
            PrintPeerText("recv error\n");
            m_state.SleepUnlessStopped(m_state.config.turnMs);
            continue;
        }
        GuardPeerWork(m_state.events, PeerFailure::DropsDatagram, [&] { HandleDatagram(datagram); });
    }
    // A folder answer left open at the stop still ends the tree's wait.
    for (const FollowUpWait& wait : m_waits) {
        if (wait.kind == FollowUpWait::Kind::FolderItems) OnFolderAnswerEnd(wait);
    }
    m_waits.clear();
}

int PeerReceiveThread::NextTimeoutMs(Clock::time_point now) const {
    auto due = now + std::chrono::milliseconds(std::max(1, m_state.config.turnMs));
    for (const FollowUpWait& wait : m_waits) due = std::min({due, wait.nextBy, wait.endBy});
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
    return static_cast<int>(std::max<long long>(0, ms));
}

void PeerReceiveThread::ExpireWaits(Clock::time_point now) {
    for (auto it = m_waits.begin(); it != m_waits.end();) {
        if (now < it->nextBy && now < it->endBy) {
            ++it;
            continue;
        }
        const FollowUpWait wait = std::move(*it);
        it = m_waits.erase(it);
        GuardPeerWork(m_state.events, PeerFailure::DropsDatagram, [&] { EndWaitUnfinished(wait); });
    }
}

void PeerReceiveThread::AddWait(FollowUpWait wait) {
    if (m_waits.size() >= kMaxFollowUpWaits) {
        const FollowUpWait oldest = std::move(m_waits.front());
        m_waits.erase(m_waits.begin());
        EndWaitUnfinished(oldest);
    }
    const auto now = Clock::now();
    wait.nextBy = now + std::chrono::milliseconds(m_state.config.followUpMs);
    if (wait.endBy == Clock::time_point{}) wait.endBy = Clock::time_point::max();
    m_waits.push_back(std::move(wait));
}

void PeerReceiveThread::EndWaitUnfinished(const FollowUpWait& wait) {
    switch (wait.kind) {
    case FollowUpWait::Kind::UserListCount:
    case FollowUpWait::Kind::UserListRecords:
        PrintPeerText("Login error\n");
        break;
    case FollowUpWait::Kind::JoinedRecord:
    case FollowUpWait::Kind::LeftRecord:
        PrintPeerText("recv error\n");
        break;
    case FollowUpWait::Kind::FolderItems:
        // Even a broken answer ends the tree's wait.
        PrintPeerText("get folder/document struct error\n");
        OnFolderAnswerEnd(wait);
        break;
    case FollowUpWait::Kind::ChatText:
        PrintPeerText("Recv Message Error\n");
        break;
    }
}

void PeerReceiveThread::HandleDatagram(const Datagram& datagram) {
    auto it =
        std::find_if(m_waits.begin(), m_waits.end(), [&](const FollowUpWait& w) { return w.from == datagram.from; });
    if (it != m_waits.end()) {
        bool done = false;
        const bool taken = TakeFollowUp(*it, datagram, &done);
        if (taken && !done) {
            it->nextBy = Clock::now() + std::chrono::milliseconds(m_state.config.followUpMs);
            return;
        }
        const FollowUpWait wait = std::move(*it);
        m_waits.erase(it);
        if (taken) {
            switch (wait.kind) {
            case FollowUpWait::Kind::UserListRecords:
            case FollowUpWait::Kind::UserListCount:
                OnUserList(wait.records);
                break;
            case FollowUpWait::Kind::JoinedRecord:
                OnUserJoined(wait.records.front());
                break;
            case FollowUpWait::Kind::LeftRecord:
                OnUserLeft(wait.records.front());
                break;
            case FollowUpWait::Kind::FolderItems:
                OnFolderAnswerEnd(wait);
                break;
            case FollowUpWait::Kind::ChatText:
                OnChatText(wait, *DecodeChatText(datagram.View()));
                break;
            }
            return;
        }
        EndWaitUnfinished(wait);
    }
    StartMessage(datagram);
}

bool PeerReceiveThread::TakeFollowUp(FollowUpWait& wait, const Datagram& datagram, bool* done) {
    if (!datagram.Fits()) return false;
    switch (wait.kind) {
    case FollowUpWait::Kind::UserListCount: {
        const std::optional<int32_t> count = DecodeCode(datagram.View());
        if (!count || *count < 0 || *count > kMaxListedUsers) return false;
        wait.count = *count;
        wait.kind = FollowUpWait::Kind::UserListRecords;
        *done = *count == 0;
        return true;
    }
    case FollowUpWait::Kind::UserListRecords:
    case FollowUpWait::Kind::JoinedRecord:
    case FollowUpWait::Kind::LeftRecord: {
        const std::optional<PeerUserRecord> record = DecodePeerUserRecord(datagram.View());
        if (!record) return false;
        wait.records.push_back(*record);
        *done =
            wait.kind != FollowUpWait::Kind::UserListRecords || wait.records.size() >= static_cast<size_t>(wait.count);
        return true;
    }
    case FollowUpWait::Kind::FolderItems: {
        std::optional<PeerTreeItem> item = DecodePeerTreeItem(datagram.View());
        if (!item) return false;
        if (item->last != 0) {
            *done = true;
            return true;
        }
        OnFolderItem(wait, *item);
        // An answer that reaches the limit ends as if its closing item came.
        *done = ++wait.items >= m_state.config.maxFolderItems;
        return true;
    }
    case FollowUpWait::Kind::ChatText:
        if (datagram.length != wait.textSize || !DecodeChatText(datagram.View())) return false;
        *done = true;
        return true;
    }
    return false;
}

void PeerReceiveThread::StartMessage(const Datagram& datagram) {
    const bool fromServer = m_state.server && datagram.from == *m_state.server;
    if (datagram.Fits() && datagram.length == kCodeDatagramSize) {
        // Code datagrams come from the server only.
        if (!fromServer) return;
        FollowUpWait wait;
        wait.from = datagram.from;
        switch (*DecodeCode(datagram.View())) {
        case PEER_USER_LIST:
            wait.kind = FollowUpWait::Kind::UserListCount;
            break;
        case PEER_USER_JOINED:
            wait.kind = FollowUpWait::Kind::JoinedRecord;
            break;
        case PEER_USER_LEFT:
            wait.kind = FollowUpWait::Kind::LeftRecord;
            break;
        default:
            return;
        }
        AddWait(std::move(wait));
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
        OnChatTextHeader(*header, datagram.from);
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

std::optional<std::string> PeerReceiveThread::ListedName(PeerEndpoint from) {
    std::optional<std::string> name;
    std::lock_guard<std::mutex> lock(m_state.peerListMutex);
    for (const PeerUserRecord& r : m_state.peerList) {
        if (EndpointOf(r) == from) name = ReadTextField(r.name);
    }
    return name;
}

void PeerReceiveThread::OnUserList(std::vector<PeerUserRecord> received) {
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

void PeerReceiveThread::OnUserJoined(PeerUserRecord record) {
    record.clientKey =
        StorePeerUser(record.ip, record.port & 0xFFFF, record.rootId, record.name, m_state.config.peerDatabase);
    {
        // A user listed already under that name and address is the same one
        // joining again: its record is replaced, not doubled (the store has
        // replaced its row, under the new key).
        std::lock_guard<std::mutex> lock(m_state.peerListMutex);
        auto& list = m_state.peerList;
        list.remove_if([&](const PeerUserRecord& r) {
            return std::strcmp(r.name, record.name) == 0 && EndpointOf(r) == EndpointOf(record);
        });
        list.push_back(record);
    }
    std::lock_guard<std::mutex> lock(m_state.settings.joinedMutex);
    m_state.settings.joinedUsers.push_back(record);
}

void PeerReceiveThread::OnUserLeft(PeerUserRecord record) {
    {
        std::lock_guard<std::mutex> lock(m_state.peerListMutex);
        auto& list = m_state.peerList;
        auto it = list.begin();
        while (it != list.end() && !(std::strcmp(it->name, record.name) == 0 && EndpointOf(*it) == EndpointOf(record)))
            ++it;
        if (it == list.end()) return;
        record.clientKey = it->clientKey;
        list.erase(it);
    }
    std::lock_guard<std::mutex> lock(m_state.settings.leftMutex);
    m_state.settings.leftUsers.push_back(record);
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
    FollowUpWait wait;
    {
        std::lock_guard<std::mutex> lock(m_state.folderMutex);
        if (!m_state.folderPeer || *m_state.folderPeer != from) return;
        wait.request = m_state.folderRequest;
    }
    wait.from = from;
    wait.kind = FollowUpWait::Kind::FolderItems;
    wait.endBy = Clock::now() + std::chrono::milliseconds(m_state.config.folderAnswerMs);
    AddWait(std::move(wait));
}

void PeerReceiveThread::OnFolderItem(FollowUpWait& wait, PeerTreeItem item) {
    {
        std::lock_guard<std::mutex> lock(m_state.folderMutex);
        if (m_state.folderRequest != wait.request) return;  // the tree gave up on it
        // Children of another folder are an earlier request's late answer.
        if (item.upid != m_state.folderId) return;
    }
    item.ip = static_cast<int32_t>(wait.from.ip);
    item.port = wait.from.port;
    StorePeerItem(item, m_state.config.peerDatabase);
    ++wait.ownItems;
    std::lock_guard<std::mutex> lock(m_state.folderMutex);
    if (m_state.folderRequest != wait.request) return;
    std::lock_guard<std::mutex> items(m_state.settings.fetchedMutex);
    m_state.settings.fetchedItems.push_back(item);
}

void PeerReceiveThread::OnFolderAnswerEnd(const FollowUpWait& wait) {
    // An answer whose every item belonged to another folder was not for this
    // request; the request stays open for its own answer.
    if (wait.items > 0 && wait.ownItems == 0) return;
    std::lock_guard<std::mutex> lock(m_state.folderMutex);
    if (m_state.folderRequest != wait.request) return;
    m_state.folderPeer.reset();
    ++m_state.folderRequest;
    m_state.settings.fetchDone = true;
}

void PeerReceiveThread::OnChatTextHeader(const PeerHeader& header, PeerEndpoint from) {
    // Only listed users reach the user with a dialog.
    std::optional<std::string> sender = ListedName(from);
    if (!sender) return;
    if (header.arg < 1 || header.arg > static_cast<int32_t>(kMaxChatDatagramSize)) {
        PrintPeerText("Recv Message Error\n");
        return;
    }
    FollowUpWait wait;
    wait.from = from;
    wait.kind = FollowUpWait::Kind::ChatText;
    wait.textSize = static_cast<size_t>(header.arg);
    wait.senderName = std::move(*sender);
    AddWait(std::move(wait));
}

void PeerReceiveThread::OnChatText(const FollowUpWait& wait, const std::string& text) {
    PeerHeader ack;
    ack.code = PEER_CHAT_ACK;
    m_state.Send(EncodePeerHeader(ack), wait.from);
    if (m_state.events != nullptr)
        m_state.events->OnChatText(ReceivedChat{DecodeForDisplay(text), wait.senderName, wait.from});
}

void PeerReceiveThread::OnCallRequest(const PeerHeader& header) {
    PrintPeerText("Recv p2someonewanttocallyou data\n");
    PeerHeader punch;
    punch.code = PEER_PUNCH;
    m_state.Send(EncodePeerHeader(punch),
                 PeerEndpoint{static_cast<uint32_t>(header.arg), static_cast<uint16_t>(header.port & 0xFFFF)});
}
