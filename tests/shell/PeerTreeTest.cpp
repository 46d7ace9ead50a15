// Peers in the window: the application's own peer client and tree on
// 127.0.0.1, a second client and a rendezvous server in this process on
// other loopback addresses, and a raw socket for a peer that never answers.
#include "tests/peer/PeerTestSupport.h"
#include "tests/shell/SampleStore.h"
#include "tests/shell/WindowTestSupport.h"

#include "foundation/TextHelpers.h"
#include "foundation/Utf8.h"
#include "peer/PeerClientThread.h"
#include "peer/PeerDatabase.h"
#include "peer/RendezvousServerThread.h"
#include "peer/dialogs/RecvTarvelMsg.h"
#include "peer/dialogs/SendTarvelMsg.h"
#include "resources/TarvelArt.h"
#include "tree/view/LeftTopView.h"

#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <fstream>
#include <mutex>
#include <thread>

namespace {

constexpr uint32_t kAppIp = 0x7F000001;
constexpr uint32_t kPeerIp = 0x7F000002;
constexpr uint32_t kRawIp = 0x7F000003;

// The peer tests' fast client, but with the real receipt waits and connect
// pause: the chats here go through the window and the dialogs.
PeerClientConfig FastClient(uint32_t ip, uint16_t serverPort) {
    PeerClientConfig config = FastClientConfig(ip, serverPort);
    // The waits are read from a default-constructed config, so these tests follow any change to
    // the defaults.
    const PeerClientConfig defaults;
    config.ackChecks = defaults.ackChecks;
    config.ackCheckMs = defaults.ackCheckMs;
    config.connectPauseMs = defaults.connectPauseMs;
    return config;
}

// Collects the chat texts the second client receives. The client reports them while the test polls
// Texts(), so both sides take the mutex, and Texts() hands out a copy that stays good after the
// lock is released.
class ChatLog : public PeerEvents {
public:
    void OnChatText(const ReceivedChat& chat) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(QString::fromStdU16String(chat.text));
    }
    QStringList Texts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }

private:
    std::mutex m_mutex;
    QStringList m_texts;
};

// The next datagram that is a folder request; its source.
std::optional<PeerEndpoint> AwaitFolderRequest(RawPeer& peer) {
    // Gives up after 50 receives that brought no folder request. Other datagrams, such as those
    // left over from logging in, are read and dropped. The length is checked first, so that a
    // datagram of another size is not decoded as a header.
    for (int i = 0; i < 50; ++i) {
        const std::optional<Datagram> d = peer.Receive(100);
        if (d && d->length == kPeerHeaderSize && CodeOf(*d) == PEER_FOLDER_REQUEST) return d->from;
    }
    return std::nullopt;
}

RendezvousServerConfig FastServer() {
    RendezvousServerConfig config;
    config.bindIp = kAppIp;
    // Port 0 lets the system pick a free port, so runs don't collide; the real number is read from
    // Port() once the server listens.
    config.port = 0;
    config.turnMs = 2;
    config.waitMs = 50;
    return config;
}

CRecvTarvelMsg* OpenReceiveDialog() {
    // Looks through the top-level widgets, and counts a dialog only while it is visible, so one
    // that was closed but not yet destroyed reads as gone.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<CRecvTarvelMsg*>(w); dialog && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// Types text into the next Send Message dialog and presses "&Send".
void AnswerSendDialog(const QString& text) {
    WhenModal<CSendTarvelMsg>([=](CSendTarvelMsg* dialog) {
        ClickAt(dialog->m_richEdit);
        TypeKeys(dialog, text);
        ClickAt(dialog->m_btnSend);
    });
}

// Icons can't be compared by content, so they are drawn at 16 by 16 and compared as pixels.
QImage IconImage(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }

// A document's image: its extension's, or 3 for one the table lacks.
QImage DocumentIcon(const char* ext) {
    const int image = GetIconIndexByExt(ext);
    return IconImage(TreeStripIcon(image < 0 ? 3 : image));
}

}  // namespace

