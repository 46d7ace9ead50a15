/*
 * Runs client threads against a local server and hand-driven sockets, and checks what reaches
 * their callbacks, peer lists and fetched items. The fixture starts a server for each test;
 * clients and RawPeer sockets then take different local addresses, and a RawPeer can log in like a
 * user, stay silent, or play a forger or the server. The work happens on other threads, so
 * expected results are awaited with WaitFor, while a check that nothing happened first sleeps or
 * drains for a fixed time. A peer has to show up in Joined before a test can use its name or its
 * client key.
 */
#include "foundation/CppSQLite3.h"
#include "foundation/Utf8.h"
#include "tree/DocumentDb.h"
#include "tests/peer/PeerTestSupport.h"

namespace {

class PeerClientTest : public PeerNetworkFixture {
protected:
    void SetUp() override {
        PeerNetworkFixture::SetUp();
        // Tests that play the server themselves later overwrite m_serverEndpoint, so their client
        // talks to a RawPeer and this server stays idle.
        StartServer();
    }

    // tarvel.dat with, below the root, three folders and two documents
    // made in mixed order; the second folder holds one document. Keys, in
    // order of making: 2 doc, 3 folder, 4 doc, 5 folder, 6 folder, 7 doc.
    static void MakeDocumentDatabase() {
        CreateSchema("host");
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        // Returns the key of the new node, which lets the calls below pin the key counter.
        auto doc = [&](int parent, const char* name, const char* ext) {
            DocumentRowValues values;
            values.name = name;
            values.ext = ext;
            return AddDocumentNode(db, parent, values);
        };
        // The root is key 1, so the first node made gets 2. Documents and folders alternate here
        // so that a folders-first answer (3, 5, 6, 2, 4) differs from plain key order.
        EXPECT_EQ(doc(kRootKey, "readme", "txt"), 2);
        EXPECT_EQ(AddFolderNode(db, kRootKey, "Alpha"), 3);
        doc(kRootKey, "paper", "pdf");
        AddFolderNode(db, kRootKey, "Beta");
        AddFolderNode(db, kRootKey, "Gamma");
        // Parent 5 is Beta: readme took 2, Alpha 3, paper 4. It is the one folder with a child.
        EXPECT_EQ(doc(5, "inner", "c"), 7);
    }

    // Requests a folder's children and blocks until the answer is complete. A failed ASSERT
    // returns from this helper only; the calling test goes on.
    static void Expand(Client& c, int key) {
        // Must come before the request: a flag still set from an earlier Expand would satisfy the
        // wait below at once, and the test would read the old items.
        c.settings.fetchDone = false;
        ASSERT_TRUE(c.thread->RequestPeerFolder(key));
        ASSERT_TRUE(WaitFor([&] { return c.settings.fetchDone.load(); }));
    }

    static bool HasName(const std::vector<PeerUserRecord>& records, const char* name) {
        for (const auto& r : records)
            if (std::strcmp(r.name, name) == 0) return true;
        return false;
    }
};

}  // namespace

