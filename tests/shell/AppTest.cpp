// Start-up and shut-down order with fake network threads.
#include "tests/shell/SampleStore.h"
#include "tests/shell/WindowTestSupport.h"
#include "tests/support/FileBytes.h"

#include "foundation/TextHelpers.h"
#include "foundation/CppSQLite3.h"
#include "index/Indexer.h"
#include "tree/DocumentDb.h"
#include "shell/kit/ExtStatusControlBar.h"
#include "shell/kit/Resource.h"
#include "shell/kit/SetOptionDlg.h"
#include "shell/kit/ToolBar24.h"
#include "tree/view/LeftTopView.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// True for anything stat can reach, folders and FIFOs included, and not just for regular files.
bool Exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

class AppTest : public WindowTest {};

// The fake threads write to m_log as they start and stop, so one list compares the order across
// all of them. The poller starts before the threads and stops after them.
TEST_F(AppTest, ThreadsStartInOrderAndStopAfterTheLogoutBeforeThePeerDatabaseGoes) {
    WriteConfig({1, 1, 1});
    Start();
    EXPECT_EQ(m_log,
              (std::vector<std::string>{"peer db", "start poller", "start server", "start client", "start ipmsg"}));
    EXPECT_TRUE(Exists(DataFilePath("_net_user.info")));
    // Emptied so that the next comparison holds the shut-down alone.
    m_log.clear();
    m_app->ExitInstance();
    EXPECT_EQ(m_log, (std::vector<std::string>{"logout", "stop client", "stop server", "stop ipmsg", "stop poller"}));
    EXPECT_FALSE(Exists(DataFilePath("_net_user.info")));
    EXPECT_TRUE(m_app->m_appSettings.pollerStopFlag.load());
    EXPECT_EQ(m_app->GetMainWnd(), nullptr);
    EXPECT_EQ(m_app->m_pClientThread, nullptr);
}

TEST_F(AppTest, EachThreadStartsOnlyWhenItsSettingIsOn) {
    // The three flags stand for server, client and ipmsg, in that order. The poller has no flag of
    // its own and comes and goes with the client.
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
        // Built in the order of stopping, which differs from that of starting. With only the
        // client on, the list becomes "logout", "stop client", "stop poller".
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
    // Makes sure that the file found after the start was written by it.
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
    // rfind with position 0 can match only at the start, so this checks the prefix and allows any
    // ending.
    EXPECT_EQ(folder.rfind(m_dir.file("tmp/Tarvel"), 0), 0u) << folder;
    struct stat info;
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits. What remains must be 0700: all rights for the owner and
    // none for others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(m_app->WorkFolder(), folder);  // one per run
    // The folder has to go even when it isn't empty. The unnamed stream is closed at the end of
    // this statement, so the file is complete before the exit.
    std::ofstream(folder + "/copy.txt") << "viewed";
    m_app->ExitInstance();
    EXPECT_FALSE(Exists(folder));
}

TEST_F(AppTest, ExitWithoutAnyViewDeletesNothingInTheTemporaryFolder) {
    WriteConfig({});
    Start();
    // WorkFolder is never asked for in this test, so there is no folder to remove. The file shares
    // the "Tarvel" prefix to show that the exit doesn't clear by name.
    std::ofstream(m_dir.file("tmp/TarvelOther")) << "not ours";
    m_app->ExitInstance();
    EXPECT_TRUE(Exists(m_dir.file("tmp/TarvelOther")));
}

TEST_F(AppTest, InfoOpensTheAboutBox) {
    WriteConfig({});
    Start();
    QString title = "unset";
    // The box runs its own event loop and OnCommand returns only when it closes, so the timer is
    // set beforehand and fires inside that loop. Without it the test would hang.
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
    // ASSERT on the result, since the file must have been there: otherwise the test would say
    // nothing about an index that went missing.
    ASSERT_EQ(std::remove(DataFilePath("contents.kvx").c_str()), 0);
    WriteConfig({});
    Start();
    CExtStatusControlBar* bar = Frame()->GetStatusBar();
    EXPECT_EQ(bar->GetPaneText(bar->CommandToIndex(ID_PANE_SEARCHTIME)),
              QStringLiteral("The search index was rebuilt from 7 stored documents."));
    // Opens the index from disk apart from the application's own, so the rebuilt file itself is
    // searched and not just the message believed.
    CIndexer index;
    index.Open();
    EXPECT_EQ(index.Search(u"milk").size(), 1u);
}

