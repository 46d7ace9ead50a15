// Loopback helpers of the peer tests: a fast server and clients on
// 127.0.0.x, and a raw socket that speaks the protocol by hand.
#pragma once

#include "foundation/Utf8.h"
#include "peer/PeerClientThread.h"
#include "peer/PeerDatabase.h"
#include "peer/RendezvousServerThread.h"
#include "shell/settings/SettingsRecord.h"
#include "tests/support/TempDataDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The addresses are written as host-order numbers, 0x7F000001 being 127.0.0.1. Several loopback
// addresses let peers on one machine differ by IP as well as by port.
constexpr uint32_t kLoop1 = 0x7F000001;
constexpr uint32_t kLoop2 = 0x7F000002;
constexpr uint32_t kLoop3 = 0x7F000003;

// Keeps what the peer threads report so that a test can look at it later. Each access takes the
// same mutex, because callbacks and the test's reads may happen on different threads.
class RecordingEvents : public PeerEvents {
public:
    void OnChatText(const ReceivedChat& chat) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Text and sender are added under one lock, so equal indexes belong to the same chat. The
        // getters lock separately, so a chat arriving between Chats() and Senders() can make the
        // second list longer.
        m_chats.push_back(chat.text);
        m_senders.push_back(chat.senderName);
    }
    void OnError(const std::string& message) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back(message);
    }
    std::vector<std::u16string> Chats() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The copy is made while the lock is held. Returning a reference would let the caller read
        // the vector while a callback is adding to it.
        return m_chats;
    }
    std::vector<std::string> Senders() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_senders;
    }
    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }

private:
    std::mutex m_mutex;
    std::vector<std::u16string> m_chats;
    std::vector<std::string> m_senders;
    std::vector<std::string> m_errors;
};

inline RendezvousServerConfig FastServerConfig() {
    RendezvousServerConfig config;
    config.bindIp = kLoop1;
    // Port 0 asks the system for a free port, so tests don't compete for a fixed one. The number
    // actually given has to be read from the server once it listens.
    config.port = 0;
    config.turnMs = 2;
    config.waitMs = 50;
    return config;
}

// Shortened delays keep the tests quick. The server port must be the one the running server
// obtained, so the server has to be started first.
inline PeerClientConfig FastClientConfig(uint32_t bindIp, uint16_t serverPort) {
    PeerClientConfig config;
    config.bindIp = bindIp;
    config.serverPort = serverPort;
    config.startDelayMs = 0;
    config.turnMs = 10;
    config.loginRetryMs = 300;
    config.followUpMs = 200;
    config.ackChecks = 5;
    config.ackCheckMs = 20;
    config.connectPauseMs = 10;
    return config;
}

// A socket of its own on a loopback address, driven by the test.
class RawPeer {
public:
    // Binding to port 0 gives each peer a port of its own. Two peers on the same IP are therefore
    // still different endpoints, which several server tests rely on.
    explicit RawPeer(uint32_t ip) : m_socket(UdpSocket::Create()) { m_socket.Bind(PeerEndpoint{ip, 0}); }

    PeerEndpoint Endpoint() const { return m_socket.LocalEndpoint(); }
    // A fatal assertion needs a function returning void, and it leaves only this function. The
    // calling test carries on after a failed send, though it is marked as failed.
    void Send(ByteView bytes, PeerEndpoint to) { ASSERT_TRUE(m_socket.SendTo(bytes, to)); }
    template <size_t N>
    void Send(const std::array<uint8_t, N>& bytes, PeerEndpoint to) {
        Send(ByteView(bytes.data(), N), to);
    }
    void SendRaw(size_t size, int32_t code, PeerEndpoint to) {
        std::vector<uint8_t> bytes(size, 'z');
        const CodeBytes c = EncodeCode(code);
        // Only as many bytes of the code are written as fit: with size 3 the datagram carries a
        // truncated code, with size 0 nothing at all. The check also keeps memcpy away from an
        // empty vector, whose data pointer may be null.
        if (size > 0) std::memcpy(bytes.data(), c.data(), std::min<size_t>(4, size));
        Send(ByteView(bytes.data(), bytes.size()), to);
    }
    void Login(const char* name, PeerEndpoint server) { SendRequest(PEER_LOGIN, name, server); }
    void SendRequest(int32_t code, const char* name, PeerEndpoint to) {
        PeerRequest request;
        request.code = code;
        CopyTextField(request.name, name);
        Send(EncodePeerRequest(request), to);
    }

