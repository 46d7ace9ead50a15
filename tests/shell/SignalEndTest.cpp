// The built program ended by a signal, as a desktop session or a terminal
// ends it. Runs in a network namespace of its own (InNetworkNamespace.sh),
// where the test's rendezvous server holds the real port 8150 and the
// program runs with the settings a user would write. Argument: the program.
#include "tests/peer/PeerTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string g_program;

class SignalEndTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_FALSE(g_program.empty()) << "usage: signal_end_tests <tarvel executable>";
        CreatePeerDatabase();
        RendezvousServerConfig config = FastServerConfig();
        config.port = PEER_SERVER_PORT;  // the program's own, in this namespace
        m_server = std::make_unique<RendezvousServerThread>(nullptr, config);
        m_server->Start();
        ASSERT_TRUE(WaitFor([&] { return m_server->Listening(); }));
        m_watcher.Login("watcher", ServerEndpoint());
        ASSERT_TRUE(m_watcher.Receive());  // the count
        ASSERT_TRUE(m_watcher.Receive());  // its own record
    }
    void TearDown() override {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_server) m_server->Stop();
    }

    static PeerEndpoint ServerEndpoint() { return PeerEndpoint{kLoop1, PEER_SERVER_PORT}; }

    // The program copied into a folder of its own, as installed, with its
    // config.xml: client and messenger on, server off (the test's is).
    void StartProgram(const char* name) {
        fs::create_directories(Folder() + "/tmp");
        fs::copy_file(g_program, Folder() + "/tarvel");
        std::ofstream(Folder() + "/config.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Tarvel>\n"
                                                   "    <p2p isRunServer=\"0\" isRunClient=\"1\" port=\"8150\" "
                                                   "ipAddr=\"127.0.0.1\" />\n"
                                                   "    <ipmsg isRun=\"1\" port=\"2425\" />\n"
                                                   "    <debug userName=\""
                                                << name << "\" />\n</Tarvel>\n";
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("TMPDIR=" + Folder() + "/tmp");
        env.push_back("XDG_RUNTIME_DIR=" + Folder() + "/tmp");
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string program = Folder() + "/tarvel", log = Folder() + "/log.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ASSERT_EQ(posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // The code and the record of the watcher's next notice.
    std::optional<std::pair<int32_t, PeerUserRecord>> NextNotice(int ms) {
        const auto code = m_watcher.Receive(ms);
        if (!code || code->length != kCodeDatagramSize) return std::nullopt;
        const auto record = m_watcher.Receive();
        if (!record) return std::nullopt;
        const auto decoded = DecodePeerUserRecord(record->View());
        if (!decoded) return std::nullopt;
        return std::make_pair(CodeOf(*code), *decoded);
    }

    // The exit status once the program ended, within ms; -1 when it didn't.
    int WaitForExit(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    std::string Folder() const { return m_dir.file("program"); }
    std::string Log() const {
        std::ifstream in(Folder() + "/log.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDataDir m_dir;
    std::unique_ptr<RendezvousServerThread> m_server;
    RawPeer m_watcher{kLoop1};
    pid_t m_pid = -1;
};

}  // namespace

/// A signal killed the program at once: no logout, threads not stopped,
/// the peer database and the work folder left behind.
TEST_P(SignalEndTest, EndsAsExitDoesWithoutItsQuestion) {
    StartProgram("signalled");
    const auto joined = NextNotice(20000);
    ASSERT_TRUE(joined) << Log();
    EXPECT_EQ(joined->first, PEER_USER_JOINED);
    EXPECT_STREQ(joined->second.name, "signalled");
    ASSERT_TRUE(fs::exists(Folder() + "/data/_net_user.info"));

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(m_pid, GetParam()), 0);
    // The client, the messenger and the poller each see their stop flag
    // within a turn of 100 ms; no server runs in the program.
    const int status = WaitForExit(5000);
    const auto took = std::chrono::steady_clock::now() - sent;
    ASSERT_NE(status, -1) << "still running 5 s after the signal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << Log();
    std::printf("ended %lld ms after the signal\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

    const auto left = NextNotice(2000);
    ASSERT_TRUE(left) << "the server saw no logout";
    EXPECT_EQ(left->first, PEER_USER_LEFT);
    EXPECT_STREQ(left->second.name, "signalled");
    EXPECT_FALSE(fs::exists(Folder() + "/data/_net_user.info"));
    EXPECT_TRUE(fs::exists(Folder() + "/data/tarvel.dat"));
    for (const auto& entry : fs::directory_iterator(Folder() + "/tmp"))
        EXPECT_NE(entry.path().filename().string().rfind("Tarvel", 0), 0u) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(EndSignals, SignalEndTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM  ? "SIGTERM"
                                                : info.param == SIGINT ? "SIGINT"
                                                                       : "SIGHUP");
                         });

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) g_program = argv[1];
    return RUN_ALL_TESTS();
}
