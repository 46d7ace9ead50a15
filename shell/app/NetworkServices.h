// How the application starts and stops the network threads. Start-up and
// shut-down go through this interface so that tests can put fakes in.
#pragma once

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
    // Each returns nullptr when there is nothing to start.
    virtual std::unique_ptr<CNetworkThread> StartServer(SettingsRecord& settings) = 0;
    virtual std::unique_ptr<CNetworkThread> StartClient(SettingsRecord& settings) = 0;
    virtual std::unique_ptr<CNetworkThread> StartIpMsg(SettingsRecord& settings) = 0;
    virtual std::unique_ptr<CNetworkThread> StartPeerListPoller(SettingsRecord& settings, CLeftTopView* view) = 0;
    // The logout to the rendezvous server, sent by the client started here.
    virtual void Logout() = 0;
};

// The program's own threads (rendezvous server, peer client).
std::unique_ptr<CNetworkServices> CreatePeerNetworkServices();