// A program folder where nothing can be written: one message that names
// each file and its cause, and no command that can't work.
TEST_F(AppTest, UnwritableProgramFolderIsSaidOnceAndOffersNoStoreCommand) {
    // A regular file in the middle of a path makes every create below it fail with "Not a
    // directory". Unlike missing write permission, this stops root too, so the test works under
    // any user.
    std::ofstream(m_dir.file("blocker")) << "a file where the program's folder would be";
    m_app->SetConfigFolderForTesting(m_dir.file("blocker/app"));
    SetDataDirForTesting(m_dir.file("blocker/app/data"));
    // Has to be there before Start, which shows the message and would otherwise wait for an
    // answer.
    MessageBoxes boxes;
    Start();
    // Gives a second box that was queued during the start the chance to appear before the count.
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
    // The about box and the exit need neither the settings nor the store, so they stay on.
    EXPECT_TRUE(Frame()->GetToolBar()->IsButtonEnabled(ID_INFO));
    EXPECT_TRUE(Frame()->GetToolBar()->IsButtonEnabled(ID_EXIT));
}

// A lock file that can't be locked (a folder by its name) is said with the
// other problems; nothing is stored in that run.
TEST_F(AppTest, LockFileThatCannotBeLockedIsSaidAndOffersNoStoreCommand) {
    WriteConfig({});
    ASSERT_TRUE(EnsureDataDir());
    ASSERT_EQ(mkdir(DataFilePath("tarvel.lock").c_str(), 0700), 0);
    MessageBoxes boxes;
    Start();
    QApplication::processEvents();
    ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join("\n---\n").toStdString();
    const std::string text = boxes.texts[0].toStdString();
    EXPECT_NE(text.find("\"" + DataFilePath("tarvel.lock") + "\" can't be locked: Is a directory."), std::string::npos)
        << text;
    EXPECT_FALSE(Tree()->isEnabled());
    EXPECT_FALSE(Exists(DataFilePath("_net_user.info")));
    EXPECT_FALSE(Exists(DataFilePath("tarvel.dat")));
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
    // lstat looks at the entry itself, so a link put in its place would be noticed as well.
    ASSERT_EQ(lstat(config.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_FALSE(Frame()->GetToolBar()->IsButtonEnabled(ID_OPTION));
    EXPECT_EQ(m_log, (std::vector<std::string>{"peer db", "start ipmsg"}));  // the built-in settings
}

// A hand-edited config.xml with one unclosed tag: one message at start-up
// names the file, the line and the cause, the built-in settings apply, and
// the Option dialog's Save keeps the user's file as config.xml.bak, whole,
// before it writes the new one.
TEST_F(AppTest, ConfigWithAnXmlErrorIsSaidAndKeptWhenTheOptionDialogSaves) {
    const std::string config = m_dir.file("config.xml");
    const std::string mine =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
        "<!-- my settings -->\n"
        "<Tarvel>\n"
        "    <Language checked=\"1\" />\n"
        "    <Display line=\"1\" wrap=\"1\" fold=\"1\" margin=\"0\" fontName=\"Mono\">\n"
        "    <p2p isRunServer=\"0\" isRunClient=\"0\" port=\"8150\" ipAddr=\"127.0.0.1\" />\n"
        "    <ipmsg isRun=\"0\" port=\"2425\" />\n"
        "</Tarvel>\n";
    WriteFile(config, mine);
    {
        MessageBoxes boxes;
        Start();
        QApplication::processEvents();
        ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join("\n---\n").toStdString();
        const std::string text = boxes.texts[0].toStdString();
        EXPECT_NE(text.find("\"" + config + "\""), std::string::npos) << text;
        EXPECT_NE(text.find("line 8: Error reading end tag"), std::string::npos) << text;
        EXPECT_NE(text.find("\"" + config + ".bak\""), std::string::npos) << text;
    }
    EXPECT_EQ(m_log, (std::vector<std::string>{"peer db", "start ipmsg"}));  // the built-in settings
    EXPECT_EQ(ReadFile(config), mine);

    QToolButton* option = Frame()->GetToolBar()->ButtonOf(ID_OPTION);
    ASSERT_TRUE(option && option->isEnabled());
    bool shown = false;
    WhenModal<CSetOptionDlg>([&shown](CSetOptionDlg* dlg) {
        shown = true;
        QTest::mouseClick(dlg->m_btnSave, Qt::LeftButton);
    });
    QTest::mouseClick(option, Qt::LeftButton);
    EXPECT_TRUE(shown);
    EXPECT_EQ(ReadFile(config + ".bak"), mine);
    SettingsRecord saved;
    EXPECT_TRUE(saved.Load(config.c_str()));
}

// A stored name that is not UTF-8 (from an older row) is shown with U+FFFD.
TEST_F(AppTest, StoredNameThatIsNotUtf8IsShownWithReplacementCharacters) {
    CreateSchema();
    {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        // A lone 0xE9 is é in Latin-1, but in UTF-8 it begins a three-byte sequence that never
        // comes. It is shown as a single U+FFFD, and the letters before it stay.
        AddFolderNode(db, kRootKey, "caf\xE9");
    }
    WriteConfig({});
    Start();
    ASSERT_EQ(Tree()->topLevelItemCount(), 1);
    ASSERT_EQ(Tree()->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(Tree()->topLevelItem(0)->child(0)->text(0), QStringLiteral("caf\uFFFD"));
}

namespace {

// Every file under a folder with its bytes and its change time, for a check
// that nothing was written, made or removed.
std::map<std::string, std::string> FolderState(const std::string& folder) {
    std::map<std::string, std::string> state;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat info;
        if (lstat(entry.path().c_str(), &info) != 0) continue;
        std::string& s = state[entry.path().string()];
        s = std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
        if (S_ISREG(info.st_mode)) s += ":" + ReadFile(entry.path().string());
    }
    return state;
}

// A second copy of the application on the test's folders, as a second start would make it.
std::unique_ptr<CTarvelGUIApp> SecondCopy(const TempDataDir& dir, std::vector<std::string>* log) {
    auto app = std::make_unique<CTarvelGUIApp>();
    app->SetConfigFolderForTesting(dir.path());
    app->SetTempFolderForTesting(dir.file("tmp"));
    app->SetNetworkServicesForTesting(std::make_unique<FakeNetwork>(log));
    return app;
}

}  // namespace

// A second start on a folder in use says so once, naming the folder and the
// running copy's process, and ends without writing, making or removing any
// file: not config.xml (missing here, which a start would write), not the
// peer database, which the running copy still uses.
TEST_F(AppTest, SecondCopyOnAFolderInUseSaysSoAndTouchesNothing) {
    WriteConfig({});
    Start();
    ASSERT_TRUE(Exists(DataFilePath("_net_user.info")));
    ASSERT_EQ(std::remove(m_dir.file("config.xml").c_str()), 0);
    const auto before = FolderState(m_dir.path());

    std::vector<std::string> log;
    auto second = SecondCopy(m_dir, &log);
    MessageBoxes boxes;
    EXPECT_FALSE(second->InitInstance());
    second->ExitInstance(1);
    QApplication::processEvents();
    ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join("\n---\n").toStdString();
    EXPECT_TRUE(boxes.texts[0].contains(QString::fromStdString("\"" + DataDirPath() + "\"")))
        << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("(process %1)").arg(getpid()))) << boxes.texts[0].toStdString();
    EXPECT_EQ(second->GetMainWnd(), nullptr);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(FolderState(m_dir.path()), before);
    EXPECT_TRUE(m_app->GetMainWnd()->isVisible());
}

