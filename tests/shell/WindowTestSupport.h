// The application started on a fresh folder with fake network threads.
#pragma once

#include "shell/app/MainFrame.h"
#include "shell/app/NetworkServices.h"
#include "shell/app/TarvelGUIApp.h"
#include "tests/support/RecordingView.h"
#include "tests/support/TempDataDir.h"
#include "tests/support/UserInput.h"
#include "tests/support/WhenModal.h"
#include "tests/support/WaitFor.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QTreeWidgetItem>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

class CToolBar24;

// Records what the application asks of the network side, in order.
class FakeNetwork : public CNetworkServices {
public:
    explicit FakeNetwork(std::vector<std::string>* log) : m_log(log) {}

    void CreatePeerDatabase() override;
    void DeletePeerDatabase() override;
    std::unique_ptr<CNetworkThread> StartServer(SettingsRecord&) override { return Thread("server"); }
    std::unique_ptr<CNetworkThread> StartClient(SettingsRecord&) override { return Thread("client"); }
    std::unique_ptr<CNetworkThread> StartIpMsg(SettingsRecord&) override { return Thread("ipmsg"); }
    std::unique_ptr<CNetworkThread> StartPeerListPoller(SettingsRecord&, CLeftTopView*) override {
        return Thread("poller");
    }
    void Logout() override { m_log->push_back("logout" + PeerDbState()); }

    // " (peer db gone)" once _net_user.info is deleted.
    static std::string PeerDbState();

private:
    std::unique_ptr<CNetworkThread> Thread(const std::string& name);
    std::vector<std::string>* m_log;
};

struct Flags {
    int server = 0;
    int client = 0;
    int ipmsg = 0;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes config.xml with these network settings.
    void WriteConfig(Flags flags);
    // InitInstance on the folder; the window is shown.
    void Start();

    CMainFrame* Frame() { return m_app->GetMainWnd(); }
    CLeftTopView* Tree() { return Frame()->GetTreePane(); }
    // The root item, and an item below a parent found by its text.
    QTreeWidgetItem* Root();
    static QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text);

    TempDataDir m_dir;
    std::unique_ptr<CTarvelGUIApp> m_app;
    std::vector<std::string> m_log;
};

// The window on the sample store (MakeSampleStore) with the default
// settings, shown, and a RecordingView among the document's views.
class SampleStoreWindowTest : public WindowTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::map<std::string, int> m_keys;  // MakeSampleStore's
    RecordingView m_recorder;
};

// The node commands' buttons (New Folder, New File, Delete, View, Download)
// as 1 (enabled) and 0 (disabled).
std::string NodeButtons(CToolBar24* bar);

// Clicks a button of the next message box once it shows; reports its text.
void AnswerNextMessageBox(QMessageBox::StandardButton button, QString* text = nullptr,
                          QMessageBox::Icon* icon = nullptr);
