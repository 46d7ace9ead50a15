// The application object: owns the settings record, starts the program in
// its fixed order, starts the network threads the settings ask for and stops
// everything in a fixed order at the end.
#pragma once

#include "foundation/DataDir.h"
#include "shell/app/NetworkServices.h"
#include "shell/settings/SettingsRecord.h"

#include <memory>
#include <string>

class CMainFrame;
class CTarvelGUIDoc;
class QWidget;

class CTarvelGUIApp {
public:
    CTarvelGUIApp();
    ~CTarvelGUIApp();
    CTarvelGUIApp(const CTarvelGUIApp&) = delete;
    CTarvelGUIApp& operator=(const CTarvelGUIApp&) = delete;

    // Needs a QApplication. False ends the program (ExitInstance still runs);
    // so does a data folder another copy is running on, after one message.
    bool InitInstance();
    // After the main window is gone; returns the exit code it is given.
    int ExitInstance(int exitCode = 0);
    // InitInstance, the event loop, the window's end, ExitInstance. SIGTERM,
    // SIGINT and SIGHUP end the loop as Exit does, without its question.
    int Run();
    // A signal that ends the program, on the GUI thread: the window closes
    // as after Exit's Yes, and every event loop (modal dialogs' too) ends.
    void EndBySignal();

    void OnInfo();
    // Command 32777: the Add File dialog; nothing reaches it.
    void OnAddFile();

    CMainFrame* GetMainWnd() const { return m_pMainWnd.get(); }
    // Closes and destroys the main window (the end of the event loop does).
    void DestroyMainWnd();

    // config.xml beside the executable.
    std::string ConfigPath() const;
    // The private work folder of this run, made on first use.
    const std::string& WorkFolder();

    // Test seams.
    void SetNetworkServicesForTesting(std::unique_ptr<CNetworkServices> services);
    void SetConfigFolderForTesting(const std::string& folder) { m_configFolder = folder; }
    void SetTempFolderForTesting(const std::string& folder) { m_tempFolder = folder; }

    SettingsRecord m_appSettings;
    std::unique_ptr<CNetworkThread> m_pServerThread;
    std::unique_ptr<CNetworkThread> m_pClientThread;
    std::unique_ptr<CNetworkThread> m_pIpMsgThread;
    std::unique_ptr<CNetworkThread> m_pPollerThread;

private:
    void StartPeerListPoller(CLeftTopView* view);

    std::unique_ptr<CNetworkServices> m_services;
    std::unique_ptr<CTarvelGUIDoc> m_pDocument;
    std::unique_ptr<CMainFrame> m_pMainWnd;
    std::string m_configFolder;
    std::string m_tempFolder;
    std::string m_workFolder;
    bool m_bEndRequested = false;
    DataDirLock m_dataLock;      // held from start-up to the end of ExitInstance
    bool m_folderInUse = false;  // another copy holds the data folder: this one touches nothing
};

extern CTarvelGUIApp theApp;
