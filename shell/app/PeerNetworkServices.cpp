#include "shell/app/NetworkServices.h"

#include "peer/PeerClientThread.h"
#include "peer/PeerDatabase.h"
#include "peer/RendezvousServerThread.h"
#include "shell/kit/ErrorBox.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <string>

namespace {

// Failures that a network thread caught reach the user on the GUI thread.
class GuiPeerEvents : public PeerEvents {
public:
    void OnError(const std::string& message) override {
        QMetaObject::invokeMethod(
            qApp, [message] { ShowErrorBox(nullptr, message.c_str()); }, Qt::QueuedConnection);
    }
};

class ServerThread : public CNetworkThread {
public:
    explicit ServerThread(PeerEvents* events) : m_server(events) { m_server.Start(); }
    void Stop() override { m_server.Stop(); }

private:
    RendezvousServerThread m_server;
};

class ClientThread : public CNetworkThread {
public:
    ClientThread(SettingsRecord& settings, PeerEvents* events) : m_client(settings, events) { m_client.Start(); }
    void Stop() override { m_client.Stop(); }
    PeerClientThread& Client() { return m_client; }

private:
    PeerClientThread m_client;
};

class PeerNetworkServices : public CNetworkServices {
public:
    void CreatePeerDatabase() override { ::CreatePeerDatabase(); }

    std::unique_ptr<CNetworkThread> StartServer(SettingsRecord&) override {
        return std::make_unique<ServerThread>(&m_events);
    }

    std::unique_ptr<CNetworkThread> StartClient(SettingsRecord& settings) override {
        auto client = std::make_unique<ClientThread>(settings, &m_events);
        m_client = client.get();
        return client;
    }

    // The IP Messenger presence client and the tree's peer poller are not
    // built into this program yet.
    std::unique_ptr<CNetworkThread> StartIpMsg(SettingsRecord&) override { return nullptr; }
    std::unique_ptr<CNetworkThread> StartPeerListPoller(SettingsRecord&, CLeftTopView*) override { return nullptr; }

    void Logout() override {
        if (m_client) m_client->Client().RunPeerCommand("exit");
    }

private:
    GuiPeerEvents m_events;
    ClientThread* m_client = nullptr;  // owned by the application
};

}  // namespace

std::unique_ptr<CNetworkServices> CreatePeerNetworkServices() { return std::make_unique<PeerNetworkServices>(); }
