// The IP Messenger presence client against a fake host on 127.0.0.1: the
// entry goes to an injected loopback address, never to a real broadcast.
#include "peer/IpMsgThread.h"
#include "tests/peer/PeerTestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

// The view carries its length, so NULs inside a packet survive; Text keeps them too, and
// comparisons cover every byte.
std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string Text(const Datagram& d) { return std::string(d.bytes.begin(), d.bytes.end()); }

// This process's resident memory in KiB.
long ResidentKib() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Host-list entries first to first + count - 1, each a host of its own.
std::string ListEntries(uint32_t first, uint32_t count) {
    std::string entries;
    for (uint32_t i = first; i < first + count; ++i) {
        entries += "u" + std::to_string(i) + "\ah\a0\a10." + std::to_string(i >> 16 & 0xFF) + "." +
                   std::to_string(i >> 8 & 0xFF) + "." + std::to_string(i & 0xFF) + "\a2425\a\b\a\b\a";
    }
    return entries;
}

// A host of the messenger protocol, driven by the test: a raw peer socket
// that sends text packets and waits longer for an answer.
class FakeIpMsgHost : public RawPeer {
public:
    explicit FakeIpMsgHost(uint32_t ip = kLoop1) : RawPeer(ip) {}
    using RawPeer::Send;
    // An overload declared here hides the base class's Send, so the using declaration above is
    // needed for the inner call to find the ByteView version.
    void Send(std::string_view packet, PeerEndpoint to) {
        const std::vector<uint8_t> bytes = Bytes(packet);
        Send(ByteView(bytes.data(), bytes.size()), to);
    }
    // Gives the base call a longer default wait, since the client answers from a thread of its
    // own.
    std::optional<Datagram> Receive(int timeoutMs = 2000) { return RawPeer::Receive(timeoutMs); }
};

class IpMsgTest : public ::testing::Test {
protected:
    // The client is aimed at the fake host's own port. Fixed names and a first packet number of
    // 1000 make every packet predictable byte for byte, and the short turn and pause keep the
    // tests quick.
    IpMsgConfig Config() const {
        IpMsgConfig config;
        config.broadcastIp = kLoop1;
        config.port = m_host.Endpoint().port;
        config.turnMs = 2;
        config.entryPauseMs = 20;
        config.userName = "tuser";
        config.hostName = "thost";
        config.firstPacketNo = 1000;
        config.maxListRequests = 3;
        return config;
    }
    // Starts the client and reads its two entry packets; the client's address.
    PeerEndpoint StartAndReadEntry(IpMsgThread& client) {
        // Both entry packets are taken off the socket here, so the next Receive in a test sees
        // only a reaction to what that test sent. They use up numbers 1000 and 1001. EXPECT is
        // used because ASSERT cannot return from a function with a result.
        client.Start();
        const auto noop = m_host.Receive();
        const auto entry = m_host.Receive();
        EXPECT_TRUE(noop && entry);
        return entry ? entry->from : PeerEndpoint{};
    }

    FakeIpMsgHost m_host;
};

}  // namespace

TEST_F(IpMsgTest, EntryPacketsCarryTheExactBytes) {
    IpMsgThread client(Config());
    client.Start();
    const auto noop = m_host.Receive();
    const auto entry = m_host.Receive();
    ASSERT_TRUE(noop && entry);
    // The lengths 22 and 40 include the closing NULs, and in the second packet also the NUL
    // between the message and its extension.
    EXPECT_EQ(Text(*noop), std::string("1:1000:tuser:thost:0:\0", 22));
    EXPECT_EQ(Text(*entry), std::string("1:1001:tuser:thost:6291457:tuser\0Tarvel\0", 40));
    EXPECT_EQ(entry->from.ip, kLoop1);
    EXPECT_NE(entry->from.port, m_host.Endpoint().port);  // from a port of its own
    EXPECT_TRUE(client.HostListWanted());
}

