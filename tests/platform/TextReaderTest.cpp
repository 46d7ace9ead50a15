// The text reader process: what its parent makes of every way it can end,
// that it is always reaped, and that it refuses to run for a parent that is
// already gone.
#include "platform/TextExtractor.h"

#include "tests/support/DocumentFixtures.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

ExtractedText Read(const std::string& bytes, std::string_view ext, const TextExtractorLimits& limits) {
    return ExtractDocumentText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), ext, limits);
}

// True when this process has no child left, running or not reaped.
bool NoChildLeft() {
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

std::string ReaderBesideUs() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? std::size_t(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + "tarvel-extract";
}

class TextReaderTest : public ::testing::Test {
protected:
    // A stand-in reader: a shell script of the given body.
    std::string Script(const std::string& name, const std::string& body) {
        const std::string path = m_dir.file(name);
        WriteFile(path, "#!/bin/sh\n" + body + "\n");
        chmod(path.c_str(), 0700);
        return path;
    }
    TempDir m_dir;
};

// Whitespace inside one tag: expat scans an open tag again from its start at
// every feed, which took seconds for this small file fed in fixed chunks
// (minutes for a larger one). Fed in growing chunks it reads at once.
TEST_F(TextReaderTest, WhitespaceInsideATagReadsAtOnce) {
    const std::string docx = fixtures::MakeDocxWithBlankTag(std::size_t(40) << 20);
    const std::string xml = "<?xml version=\"1.0\"?><a>blank</a" + std::string(std::size_t(64) << 20, ' ') + ">";
    ASSERT_LT(docx.size(), std::size_t(200) << 10);
    for (const auto& [bytes, ext] : {std::pair{&docx, "docx"}, std::pair{&xml, "xml"}}) {
        Clock::time_point start = Clock::now();
        EXPECT_EQ(ExtractTextInProcess(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), ext, {}),
                  u"blank")
            << ext;
        EXPECT_LT(SecondsSince(start), 1.5) << ext;
        start = Clock::now();
        EXPECT_EQ(Read(*bytes, ext, {}).text, u"blank") << ext;
        EXPECT_LT(SecondsSince(start), 1.5) << ext;
    }
}

// A document slow by its nature is cut at the time limit: the reader is
// killed and reaped, and the cause is told.
TEST_F(TextReaderTest, ReadingPastTheTimeLimitEndsThere) {
    const std::string pptx = fixtures::MakePptxOfOneSlideRepeated(1000000);
    TextExtractorLimits limits;
    limits.timeLimit = std::chrono::milliseconds(400);
    const Clock::time_point start = Clock::now();
    const ExtractedText result = Read(pptx, "pptx", limits);
    EXPECT_LT(SecondsSince(start), 1.2);
    EXPECT_EQ(result.text, std::nullopt);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.failure, "its text took longer than 0.4 s to read");
    EXPECT_TRUE(NoChildLeft());
}

// Every way a reader can end, as its parent reports it.
TEST_F(TextReaderTest, EachEndOfTheReaderIsToldApart) {
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::u16string> text;
        std::string failure;
        bool timedOut = false;
    };
    const Case cases[] = {
        {"whole text", "printf 'o\\000k\\000TXTDONE\\000'", u"ok", ""},
        {"no text in the document", "exit 3", std::nullopt, ""},
        {"crash", "kill -SEGV $$", std::nullopt, "the text reader stopped on SIGSEGV"},
        {"CPU limit", "kill -XCPU $$", std::nullopt, "reading its text used up the CPU time allowed", true},
        {"out of memory", "exit 4", std::nullopt, "reading its text needed more than the 1 GiB of memory allowed"},
        {"text over the limit", "exit 7", std::nullopt,
         "its text is longer than the 1000 characters a document may hold"},
        {"markup over the limit", "exit 8", std::nullopt,
         "its markup is longer than the 2000 characters a document may hold"},
        {"inflates past the budget", "exit 9", std::nullopt, "its parts inflate to more than 256 MiB"},
        {"other exit", "exit 1", std::nullopt, "the text reader failed (exit status 1)"},
        {"text without its end mark", "printf 'o\\000k\\000'", std::nullopt, "the text reader sent an incomplete text"},
        {"odd bytes", "printf 'o\\000kTXTDONE\\000'", std::nullopt, "the text reader sent an incomplete text"},
        {"more than the limit", "head -c 100000 /dev/zero; printf 'TXTDONE\\000'", std::nullopt,
         "the text reader sent more text than the limit"},
        {"hangs", "exec sleep 30", std::nullopt, "its text took longer than 0.3 s to read", true},
        {"hangs after its text", "printf 'o\\000k\\000TXTDONE\\000'; exec sleep 30 >&-", std::nullopt,
         "its text took longer than 0.3 s to read", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        TextExtractorLimits limits;
        limits.reader = Script("reader" + std::to_string(n++), c.body);
        limits.timeLimit = std::chrono::milliseconds(300);
        limits.maxTextUnits = 1000;
        const Clock::time_point start = Clock::now();
        const ExtractedText result = Read("<html><p>x</p></html>", "html", limits);
        EXPECT_LT(SecondsSince(start), 1.0) << c.what;
        EXPECT_EQ(result.text, c.text) << c.what;
        EXPECT_EQ(result.failure, c.failure) << c.what;
        EXPECT_EQ(result.timedOut, c.timedOut) << c.what;
        EXPECT_TRUE(NoChildLeft()) << c.what;
    }
}