// Runs the window with its own peer client against a rendezvous server in this process. Users who
// join or leave are queued in m_appSettings, and the tree's poller turns them into root nodes, so
// tests wait for the tree to change instead of reading it at once. A test that needs a second
// client calls StartPeer(); others log in a RawPeer or fill the queues themselves.
class PeerTreeTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        MakeSampleStore();
        CreatePeerDatabase(u"_net_user_peer.info");
        m_server = std::make_unique<RendezvousServerThread>(nullptr, FastServer());
        m_server->Start();
        // The port is asked for below, and is known only when the server is listening.
        ASSERT_TRUE(WaitFor([&] { return m_server->Listening(); }));
        m_serverAt = PeerEndpoint{kAppIp, m_server->Port()};

        PeerNetworkConfig network;
        // The client gets the server's real port here, not from the port in config.xml. Both the
        // services and the config file have to be in place before Start().
        network.client = FastClient(kAppIp, m_serverAt.port);
        m_app->SetNetworkServicesForTesting(CreatePeerNetworkServices(network));
        std::ofstream(m_dir.file("config.xml"))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Tarvel>"
               "<p2p isRunServer=\"0\" isRunClient=\"1\" port=\"8150\" ipAddr=\"127.0.0.1\" />"
               "<ipmsg isRun=\"0\" port=\"2425\" /><debug userName=\"alpha\" /></Tarvel>";
        Start();
        ASSERT_TRUE(Tree()->IsPeerListPollerRunning());
        Tree()->m_nPeerFolderWaitMs = 3000;
    }
    void TearDown() override {
        // The window goes down first and the server last, so that both clients still have a server
        // while they stop. m_peer is null in tests that never called StartPeer().
        WindowTest::TearDown();
        if (m_peer) m_peer->Stop();
        m_server->Stop();
    }

    // The second copy of the program, named name, serving the same store.
    void StartPeer(const char* name = "beta") {
        CopyTextField(m_peerSettings.userName, name);
        CopyTextField(m_peerSettings.ipAddr, "127.0.0.1");
        PeerClientConfig config = FastClient(kPeerIp, m_serverAt.port);
        config.peerDatabase = u"_net_user_peer.info";
        m_peer = std::make_unique<PeerClientThread>(m_peerSettings, &m_peerChats, config);
        m_peer->Start();
        // Logging in is not enough, as the tree learns of the peer later. Two root items are the
        // local root and this peer, so call this before any other peer joins.
        ASSERT_TRUE(WaitFor([&] { return m_peer->LoggedIn() && Tree()->topLevelItemCount() == 2; }));
    }
    // Item 0 is the local root, so item 1 is the first peer. Null while there is none, which lets
    // a wait poll this.
    QTreeWidgetItem* PeerNode() { return Tree()->topLevelItemCount() > 1 ? Tree()->topLevelItem(1) : nullptr; }

    // Expands the item and waits until its answer is in.
    void Expand(QTreeWidgetItem* item) {
        // Expanding starts the fetch and returns before the answer, so the fetching flag must be
        // set right afterwards. The item must be one whose contents have not been fetched yet, or
        // the first check fails.
        item->setExpanded(true);
        ASSERT_TRUE(Tree()->IsFetchingPeerFolder());
        ASSERT_TRUE(WaitFor([&] { return !Tree()->IsFetchingPeerFolder(); }));
    }
    static QStringList Texts(QTreeWidgetItem* parent) {
        QStringList texts;
        for (int i = 0; i < parent->childCount(); ++i) texts << parent->child(i)->text(0);
        return texts;
    }

    std::unique_ptr<RendezvousServerThread> m_server;
    PeerEndpoint m_serverAt;
    SettingsRecord m_peerSettings;
    ChatLog m_peerChats;
    // Declared last and so destroyed first, before the chat log it holds a pointer to.
    std::unique_ptr<PeerClientThread> m_peer;
};

TEST_F(PeerTreeTest, PeersComeAndGoAsRootNodesAfterTheLocalRoot) {
    const char* name = "b\xC3\xAAta\xE2\x86\x92";  // non-ASCII: "bêta→"
    StartPeer(name);
    QTreeWidgetItem* peer = PeerNode();
    EXPECT_EQ(peer->text(0), QString::fromUtf8(name));
    // Peer nodes have negative keys, which keeps them apart from the local store, whose root has
    // key 1.
    EXPECT_LT(CLeftTopView::ItemKey(peer), 0);
    EXPECT_EQ(IconImage(peer->icon(0)), IconImage(TreeStripIcon(0)));
    ASSERT_EQ(peer->childCount(), 1);
    EXPECT_EQ(peer->child(0)->text(0), "NULL");

    m_peer->RunPeerCommand("exit");
    ASSERT_TRUE(WaitFor([&] { return Tree()->topLevelItemCount() == 1; }));
}

