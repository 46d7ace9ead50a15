/*
 * The tests run a real rendezvous server on the loopback interface and talk to it through raw
 * sockets, checking each datagram it answers with. A login is answered with a count and that many
 * records, while users already listed get a notice made of a code and a record. Datagrams wait in
 * each socket until they are read, so a test has to consume the expected ones in order before it
 * can use an empty Drain() as proof of silence. Repeated logins, shared names, foreign senders,
 * malformed input and stopping are covered as well.
 */
#include "tests/peer/PeerTestSupport.h"

namespace {

class RendezvousServerTest : public PeerNetworkFixture {
protected:
    void SetUp() override {
        PeerNetworkFixture::SetUp();
        StartServer();
    }

    // Reads a login answer: the count, then that many records.
    static std::vector<PeerUserRecord> ReadList(RawPeer& peer) {
        std::vector<PeerUserRecord> records;
        const auto count = peer.Receive();
        // The count is recognised by its length alone. A user list sends its 4-byte code first,
        // and that must be received beforehand or it would be taken for the count.
        if (!count || count->length != 4) return records;
        for (int32_t i = 0; i < *DecodeCode(count->View()); ++i) {
            const auto d = peer.Receive();
            // A missing record ends the loop with a short list, so the caller's size check reports
            // the loss. A record of the wrong size makes value() throw.
            if (!d) break;
            records.push_back(DecodePeerUserRecord(d->View()).value());
        }
        return records;
    }

    // Takes two datagrams, the bare code and then the record. Failures are recorded without
    // stopping the test, and an empty record is returned so that the caller's comparisons still
    // have something to read.
    static PeerUserRecord ReadNotice(RawPeer& peer, int32_t code) {
        const auto first = peer.Receive();
        EXPECT_TRUE(first && first->length == 4 && CodeOf(*first) == code);
        const auto record = peer.Receive();
        EXPECT_TRUE(record && record->length == 52);
        return record ? DecodePeerUserRecord(record->View()).value_or(PeerUserRecord{}) : PeerUserRecord{};
    }
};

}  // namespace

TEST_F(RendezvousServerTest, LoginsAnsweredAndAnnounced) {
    RawPeer alpha(kLoop2), beta(kLoop3);
    alpha.Login("alpha", m_serverEndpoint);
    const auto first = ReadList(alpha);
    // The answer includes the newcomer itself, so the first user gets a list of one.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_STREQ(first[0].name, "alpha");
    EXPECT_EQ(static_cast<uint32_t>(first[0].ip), kLoop2);
    EXPECT_EQ(first[0].port, alpha.Endpoint().port);
    // The server hands out negative keys counting down from -1; the second user of a fresh server
    // gets -2.
    EXPECT_EQ(first[0].serverKey, -1);
    EXPECT_EQ(first[0].clientKey, 0);
    EXPECT_EQ(first[0].rootId, 1);
    EXPECT_TRUE(alpha.Drain().empty());  // nobody else to tell

    beta.Login("beta", m_serverEndpoint);
    const auto second = ReadList(beta);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_STREQ(second[0].name, "alpha");
    EXPECT_STREQ(second[1].name, "beta");  // the newcomer last
    const PeerUserRecord joined = ReadNotice(alpha, PEER_USER_JOINED);
    EXPECT_STREQ(joined.name, "beta");
    EXPECT_EQ(joined.port, beta.Endpoint().port);
    // The newcomer learns of the others from its list and gets no notice about itself.
    EXPECT_TRUE(beta.Drain().empty());

    // The user list: code, count, records.
    alpha.Send(EncodeCode(PEER_USER_LIST), m_serverEndpoint);
    // The code datagram is taken here so that ReadList() starts at the count.
    const auto code = alpha.Receive();
    ASSERT_TRUE(code);
    EXPECT_EQ(code->length, 4u);
    EXPECT_EQ(CodeOf(*code), PEER_USER_LIST);
    EXPECT_EQ(ReadList(alpha).size(), 2u);

    beta.SendRequest(PEER_LOGOUT, "beta", m_serverEndpoint);
    EXPECT_STREQ(ReadNotice(alpha, PEER_USER_LEFT).name, "beta");
    // A logout is not answered; only the remaining users hear of it.
    EXPECT_TRUE(beta.Drain().empty());
}