TEST_F(PeerClientTest, ClientsLearnOfEachOtherAndOfDepartures) {
    // The starting order matters, because the checks expect alpha to hear of beta first and of
    // gamma second.
    Client& alpha = StartClient("alpha", kLoop1);
    Client& beta = StartClient("beta", kLoop2);
    Client& gamma = StartClient("gamma", kLoop3);

    // The own record goes into the list, not into the tree's queue.
    ASSERT_TRUE(WaitFor([&] { return Joined(alpha).size() == 2; }));
    EXPECT_STREQ(Joined(alpha)[0].name, "beta");
    EXPECT_STREQ(Joined(alpha)[1].name, "gamma");
    // gamma starts last and still queues the two users who were there before it.
    EXPECT_EQ(Joined(gamma).size(), 2u);
    EXPECT_TRUE(HasName(gamma.thread->PeerList(), "gamma"));
    EXPECT_EQ(gamma.thread->PeerList().size(), 3u);
    for (const PeerUserRecord& r : Joined(alpha)) {
        // Keys of peer rows count down from -1, so they cannot meet the positive keys of local
        // documents and folders.
        EXPECT_LT(r.clientKey, 0);
        EXPECT_LT(r.serverKey, 0);
        EXPECT_EQ(r.rootId, 1);
    }
    const int gammaKeyAtAlpha = Joined(alpha)[1].clientKey;
    EXPECT_EQ(EndpointOf(Joined(alpha)[1]), gamma.thread->LocalEndpoint());

    // A user list keeps the keys of the users already known.
    alpha.thread->RunPeerCommand("get_user_list");
    // Nothing is expected to change, so there is no condition to wait for; the pause gives the
    // server's answer time to arrive and be handled.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(alpha.thread->PeerList().size(), 3u);
    // Storing gamma anew would have given it a lower key, and whatever still held the old key
    // would no longer find it.
    EXPECT_EQ(ClientKeyOf(alpha, "gamma"), gammaKeyAtAlpha);

    gamma.thread->RunPeerCommand("exit");
    ASSERT_TRUE(WaitFor([&] { return Left(alpha).size() == 1 && Left(beta).size() == 1; }));
    EXPECT_STREQ(Left(alpha)[0].name, "gamma");
    // The departure carries the key that the join had, so the receiver can match it to the entry
    // it made then.
    EXPECT_EQ(Left(alpha)[0].clientKey, gammaKeyAtAlpha);
    EXPECT_FALSE(HasName(alpha.thread->PeerList(), "gamma"));
    EXPECT_TRUE(Left(gamma).empty());
}

TEST_F(PeerClientTest, ChatTextOf255BytesArrivesWholeWithItsReceipt) {
    Client& alpha = StartClient("alpha", kLoop1);
    Client& beta = StartClient("beta", kLoop2);
    ASSERT_TRUE(WaitFor([&] { return Joined(alpha).size() == 1; }));

    // The last character takes three UTF-8 bytes, 252 + 3 = 255, so losing even one byte at the
    // end would break it and fail the comparison below.
    const std::string text = std::string(252, 'x') + "\xE4\xB8\xAD";  // 255 bytes
    EXPECT_TRUE(alpha.thread->SendChatText("beta", text));
    // There is no wait here: the test relies on beta having handed over the text by the time
    // SendChatText reports success.
    ASSERT_EQ(beta.events.Chats().size(), 1u);
    EXPECT_EQ(beta.events.Chats()[0], FromUtf8(text));

    // The user interface's way: the request, then the flag.
    {
        // The request is written under the mutex and the lock ends before the flag is set, so the
        // client thread finds a complete request when it sees the flag.
        std::lock_guard<std::mutex> lock(beta.settings.sendMutex);
        beta.settings.chatRequest = ChatRequest{"alpha", "hello back"};
    }
    beta.settings.sendRequested = 1;
    ASSERT_TRUE(WaitFor([&] { return alpha.events.Chats().size() == 1; }));
    EXPECT_EQ(alpha.events.Chats()[0], u"hello back");
    EXPECT_EQ(beta.settings.sendRequested.load(), 0);

    // A name that is not in the peer list gives false.
    EXPECT_FALSE(alpha.thread->SendChatText("nobody", "lost"));
}