// Names are stored as received; one that is not UTF-8 is shown with each
// bad byte as U+FFFD (it used to be shown empty).
TEST_F(PeerTreeTest, PeerNameThatIsNotUtf8IsShownWithReplacementCharacters) {
    PeerUserRecord ghost;
    // E9 opens a three-byte sequence in UTF-8, but the name ends there, so this one bad byte
    // becomes one U+FFFD.
    CopyTextField(ghost.name, "caf\xE9");
    ghost.ip = static_cast<int32_t>(kRawIp);
    ghost.port = 4000;
    ghost.clientKey = -60;
    {
        // Puts the user straight into the queue the poller reads, with no network involved. The
        // lock must be gone before WaitFor, or the poller could not take the entry.
        std::lock_guard<std::mutex> lock(m_app->m_appSettings.joinedMutex);
        m_app->m_appSettings.joinedUsers.push_back(ghost);
    }
    ASSERT_TRUE(WaitFor([&] { return PeerNode() != nullptr; }));
    EXPECT_EQ(PeerNode()->text(0), QStringLiteral("caf\uFFFD"));
}

TEST_F(PeerTreeTest, RepeatedJoinKeepsOneNodeUnderTheNewerKey) {
    SettingsRecord& settings = m_app->m_appSettings;
    PeerUserRecord ghost;
    CopyTextField(ghost.name, "ghost");
    ghost.ip = static_cast<int32_t>(kRawIp);
    ghost.port = 4000;
    // Both entries have the same name, address and port. The second must replace the first node's
    // key, -50, with -51 and leave the count at 2: the local root and one ghost.
    for (int key : {-50, -51}) {
        ghost.clientKey = key;
        std::lock_guard<std::mutex> lock(settings.joinedMutex);
        settings.joinedUsers.push_back(ghost);
    }
    ASSERT_TRUE(WaitFor([&] { return PeerNode() && CLeftTopView::ItemKey(PeerNode()) == -51; }));
    EXPECT_EQ(Tree()->topLevelItemCount(), 2);

    // The same name at another address is another user.
    ghost.port = 4001;
    ghost.clientKey = -52;
    {
        std::lock_guard<std::mutex> lock(settings.joinedMutex);
        settings.joinedUsers.push_back(ghost);
    }
    ASSERT_TRUE(WaitFor([&] { return Tree()->topLevelItemCount() == 3; }));

    // The record now has key -51 but still port 4001, which belongs to the node with key -52. That
    // -52 is the one left shows that a leaving user is found by key, not by name and address.
    ghost.clientKey = -51;
    {
        std::lock_guard<std::mutex> lock(settings.leftMutex);
        settings.leftUsers.push_back(ghost);
    }
    ASSERT_TRUE(WaitFor([&] { return Tree()->topLevelItemCount() == 2; }));
    EXPECT_EQ(CLeftTopView::ItemKey(PeerNode()), -52);
}

TEST_F(PeerTreeTest, ExpandingAPeerShowsItsFoldersAndDocumentsWithTheirIcons) {
    StartPeer();
    QTreeWidgetItem* peer = PeerNode();
    Expand(peer);
    // The order is the one in which MakeSampleStore() adds the rows, not the alphabet.
    EXPECT_EQ(Texts(peer), (QStringList{"Letters", "Notes", "Projects", "todo", "report"}));
    // Expanding a peer also selects it, and the current key has to follow the selection.
    EXPECT_EQ(Tree()->currentItem(), peer);
    EXPECT_EQ(Tree()->m_strCurrentKey, QString::number(CLeftTopView::ItemKey(peer)));
    const QImage folder = IconImage(CLeftTopView::FolderIcon());
    EXPECT_EQ(IconImage(peer->child(0)->icon(0)), folder);
    EXPECT_EQ(IconImage(peer->child(3)->icon(0)), DocumentIcon("txt"));
    EXPECT_EQ(IconImage(peer->child(4)->icon(0)), DocumentIcon("pdf"));
    // Without this the two icon checks above could pass with one and the same picture for both
    // types.
    EXPECT_NE(DocumentIcon("txt"), DocumentIcon("pdf"));
    EXPECT_EQ(Texts(peer->child(0)), QStringList{"NULL"});  // Letters has children
    EXPECT_EQ(peer->child(1)->childCount(), 0);             // Notes is empty
    for (int i = 0; i < peer->childCount(); ++i) EXPECT_LT(CLeftTopView::ItemKey(peer->child(i)), 0);

    QTreeWidgetItem* letters = peer->child(0);
    Expand(letters);
    EXPECT_EQ(Texts(letters), (QStringList{"letter", "budget"}));
    EXPECT_EQ(IconImage(letters->child(1)->icon(0)), DocumentIcon("xls"));

    // An empty folder ends the wait at the answer's closing item.
    Expand(peer->child(1));
    EXPECT_EQ(peer->child(1)->childCount(), 0);
}

