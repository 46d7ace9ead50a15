#include "tests/shell/WindowTestSupport.h"

#include "peer/PeerDatabase.h"
#include "shell/kit/Resource.h"
#include "shell/kit/TarvelGUIDoc.h"
#include "shell/kit/ToolBar24.h"
#include "tests/shell/SampleStore.h"
#include "tree/view/LeftTopView.h"

#include <QAbstractButton>

namespace {

class FakeThread : public CNetworkThread {
public:
    FakeThread(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {}
    // Logs for example "stop server", or "stop server (peer db gone)" when the database file was
    // deleted before the thread stopped, so a test can check the order of shutdown.
    void Stop() override { m_log->push_back("stop " + m_name + FakeNetwork::PeerDbState()); }

private:
    std::string m_name;
    std::vector<std::string>* m_log;
};

}  // namespace

// The leading :: reaches the application's global function; without it the method would call
// itself.
void FakeNetwork::CreatePeerDatabase() {
    ::CreatePeerDatabase();
    m_log->push_back("peer db");
}

void FakeNetwork::DeletePeerDatabase() { ::DeletePeerDatabase(); }

std::string FakeNetwork::PeerDbState() {
    struct stat info;
    return stat(DataFilePath("_net_user.info").c_str(), &info) == 0 ? "" : " (peer db gone)";
}

std::unique_ptr<CNetworkThread> FakeNetwork::Thread(const std::string& name) {
    m_log->push_back("start " + name);
    return std::make_unique<FakeThread>(name, m_log);
}

void WindowTest::SetUp() {
    ASSERT_EQ(mkdir(m_dir.file("tmp").c_str(), 0700), 0);
    m_app = std::make_unique<CTarvelGUIApp>();
    m_app->SetConfigFolderForTesting(m_dir.path());
    m_app->SetTempFolderForTesting(m_dir.file("tmp"));
    m_app->SetNetworkServicesForTesting(std::make_unique<FakeNetwork>(&m_log));
}

void WindowTest::TearDown() {
    if (m_app) m_app->ExitInstance();
    m_app.reset();
}

void WindowTest::WriteConfig(Flags flags) {
    SettingsRecord settings;
    settings.isRunServer = flags.server;
    settings.isRunClient = flags.client;
    settings.isRunIpMsg = flags.ipmsg;
    ASSERT_TRUE(settings.Save(m_dir.file("config.xml").c_str()));
}

void WindowTest::Start() {
    ASSERT_TRUE(m_app->InitInstance());
    ASSERT_NE(Frame(), nullptr);
    ASSERT_NE(Tree(), nullptr);
}

QTreeWidgetItem* WindowTest::Root() { return Tree()->topLevelItemCount() ? Tree()->topLevelItem(0) : nullptr; }

QTreeWidgetItem* WindowTest::Child(QTreeWidgetItem* parent, const QString& text) {
    // Looks at direct children only, by the text of column 0; the first of several equal texts
    // wins, and a null parent gives nullptr.
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
}

void SampleStoreWindowTest::SetUp() {
    WindowTest::SetUp();
    m_keys = MakeSampleStore();
    WriteConfig({});
    Start();
    QApplication::processEvents();  // the window shows, the focus in the search box
    Frame()->GetDocument()->AddView(&m_recorder);
}

void SampleStoreWindowTest::TearDown() {
    // The view must leave the document while the frame still exists, so this comes before the base
    // TearDown destroys the application.
    if (Frame()) Frame()->GetDocument()->RemoveView(&m_recorder);
    WindowTest::TearDown();
}

std::string NodeButtons(CToolBar24* bar) {
    std::string s;
    for (int id : {ID_NEW_FOLDER, ID_NEW_FILE, ID_DELETE, ID_VIEW_FILE, ID_DOWNLOAD})
        s += bar->IsButtonEnabled(id) ? '1' : '0';
    return s;
}

void AnswerNextMessageBox(QMessageBox::StandardButton button, QString* text, QMessageBox::Icon* icon) {
    WhenModal<QMessageBox>([=](QMessageBox* box) {
        if (text) *text = box->text();
        if (icon) *icon = box->icon();
        ClickAt(box->button(button));
    });
}