TEST_F(RendezvousServerTest, RequestsCountOnlyFromTheListedUsersAddress) {
    RawPeer alpha(kLoop2), beta(kLoop3), stranger(kLoop3);
    alpha.Login("alpha", m_serverEndpoint);
    ReadList(alpha);
    beta.Login("beta", m_serverEndpoint);
    ReadList(beta);
    ReadNotice(alpha, PEER_USER_JOINED);

    stranger.SendRequest(PEER_LOGOUT, "beta", m_serverEndpoint);  // someone else's logout
    stranger.Send(EncodeCode(PEER_USER_LIST), m_serverEndpoint);  // not logged in
    stranger.SendRequest(PEER_CONNECT_REQUEST, "beta", m_serverEndpoint);
    // Each silence rules out one effect: alpha would have heard of a logout, beta would have got
    // the call, and stranger would have got the list.
    EXPECT_TRUE(alpha.Drain().empty());
    EXPECT_TRUE(beta.Drain().empty());
    EXPECT_TRUE(stranger.Drain().empty());

    // A listed user's call-back request reaches the target with the caller's address.
    alpha.SendRequest(PEER_CONNECT_REQUEST, "beta", m_serverEndpoint);
    const auto call = beta.Receive();
    ASSERT_TRUE(call);
    const auto header = DecodePeerHeader(call->View());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->code, PEER_CALL_REQUEST);
    // The caller's IP travels in arg, and its port in the port field.
    EXPECT_EQ(static_cast<uint32_t>(header->arg), kLoop2);
    EXPECT_EQ(header->port, alpha.Endpoint().port);
}

TEST_F(RendezvousServerTest, SurvivesMalformedDatagrams) {
    RawPeer alpha(kLoop2), junk(kLoop3);
    alpha.Login("alpha", m_serverEndpoint);
    ReadList(alpha);

    // The sizes cover an empty datagram, a truncated code, a bare login code, one byte on each
    // side of the 48-byte request, and much larger ones. The last three have the right size for a
    // request but carry a code that doesn't go with it.
    junk.SendRaw(0, 0, m_serverEndpoint);
    junk.SendRaw(3, PEER_LOGIN, m_serverEndpoint);
    junk.SendRaw(4, PEER_LOGIN, m_serverEndpoint);
    junk.SendRaw(47, PEER_LOGIN, m_serverEndpoint);
    junk.SendRaw(49, PEER_LOGIN, m_serverEndpoint);
    junk.SendRaw(52, PEER_LOGIN, m_serverEndpoint);
    junk.SendRaw(2000, PEER_LOGIN, m_serverEndpoint);
    junk.SendRaw(48, PEER_USER_LIST, m_serverEndpoint);
    junk.SendRaw(48, 5, m_serverEndpoint);
    junk.SendRaw(48, 99, m_serverEndpoint);
    alpha.SendRequest(PEER_CONNECT_REQUEST, "nobody", m_serverEndpoint);  // ends nothing
    alpha.SendRequest(PEER_LOGOUT, "nobody", m_serverEndpoint);
    EXPECT_TRUE(junk.Drain().empty());
    EXPECT_TRUE(alpha.Drain().empty());

    // A name without its NUL (48 bytes of letters) logs in under its first 31 bytes.
    std::vector<uint8_t> noNul(48, 'q');
    const CodeBytes login = EncodeCode(PEER_LOGIN);
    // Only the first four bytes are replaced. Bytes 4 to 35 form a name without a NUL, and the
    // letters in the unused tail from 36 on don't prevent the login.
    std::copy(login.begin(), login.end(), noNul.begin());
    junk.Send(ByteView(noNul.data(), noNul.size()), m_serverEndpoint);
    const auto list = ReadList(junk);
    // alpha and this login make two, so none of the malformed datagrams before left a record
    // behind.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(ReadTextField(list[1].name), std::string(31, 'q'));
    // -1 is the exit code of a thread that has not ended, so the server is still running.
    EXPECT_EQ(m_server->ExitCode(), -1);
}