TEST_F(IpMsgTest, HostsThatAnswerAreCountedAndNothingElseIsAnswered) {
    IpMsgThread client(Config());
    const PeerEndpoint at = StartAndReadEntry(client);
    FakeIpMsgHost second(kLoop2);

    m_host.Send(std::string_view("1:7:fuser:fhost:3:Fake Nick\0FakeGroup\0", 38), at);
    // The client counts on its own thread, so the test waits for the number instead of reading it
    // once.
    ASSERT_TRUE(WaitFor([&] { return client.HostCount() == 1; }));
    // An answer without nickname and group counts as well.
    second.Send(std::string_view("1:8:other:ohost:3:\0", 19), at);
    ASSERT_TRUE(WaitFor([&] { return client.HostCount() == 2; }));

    // Other hosts' entries and messages get no answer and count nothing.
    second.Send(std::string_view("1:9:other:ohost:1:nick\0group\0", 29), at);
    second.Send(std::string_view("1:10:other:ohost:288:hello\0", 27), at);
    second.Send(std::string_view("1:11:other:ohost:33:1000\0", 25), at);
    // Drained before the count is read: an unchanged count straight after sending would prove
    // nothing.
    EXPECT_TRUE(second.Drain().empty());
    EXPECT_EQ(client.HostCount(), 2);
}

TEST_F(IpMsgTest, HostListIsFollowedToItsEndThenTheEntryGoesAgain) {
    IpMsgThread client(Config());
    const PeerEndpoint at = StartAndReadEntry(client);
    m_host.Send(std::string_view("1:7:fuser:fhost:3:nick\0", 23), at);
    // The host must be known as one that answered before its list is sent, because lists from
    // other hosts are ignored.
    ASSERT_TRUE(WaitFor([&] { return client.HostCount() == 1; }));

    // Two of three entries; "\b" stands for an empty nickname or group.
    m_host.Send(
        "1:20:fuser:fhost:19:0\a3\a"
        "u1\ah1\a256\a192.168.0.5\a31241\anick1\a\b\a"
        "u2\ah2\a0\a192.168.0.6\a31241\a\b\agroup2\a",
        at);
    // The list message starts with its start index and the total, then seven fields for each
    // entry. Start 0 and two entries out of 3 leave one to fetch, so the client asks again from
    // index 2, with the next number, 1002.
    const auto getList = m_host.Receive();
    ASSERT_TRUE(getList);
    EXPECT_EQ(Text(*getList), std::string("1:1002:tuser:thost:18:2\0", 24));
    EXPECT_EQ(client.HostCount(), 3);
    EXPECT_TRUE(client.HostListWanted());

    // Start 2 plus one entry reaches the total of 3, which completes the list; the count becomes 4
    // with the host that answered.
    m_host.Send("1:21:fuser:fhost:19:2\a3\au3\ah3\a0\a192.168.0.7\a31241\a\b\a\b\a", at);
    ASSERT_TRUE(WaitFor([&] { return !client.HostListWanted(); }));
    EXPECT_EQ(client.HostCount(), 4);
    const auto noop = m_host.Receive();
    const auto entry = m_host.Receive();
    ASSERT_TRUE(noop && entry);
    // Only the front part is compared; the full bytes of both packets are checked in the first
    // test.
    EXPECT_EQ(Text(*noop).substr(0, 20), "1:1003:tuser:thost:0");
    EXPECT_EQ(Text(*entry).substr(0, 26), "1:1004:tuser:thost:6291457");

    // A list after the complete one is ignored.
    m_host.Send("1:22:fuser:fhost:19:0\a1\au4\ah4\a0\a192.168.0.8\a31241\a\b\a\b\a", at);
    EXPECT_TRUE(m_host.Drain().empty());
    EXPECT_EQ(client.HostCount(), 4);
}