TEST_F(PeerClientTest, UnansweredChatIsTriedFiveTimesWithCallBacks) {
    Client& alpha = StartClient("alpha", kLoop1);
    // mute logs in and is listed but sends no receipts; spoofer sits at another address and does
    // not log in.
    RawPeer mute(kLoop2), spoofer(kLoop3);
    mute.Login("mute", m_serverEndpoint);
    ASSERT_TRUE(WaitFor([&] { return Joined(alpha).size() == 1; }));
    // Discards what the login brought, so that the counts at the end cover only the chat attempts.
    mute.Drain(50);

    // Receipts from anyone but the target do not count.
    std::atomic<bool> spoofing{true};
    // A forged receipt every 5 ms puts many of them into each attempt's wait. If the client took
    // one, SendChatText would return true after fewer than five attempts.
    std::thread spam([&] {
        PeerHeader ack;
        ack.code = PEER_CHAT_ACK;
        while (spoofing) {
            spoofer.Send(EncodePeerHeader(ack), alpha.thread->LocalEndpoint());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // EXPECT rather than ASSERT matters here: an early return would destroy the still joinable
    // thread, which terminates the whole test program.
    EXPECT_FALSE(alpha.thread->SendChatText("mute", "anyone there?"));
    spoofing = false;
    spam.join();

    int texts = 0, calls = 0;
    for (const Datagram& d : mute.Drain()) {
        // Only the 52-byte headers are counted. The text itself travels as a datagram of its own,
        // so each attempt adds one here.
        if (d.length == 52 && CodeOf(d) == PEER_CHAT_TEXT) ++texts;
        // The call requests arrive from the server's endpoint and not from alpha's, one for each
        // of the five attempts.
        if (d.length == 52 && CodeOf(d) == PEER_CALL_REQUEST && d.from == m_serverEndpoint) ++calls;
    }
    EXPECT_EQ(texts, 5);
    EXPECT_EQ(calls, 5);
}

TEST_F(PeerClientTest, FolderAnswersComeFoldersFirstAndEndTheWait) {
    MakeDocumentDatabase();
    Client& alpha = StartClient("alpha", kLoop1);
    StartClient("beta", kLoop2);
    ASSERT_TRUE(WaitFor([&] { return Joined(alpha).size() == 1; }));

    // Expanding a user's own row asks for the children of that user's root, which is why upid is 1
    // in the items below.
    Expand(alpha, ClientKeyOf(alpha, "beta"));
    const std::vector<PeerTreeItem> items = Fetched(alpha);
    ASSERT_EQ(items.size(), 5u);
    // Folders 3, 5 and 6 come first and documents 2 and 4 after them, each group in key order.
    const int pids[] = {3, 5, 6, 2, 4};
    const char* exts[] = {"noExt", "noExt", "noExt", "txt", "pdf"};
    // Only pid 5, Beta, holds something: the document with key 7.
    const int children[] = {0, 1, 0, 0, 0};
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].pid, pids[i]) << i;
        EXPECT_EQ(items[i].upid, 1);
        EXPECT_STREQ(items[i].ext, exts[i]) << i;
        EXPECT_EQ(items[i].hasChildren, children[i]) << i;
        // key is alpha's own key for the stored row, while pid is the key in beta's database.
        // Further requests take the former.
        EXPECT_LT(items[i].key, 0);
        // The address field is signed, so it is cast back before the comparison.
        EXPECT_EQ(static_cast<uint32_t>(items[i].ip), kLoop2);
        // The closing item, which has last = 1, ends the wait but is not queued; hence five items
        // and not six.
        EXPECT_EQ(items[i].last, 0);
    }
    EXPECT_STREQ(items[1].name, "Beta");

    // Expanding a fetched folder; then an empty one.
    Expand(alpha, items[1].key);
    // One item and not six: a new request starts with an empty list instead of adding to the five
    // fetched before.
    ASSERT_EQ(Fetched(alpha).size(), 1u);
    EXPECT_STREQ(Fetched(alpha)[0].name, "inner");
    Expand(alpha, items[2].key);
    EXPECT_TRUE(Fetched(alpha).empty());
    EXPECT_FALSE(alpha.thread->RequestPeerFolder(-999));  // no such row: nothing sent
}

TEST_F(PeerClientTest, FolderRequestsAnsweredOnlyToListedUsersOwnAddress) {
    MakeDocumentDatabase();
    Client& beta = StartClient("beta", kLoop2);
    // Both sockets use the same IP address, so they can differ only in their port. The last part
    // of the test depends on this.
    RawPeer raw(kLoop3), other(kLoop3);
    raw.Login("raw", m_serverEndpoint);
    ASSERT_TRUE(WaitFor([&] { return Joined(beta).size() == 1; }));
    raw.Drain(50);
    const PeerEndpoint betaAt = beta.thread->LocalEndpoint();

    PeerHeader request;
    request.code = PEER_FOLDER_REQUEST;
    request.folderId = 6;  // empty folder: the header and the closing item
    CopyTextField(request.name, "raw");
    raw.Send(EncodePeerHeader(request), betaAt);
    std::vector<Datagram> answer = raw.Drain();
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0].length, 52u);
    EXPECT_EQ(CodeOf(answer[0]), PEER_FOLDER_ANSWER);
    // An empty folder still gets its closing item; without it the asking side could not tell an
    // empty folder from a lost answer.
    EXPECT_EQ(DecodePeerTreeItem(answer[1].View())->last, 1);

    // Folder 1 is the root.
    request.folderId = 1;
    raw.Send(EncodePeerHeader(request), betaAt);
    answer = raw.Drain();
    ASSERT_EQ(answer.size(), 7u);  // header, three folders, two documents, closing item
    // Index 0 is the header, so 1 to 3 are the folders with pids 3, 5 and 6, and index 3 is Gamma.
    EXPECT_EQ(DecodePeerTreeItem(answer[3].View())->pid, 6);
    // Index 4 is the first document. The value 1 in folder marks a document here, not a folder.
    EXPECT_EQ(DecodePeerTreeItem(answer[4].View())->folder, 1);
    EXPECT_EQ(DecodePeerTreeItem(answer[6].View())->last, 1);

    // request.name still says raw and the IP address matches too; only the port is different, and
    // that is enough to get no answer.
    other.Send(EncodePeerHeader(request), betaAt);  // a listed name, but not its address
    CopyTextField(request.name, "stranger");
    raw.Send(EncodePeerHeader(request), betaAt);  // a name beta does not list
    EXPECT_TRUE(other.Drain().empty());
    EXPECT_TRUE(raw.Drain().empty());
}