TEST_F(RendezvousServerTest, SecondLoginFromSameAddressReplacesItsRecord) {
    RawPeer alpha(kLoop2), beta(kLoop3);
    alpha.Login("alpha", m_serverEndpoint);
    ReadList(alpha);
    beta.Login("beta", m_serverEndpoint);
    ReadList(beta);
    ReadNotice(alpha, PEER_USER_JOINED);

    beta.Login("beta", m_serverEndpoint);  // its answer was lost, say
    const auto list = ReadList(beta);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[1].name, "beta");
    // The old record leaves before the new one joins. -2 is the key of beta's first login, so the
    // notice names the replaced record, and the next one carries the key from the new list.
    EXPECT_EQ(ReadNotice(alpha, PEER_USER_LEFT).serverKey, -2);
    EXPECT_EQ(ReadNotice(alpha, PEER_USER_JOINED).serverKey, list[1].serverKey);
    EXPECT_TRUE(alpha.Drain().empty());
}

TEST_F(RendezvousServerTest, SameNameFromAnotherAddressIsASecondRecord) {
    RawPeer alpha(kLoop2), alpha2(kLoop3), beta(kLoop3);
    alpha.Login("alpha", m_serverEndpoint);
    ReadList(alpha);
    beta.Login("beta", m_serverEndpoint);
    ReadList(beta);
    ReadNotice(alpha, PEER_USER_JOINED);

    alpha2.Login("alpha", m_serverEndpoint);
    // alpha, beta and the second alpha: a shared name doesn't replace a record when the address
    // differs.
    EXPECT_EQ(ReadList(alpha2).size(), 3u);
    EXPECT_STREQ(ReadNotice(beta, PEER_USER_JOINED).name, "alpha");
    EXPECT_TRUE(alpha.Drain().empty());  // same name: not told

    // Notices reach each record at its own address.
    RawPeer gamma(kLoop1);
    gamma.Login("gamma", m_serverEndpoint);
    ReadList(gamma);
    // beta was told of gamma too. Its notice is dropped here so that the next thing it receives is
    // the logout below.
    beta.Drain();
    EXPECT_STREQ(ReadNotice(alpha, PEER_USER_JOINED).name, "gamma");
    EXPECT_STREQ(ReadNotice(alpha2, PEER_USER_JOINED).name, "gamma");
    EXPECT_TRUE(alpha.Drain().empty());

    // Each logout removes the record of its own address.
    alpha2.SendRequest(PEER_LOGOUT, "alpha", m_serverEndpoint);
    // The name can't tell which alpha left, so the port is compared.
    EXPECT_EQ(static_cast<uint32_t>(ReadNotice(beta, PEER_USER_LEFT).port), alpha2.Endpoint().port);
    alpha.Send(EncodeCode(PEER_USER_LIST), m_serverEndpoint);
    // This takes the list's code. Had alpha been told of its namesake's logout, that notice would
    // come first and the count below would not match.
    alpha.Receive();
    // alpha, beta and gamma remain.
    EXPECT_EQ(ReadList(alpha).size(), 3u);
}

TEST(RendezvousServerStop, StopsWithinTheSocketWaitAndATurn) {
    TempDataDir dir;
    RecordingEvents events;
    RendezvousServerConfig config;  // the real turn and wait
    config.bindIp = kLoop1;
    config.port = 0;
    RendezvousServerThread server(&events, config);
    server.Start();
    ASSERT_TRUE(WaitFor([&] { return server.Listening(); }));

    // A second server on the same port cannot bind.
    RendezvousServerConfig same = config;
    same.port = server.Port();
    RecordingEvents secondEvents;
    RendezvousServerThread second(&secondEvents, same);
    second.Start();
    // The exit code moves away from -1 when the thread ends: 1 after the failed bind, 0 after a
    // requested stop. Waiting for it first shows that the second server gave up by itself and not
    // because of Stop().
    ASSERT_TRUE(WaitFor([&] { return second.ExitCode() != -1; }));
    second.Stop();
    EXPECT_EQ(second.ExitCode(), 1);
    EXPECT_EQ(secondEvents.Errors(), std::vector<std::string>{"bind error"});

    // A steady clock is used because a change of the system time must not affect the measured
    // span.
    const auto start = std::chrono::steady_clock::now();
    server.Stop();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(2700));
    EXPECT_EQ(server.ExitCode(), 0);
    EXPECT_TRUE(events.Errors().empty());
}