/// Real hosts write the list's start index and total with "%5d".
TEST_F(IpMsgTest, PaddedHostListsAreFollowed) {
    IpMsgThread client(Config());
    const PeerEndpoint at = StartAndReadEntry(client);
    m_host.Send(std::string_view("1:7:fuser:fhost:3:nick\0", 23), at);
    ASSERT_TRUE(WaitFor([&] { return client.HostCount() == 1; }));

    // In parts: the rest is asked for where the first part ended.
    m_host.Send("1:20:fuser:fhost:19:    0\a    2\au1\ah1\a0\a192.168.0.5\a2425\a\b\a\b\a", at);
    const auto getList = m_host.Receive();
    ASSERT_TRUE(getList);
    EXPECT_EQ(Text(*getList), std::string("1:1002:tuser:thost:18:1\0", 24));
    EXPECT_EQ(client.HostCount(), 2);
    m_host.Send("1:21:fuser:fhost:19:    1\a    2\au2\ah2\a0\a192.168.0.6\a2425\a\b\a\b\a", at);
    ASSERT_TRUE(WaitFor([&] { return !client.HostListWanted(); }));
    EXPECT_EQ(client.HostCount(), 3);
}

TEST_F(IpMsgTest, PaddedCompleteHostListEndsTheWait) {
    IpMsgThread client(Config());
    const PeerEndpoint at = StartAndReadEntry(client);
    m_host.Send(std::string_view("1:7:fuser:fhost:3:nick\0", 23), at);
    ASSERT_TRUE(WaitFor([&] { return client.HostCount() == 1; }));

    m_host.Send(
        "1:20:fuser:fhost:19:    0\a    2\a"
        "u1\ah1\a256\a192.168.0.5\a2425\anick1\a\b\a"
        "u2\ah2\a0\a192.168.0.6\a2425\a\b\agroup2\a",
        at);
    ASSERT_TRUE(WaitFor([&] { return !client.HostListWanted(); }));
    EXPECT_EQ(client.HostCount(), 3);
    const auto noop = m_host.Receive();
    const auto entry = m_host.Receive();
    ASSERT_TRUE(noop && entry);
    EXPECT_EQ(Text(*entry).substr(0, 26), "1:1003:tuser:thost:6291457");
}

/// A host on the network could grow the table without end with its lists.
TEST_F(IpMsgTest, HostListPastTheCapIsDroppedYetFollowedToItsEnd) {
    IpMsgConfig config = Config();
    config.turnMs = 1;
    config.maxListRequests = 1000;
    IpMsgThread client(config);
    const PeerEndpoint at = StartAndReadEntry(client);
    m_host.Send(std::string_view("1:7:fuser:fhost:3:nick\0", 23), at);
    ASSERT_TRUE(WaitFor([&] { return client.HostCount() == 1; }));

    // Three times the cap, 400 entries a part, each part where the client asks.
    constexpr uint32_t kTotal = 3 * IpMsgHostTable::kMaxHosts, kPart = 400;
    long atCap = 0;
    for (uint32_t start = 0; start < kTotal;) {
        const uint32_t count = std::min(kPart, kTotal - start);
        m_host.Send("1:20:fuser:fhost:19:" + std::to_string(start) + "\a" + std::to_string(kTotal) + "\a" +
                        ListEntries(start, count),
                    at);
        start += count;
        if (start == kTotal) break;
        const auto getList = m_host.Receive();
        ASSERT_TRUE(getList) << start;
        ASSERT_EQ(Text(*getList).substr(Text(*getList).rfind(':') + 1), std::to_string(start) + std::string(1, '\0'));
        if (atCap == 0 && client.HostCount() == IpMsgHostTable::kMaxHosts) atCap = ResidentKib();
    }
    ASSERT_TRUE(WaitFor([&] { return !client.HostListWanted(); }));
    EXPECT_EQ(client.HostCount(), IpMsgHostTable::kMaxHosts);
    const auto noop = m_host.Receive();
    const auto entry = m_host.Receive();
    ASSERT_TRUE(noop && entry);
    EXPECT_NE(Text(*entry).find(":6291457:"), std::string::npos);  // the entry goes again
#if !defined(__SANITIZE_ADDRESS__)
    // Twice the cap's worth of hosts more, and memory stays where it was.
    const long atEnd = ResidentKib();
    std::printf("resident memory: %ld KiB at the cap, %ld KiB after %u more hosts\n", atCap, atEnd,
                kTotal - IpMsgHostTable::kMaxHosts);
    EXPECT_GT(atCap, 0);
    EXPECT_LT(atEnd - atCap, 2048);
#endif
}

