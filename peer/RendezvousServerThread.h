// The rendezvous server: a worker thread that keeps the list of logged-in
// users, tells each user who is online and who joins or leaves, and relays
// call-back requests.
#pragma once

#include "peer/PeerDatabase.h"
#include "peer/PeerEvents.h"
#include "peer/PeerProtocol.h"
#include "peer/PeerSocket.h"

#include <atomic>
#include <list>
#include <thread>

struct RendezvousServerConfig {
    uint32_t bindIp = kAnyAddress;
    uint16_t port = PEER_SERVER_PORT;                  // 0: the system picks one
    int turnMs = 100;                                  // pause before each look at the stop flag
    int waitMs = 2500;                                 // longest wait for a datagram in one turn
    const char16_t* peerDatabase = kPeerDatabaseFile;  // file in the data folder
};

class RendezvousServerThread {
public:
    explicit RendezvousServerThread(PeerEvents* events = nullptr, RendezvousServerConfig config = {});
    ~RendezvousServerThread();
    RendezvousServerThread(const RendezvousServerThread&) = delete;
    RendezvousServerThread& operator=(const RendezvousServerThread&) = delete;

    void Start();
    // Sets the stop flag and waits for the thread (about turn + wait at most).
    void Stop();

    // 0 after a stop, 1 after an Exception ended the thread, -1 before either.
    int ExitCode() const { return m_exitCode.load(); }
    bool Listening() const { return m_listening.load(); }
    // The bound port once listening (the system's pick when configured as 0).
    uint16_t Port() const { return m_boundPort.load(); }

private:
    int Run();
    void HandleDatagram(const Datagram& datagram);
    void OnLogin(const PeerRequest& request, PeerEndpoint from);
    void OnLogout(const PeerRequest& request, PeerEndpoint from);
    void OnConnectRequest(const PeerRequest& request, PeerEndpoint from);
    void OnUserList(PeerEndpoint from);

    // A copy of the first record of that name; throws "not find this user".
    PeerUserRecord FindOnlineUser(const char* name) const;
    bool IsListed(PeerEndpoint endpoint) const;
    void SendCountAndRecords(PeerEndpoint to);
    // The two-datagram notice to every user listed under another name.
    void Notify(int32_t code, const PeerUserRecord& subject);

    PeerEvents* m_events;
    const RendezvousServerConfig m_config;
    std::thread m_thread;
    std::atomic<bool> m_stopFlag{false};  // serverStopFlag
    std::atomic<bool> m_listening{false};
    std::atomic<uint16_t> m_boundPort{0};
    std::atomic<int> m_exitCode{-1};
    UdpSocket m_socket;
    std::list<PeerUserRecord> m_onlineUsers;  // this thread's alone
};