// A Ctrl-C at the terminal goes to its foreground process group, the
// program's; the program ends in order on it, so the readers it waits for
// must read on. Run in a child of a group of its own, which the signal
// reaches and the tests' runner does not.
TEST_F(TextReaderTest, SignalToTheProgramsGroupLeavesItsReaderReading) {
    TextExtractorLimits limits;
    limits.reader = Script("grouped",
                           "set -- $(cat /proc/$$/stat)\n"
                           "[ \"$5\" = \"$$\" ] || exit 1\n"  // the group is the reader's own
                           "sleep 0.6\n"
                           "printf 'o\\000k\\000TXTDONE\\000'");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);
        signal(SIGINT, SIG_IGN);  // as the program's own handler takes it
        std::thread sender([] {
            usleep(200000);
            kill(0, SIGINT);
        });
        const ExtractedText result = Read("<p>x</p>", "html", limits);
        sender.join();
        const bool read = result.text == u"ok";
        if (!read) std::fprintf(stderr, "failure: %s\n", result.failure.c_str());
        _exit(read ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The reader gets the document on its standard input and the program's
// environment (the sanitizers' settings among it).
TEST_F(TextReaderTest, ReaderGetsTheDocumentAndTheEnvironment) {
    TextExtractorLimits limits;
    limits.reader = Script("echo",
                           "[ \"$TARVEL_READER_PROBE\" = here ] || exit 9\n"
                           "[ \"$(cat)\" = '<p>probe</p>' ] || exit 8\n"
                           "printf 'o\\000k\\000TXTDONE\\000'");
    setenv("TARVEL_READER_PROBE", "here", 1);
    const ExtractedText result = Read("<p>probe</p>", "html", limits);
    unsetenv("TARVEL_READER_PROBE");
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.text, u"ok");
}

TEST_F(TextReaderTest, MissingReaderIsToldAndPlainTextNeedsNone) {
    TextExtractorLimits limits;
    limits.reader = m_dir.file("absent");
    const ExtractedText pdf = Read(fixtures::MakePdf({{"words"}}), "pdf", limits);
    EXPECT_EQ(pdf.text, std::nullopt);
    EXPECT_EQ(pdf.failure, "the text reader absent could not be started (No such file or directory)");
    const ExtractedText plain = Read("plain words", "txt", limits);
    EXPECT_EQ(plain.text, u"plain words");
    EXPECT_FALSE(plain.Failed());
}

// A reader whose parent is not the one it was started for (that one died
// and it was handed on) ends at once, before it reads anything.
TEST_F(TextReaderTest, ReaderForAParentAlreadyGoneEndsAtOnce) {
    const std::string reader = ReaderBesideUs();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // a document that would block a reader reading it
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    const std::string gone = std::to_string(getpid() + 1);
    std::vector<std::string> args = {reader, gone, "10", "100", "100", "1000", "1000000", "pdf"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, reader.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fds[0]);
    close(fds[1]);
    EXPECT_LT(SecondsSince(start), 1.0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 6);
}

}  // namespace