TEST_F(IpMsgTest, UnaskedAndEndlessListsAreBounded) {
    IpMsgThread client(Config());
    const PeerEndpoint at = StartAndReadEntry(client);

    // A host that never answered the entry: a flood of its lists counts nothing.
    FakeIpMsgHost stranger(kLoop2);
    for (int i = 0; i < 100; ++i) stranger.Send("1:30:s:sh:19:0\a2\au\ah\a0\a10.0.0.1\a2425\a\b\a\b\a", at);
    EXPECT_TRUE(stranger.Drain(300).empty());
    EXPECT_EQ(client.HostCount(), 0);

    // A host whose list never ends is asked a bounded number of times.
    m_host.Send(std::string_view("1:7:fuser:fhost:3:nick\0", 23), at);
    ASSERT_TRUE(WaitFor([&] { return client.HostCount() == 1; }));
    int asked = 0;
    // Each part holds one entry of a claimed 1000 and starts where the last one ended, so every
    // part by itself deserves another request. Starts 0, 1 and 2 are answered with requests for 1,
    // 2 and 3; start 3 gets silence, because maxListRequests is 3.
    for (uint32_t start = 0; start < 10; ++start) {
        m_host.Send("1:40:fuser:fhost:19:" + std::to_string(start) + "\a1000\au\ah\a0\a10.0.0.2\a2425\a\b\a\b\a", at);
        const auto answer = m_host.Receive(300);
        if (!answer) break;
        EXPECT_EQ(Text(*answer), "1:" + std::to_string(1002 + asked) + ":tuser:thost:18:" + std::to_string(start + 1) +
                                     std::string(1, '\0'));
        ++asked;
    }
    EXPECT_EQ(asked, 3);
    // The list never reached its total, so it still counts as wanted although no more requests go
    // out.
    EXPECT_TRUE(client.HostListWanted());
    // A part that does not start where the last one ended does not count.
    EXPECT_LE(client.HostCount(), 1 + 4);
}

TEST_F(IpMsgTest, StopsWithinATurnEvenDuringTheEntryPause) {
    IpMsgConfig config = Config();
    // The pause is far longer than the limit below, so one uninterrupted sleep would fail the
    // test. Stop may take about one turn of 100 ms, and 250 ms leaves room for scheduling.
    config.turnMs = 100;
    config.entryPauseMs = 5000;
    IpMsgThread client(config);
    client.Start();
    ASSERT_TRUE(m_host.Receive());  // the no-operation; the entry waits
    const auto start = std::chrono::steady_clock::now();
    client.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_FALSE(client.Running());
}

