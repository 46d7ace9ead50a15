// A copy that dies without its logout and starts again: the real server and
// clients, one of them in a process of its own that the test kills.
#include "tests/peer/PeerTestSupport.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// A peer client in a child process. It is forked while the test has no
// thread yet, waits for the server's port, logs in, then reports its port
// ("P <port>") and every user it hears of ("J <name>"), until it is killed.
class ChildClient {
public:
    ChildClient(const char* name, uint32_t ip) {
        int start[2], report[2];
        if (pipe(start) != 0 || pipe(report) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(start[1]);
            close(report[0]);
            Run(start[0], report[1], name, ip);
        }
        close(start[0]);
        close(report[1]);
        m_start = start[1];
        m_report = report[0];
    }
    ~ChildClient() {
        Kill();
        if (m_start >= 0) close(m_start);
        if (m_report >= 0) close(m_report);
    }

    bool Forked() const { return m_pid > 0; }
    void Start(uint16_t serverPort) { ASSERT_EQ(write(m_start, &serverPort, sizeof serverPort), 2); }
    void Kill() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    // The next report line that starts with prefix, its rest; "" after ms.
    std::string WaitLine(const std::string& prefix, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            for (size_t eol; (eol = m_buffer.find('\n')) != std::string::npos;) {
                const std::string line = m_buffer.substr(0, eol);
                m_buffer.erase(0, eol + 1);
                if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{m_report, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char bytes[256];
            const ssize_t n = read(m_report, bytes, sizeof bytes);
            if (n <= 0) return "";
            m_buffer.append(bytes, static_cast<size_t>(n));
        }
    }

private:
    [[noreturn]] static void Run(int startFd, int reportFd, const char* name, uint32_t ip) {
        uint16_t serverPort = 0;
        if (read(startFd, &serverPort, sizeof serverPort) != sizeof serverPort) _exit(0);
        const char16_t* database = u"_net_user_child.info";
        CreatePeerDatabase(database);
        SettingsRecord settings;
        CopyTextField(settings.userName, name);
        CopyTextField(settings.ipAddr, "127.0.0.1");
        PeerClientConfig config = FastClientConfig(ip, serverPort);
        config.peerDatabase = database;
        PeerClientThread client(settings, nullptr, config);
        client.Start();
        while (!client.LoggedIn()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        dprintf(reportFd, "P %u\n", client.LocalEndpoint().port);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(settings.joinedMutex);
                for (const PeerUserRecord& r : settings.joinedUsers) dprintf(reportFd, "J %s\n", r.name);
                settings.joinedUsers.clear();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    pid_t m_pid = -1;
    int m_start = -1;
    int m_report = -1;
    std::string m_buffer;
};

std::vector<PeerUserRecord> Named(const std::vector<PeerUserRecord>& records, const char* name) {
    std::vector<PeerUserRecord> named;
    for (const PeerUserRecord& r : records)
        if (std::strcmp(r.name, name) == 0) named.push_back(r);
    return named;
}

}  // namespace

/// A copy killed without its logout and started again on a new port was
/// listed twice, once at its dead address.
TEST_F(PeerNetworkFixture, CopyRestartedAfterACrashIsListedOnceAndHearsLaterLogins) {
    // Both lives of "beta" are forked before any thread runs.
    ChildClient first("beta", kLoop3);
    ChildClient second("beta", kLoop3);
    ASSERT_TRUE(first.Forked() && second.Forked());
    StartServer();
    Client& alpha = StartClient("alpha", kLoop2);

    first.Start(m_serverEndpoint.port);
    const std::string firstPort = first.WaitLine("P ");
    ASSERT_FALSE(firstPort.empty());
    EXPECT_EQ(first.WaitLine("J "), "alpha");
    ASSERT_TRUE(WaitFor([&] { return Joined(alpha).size() == 1; }));
    EXPECT_EQ(std::to_string(Joined(alpha)[0].port), firstPort);

    first.Kill();  // no logout
    second.Start(m_serverEndpoint.port);
    const std::string secondPort = second.WaitLine("P ");
    ASSERT_FALSE(secondPort.empty());
    ASSERT_NE(secondPort, firstPort);
    EXPECT_EQ(second.WaitLine("J "), "alpha");

    // alpha's tree lost the dead record and holds the new one.
    ASSERT_TRUE(WaitFor([&] { return Joined(alpha).size() == 2 && Left(alpha).size() == 1; }));
    EXPECT_EQ(std::to_string(Left(alpha)[0].port), firstPort);
    EXPECT_EQ(Left(alpha)[0].clientKey, Joined(alpha)[0].clientKey);
    EXPECT_EQ(std::to_string(Joined(alpha)[1].port), secondPort);
    const auto betas = Named(alpha.thread->PeerList(), "beta");
    ASSERT_EQ(betas.size(), 1u);
    EXPECT_EQ(std::to_string(betas[0].port), secondPort);
    EXPECT_TRUE(alpha.thread->SendChatText("beta", "back?"));

    // A later login lists beta once, and the restarted copy hears of it.
    Client& gamma = StartClient("gamma", kLoop1);
    EXPECT_EQ(second.WaitLine("J "), "gamma");
    EXPECT_EQ(gamma.thread->PeerList().size(), 3u);
    EXPECT_EQ(Named(gamma.thread->PeerList(), "beta").size(), 1u);
    ASSERT_TRUE(WaitFor([&] { return Joined(alpha).size() == 3; }));
    EXPECT_STREQ(Joined(alpha)[2].name, "gamma");
}
