// How the application starts and stops the network threads. Start-up and
// shut-down go through this interface so that tests can put fakes in.
#pragma once

#include "peer/IpMsgThread.h"
#include "peer/PeerClientState.h"
#include "peer/RendezvousServerThread.h"

#include <memory>

class CLeftTopView;
class SettingsRecord;

class CNetworkThread {
public:
    virtual ~CNetworkThread() = default;
    // Sets the thread's stop flag and waits for it to end.
    virtual void Stop() = 0;
};

class CNetworkServices {
public:
    virtual ~CNetworkServices() = default;
    // Makes the data folder and a fresh, empty peer database.
    virtual void CreatePeerDatabase() = 0;
    // Removes the peer database (with its journal) at the end.
    virtual void DeletePeerDatabase() = 0;
    // Each returns nullptr when there is nothing to start.
    virtual std::unique_ptr<CNetworkThread> StartServer(SettingsRecord& settings) = 0;
    virtual std::unique_ptr<CNetworkThread> StartClient(SettingsRecord& settings) = 0;
    virtual std::unique_ptr<CNetworkThread> StartIpMsg(SettingsRecord& settings) = 0;
    virtual std::unique_ptr<CNetworkThread> StartPeerListPoller(SettingsRecord& settings, CLeftTopView* view) = 0;
    // The logout to the rendezvous server, sent by the client started here.
    virtual void Logout() = 0;

    // The tree's folder requests, on the client started here; false when
    // nothing was sent.
    virtual bool RequestPeerFolder(int key) {
        (void)key;
        return false;
    }
    virtual void EndPeerFolderRequest() {}
};

// Where the program's own threads listen and send (tests put loopback
// addresses and short turns here; the "ipmsg" "port" setting still decides
// the messenger port).
struct PeerNetworkConfig {
    RendezvousServerConfig server;
    PeerClientConfig client;
    IpMsgConfig ipmsg;
};

// The program's own threads: rendezvous server, peer client with its chat
// dialogs, IP Messenger presence client, and the tree's peer poller.
std::unique_ptr<CNetworkServices> CreatePeerNetworkServices(const PeerNetworkConfig& config = {});