TEST(IpMsgPacketTest, FieldsAreReadWithOverflowChecks) {
    // 4294967295 is the largest 32-bit value and must pass, while one more must be refused and not
    // wrap to 0. The message is the rest of the datagram, so its colons stay, and each line feed
    // becomes a carriage return and line feed.
    const struct {
        std::string datagram;
        bool accepted;
        const char* user;
        const char* host;
        uint32_t command;
        const char* message;
    } cases[] = {
        {"1:5:u:h:32:hi", true, "u", "h", 32, "hi"},
        {"1:5:u:h:32", true, "u", "h", 32, ""},
        {"1:4294967295:u:h:4294967295:x", true, "u", "h", 4294967295u, "x"},
        {"2:5:u:h:32:hi", false, "", "", 0, ""},           // another version
        {"1:5:u:h", false, "", "", 0, ""},                 // a field missing
        {"1:5:u:h:4294967296:x", false, "", "", 0, ""},    // command overflows
        {"1:99999999999:u:h:32:x", false, "", "", 0, ""},  // packet number overflows
        {"1:5:u:h:3x:x", false, "", "", 0, ""},            // not a number
        {"1:5:u:h:-1:x", false, "", "", 0, ""},
        {"1:5::myhost:me:3:nick", true, "myhost", "me", 3, "nick"},  // empty user: fields move up
        {"1:5:u:h:32:a\nb\n", true, "u", "h", 32, "a\r\nb\r\n"},
        {"1:5:u:h:32:a:b:c", true, "u", "h", 32, "a:b:c"},
    };
    for (const auto& c : cases) {
        IpMsgPacket packet;
        const bool accepted = ParseIpMsgPacket(c.datagram.c_str(), c.datagram.size(), PeerEndpoint{kLoop1, 9}, &packet);
        EXPECT_EQ(accepted, c.accepted) << c.datagram;
        // Where either side says "refused" there are no fields to compare; a disagreement has been
        // reported above.
        if (!accepted || !c.accepted) continue;
        EXPECT_STREQ(packet.user, c.user) << c.datagram;
        EXPECT_STREQ(packet.host, c.host) << c.datagram;
        EXPECT_EQ(packet.command, c.command) << c.datagram;
        EXPECT_STREQ(packet.message, c.message) << c.datagram;
        EXPECT_EQ(packet.messageLength, static_cast<int>(std::strlen(c.message))) << c.datagram;
        EXPECT_FALSE(packet.hasExtension);
    }

    // Long names are cut to 49 bytes.
    const std::string longName(80, 'n');
    const std::string datagram = "1:5:" + longName + ":" + longName + ":3:";
    IpMsgPacket packet;
    ASSERT_TRUE(ParseIpMsgPacket(datagram.c_str(), datagram.size(), {}, &packet));
    // Both names are cut, not refused, so an overlong name still gives a usable packet.
    EXPECT_EQ(std::strlen(packet.user), 49u);
    EXPECT_EQ(std::strlen(packet.host), 49u);
}