    std::optional<Datagram> Receive(int timeoutMs = 1000) {
        Datagram d;
        // A timeout and any other status that is not Received look the same to the caller.
        if (m_socket.Receive(&d, timeoutMs) != ReceiveStatus::Received) return std::nullopt;
        return d;
    }
    // Everything that arrives until quietMs pass without a datagram.
    std::vector<Datagram> Drain(int quietMs = 150) {
        // The wait starts afresh after each datagram. An empty result therefore means that quietMs
        // passed in silence, which is how tests show that nothing was sent.
        std::vector<Datagram> all;
        while (auto d = Receive(quietMs)) all.push_back(*d);
        return all;
    }

private:
    UdpSocket m_socket;
};

// A datagram from which no code can be read gives -1, so comparing it with an expected code simply
// fails.
inline int32_t CodeOf(const Datagram& d) { return PeekCode(d.View()).value_or(-1); }

// A data folder with a fresh peer database, a fast server on 127.0.0.1 and
// any number of clients.
class PeerNetworkFixture : public ::testing::Test {
protected:
    // The thread is given the settings and pointers to the events and the database name, so a
    // Client is kept on the heap and must not move. The thread is declared last and so is
    // destroyed first, before the data it uses.
    struct Client {
        SettingsRecord settings;
        RecordingEvents events;
        std::u16string database;  // each client's own peer database
        std::unique_ptr<PeerClientThread> thread;
    };

    void SetUp() override { CreatePeerDatabase(); }
    void TearDown() override {
        // Clients stop while the server is still running. The server pointer is checked because a
        // test may never start one.
        for (auto& c : m_clients) c->thread->Stop();
        if (m_server) m_server->Stop();
    }

    void StartServer() {
        m_server = std::make_unique<RendezvousServerThread>(&m_serverEvents, FastServerConfig());
        m_server->Start();
        // With port 0 the real number exists only after the bind, so Port() is read after
        // Listening() turns true. Clients started before this point would get no usable port.
        ASSERT_TRUE(WaitFor([&] { return m_server->Listening(); }));
        m_serverEndpoint = PeerEndpoint{kLoop1, m_server->Port()};
    }

    Client& StartClient(const char* name, uint32_t bindIp, bool waitLogin = true) {
        auto client = std::make_unique<Client>();
        CopyTextField(client->settings.userName, name);
        CopyTextField(client->settings.ipAddr, "127.0.0.1");
        // The user name makes the database name: "bob" gives _net_user_bob.info. Clients in one
        // process thus keep separate data, but two clients of the same name would share one
        // database.
        client->database = u"_net_user_" + FromUtf8(name) + u".info";
        CreatePeerDatabase(client->database.c_str());
        PeerClientConfig config = FastClientConfig(bindIp, m_serverEndpoint.port);
        config.peerDatabase = client->database.c_str();
        client->thread = std::make_unique<PeerClientThread>(client->settings, &client->events, config);
        client->thread->Start();
        if (waitLogin) {
            // This check is not fatal, because a function that returns a reference can't use
            // ASSERT. With waitLogin false the caller gets the client back without waiting for a
            // login.
            EXPECT_TRUE(WaitFor([&] { return client->thread->LoggedIn(); })) << name;
        }
        m_clients.push_back(std::move(client));
        // The vector holds pointers, so the reference stays valid when later clients make the
        // vector grow.
        return *m_clients.back();
    }

    static std::vector<PeerUserRecord> Joined(Client& c) {
        // The lists are filled while the client runs, so they are copied under the mutex that
        // belongs to each of them.
        std::lock_guard<std::mutex> lock(c.settings.joinedMutex);
        return {c.settings.joinedUsers.begin(), c.settings.joinedUsers.end()};
    }
    static std::vector<PeerUserRecord> Left(Client& c) {
        std::lock_guard<std::mutex> lock(c.settings.leftMutex);
        return {c.settings.leftUsers.begin(), c.settings.leftUsers.end()};
    }
    static std::vector<PeerTreeItem> Fetched(Client& c) {
        std::lock_guard<std::mutex> lock(c.settings.fetchedMutex);
        return c.settings.fetchedItems;
    }
    static int ClientKeyOf(Client& c, const char* name) {
        for (const PeerUserRecord& r : c.thread->PeerList())
            if (std::strcmp(r.name, name) == 0) return r.clientKey;
        // 0 means that the name isn't listed, but a listed record may carry the key 0 too. With
        // duplicate names the first record decides.
        return 0;
    }

    // Members are destroyed in reverse order, so the folder outlives the server and the clients,
    // and the server's events outlive the server.
    TempDataDir m_dir;
    RecordingEvents m_serverEvents;
    std::unique_ptr<RendezvousServerThread> m_server;
    PeerEndpoint m_serverEndpoint;
    std::vector<std::unique_ptr<Client>> m_clients;
};