// The lock belongs to the running process: one killed leaves none behind,
// and the next start goes ahead.
TEST_F(AppTest, CopyThatDiedLeavesNoLockBehind) {
    WriteConfig({});
    ASSERT_TRUE(EnsureDataDir());
    // Another process holding the lock; killed and reaped however the test ends.
    struct Holder {
        pid_t pid = -1;
        ~Holder() { Kill(); }
        void Kill() {
            if (pid <= 0) return;
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
            pid = -1;
        }
    } other;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    other.pid = fork();
    ASSERT_GE(other.pid, 0);
    if (other.pid == 0) {
        DataDirLock lock;
        const char held = lock.Acquire() == DataDirLock::State::kHeld ? 'y' : 'n';
        if (write(ready[1], &held, 1) != 1) _exit(1);
        for (;;) pause();
    }
    const pid_t otherPid = other.pid;
    close(ready[1]);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    EXPECT_EQ(held, 'y');
    {
        MessageBoxes boxes;
        EXPECT_FALSE(m_app->InitInstance());
        m_app->ExitInstance(1);
        QApplication::processEvents();
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("(process %1)").arg(otherPid)))
            << boxes.texts[0].toStdString();
    }
    other.Kill();
    Start();
    EXPECT_EQ(m_log, (std::vector<std::string>{"peer db"}));
}