TEST_F(PeerClientTest, SpoofedAndMalformedDatagramsAreIgnored) {
    Client& alpha = StartClient("alpha", kLoop1);
    Client& beta = StartClient("beta", kLoop2);
    RawPeer raw(kLoop3), spoofer(kLoop3);
    raw.Login("raw", m_serverEndpoint);
    // The two are beta and raw; spoofer does not log in.
    ASSERT_TRUE(WaitFor([&] { return Joined(alpha).size() == 2; }));
    raw.Drain(50);
    const PeerEndpoint alphaAt = alpha.thread->LocalEndpoint();

    // Server notices from elsewhere.
    PeerUserRecord fake;
    // The record repeats beta's real name, address and port, so only the sender of the datagram
    // shows that the notice is forged.
    CopyTextField(fake.name, "beta");
    fake.ip = static_cast<int32_t>(kLoop2);
    fake.port = beta.thread->LocalEndpoint().port;
    // A notice is a pair, the code first and then the record. If these were obeyed, Left would
    // gain an entry and Joined a third one.
    spoofer.Send(EncodeCode(PEER_USER_LEFT), alphaAt);
    spoofer.Send(EncodePeerUserRecord(fake), alphaAt);
    spoofer.Send(EncodeCode(PEER_USER_JOINED), alphaAt);
    spoofer.Send(EncodePeerUserRecord(fake), alphaAt);
    // Wrong sizes, a text that is longer than announced, an oversized one.
    spoofer.SendRaw(53, PEER_CHAT_TEXT, alphaAt);
    spoofer.SendRaw(3000, PEER_CHAT_TEXT, alphaAt);
    PeerHeader chat;
    chat.code = PEER_CHAT_TEXT;
    chat.arg = 300;
    spoofer.Send(EncodePeerHeader(chat), alphaAt);
    // arg announces the length of the text in the next datagram. Here 10 bytes are announced and
    // 20 follow.
    chat.arg = 10;
    spoofer.Send(EncodePeerHeader(chat), alphaAt);
    spoofer.SendRaw(20, 0x41414141, alphaAt);
    // A folder answer that nobody asked for.
    PeerHeader answer;
    answer.code = PEER_FOLDER_ANSWER;
    PeerTreeItem item;
    CopyTextField(item.name, "planted");
    spoofer.Send(EncodePeerHeader(answer), alphaAt);
    spoofer.Send(EncodePeerTreeItem(item), alphaAt);
    // One pause serves all the checks below, as each of them expects that nothing has happened.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(Joined(alpha).size(), 2u);
    EXPECT_TRUE(Left(alpha).empty());
    EXPECT_TRUE(alpha.events.Chats().empty());
    EXPECT_TRUE(Fetched(alpha).empty());
    EXPECT_FALSE(alpha.settings.fetchDone.load());

    // While a request to raw is open, only raw's answer counts; a broken
    // answer still ends the wait.
    ASSERT_TRUE(alpha.thread->RequestPeerFolder(ClientKeyOf(alpha, "raw")));
    ASSERT_TRUE(raw.Receive());  // the request
    spoofer.Send(EncodePeerHeader(answer), alphaAt);
    // A closing item would end the wait if the client looked only at the content and not at the
    // sender.
    item.last = 1;
    spoofer.Send(EncodePeerTreeItem(item), alphaAt);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(alpha.settings.fetchDone.load());
    raw.Send(EncodePeerHeader(answer), alphaAt);
    // raw's header opens the answer, then comes a datagram that does not have the size of an item.
    // The client sets fetchDone with nothing fetched.
    raw.SendRaw(1087, 0, alphaAt);
    ASSERT_TRUE(WaitFor([&] { return alpha.settings.fetchDone.load(); }));
    EXPECT_TRUE(Fetched(alpha).empty());

    // Everything still works.
    EXPECT_TRUE(beta.thread->SendChatText("alpha", "still here"));
    // Exactly one text also shows that none of the forged ones was delivered in the meantime.
    ASSERT_EQ(alpha.events.Chats().size(), 1u);
    EXPECT_EQ(alpha.events.Chats()[0], u"still here");
}

