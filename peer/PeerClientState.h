// State that the peer client's thread, its receive loop and the user
// interface share. Values set before the threads start stay unchanged while
// they run; each list has its own lock; flags are atomic.
#pragma once

#include "peer/PeerDatabase.h"
#include "peer/PeerEvents.h"
#include "peer/PeerProtocol.h"
#include "peer/PeerSocket.h"

#include <atomic>
#include <list>
#include <mutex>
#include <optional>
#include <string>

class SettingsRecord;

struct PeerClientConfig {
    uint32_t bindIp = kAnyAddress;  // local address of the client's socket
    uint16_t serverPort = PEER_SERVER_PORT;
    int startDelayMs = 1000;  // before the socket is made
    int turnMs = 100;         // longest pause between looks at the stop flag
    int loginRetryMs = 3000;  // the login goes out again when unanswered this long
    int followUpMs = 500;     // wait for each follow-up datagram of a message
    // A folder answer's header carries no count: it ends after this many
    // items or this long in all, whichever comes first.
    int maxFolderItems = 100000;
    int folderAnswerMs = 20000;
    int chatAttempts = 5;
    int ackChecks = 10;                                // looks for the receipt per attempt ...
    int ackCheckMs = 300;                              // ... this far apart
    int connectPauseMs = 100;                          // after each call-back request
    const char16_t* peerDatabase = kPeerDatabaseFile;  // file in the data folder
};

struct PeerClientState {
    PeerClientState(SettingsRecord& settingsRecord, PeerEvents* eventSink, const PeerClientConfig& cfg)
        : settings(settingsRecord), events(eventSink), config(cfg) {}

    SettingsRecord& settings;
    PeerEvents* const events;
    const PeerClientConfig config;

    // Set before the client thread starts.
    std::string ownPeerName;             // at most 31 bytes
    std::optional<PeerEndpoint> server;  // from the ipAddr setting

    // The client's one socket: made by the client thread, then published;
    // closed only after both threads have ended.
    UdpSocket peerSocket;
    std::atomic<bool> socketReady{false};
    // Its reader: the login first, then the receive loop, never both.
    DatagramInbox inbox{peerSocket};

    std::atomic<bool> clientStopFlag{false};
    std::atomic<bool> loggedIn{false};

    // The chat receipt, counted only from the peer the current text went to.
    std::atomic<bool> ackReceived{false};
    std::atomic<uint64_t> chatPeer{0};

    // The folder request the tree waits for: open while folderPeer is set.
    // Each request gets a new number; an answer counts only for the request
    // that was open when its header came.
    std::mutex folderMutex;
    std::optional<PeerEndpoint> folderPeer;
    int32_t folderId = 0;
    uint64_t folderRequest = 0;

    std::mutex peerListMutex;
    std::list<PeerUserRecord> peerList;

    bool StopRequested() const { return clientStopFlag.load(); }
    // Sleeps ms in turns; false when the stop flag was seen.
    bool SleepUnlessStopped(int ms) const;
    bool Send(ByteView bytes, PeerEndpoint to) const;
    template <size_t N>
    bool Send(const std::array<uint8_t, N>& bytes, PeerEndpoint to) const {
        return Send(ByteView(bytes.data(), N), to);
    }
    bool SendToServer(ByteView bytes) const;
    template <size_t N>
    bool SendToServer(const std::array<uint8_t, N>& bytes) const {
        return SendToServer(ByteView(bytes.data(), N));
    }
};

// chatPeer's packed form: 0 for none.
inline uint64_t PackEndpoint(PeerEndpoint e) { return (uint64_t{1} << 48) | (uint64_t{e.ip} << 16) | e.port; }
