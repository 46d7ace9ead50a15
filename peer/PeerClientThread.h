// The peer client: logs in to the rendezvous server, starts the receive
// loop, and sends the chat texts that the user interface queues in the
// settings record. Its one socket also carries the user interface's folder
// requests and the logout.
#pragma once

#include "peer/PeerClientState.h"
#include "peer/PeerReceiveThread.h"

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class SettingsRecord;

class PeerClientThread {
public:
    // The own name is settings.userName when set, else the computer's name;
    // the server is found at settings.ipAddr.
    PeerClientThread(SettingsRecord& settings, PeerEvents* events = nullptr, PeerClientConfig config = {});
    ~PeerClientThread();
    PeerClientThread(const PeerClientThread&) = delete;
    PeerClientThread& operator=(const PeerClientThread&) = delete;

    void Start();
    // Sets the stop flag, waits for the client thread and the receive loop,
    // closes the socket and forgets the known peers. Each thread sees the
    // flag within a turn (unless the receive loop is inside OnChatText).
    void Stop();
    bool StopRequested() const { return m_state.StopRequested(); }

    // "exit": logout; "send <name> <text>": SendChatText on the calling
    // thread; "get_user_list": asks the server for the list. Nothing goes out
    // before the socket exists.
    void RunPeerCommand(std::string_view text);

    // Sends one chat text to the user whose clientKey is targetKey, or with
    // targetKey 0 to the user listed last under targetName; true when a
    // receipt came.
    bool SendChatText(const std::string& targetName, const std::string& text, int targetKey = 0);

    // Asks the peer that the peer-database row of key came from for that
    // folder's children; the answer fills fetchedItems and sets fetchDone.
    // Opening a request closes the one before (its answer is dropped) and
    // clears fetchDone. False when nothing was sent (no socket, no row).
    // Database failures throw CppSQLite3Exception.
    bool RequestPeerFolder(int key);
    // Closes the open request: what still arrives for it is dropped.
    void EndPeerFolderRequest();

    // 0 after a stop, 1 after an Exception ended the thread, -1 before either.
    int ExitCode() const { return m_exitCode.load(); }
    bool LoggedIn() const { return m_state.loggedIn.load(); }
    bool SocketReady() const { return m_state.socketReady.load(); }
    PeerEndpoint LocalEndpoint() const;
    const std::string& OwnPeerName() const { return m_state.ownPeerName; }
    std::vector<PeerUserRecord> PeerList();

private:
    int Run();
    bool LoginToPeerServer();
    void ServeChatRequest();

    PeerClientState m_state;
    PeerReceiveThread m_receiveThread;
    std::thread m_thread;
    std::atomic<int> m_exitCode{-1};
};