TEST_F(PeerTreeTest, PeerThatNeverAnswersEndsTheWaitWithAMessageAndItsLateAnswerIsDropped) {
    // Logs in like a real client, so it gets a node in the tree, but sends no folder answer by
    // itself.
    RawPeer mute(kRawIp);
    mute.Login("mute", m_serverAt);
    ASSERT_TRUE(WaitFor([&] { return Tree()->topLevelItemCount() == 2; }));
    QTreeWidgetItem* peer = PeerNode();
    Tree()->m_nPeerFolderWaitMs = 1000;
    QString message;
    // Set up before the expansion, because the message box blocks in its own loop once it appears.
    AnswerNextMessageBox(QMessageBox::Ok, &message);
    bool ranMeanwhile = false;
    // Fires 50 ms into a wait of 1000 ms. It can find the fetch still running only if events are
    // handled during the wait.
    QTimer::singleShot(50, [&] { ranMeanwhile = Tree()->IsFetchingPeerFolder(); });
    peer->setExpanded(true);
    ASSERT_TRUE(WaitFor([&] { return !message.isEmpty(); }));
    EXPECT_TRUE(ranMeanwhile);  // the window went on while it waited
    EXPECT_TRUE(message.startsWith("mute did not answer")) << message.toStdString();
    EXPECT_FALSE(peer->isExpanded());
    EXPECT_EQ(Texts(peer), QStringList{"NULL"});  // it can be expanded again

    // The request has been lying in the raw socket since the expansion. Its source is the address
    // at which the application expects the answer.
    const std::optional<PeerEndpoint> app = AwaitFolderRequest(mute);
    ASSERT_TRUE(app);
    PeerHeader answer;
    answer.code = PEER_FOLDER_ANSWER;
    PeerTreeItem late, closing;
    late.upid = 1;
    CopyTextField(late.name, "late");
    // Header, one item and a closing item with last set make up a complete answer, so being late
    // is the one reason left to drop it.
    closing.last = 1;
    mute.Send(EncodePeerHeader(answer), *app);
    mute.Send(EncodePeerTreeItem(late), *app);
    mute.Send(EncodePeerTreeItem(closing), *app);
    // No change is expected, so there is nothing to wait for but a fixed time in which the
    // datagrams can arrive.
    QTest::qWait(300);
    EXPECT_EQ(Texts(peer), QStringList{"NULL"});
    // The late items must not stay in the queue either, where a later fetch could find them.
    std::lock_guard<std::mutex> lock(m_app->m_appSettings.fetchedMutex);
    EXPECT_TRUE(m_app->m_appSettings.fetchedItems.empty());
}