TEST(IpMsgPacketTest, DecimalsAreReadAsCReadsThem) {
    const struct {
        const char* text;
        std::optional<uint32_t> value;
    } cases[] = {
        {"0", 0u},
        {"    0", 0u},
        {"   17", 17u},
        {" \t\r\n\v\f3", 3u},
        {"4294967295", 4294967295u},
        {"  4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"  99999999999", std::nullopt},
        {"", std::nullopt},
        {"     ", std::nullopt},
        {"3 ", std::nullopt},  // only leading blanks
        {"3x", std::nullopt},
        {" -1", std::nullopt},
        {"+1", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseIpMsgDecimal(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(ParseIpMsgDecimal(nullptr), std::nullopt);
}

TEST(IpMsgPacketTest, ExtensionFollowsTheMessageOrCutsIt) {
    IpMsgPacket packet;
    const std::string withGroup("1:5:u:h:3:nick\0group\0", 21);
    ASSERT_TRUE(ParseIpMsgPacket(withGroup.data(), withGroup.size(), {}, &packet));
    EXPECT_TRUE(packet.hasExtension);
    // With an extension the length includes the message's NUL, so "nick" counts 5; without one, as
    // in the table above, it is the plain text length.
    EXPECT_EQ(packet.messageLength, 5);
    EXPECT_STREQ(packet.message, "nick");
    EXPECT_STREQ(packet.Extension(), "group");

    // A message that grows with its line ends leaves room for the extension.
    std::string body(8200, '\n');
    std::string big = "1:5:u:h:32:" + body;
    // Appended as a single character, because += with a literal would stop at the NUL.
    big.push_back('\0');
    big += std::string(100, 'e');
    big.push_back('\0');
    ASSERT_TRUE(ParseIpMsgPacket(big.data(), big.size(), {}, &packet));
    EXPECT_TRUE(packet.hasExtension);
    // The extension and its NUL take 101 bytes first. The message gets the remaining 16283 with
    // its own NUL, so 16282 bytes of text are left and the extension stays whole.
    EXPECT_EQ(packet.messageLength, 16384 - 101);
    EXPECT_EQ(std::strlen(packet.message), static_cast<size_t>(16384 - 102));
    EXPECT_EQ(std::strlen(packet.Extension()), 100u);
}

TEST(IpMsgPacketTest, BuiltPacketsEndWithTheirNulsAndTheExtensionWhenItFits) {
    EXPECT_EQ(*BuildIpMsgPacket(7, "u", "h", 18, "2", nullptr), Bytes(std::string_view("1:7:u:h:18:2\0", 13)));
    EXPECT_EQ(*BuildIpMsgPacket(7, "u", "h", 1, "n", "g"), Bytes(std::string_view("1:7:u:h:1:n\0g\0", 14)));
    // "1:7:u:h:1:n" and two NULs leave 16370 bytes for an extension.
    EXPECT_EQ(BuildIpMsgPacket(7, "u", "h", 1, "n", std::string(16370, 'x').c_str())->size(), 16383u);
    // One byte more and the extension is dropped entirely, not cut: the 11 characters of
    // "1:7:u:h:1:n" and one NUL remain.
    EXPECT_EQ(BuildIpMsgPacket(7, "u", "h", 1, "n", std::string(16371, 'x').c_str())->size(), 12u);
    // A message is not cut to fit: the 10 characters before it, 16373 of text and a NUL make 16384
    // bytes, and no packet is built.
    EXPECT_FALSE(BuildIpMsgPacket(7, "u", "h", 1, std::string(16373, 'x').c_str(), nullptr));
}

TEST(IpMsgPacketTest, SeparateTokenTakesARunOfSeparatorsAsOne) {
    // An array and not a literal, because the separators are overwritten to end each piece.
    char text[] = "::a::bc:";
    char* position = nullptr;
    EXPECT_STREQ(SeparateToken(text, ':', &position), "a");
    EXPECT_STREQ(SeparateToken(nullptr, ':', &position), "bc");
    EXPECT_EQ(SeparateToken(nullptr, ':', &position), nullptr);
    char rest[] = "x:y z";
    // With '\0' as the separator the whole rest comes back in one piece, colons included.
    EXPECT_STREQ(SeparateToken(rest, '\0', &position), "x:y z");
}

TEST(IpMsgHostTableTest, WithoutIndexesTheTableOnlyCounts) {
    IpMsgHostTable table;
    IpMsgPacket packet;
    CopyBounded(packet.user, "u", kIpMsgNameSize);
    CopyBounded(packet.host, "h", kIpMsgNameSize);
    AddIpMsgHost(table, packet, IPMSG_ANSENTRY, "n", "g", 1);
    // The same user and host again: with no index switched on there is nothing to find the first
    // entry by, so it is counted twice.
    AddIpMsgHost(table, packet, IPMSG_ANSENTRY, "n", "g", 2);
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(table.Search(IpMsgHostTable::kByName, IpMsgHost{}), nullptr);
}

TEST(IpMsgHostTableTest, HoldsAtMostItsCapOfHostsWithBoundedTexts) {
    IpMsgHostTable table;
    table.indexOn[IpMsgHostTable::kByName] = true;
    table.indexOn[IpMsgHostTable::kByAddress] = true;
    const std::string longText(300, 'x');
    IpMsgPacket packet;
    CopyBounded(packet.host, longText.c_str(), kIpMsgNameSize);
    for (uint32_t i = 0; i < IpMsgHostTable::kMaxHosts + 100; ++i) {
        CopyBounded(packet.user, std::to_string(i).c_str(), kIpMsgNameSize);
        packet.from = PeerEndpoint{i, 2425};
        AddIpMsgHost(table, packet, IPMSG_ANSENTRY, longText.c_str(), longText.c_str(), 1);
    }
    EXPECT_EQ(table.Count(), IpMsgHostTable::kMaxHosts);
    IpMsgHost probe;
    CopyBounded(probe.user, "65535", kIpMsgNameSize);
    CopyBounded(probe.host, longText.c_str(), kIpMsgNameSize);
    const auto last = table.Search(IpMsgHostTable::kByName, probe);
    ASSERT_TRUE(last);
    EXPECT_EQ(std::strlen(last->nick), kIpMsgNameSize - 1);
    EXPECT_EQ(std::strlen(last->group), kIpMsgNameSize - 1);
    CopyBounded(probe.user, "65536", kIpMsgNameSize);
    EXPECT_FALSE(table.Search(IpMsgHostTable::kByName, probe));  // past the cap: dropped
    // A known host still moves and is refreshed at the cap.
    CopyBounded(packet.user, "7", kIpMsgNameSize);
    packet.from = PeerEndpoint{0x0A000001, 2425};
    AddIpMsgHost(table, packet, IPMSG_ANSENTRY, "n", "g", 2);
    CopyBounded(probe.user, "7", kIpMsgNameSize);
    const auto moved = table.Search(IpMsgHostTable::kByName, probe);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->at.ip, 0x0A000001u);
    EXPECT_STREQ(moved->nick, "n");
    EXPECT_EQ(table.Count(), IpMsgHostTable::kMaxHosts);
}

TEST(IpMsgHostTableTest, NameIndexRefreshesAHostAndFollowsItsMove) {
    IpMsgHostTable table;
    // The indexes are switched on before the first host is added, so that host is entered in both
    // of them.
    table.indexOn[IpMsgHostTable::kByName] = true;
    table.indexOn[IpMsgHostTable::kByAddress] = true;
    IpMsgPacket packet;
    CopyBounded(packet.user, "User", kIpMsgNameSize);
    CopyBounded(packet.host, "Host", kIpMsgNameSize);
    packet.from = PeerEndpoint{kLoop1, 2425};
    AddIpMsgHost(table, packet, IPMSG_ANSENTRY | IPMSG_ABSENCEOPT, "n", "g", 1);

    // Only user and host are filled in, since those are what the name index compares.
    IpMsgHost probe;
    CopyBounded(probe.user, "user", kIpMsgNameSize);  // case does not matter
    CopyBounded(probe.host, "HOST", kIpMsgNameSize);
    std::shared_ptr<IpMsgHost> host = table.Search(IpMsgHostTable::kByName, probe);
    ASSERT_NE(host, nullptr);
    // The status keeps only the option bits; the command itself is taken out.
    EXPECT_EQ(host->status, IPMSG_ABSENCEOPT);
    // The count of 2 matches the two indexes that hold the host.
    EXPECT_EQ(host->refCount, 2);

    // The same options: only the time; another nickname: filled again.
    AddIpMsgHost(table, packet, IPMSG_ANSENTRY | IPMSG_ABSENCEOPT, "n", "g", 5);
    // The pointer found earlier sees the new time, so the entry was updated in place and not
    // replaced by a new one.
    EXPECT_EQ(host->updateTime, 5);
    AddIpMsgHost(table, packet, IPMSG_ANSENTRY, "new", "g", 6);
    EXPECT_STREQ(host->nick, "new");
    EXPECT_EQ(host->status, 0u);

    // Another host at the address it moves to goes.
    IpMsgPacket other = packet;
    CopyBounded(other.user, "other", kIpMsgNameSize);
    other.from = PeerEndpoint{kLoop2, 2425};
    AddIpMsgHost(table, other, IPMSG_ANSENTRY, "", "", 7);
    EXPECT_EQ(table.Count(), 2);
    packet.from = other.from;
    // The first host now reports from the address that "other" holds. It is found by name and
    // moved, and the entry there is removed, so the count falls from 2 to 1.
    AddIpMsgHost(table, packet, IPMSG_ANSENTRY, "new", "g", 8);
    EXPECT_EQ(table.Count(), 1);
    EXPECT_EQ(table.Search(IpMsgHostTable::kByName, probe)->at, other.from);
    EXPECT_FALSE(table.AddHost(host));  // held already
}
