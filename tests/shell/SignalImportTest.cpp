// A signal that comes while a folder import runs: the application's own
// run (its signal handling, event loop and shut-down) with the real peer
// client against a test server on 127.0.0.1.
#include "tests/peer/PeerTestSupport.h"
#include "tests/shell/WindowTestSupport.h"

#include "foundation/CppSQLite3.h"
#include "shell/kit/Resource.h"
#include "shell/kit/ToolBar24.h"
#include "tests/support/IndexedKeys.h"
#include "tree/view/FilePrview.h"
#include "tree/view/LeftTopView.h"
#include "tree/view/NewDocumentDlg.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <signal.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 300;

void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(2, 2)); }

int CountRows(const char* sql) {
    CppSQLite3DB db;
    db.OpenInDataDir(u"tarvel.dat");
    return db.ExecScalar(sql);
}

}  // namespace

class SignalImportTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        CreatePeerDatabase(kServerDatabase);
        RendezvousServerConfig serverConfig = FastServerConfig();
        serverConfig.peerDatabase = kServerDatabase;
        m_server = std::make_unique<RendezvousServerThread>(nullptr, serverConfig);
        m_server->Start();
        ASSERT_TRUE(WaitFor([&] { return m_server->Listening(); }));
        m_watcher.Login("watcher", Server());
        ASSERT_TRUE(m_watcher.Receive() && m_watcher.Receive());  // its count and record

        PeerNetworkConfig network;
        network.client = FastClientConfig(kLoop3, m_server->Port());
        m_app->SetNetworkServicesForTesting(CreatePeerNetworkServices(network));
        std::ofstream(m_dir.file("config.xml"))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Tarvel>\n"
               "    <p2p isRunServer=\"0\" isRunClient=\"1\" port=\"8150\" ipAddr=\"127.0.0.1\" />\n"
               "    <ipmsg isRun=\"0\" port=\"2425\" />\n    <debug userName=\"importer\" />\n</Tarvel>\n";
    }
    void TearDown() override {
        WindowTest::TearDown();
        if (m_server) m_server->Stop();
    }

    void WhenRunning(std::function<void()> act) {
        auto* timer = new QTimer(qApp);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, act] {
            if (QThread::currentThread()->loopLevel() == 0 || !m_app->m_pClientThread) return;
            timer->stop();
            timer->deleteLater();
            act();
        });
        timer->start();
    }

    PeerEndpoint Server() const { return PeerEndpoint{kLoop1, m_server->Port()}; }

    // The code of the watcher's next notice about name; 0 when none came.
    int32_t NoticeAbout(const char* name, int ms) {
        const auto code = m_watcher.Receive(ms);
        const auto record = m_watcher.Receive();
        if (!code || !record) return 0;
        const auto decoded = DecodePeerUserRecord(record->View());
        return decoded && std::strcmp(decoded->name, name) == 0 ? CodeOf(*code) : 0;
    }

    static constexpr const char16_t* kServerDatabase = u"_net_user_server.info";
    std::unique_ptr<RendezvousServerThread> m_server;
    RawPeer m_watcher{kLoop2};
};

/// The import's dialog can't close while it imports, so the end must wait
/// for it: the folder arrives whole, and then the shut-down runs as usual.
TEST_F(SignalImportTest, ImportRunningAtASignalFinishesThenTheProgramEndsAsExitDoes) {
    const std::string bulk = m_dir.file("Bulk");
    fs::create_directories(bulk + "/inner");
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(bulk + (i % 2 ? "/inner/" : "/") + "f" + std::to_string(i) + ".txt") << "lantern " << i;

    std::string workFolder;
    bool signalled = false;
    int storedAtSignal = -1;
    // Once the event loop runs and the client is started; a test that fails
    // inside the loop still ends it.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(2); });
    WhenRunning([&] {
        ASSERT_EQ(NoticeAbout("importer", 10000), PEER_USER_JOINED);
        workFolder = m_app->WorkFolder();
        Tree()->setCurrentItem(Root());
        WhenModal<CNewDocumentDlg>([&](CNewDocumentDlg* dialog) {
            Click(dialog->m_chkFolder);
            dialog->m_editFileName->setText(QString::fromStdString(bulk));
            WhenModal<CFilePrview>([&](CFilePrview* list) {
                Click(list->m_btnOK);
                ASSERT_EQ(list->GetState(), CFilePrview::State::kImporting);
                storedAtSignal = 0;
                for (int r = 0; r < list->m_list->rowCount(); ++r)
                    storedAtSignal += list->m_list->item(r, 0)->text() == QStringLiteral("Success!");
                signalled = kill(getpid(), SIGTERM) == 0;
            });
            Click(dialog->m_btnOK);
        });
        Click(Frame()->GetToolBar()->ButtonOf(ID_NEW_FILE));
    });
    const int exitCode = m_app->Run();

    ASSERT_TRUE(signalled);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(m_app->GetMainWnd(), nullptr);
    EXPECT_LT(storedAtSignal, kFiles);  // the signal came during the import
    EXPECT_EQ(CountRows("SELECT COUNT(*) FROM M_TREE WHERE M_T_FOLDER = 1"), kFiles);
    EXPECT_EQ(IndexedKeys(u"lantern").size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(NoticeAbout("importer", 2000), PEER_USER_LEFT);  // the logout reached the server
    EXPECT_FALSE(fs::exists(DataFilePath("_net_user.info")));
    EXPECT_FALSE(workFolder.empty());
    EXPECT_FALSE(fs::exists(workFolder));
}