TEST_F(PeerTreeTest, LeavingPeerLeavesNothingDangling) {
    StartPeer();
    RawPeer mute(kRawIp);
    mute.Login("mute", m_serverAt);
    ASSERT_TRUE(WaitFor([&] { return Tree()->topLevelItemCount() == 3; }));
    QTreeWidgetItem* peer = PeerNode();
    Expand(peer);
    // The selection now lies inside the subtree that goes away with the peer. It has to move to
    // the local root, and the stored key with it, or both would refer to a deleted item.
    Tree()->setCurrentItem(peer->child(2));  // Projects, shown in the list pane

    m_peer->RunPeerCommand("exit");
    ASSERT_TRUE(WaitFor([&] { return Tree()->topLevelItemCount() == 2; }));
    EXPECT_EQ(Tree()->currentItem(), Root());
    EXPECT_EQ(Tree()->m_strCurrentKey, "1");

    // A peer that leaves while its answer is awaited ends the wait without a word.
    QTreeWidgetItem* mutePeer = Tree()->topLevelItem(1);
    ASSERT_EQ(mutePeer->text(0), "mute");
    mutePeer->setExpanded(true);
    ASSERT_TRUE(Tree()->IsFetchingPeerFolder());
    // Sent while the fetch is still open, so the node is removed from under the wait, and the wait
    // must end with it.
    mute.SendRequest(PEER_LOGOUT, "mute", m_serverAt);
    ASSERT_TRUE(WaitFor([&] { return Tree()->topLevelItemCount() == 1 && !Tree()->IsFetchingPeerFolder(); }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(PeerTreeTest, ChatTextsGoFromTheTreeToThePeerRootAndComeBackInTheDialog) {
    StartPeer();
    QTreeWidgetItem* peer = PeerNode();
    Tree()->setCurrentItem(peer);
    AnswerSendDialog("hello <b>beta</b>");
    Tree()->OnSendMessage();
    ASSERT_TRUE(WaitFor([&] { return m_peerChats.Texts().size() == 1; }));
    EXPECT_EQ(m_peerChats.Texts()[0], "hello <b>beta</b>");

    // From a fetched folder the text goes to the peer it belongs to.
    Expand(peer);
    Tree()->setCurrentItem(peer->child(0));
    AnswerSendDialog("from Letters");
    Tree()->OnSendMessage();
    ASSERT_TRUE(WaitFor([&] { return m_peerChats.Texts().size() == 2; }));
    EXPECT_EQ(m_peerChats.Texts()[1], "from Letters");

    const std::string text = "line one\nline <i>two</i>";
    std::jthread send([&] { m_peer->SendChatText("alpha", text); });
    ASSERT_TRUE(WaitFor([&] { return OpenReceiveDialog() != nullptr; }, 15000));
    send.join();
    CRecvTarvelMsg* dialog = OpenReceiveDialog();
    EXPECT_EQ(dialog->m_richEdit->toPlainText(), QString::fromStdString(text));
    EXPECT_TRUE(dialog->m_richEdit->isReadOnly());
    EXPECT_TRUE(dialog->SenderLine().startsWith("beta [127.0.0.2:")) << dialog->SenderLine().toStdString();
    ClickAt(dialog->m_btnReplay);
    ASSERT_TRUE(WaitFor([] { return OpenReceiveDialog() == nullptr; }));

    // The loop goes on once the dialog is closed.
    std::jthread again([&] { m_peer->SendChatText("alpha", "again"); });
    ASSERT_TRUE(WaitFor([&] { return OpenReceiveDialog() != nullptr; }, 15000));
    again.join();
    EXPECT_EQ(OpenReceiveDialog()->m_richEdit->toPlainText(), "again");
    ClickAt(OpenReceiveDialog()->m_btnCancel);
}

TEST_F(PeerTreeTest, CancelledSendQueuesNothing) {
    StartPeer();
    Tree()->setCurrentItem(PeerNode());
    WhenModal<CSendTarvelMsg>([](CSendTarvelMsg* dialog) {
        ClickAt(dialog->m_richEdit);
        TypeKeys(dialog, "never sent");
        PressKey(dialog, Qt::Key_Escape);
    });
    Tree()->OnSendMessage();
    EXPECT_EQ(m_app->m_appSettings.sendRequested.load(), 0);
}

TEST_F(PeerTreeTest, ReceiveDialogOpenAtExitDoesNotHoldTheExit) {
    StartPeer();
    std::jthread send([&] { m_peer->SendChatText("alpha", "still open"); });
    ASSERT_TRUE(WaitFor([&] { return OpenReceiveDialog() != nullptr; }, 15000));
    send.join();
    EXPECT_FALSE(OpenReceiveDialog()->testAttribute(Qt::WA_QuitOnClose));  // closing the window ends the program
    const auto start = std::chrono::steady_clock::now();
    // Called with the dialog still on screen. The exit has to close it without waiting for an
    // answer, within the 1.5 seconds checked below.
    m_app->ExitInstance();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    // Lets events posted during the exit run first. The search then counts hidden dialogs too,
    // unlike OpenReceiveDialog(), so the dialog must be gone and not merely closed.
    QApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<CRecvTarvelMsg*>(w), nullptr);
}