TEST_F(PeerClientTest, LoginIsSentAgainWhenItsAnswerDoesNotCome) {
    // No server listens yet on the port the client uses.
    RawPeer lateServer(kLoop1);
    // The endpoint has to be replaced before StartClient reads it. The last argument is false
    // because the login cannot complete until the test answers it further down, so StartClient
    // must not wait for it.
    Client& alpha = [&]() -> Client& {
        m_serverEndpoint = lateServer.Endpoint();
        return StartClient("alpha", kLoop2, false);
    }();
    const auto first = lateServer.Receive();
    ASSERT_TRUE(first);
    const auto again = lateServer.Receive();
    ASSERT_TRUE(again);
    EXPECT_EQ(DecodePeerRequest(again->View())->code, PEER_LOGIN);
    EXPECT_FALSE(alpha.thread->LoggedIn());

    // Answer by hand: the count and the own record.
    PeerUserRecord self;
    CopyTextField(self.name, "alpha");
    self.ip = static_cast<int32_t>(kLoop2);
    // The client is reached at the port its login came from, so the record has to name that port.
    self.port = again->from.port;
    self.rootId = 1;
    // The number is the count of the records that follow, here just one.
    lateServer.Send(EncodeCode(1), again->from);
    lateServer.Send(EncodePeerUserRecord(self), again->from);
    ASSERT_TRUE(WaitFor([&] { return alpha.thread->LoggedIn(); }));
    // The one record is the client's own, so it appears in PeerList but not among the joined
    // users.
    EXPECT_TRUE(Joined(alpha).empty());
    EXPECT_EQ(alpha.thread->PeerList().size(), 1u);
}

TEST_F(PeerClientTest, StopsWithinATurnWhileWaitingOrSending) {
    // Waiting for a login answer that never comes, with the real turn.
    SettingsRecord settings;
    CopyTextField(settings.userName, "lonely");
    CopyTextField(settings.ipAddr, "127.0.0.1");
    RawPeer silent(kLoop1);
    PeerClientConfig config;
    config.bindIp = kLoop2;
    config.serverPort = silent.Endpoint().port;
    config.startDelayMs = 0;
    // The client works on this settings object itself, so it is declared first and outlives the
    // thread. The null pointer means that the client runs without an event receiver.
    PeerClientThread waiting(settings, nullptr, config);
    waiting.Start();
    // Once the login request is here, the client is known to be past its start and waiting for the
    // answer, which is the state that Stop has to interrupt.
    ASSERT_TRUE(silent.Receive());
    auto start = std::chrono::steady_clock::now();
    waiting.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // 0 stands for an ordered stop; a bad server address gives 1.
    EXPECT_EQ(waiting.ExitCode(), 0);

    // In the middle of a chat text's attempts.
    Client& alpha = StartClient("alpha", kLoop1);
    RawPeer mute(kLoop3);
    mute.Login("mute", m_serverEndpoint);
    ASSERT_TRUE(WaitFor([&] { return Joined(alpha).size() == 1; }));
    {
        // Going through the settings keeps the sending on the client's own thread, so the test's
        // thread stays free to call Stop.
        std::lock_guard<std::mutex> lock(alpha.settings.sendMutex);
        alpha.settings.chatRequest = ChatRequest{"mute", "hello?"};
    }
    alpha.settings.sendRequested = 1;
    ASSERT_TRUE(mute.Receive());
    start = std::chrono::steady_clock::now();
    alpha.thread->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_FALSE(alpha.thread->SocketReady());
    alpha.thread->RunPeerCommand("exit");  // no socket: nothing goes out
}

