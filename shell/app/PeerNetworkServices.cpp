#include "shell/app/NetworkServices.h"

#include "foundation/Utf8.h"
#include "peer/IpMsgThread.h"
#include "peer/PeerClientThread.h"
#include "peer/PeerDatabase.h"
#include "peer/RendezvousServerThread.h"
#include "peer/dialogs/RecvTarvelMsg.h"
#include "shell/kit/ErrorBox.h"
#include "shell/settings/SettingsRecord.h"
#include "tree/view/LeftTopView.h"

#include <QApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The receive loop's side of a received-message dialog: it waits until the
// dialog is closed on the GUI thread, or until the client stops.
struct DialogWait {
    std::mutex mutex;
    std::condition_variable closed;
    bool done = false;
    void Finish() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        closed.notify_all();
    }
};

// What the network threads report reaches the user on the GUI thread:
// failures as message boxes, chat texts in received-message dialogs.
class GuiPeerEvents : public PeerEvents {
public:
    void OnError(const std::string& message) override {
        QMetaObject::invokeMethod(
            &m_context, [message] { ShowErrorBox(nullptr, message.c_str()); }, Qt::QueuedConnection);
    }

    // On the receive loop: shows the dialog and waits for it, as the loop
    // handles nothing else while a text is shown.
    void OnChatText(const ReceivedChat& chat) override {
        if (m_stopping) return;
        auto wait = std::make_shared<DialogWait>();
        QMetaObject::invokeMethod(
            &m_context, [this, chat, wait] { ShowChat(chat, wait); }, Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(wait->mutex);
        while (!wait->done && !m_stopping) wait->closed.wait_for(lock, std::chrono::milliseconds(100));
    }

    // A client starts: its texts are shown.
    void Resume() { m_stopping = false; }
    // Ends every wait for a dialog (before the client is stopped).
    void StopWaiting() { m_stopping = true; }
    // GUI thread, after the client stopped: no dialog stays open.
    void CloseDialogs() {
        m_stopping = true;
        for (const QPointer<CRecvTarvelMsg>& dialog : m_dialogs) delete dialog.data();
        m_dialogs.clear();
    }

private:
    void ShowChat(const ReceivedChat& chat, const std::shared_ptr<DialogWait>& wait) {
        if (m_stopping) {
            wait->Finish();
            return;
        }
        auto* dialog = new CRecvTarvelMsg;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // An open dialog does not keep the program from ending with its window.
        dialog->setAttribute(Qt::WA_QuitOnClose, false);
        dialog->SetSender(QString::fromStdU16String(DecodeForDisplay(chat.senderName)),
                          QString::fromStdString(FormatIpv4(chat.from.ip) + ":" + std::to_string(chat.from.port)),
                          QDateTime::currentDateTime());
        dialog->m_strText = QString::fromStdU16String(chat.text);
        QObject::connect(dialog, &QDialog::finished, [wait] { wait->Finish(); });
        QObject::connect(dialog, &QObject::destroyed, [wait] { wait->Finish(); });
        m_dialogs.erase(std::remove_if(m_dialogs.begin(), m_dialogs.end(), [](const auto& d) { return d.isNull(); }),
                        m_dialogs.end());
        m_dialogs.emplace_back(dialog);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    }

    QObject m_context;  // queued calls go to the GUI thread through it
    std::atomic<bool> m_stopping{false};
    std::vector<QPointer<CRecvTarvelMsg>> m_dialogs;  // GUI thread
};

class ServerThread : public CNetworkThread {
public:
    ServerThread(PeerEvents* events, const RendezvousServerConfig& config) : m_server(events, config) {
        m_server.Start();
    }
    void Stop() override { m_server.Stop(); }

private:
    RendezvousServerThread m_server;
};

class ClientThread : public CNetworkThread {
public:
    // *registry points at this client while it lives.
    ClientThread(SettingsRecord& settings, GuiPeerEvents* events, const PeerClientConfig& config,
                 ClientThread** registry)
        : m_events(events), m_registry(registry), m_client(settings, events, config) {
        *m_registry = this;
        m_events->Resume();
        m_client.Start();
    }
    ~ClientThread() override {
        Stop();
        if (*m_registry == this) *m_registry = nullptr;
    }
    void Stop() override {
        // A received-message dialog still open must not hold the stop.
        m_events->StopWaiting();
        m_client.Stop();
        m_events->CloseDialogs();
    }
    PeerClientThread& Client() { return m_client; }

private:
    GuiPeerEvents* m_events;
    ClientThread** m_registry;
    PeerClientThread m_client;
};

class IpMsgClientThread : public CNetworkThread {
public:
    IpMsgClientThread(PeerEvents* events, const IpMsgConfig& config) : m_client(config, events) { m_client.Start(); }
    void Stop() override { m_client.Stop(); }

private:
    IpMsgThread m_client;
};

// The tree's poller runs on the GUI thread; this ends it with the others.
class PollerThread : public CNetworkThread {
public:
    explicit PollerThread(CLeftTopView* view) : m_view(view) { view->StartPeerListPoller(); }
    void Stop() override {
        if (m_view) m_view->StopPeerListPoller();
    }

private:
    QPointer<CLeftTopView> m_view;
};

class PeerNetworkServices : public CNetworkServices {
public:
    explicit PeerNetworkServices(const PeerNetworkConfig& config) : m_config(config) {}

    void CreatePeerDatabase() override { ::CreatePeerDatabase(m_config.client.peerDatabase); }
    void DeletePeerDatabase() override { ::DeletePeerDatabase(m_config.client.peerDatabase); }

    std::unique_ptr<CNetworkThread> StartServer(SettingsRecord&) override {
        return std::make_unique<ServerThread>(&m_events, m_config.server);
    }

    std::unique_ptr<CNetworkThread> StartClient(SettingsRecord& settings) override {
        return std::make_unique<ClientThread>(settings, &m_events, m_config.client, &m_client);
    }

    std::unique_ptr<CNetworkThread> StartIpMsg(SettingsRecord& settings) override {
        IpMsgConfig config = m_config.ipmsg;
        config.port = settings.ipmsgPort;
        return std::make_unique<IpMsgClientThread>(&m_events, config);
    }

    std::unique_ptr<CNetworkThread> StartPeerListPoller(SettingsRecord&, CLeftTopView* view) override {
        if (!view) return nullptr;
        return std::make_unique<PollerThread>(view);
    }

    void Logout() override {
        if (m_client) m_client->Client().RunPeerCommand("exit");
    }

    bool RequestPeerFolder(int key) override { return m_client && m_client->Client().RequestPeerFolder(key); }
    void EndPeerFolderRequest() override {
        if (m_client) m_client->Client().EndPeerFolderRequest();
    }

private:
    const PeerNetworkConfig m_config;
    GuiPeerEvents m_events;
    ClientThread* m_client = nullptr;  // the running client, owned by the application
};

}  // namespace

std::unique_ptr<CNetworkServices> CreatePeerNetworkServices(const PeerNetworkConfig& config) {
    return std::make_unique<PeerNetworkServices>(config);
}
