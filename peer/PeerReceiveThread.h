// The peer client's receive loop: handles everything that arrives on the
// client's socket after the login (user lists, joins and departures, folder
// requests and answers, chat texts and receipts, call-back requests). It is
// started by the client thread and stopped with it.
#pragma once

#include "peer/PeerClientState.h"

#include <thread>

class PeerReceiveThread {
public:
    explicit PeerReceiveThread(PeerClientState& state) : m_state(state) {}
    ~PeerReceiveThread() { Join(); }
    PeerReceiveThread(const PeerReceiveThread&) = delete;
    PeerReceiveThread& operator=(const PeerReceiveThread&) = delete;

    void Start();
    // Waits for the loop, which ends within a turn of the client's stop flag.
    void Join();

private:
    void Run();
    void HandleDatagram(const Datagram& datagram);
    void OnUserList();
    void OnUserJoined();
    void OnUserLeft();
    void OnFolderRequest(const PeerHeader& header, PeerEndpoint from);
    void OnFolderAnswer(PeerEndpoint from);
    void OnChatText(const PeerHeader& header, PeerEndpoint from);
    void OnCallRequest(const PeerHeader& header);

    // The next datagram from sender if it has exactly size bytes.
    std::optional<Datagram> FollowUp(PeerEndpoint sender, size_t size);
    std::optional<PeerUserRecord> ServerRecord();

    PeerClientState& m_state;
    std::thread m_thread;
};
