// The peer client's receive loop: handles everything that arrives on the
// client's socket after the login (user lists, joins and departures, folder
// requests and answers, chat texts and receipts, call-back requests). It is
// started by the client thread and stopped with it.
#pragma once

#include "peer/PeerClientState.h"

#include <chrono>
#include <thread>
#include <vector>

class PeerReceiveThread {
public:
    explicit PeerReceiveThread(PeerClientState& state) : m_state(state) {}
    ~PeerReceiveThread() { Join(); }
    PeerReceiveThread(const PeerReceiveThread&) = delete;
    PeerReceiveThread& operator=(const PeerReceiveThread&) = delete;

    void Start();
    // Waits for the loop, which ends within a turn of the client's stop flag
    // (or once the chat dialog it waits for gives up).
    void Join();

    // Senders whose message is waited for at most at a time.
    static constexpr size_t kMaxFollowUpWaits = 64;

private:
    using Clock = std::chrono::steady_clock;

    // A message whose first datagram came and whose follow-ups are awaited
    // from the same sender.
    struct FollowUpWait {
        enum class Kind { UserListCount, UserListRecords, JoinedRecord, LeftRecord, FolderItems, ChatText };
        PeerEndpoint from;
        Kind kind = Kind::JoinedRecord;
        Clock::time_point nextBy;  // the next follow-up is due by then
        Clock::time_point endBy;   // the whole message is (folder answers)
        int32_t count = 0;         // user list: records announced
        std::vector<PeerUserRecord> records;
        size_t textSize = 0;     // chat text: bytes announced
        std::string senderName;  // chat text: the listed sender
        uint64_t request = 0;    // folder answer: the request open at its header
        int items = 0;           // folder answer: items read
        int ownItems = 0;        // ... of which belong to the requested folder
    };

    void Run();
    void HandleDatagram(const Datagram& datagram);
    void StartMessage(const Datagram& datagram);
    // False when the datagram is not the follow-up the wait expects; the
    // wait has then ended.
    bool TakeFollowUp(FollowUpWait& wait, const Datagram& datagram, bool* done);
    void EndWaitUnfinished(const FollowUpWait& wait);
    void ExpireWaits(Clock::time_point now);
    int NextTimeoutMs(Clock::time_point now) const;
    void AddWait(FollowUpWait wait);

    void OnUserList(std::vector<PeerUserRecord> received);
    void OnUserJoined(PeerUserRecord record);
    void OnUserLeft(PeerUserRecord record);
    void OnFolderRequest(const PeerHeader& header, PeerEndpoint from);
    void OnFolderAnswer(PeerEndpoint from);
    void OnFolderItem(FollowUpWait& wait, PeerTreeItem item);
    void OnFolderAnswerEnd(const FollowUpWait& wait);
    void OnChatTextHeader(const PeerHeader& header, PeerEndpoint from);
    void OnChatText(const FollowUpWait& wait, const std::string& text);
    void OnCallRequest(const PeerHeader& header);

    // The name of the listed user at that address (the last record), if any.
    std::optional<std::string> ListedName(PeerEndpoint from);

    PeerClientState& m_state;
    std::thread m_thread;
    std::vector<FollowUpWait> m_waits;  // this thread's alone, one per sender
};