TEST_F(PeerClientTest, BadServerAddressEndsTheClient) {
    SettingsRecord settings;
    CopyTextField(settings.ipAddr, "not-an-address");
    RecordingEvents events;
    PeerClientThread client(settings, &events, FastClientConfig(kLoop2, m_serverEndpoint.port));
    client.Start();
    // ExitCode is -1 until the client has ended. userName stays unset here, which is why the name
    // checked below falls back to the computer's.
    ASSERT_TRUE(WaitFor([&] { return client.ExitCode() != -1; }));
    EXPECT_EQ(client.ExitCode(), 1);
    EXPECT_EQ(events.Errors(), std::vector<std::string>{"bad server address"});
    EXPECT_FALSE(client.OwnPeerName().empty());  // the computer's name
}

// A peer that streams a folder answer for long must hold neither the
// client's stop nor other peers' chat texts.
TEST_F(PeerClientTest, StreamingAnswerHoldsNeitherTheStopNorOtherPeersChats) {
    Client& alpha = StartClient("alpha", kLoop1);
    RawPeer streamer(kLoop2), chatter(kLoop3);
    streamer.Login("streamer", m_serverEndpoint);
    ASSERT_TRUE(WaitFor([&] { return Joined(alpha).size() == 1; }));
    // chatter must be listed as well, since texts from users alpha does not list get no receipt.
    chatter.Login("chatter", m_serverEndpoint);
    ASSERT_TRUE(WaitFor([&] { return Joined(alpha).size() == 2; }));
    // Without draining, the Receive calls below could return leftovers of the logins instead of
    // the folder request and the receipts.
    streamer.Drain(50);
    chatter.Drain(50);
    const PeerEndpoint alphaAt = alpha.thread->LocalEndpoint();

    ASSERT_TRUE(alpha.thread->RequestPeerFolder(ClientKeyOf(alpha, "streamer")));
    ASSERT_TRUE(streamer.Receive());
    std::atomic<bool> streaming{true};
    std::thread stream([&] {
        PeerHeader answer;
        answer.code = PEER_FOLDER_ANSWER;
        streamer.Send(EncodePeerHeader(answer), alphaAt);
        PeerTreeItem item;
        // The request was for streamer's root, and items of another parent would be dropped, so
        // upid has to be 1.
        item.upid = 1;
        CopyTextField(item.name, "endless");
        CopyTextField(item.ext, "noExt");
        // last stays 0 in each item, so the answer does not close by itself.
        for (int32_t pid = 2; streaming; ++pid) {
            item.pid = pid;
            streamer.Send(EncodePeerTreeItem(item), alphaAt);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    int acks = 0;
    for (int i = 0; i < 30; ++i) {
        const std::vector<uint8_t> text = EncodeChatText("text " + std::to_string(i));
        PeerHeader header;
        header.code = PEER_CHAT_TEXT;
        header.arg = static_cast<int32_t>(text.size());
        chatter.Send(EncodePeerHeader(header), alphaAt);
        // The streamer's items arrive between this header and its text, so the client must match
        // the two by sender and not by mere succession.
        chatter.Send(ByteView(text.data(), text.size()), alphaAt);
        const auto ack = chatter.Receive(500);
        if (ack && CodeOf(*ack) == PEER_CHAT_ACK) ++acks;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // As above, no ASSERT may return from here on while the stream thread is joinable.
    EXPECT_EQ(acks, 30);
    EXPECT_TRUE(WaitFor([&] { return alpha.events.Chats().size() == 30u; }));
    EXPECT_EQ(alpha.events.Senders().back(), "chatter");
    // The 30 rounds last at least 30 * 30 = 900 ms, in which about 45 items can be sent at one per
    // 20 ms. Asking for more than 10 leaves room for a slow machine.
    EXPECT_GT(Fetched(alpha).size(), 10u);
    // The answer is still open, so the chats were handled during it and not after it.
    EXPECT_FALSE(alpha.settings.fetchDone.load());

    const auto start = std::chrono::steady_clock::now();
    // Stop is measured while items keep coming; streaming is cleared only afterwards.
    alpha.thread->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    streaming = false;
    stream.join();
}

TEST_F(PeerClientTest, FolderAnswerEndsAtItsItemLimitOrItsDeadline) {
    // In each case the other bound is out of reach. The loop below sends at most 198 items, far
    // below 100000, and the first case must end long before its 20 seconds. In the second, 300 ms
    // at one item per 50 ms gives about 6 items, and 8 allows some slack.
    const struct {
        int maxItems;
        int answerMs;
        int pauseMs;  // between items
        size_t atMost;
    } cases[] = {
        {40, 20000, 0, 40},    // the limit
        {100000, 300, 50, 8},  // the deadline
    };
    for (const auto& c : cases) {
        // The index of the case, 0 or 1. Both cases use the same server, so the names must differ
        // between them.
        const std::string suffix = std::to_string(&c - cases);
        PeerClientConfig config = FastClientConfig(kLoop1, m_serverEndpoint.port);
        config.maxFolderItems = c.maxItems;
        config.folderAnswerMs = c.answerMs;
        SettingsRecord settings;
        CopyTextField(settings.userName, "alpha" + suffix);
        CopyTextField(settings.ipAddr, "127.0.0.1");
        PeerClientThread alpha(settings, nullptr, config);
        alpha.Start();
        ASSERT_TRUE(WaitFor([&] { return alpha.LoggedIn(); }));
        RawPeer streamer(kLoop2);
        streamer.Login(("streamer" + suffix).c_str(), m_serverEndpoint);
        // 0 can mean "not listed yet" because stored peers have negative keys.
        int key = 0;
        ASSERT_TRUE(WaitFor([&] {
            for (const PeerUserRecord& r : alpha.PeerList())
                if (r.name == "streamer" + suffix) key = r.clientKey;
            return key != 0;
        }));
        streamer.Drain(50);
        ASSERT_TRUE(alpha.RequestPeerFolder(key));
        ASSERT_TRUE(streamer.Receive());

        PeerHeader answer;
        answer.code = PEER_FOLDER_ANSWER;
        streamer.Send(EncodePeerHeader(answer), alpha.LocalEndpoint());
        PeerTreeItem item;
        item.upid = 1;
        const auto start = std::chrono::steady_clock::now();
        for (int32_t pid = 2; pid < 200 && !settings.fetchDone; ++pid) {
            item.pid = pid;
            streamer.Send(EncodePeerTreeItem(item), alpha.LocalEndpoint());
            if (c.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        }
        ASSERT_TRUE(WaitFor([&] { return settings.fetchDone.load(); })) << c.maxItems;
        // With a deadline of 20 seconds in the first case, ending within 2 shows that the item
        // limit closed the answer.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
        std::lock_guard<std::mutex> lock(settings.fetchedMutex);
        EXPECT_LE(settings.fetchedItems.size(), c.atMost);
        EXPECT_GT(settings.fetchedItems.size(), 0u);
        alpha.Stop();
    }
}

TEST_F(PeerClientTest, LateAndForeignAnswersAreDropped) {
    Client& alpha = StartClient("alpha", kLoop1);
    RawPeer raw(kLoop2);
    raw.Login("raw", m_serverEndpoint);
    ASSERT_TRUE(WaitFor([&] { return Joined(alpha).size() == 1; }));
    raw.Drain(50);
    const PeerEndpoint alphaAt = alpha.thread->LocalEndpoint();
    PeerHeader answer;
    answer.code = PEER_FOLDER_ANSWER;
    PeerTreeItem child, closing;
    child.upid = 1;
    child.pid = 5;
    CopyTextField(child.name, "late");
    closing.last = 1;

    // The tree gave up before the answer came.
    ASSERT_TRUE(alpha.thread->RequestPeerFolder(ClientKeyOf(alpha, "raw")));
    ASSERT_TRUE(raw.Receive());
    // Closes the request on the client's side. The answer sent next is well formed and from the
    // right peer, and must still have no effect.
    alpha.thread->EndPeerFolderRequest();
    raw.Send(EncodePeerHeader(answer), alphaAt);
    raw.Send(EncodePeerTreeItem(child), alphaAt);
    raw.Send(EncodePeerTreeItem(closing), alphaAt);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(Fetched(alpha).empty());
    EXPECT_FALSE(alpha.settings.fetchDone.load());

    // An answer for another folder of the same peer leaves the request open.
    ASSERT_TRUE(alpha.thread->RequestPeerFolder(ClientKeyOf(alpha, "raw")));
    ASSERT_TRUE(raw.Receive());
    // The request is for folder 1. An item with parent 9 marks the answer as another folder's, so
    // its closing item must not end the wait either.
    child.upid = 9;
    raw.Send(EncodePeerHeader(answer), alphaAt);
    raw.Send(EncodePeerTreeItem(child), alphaAt);
    raw.Send(EncodePeerTreeItem(closing), alphaAt);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(Fetched(alpha).empty());
    EXPECT_FALSE(alpha.settings.fetchDone.load());
    // No new request is made: the same one, still open, now takes the matching answer.
    child.upid = 1;
    raw.Send(EncodePeerHeader(answer), alphaAt);
    raw.Send(EncodePeerTreeItem(child), alphaAt);
    raw.Send(EncodePeerTreeItem(closing), alphaAt);
    ASSERT_TRUE(WaitFor([&] { return alpha.settings.fetchDone.load(); }));
    ASSERT_EQ(Fetched(alpha).size(), 1u);
    EXPECT_STREQ(Fetched(alpha)[0].name, "late");
}

TEST_F(PeerClientTest, ChatTextsCountOnlyFromListedUsers) {
    Client& alpha = StartClient("alpha", kLoop1);
    Client& beta = StartClient("beta", kLoop2);
    ASSERT_TRUE(WaitFor([&] { return Joined(alpha).size() == 1; }));
    // stranger does not log in. Its header and text are well formed, so only its absence from the
    // list can cause the refusal.
    RawPeer stranger(kLoop3);
    const std::vector<uint8_t> text = EncodeChatText("spam");
    PeerHeader header;
    header.code = PEER_CHAT_TEXT;
    header.arg = static_cast<int32_t>(text.size());
    stranger.Send(EncodePeerHeader(header), alpha.thread->LocalEndpoint());
    stranger.Send(ByteView(text.data(), text.size()), alpha.thread->LocalEndpoint());
    EXPECT_TRUE(stranger.Drain().empty());  // no receipt
    EXPECT_TRUE(alpha.events.Chats().empty());

    EXPECT_TRUE(beta.thread->SendChatText("alpha", "hi"));
    ASSERT_EQ(alpha.events.Senders(), std::vector<std::string>{"beta"});
}

TEST_F(PeerClientTest, RepeatedJoinReplacesTheListedRecord) {
    // The test plays the server here, so that it can announce the same user twice.
    RawPeer server(kLoop1);
    m_serverEndpoint = server.Endpoint();
    Client& alpha = StartClient("alpha", kLoop2, false);
    const auto login = server.Receive();
    ASSERT_TRUE(login);
    PeerUserRecord self, other;
    CopyTextField(self.name, "alpha");
    self.ip = static_cast<int32_t>(kLoop2);
    self.port = login->from.port;
    self.rootId = other.rootId = 1;
    CopyTextField(other.name, "beta");
    other.ip = static_cast<int32_t>(kLoop3);
    other.port = 4000;
    server.Send(EncodeCode(1), login->from);
    server.Send(EncodePeerUserRecord(self), login->from);
    ASSERT_TRUE(WaitFor([&] { return alpha.thread->LoggedIn(); }));

    // Name, address and port are the same both times.
    for (int i = 0; i < 2; ++i) {
        server.Send(EncodeCode(PEER_USER_JOINED), login->from);
        server.Send(EncodePeerUserRecord(other), login->from);
    }
    // Both notices are passed on, each with its own key, while PeerList keeps one entry for beta,
    // under the newer key.
    ASSERT_TRUE(WaitFor([&] { return Joined(alpha).size() == 2; }));
    EXPECT_EQ(alpha.thread->PeerList().size(), 2u);  // alpha, beta once
    const int firstKey = Joined(alpha)[0].clientKey, secondKey = Joined(alpha)[1].clientKey;
    EXPECT_NE(firstKey, secondKey);
    EXPECT_EQ(ClientKeyOf(alpha, "beta"), secondKey);
    // Each client has its own store file, so the path has to be given.
    EXPECT_FALSE(FindPeerRow(firstKey, alpha.database.c_str()));  // the store replaced its row
}
