// Start-up and shut-down order with fake network threads.
#include "tests/shell/SampleStore.h"
#include "tests/shell/WindowTestSupport.h"

#include "foundation/TextHelpers.h"
#include "foundation/CppSQLite3.h"
#include "index/Indexer.h"
#include "tree/DocumentDb.h"
#include "shell/kit/ExtStatusControlBar.h"
#include "shell/kit/Resource.h"
#include "shell/kit/ToolBar24.h"
#include "tree/view/LeftTopView.h"

#include <QAbstractButton>
#include <QComboBox>

#include <cstdio>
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

namespace {

// Answers every message box that shows, keeping their texts.
class MessageBoxes {
public:
    MessageBoxes() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text());
                if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                    ClickAt(ok);
                else
                    box->close();
            }
        });
        m_timer.start();
    }
    QStringList texts;

private:
    QTimer m_timer;
};

}  // namespace

TEST_F(AppTest, FirstStartWithNothingSelectedOffersNoNodeCommand) {
    Start();
    ASSERT_EQ(Tree()->currentItem(), nullptr);
    EXPECT_EQ(NodeButtons(Frame()->GetToolBar()), "00000");
}

// An index that is missing (or replaced, damaged, behind) is rebuilt from the
// stored texts at start-up, and the status bar says so.
TEST_F(AppTest, StartRebuildsAMissingIndexAndSaysSo) {
    MakeSampleStore();
    ASSERT_EQ(std::remove(DataFilePath("contents.kvx").c_str()), 0);
    WriteConfig({});
    Start();
    CExtStatusControlBar* bar = Frame()->GetStatusBar();
    EXPECT_EQ(bar->GetPaneText(bar->CommandToIndex(ID_PANE_SEARCHTIME)),
              QStringLiteral("The search index was rebuilt from 7 stored documents."));
    CIndexer index;
    index.Open();
    EXPECT_EQ(index.Search(u"milk").size(), 1u);
}

// A program folder where nothing can be written: one message that names
// each file and its cause, and no command that can't work.
TEST_F(AppTest, UnwritableProgramFolderIsSaidOnceAndOffersNoStoreCommand) {
    std::ofstream(m_dir.file("blocker")) << "a file where the program's folder would be";
    m_app->SetConfigFolderForTesting(m_dir.file("blocker/app"));
    SetDataDirForTesting(m_dir.file("blocker/app/data"));
    MessageBoxes boxes;
    Start();
    QApplication::processEvents();
    ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join("\n---\n").toStdString();
    const QString text = boxes.texts[0];
    EXPECT_TRUE(text.contains(QString::fromStdString(m_dir.file("blocker/app/config.xml")))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(m_dir.file("blocker/app/data")))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Not a directory"))) << text.toStdString();
    EXPECT_EQ(Tree()->topLevelItemCount(), 0);
    EXPECT_FALSE(Tree()->isEnabled());
    EXPECT_EQ(NodeButtons(Frame()->GetToolBar()), "00000");
    EXPECT_FALSE(Frame()->GetSearchBox()->isEnabled());
    EXPECT_FALSE(Frame()->GetToolBar()->IsButtonEnabled(ID_OPTION));
    EXPECT_TRUE(Frame()->GetToolBar()->IsButtonEnabled(ID_INFO));
    EXPECT_TRUE(Frame()->GetToolBar()->IsButtonEnabled(ID_EXIT));
}

// A FIFO named config.xml is neither waited for nor replaced.
TEST_F(AppTest, ConfigThatIsNotARegularFileIsLeftAndSaid) {
    const std::string config = m_dir.file("config.xml");
    ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
    MessageBoxes boxes;
    Start();
    QApplication::processEvents();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("is not a regular file"))) << boxes.texts[0].toStdString();
    struct stat info;
    ASSERT_EQ(lstat(config.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_FALSE(Frame()->GetToolBar()->IsButtonEnabled(ID_OPTION));
    EXPECT_EQ(m_log, (std::vector<std::string>{"peer db", "start ipmsg"}));  // the built-in settings
}

// A stored name that is not UTF-8 (from an older row) is shown with U+FFFD.
TEST_F(AppTest, StoredNameThatIsNotUtf8IsShownWithReplacementCharacters) {
    CreateSchema();
    {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        AddFolderNode(db, kRootKey, "caf\xE9");
    }
    WriteConfig({});
    Start();
    ASSERT_EQ(Tree()->topLevelItemCount(), 1);
    ASSERT_EQ(Tree()->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(Tree()->topLevelItem(0)->child(0)->text(0), QStringLiteral("caf\uFFFD"));
}
