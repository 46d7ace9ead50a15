// Start-up and shut-down order with fake network threads.
#include "tests/shell/SampleStore.h"
#include "tests/shell/WindowTestSupport.h"

#include "foundation/TextHelpers.h"
#include "tree/view/LeftTopView.h"

#include <fstream>

namespace {

bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

class AppTest : public WindowTest {};

TEST_F(AppTest, ThreadsStartInOrderAndStopAfterTheLogoutBeforeThePeerDatabaseGoes) {
    WriteConfig({1, 1, 1});
    Start();
    EXPECT_EQ(m_log,
              (std::vector<std::string>{"peer db", "start poller", "start server", "start client", "start ipmsg"}));
    EXPECT_TRUE(Exists(DataFilePath("_net_user.info")));
    m_log.clear();
    m_app->ExitInstance();
    EXPECT_EQ(m_log, (std::vector<std::string>{"logout", "stop client", "stop server", "stop ipmsg", "stop poller"}));
    EXPECT_FALSE(Exists(DataFilePath("_net_user.info")));
    EXPECT_TRUE(m_app->m_appSettings.pollerStopFlag.load());
    EXPECT_EQ(m_app->GetMainWnd(), nullptr);
    EXPECT_EQ(m_app->m_pClientThread, nullptr);
}

TEST_F(AppTest, EachThreadStartsOnlyWhenItsSettingIsOn) {
    const struct {
        Flags flags;
        std::vector<std::string> started;
    } cases[] = {
        {{0, 0, 0}, {"peer db"}},
        {{1, 0, 0}, {"peer db", "start server"}},
        {{0, 1, 0}, {"peer db", "start poller", "start client"}},
        {{0, 0, 1}, {"peer db", "start ipmsg"}},
    };
    for (const auto& c : cases) {
        m_log.clear();
        WriteConfig(c.flags);
        Start();
        EXPECT_EQ(m_log, c.started);
        m_log.clear();
        m_app->ExitInstance();
        // One stop for each start; the logout only after a client ran.
        std::vector<std::string> expected;
        if (c.flags.client) expected.push_back("logout");
        for (const char* name : {"client", "server", "ipmsg", "poller"}) {
            for (const std::string& entry : c.started)
                if (entry == std::string("start ") + name) expected.push_back(std::string("stop ") + name);
        }
        EXPECT_EQ(m_log, expected);
    }
}

TEST_F(AppTest, FirstStartWritesTheDefaultConfigWithTheServerAndClientOff) {
    const std::string config = m_dir.file("config.xml");
    ASSERT_FALSE(Exists(config));
    Start();
    EXPECT_TRUE(FileExistsNotEmpty(config));
    EXPECT_EQ(m_log, (std::vector<std::string>{"peer db", "start ipmsg"}));
    // The window shows the computer's root, made on this first start.
    ASSERT_EQ(Tree()->topLevelItemCount(), 1);
    EXPECT_FALSE(Tree()->topLevelItem(0)->text(0).isEmpty());
    EXPECT_TRUE(Exists(DataFilePath("tarvel.dat")));
}

TEST_F(AppTest, WorkFolderIsPrivateAndGoesAtExitWithItsFiles) {
    WriteConfig({});
    Start();
    const std::string folder = m_app->WorkFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.rfind(m_dir.file("tmp/Tarvel"), 0), 0u) << folder;
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(m_app->WorkFolder(), folder);  // one per run
    std::ofstream(folder + "/copy.txt") << "viewed";
    m_app->ExitInstance();
    EXPECT_FALSE(Exists(folder));
}

TEST_F(AppTest, ExitWithoutAnyViewDeletesNothingInTheTemporaryFolder) {
    WriteConfig({});
    Start();
    std::ofstream(m_dir.file("tmp/TarvelOther")) << "not ours";
    m_app->ExitInstance();
    EXPECT_TRUE(Exists(m_dir.file("tmp/TarvelOther")));
}

TEST_F(AppTest, InfoOpensTheAboutBox) {
    WriteConfig({});
    Start();
    QString title = "unset";
    QTimer::singleShot(0, [&title] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            title = modal->metaObject()->className();
            modal->close();
        }
    });
    Frame()->OnCommand(32792);
    EXPECT_EQ(title, "CAboutDlg");
}
