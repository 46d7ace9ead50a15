/*
 * Checks how SettingsRecord loads, saves and defaults its XML file, using real files in a
 * temporary folder. A test writes a file, calls Load, Save, SaveLanguageAndDisplay or
 * WriteDefaults on its path, then compares the record through Config and often the file's bytes as
 * well. FillNonDefault gives a record values unlike the built-in ones, so a field that was wrongly
 * reset, or wrongly left alone, shows up in that comparison. Work that might block, crash or lower
 * process limits runs through InChild, where only an exit code comes back to the test.
 */
#include "shell/settings/SettingsRecord.h"

#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

// Every member that config.xml can set, for whole-record comparisons.
auto Config(const SettingsRecord& r) {
    // The character arrays are wrapped in std::string so that the tuples compare text, not
    // addresses, and so that a tuple taken earlier stays unchanged when the record is altered. The
    // order matters: InitialValuesAreThoseOfTheDefaultFile spells out the same tuple by position.
    return std::make_tuple(r.language, r.display.line, r.display.wrap, r.display.fold, r.display.margin,
                           std::string(r.display.fontName), r.isRunServer, r.isRunClient, r.port, std::string(r.ipAddr),
                           r.isRunIpMsg, r.ipmsgPort, std::string(r.userName));
}

// The strict comparison leaves room for the ending zero that the copy includes. A failed ASSERT
// returns from this helper only, so the caller carries on with the member unchanged and the test
// marked as failed.
void SetText(char* member, size_t width, const std::string& text) {
    ASSERT_LT(text.size(), width);
    std::memcpy(member, text.c_str(), text.size() + 1);
}

// Values other than every default, with text that needs escaping in XML.
void FillNonDefault(SettingsRecord& r) {
    // The userName is left out on purpose of comparison: Save does not write it, so setting it
    // here would make the round-trip tests differ after a reload.
    r.language = 2;
    r.display.line = 0;
    r.display.wrap = 0;
    r.display.fold = 1;
    r.display.margin = -3;
    SetText(r.display.fontName, sizeof r.display.fontName, "\xE5\xAE\x8B\xE4\xBD\x93 & <Mono> \"'");
    r.isRunServer = 1;
    // 7 rather than 1 shows whether a flag survives as the number it was, without being turned
    // into 0 or 1.
    r.isRunClient = 7;
    r.port = 9000;
    SetText(r.ipAddr, sizeof r.ipAddr, "10.1.2.3");
    r.isRunIpMsg = 0;
    r.ipmsgPort = 2426;
}

// The children go in as they are, without escaping, so callers can also build broken or oversized
// documents with it.
std::string Wrap(const std::string& children, const char* root = "Tarvel") {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<") + root + ">\n" + children + "\n</" + root +
           ">\n";
}

// Compared byte for byte with what is written, so indentation, attribute order, the comment line
// and the last newline are all part of the expected format.
const char kDefaultFile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<!-- -----Settings for Tarvel----- -->\n"
    "<Tarvel>\n"
    "    <Language checked=\"0\" />\n"
    "    <Display line=\"1\" wrap=\"1\" fold=\"0\" margin=\"0\" fontName=\"Simsun\" />\n"
    "    <p2p isRunServer=\"0\" isRunClient=\"0\" port=\"8150\" ipAddr=\"127.0.0.1\" />\n"
    "    <ipmsg isRun=\"1\" port=\"2425\" />\n"
    "</Tarvel>\n";

// Runs work in a child process: its exit code, or -1 when it did not end
// within the time (a blocked open) or died (a crash).
int InChild(const std::function<int()>& work, int seconds = 10) {
    // The child works on a copy of the test's memory: variables it changes through captured
    // references stay unchanged in the parent, and a failed EXPECT inside it would not reach the
    // parent's results. The work therefore has to report through its return value.
    const pid_t child = fork();
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, which
    // could otherwise print pending output twice.
    if (child == 0) _exit(work());
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // With WNOHANG, waitpid returns 0 while the child is still running, so the loop can watch the
    // deadline between short sleeps.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // The blocking wait after the kill collects the child, so no zombie is left behind.
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An exit status lies between 0 and 255, so -1 can't be mistaken for a result of the work.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives opening tags only, so the documents built from it are also malformed. The depth test has
// to look at the message to know which check refused them.
std::string Nested(const std::string& tag, int levels) {
    std::string open;
    for (int i = 0; i < levels; ++i) open += tag;
    return open;
}

// The parser recurses once per level: a file nested 40 000 deep overflowed
// the stack. Tricks in quoted values don't hide the depth.
TEST(SettingsRecord, DeeplyNestedFileIsRefusedUnparsed) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    // 100 levels are enough to pass the limit of 64 named in the message. In the second case each
    // tag holds \"/>\" inside quotes, which would look like an element closing itself if quotes
    // were ignored. The last case is only five deep: Tarvel, Display, a, b, c.
    const struct {
        const char* what;
        std::string content;
        bool loads;
    } cases[] = {
        {"40 000 levels", Wrap(Nested("<a>", 40000)), false},
        {"values that look like tag ends", Wrap(Nested("<a x=\"/>\" y='/>'>", 100)), false},
        {"a few levels", Wrap("<Display line=\"0\"><a><b><c/></b></a></Display>"), true},
    };
    for (const auto& c : cases) {
        WriteFile(path, c.content);
        // Exit codes: 0 is loaded with the file's value, 3 loaded with another value, 1 refused
        // with both the path and the depth limit in the message, 2 refused for some other stated
        // cause. A crash or a hang gives -1, which matches neither expected result.
        const int result = InChild([&] {
            SettingsRecord record;
            std::string problem;
            const bool loaded = record.Load(path.c_str(), &problem);
            if (loaded) return record.display.line == 0 ? 0 : 3;
            return problem.find(path) != std::string::npos && problem.find("deeper than 64") != std::string::npos ? 1
                                                                                                                  : 2;
        });
        EXPECT_EQ(result, c.loads ? 0 : 1) << c.what;
        // Compared inside EXPECT_TRUE so that a failure does not print both texts; the first case
        // is over 120 000 bytes long.
        EXPECT_TRUE(ReadFile(path) == c.content) << c.what;
    }
}

TEST(SettingsRecord, FileLargerThanAnyRealOneIsRefusedAndKept) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    // The filler alone has the full permitted size, so the tags around it push the file over the
    // limit. It sits in a well-formed comment, which leaves size as the only reason to refuse.
    const std::string content = Wrap("<!-- " + std::string(SettingsRecord::kMaxFileBytes, 'x') + " -->");
    WriteFile(path, content);
    SettingsRecord record;
    FillNonDefault(record);
    const auto before = Config(record);
    std::string problem;
    EXPECT_FALSE(record.Load(path.c_str(), &problem));
    EXPECT_NE(problem.find("larger than 1 MiB"), std::string::npos) << problem;
    EXPECT_EQ(Config(record), before);
    EXPECT_TRUE(ReadFile(path) == content);
}

// A FIFO named config.xml neither blocks the reader nor the writer, and stays.
TEST(SettingsRecord, FifoIsNeitherWaitedForNorReplaced) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits until a writer appears, so a regression here would
    // hang. The child turns that into a -1 after the time limit.
    EXPECT_EQ(InChild([&] {
                  SettingsRecord record;
                  std::string problem, why;
                  const bool refused = !record.Load(path.c_str(), &problem) &&
                                       problem.find("not a regular file") != std::string::npos &&
                                       !SettingsRecord::WriteDefaults(path.c_str(), &why) && !record.Save(path.c_str());
                  return refused ? 0 : 1;
              }),
              0);
    struct stat st;
    // lstat looks at the name itself, so a regular file put in place of the FIFO would be noticed.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A write that fails half-way (here: the file size limit) leaves the old
// file whole; it used to leave it cut short.
TEST(SettingsRecord, FailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    ASSERT_TRUE(SettingsRecord::WriteDefaults(path.c_str()));
    const std::string before = ReadFile(path);
    EXPECT_EQ(InChild([&] {
                  // Passing the file size limit raises SIGXFSZ, which ends the process by default.
                  // With the signal ignored, the write returns an error instead, and that is the
                  // path under test.
                  signal(SIGXFSZ, SIG_IGN);
                  // 64 bytes is less than the XML declaration and the comment line together, so
                  // the save runs out part-way. The limit applies to the child alone, so the
                  // parent can still write files.
                  const rlimit limit{64, 64};
                  setrlimit(RLIMIT_FSIZE, &limit);
                  SettingsRecord record;
                  FillNonDefault(record);
                  std::string why;
                  return !record.Save(path.c_str(), &why) && !why.empty() ? 0 : 1;
              }),
              0);
    EXPECT_EQ(ReadFile(path), before);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "config.xml") << "a new file was left behind";
}

// Saving through a link must change the file it points to. Replacing the name config.xml with a
// new file would lose the link, and a new target file could lose its 0600 mode.
TEST(SettingsRecord, SaveKeepsPermissionsAndLinks) {
    TempDir dir;
    const std::string target = dir.file("real.xml");
    const std::string link = dir.file("config.xml");
    ASSERT_TRUE(SettingsRecord::WriteDefaults(target.c_str()));
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    SettingsRecord record;
    FillNonDefault(record);
    ASSERT_TRUE(record.Save(link.c_str()));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // stat follows links where lstat does not; here it is the target's own mode that counts.
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    SettingsRecord loaded;
    // Read by the target's own path, to prove that the new values arrived there.
    ASSERT_TRUE(loaded.Load(target.c_str()));
    EXPECT_EQ(Config(loaded), Config(record));
}

}  // namespace

TEST(SettingsRecord, InitialValuesAreThoseOfTheDefaultFile) {
    SettingsRecord fresh;
    EXPECT_EQ(Config(fresh), std::make_tuple(0, 1, 1, 0, 0, std::string("Simsun"), 0, 0, 8150, std::string("127.0.0.1"),
                                             1, 2425, std::string()));
    // These three are not part of Config, as they hold running state and not file settings, so
    // they are checked one by one.
    EXPECT_EQ(fresh.sendRequested, 0);
    EXPECT_FALSE(fresh.pollerStopFlag);
    EXPECT_FALSE(fresh.fetchDone);

    TempDir dir;
    const std::string path = dir.file("config.xml");
    ASSERT_TRUE(SettingsRecord::WriteDefaults(path.c_str()));
    SettingsRecord loaded;
    // Starting from other values means that equality with the fresh record can only come from Load
    // setting each differing field.
    FillNonDefault(loaded);
    ASSERT_TRUE(loaded.Load(path.c_str()));
    EXPECT_EQ(Config(loaded), Config(fresh));
}

TEST(SettingsRecord, DefaultFileContentAndOrder) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    SettingsRecord record;
    FillNonDefault(record);
    ASSERT_TRUE(SettingsRecord::WriteDefaults(path.c_str()));  // not the record's values
    EXPECT_EQ(ReadFile(path), kDefaultFile);
    // Saving an untouched record must give the same bytes as WriteDefaults, which ties the two
    // writers and the built-in values together.
    SettingsRecord fresh;
    ASSERT_TRUE(fresh.Save(path.c_str()));
    EXPECT_EQ(ReadFile(path), kDefaultFile);
}

TEST(SettingsRecord, SaveAndLoadRoundTrip) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    // This text is not XML, so Save sets it aside as config.xml.bak before writing, as
    // WritersKeepOnlyAFileThatDoesNotParse checks.
    WriteFile(path, "an older file that Save replaces");
    SettingsRecord saved;
    FillNonDefault(saved);
    ASSERT_TRUE(saved.Save(path.c_str()));
    SettingsRecord loaded;
    ASSERT_TRUE(loaded.Load(path.c_str()));
    EXPECT_EQ(Config(loaded), Config(saved));
}

TEST(SettingsRecord, DebugUserNameIsReadAndNeverWritten) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    WriteFile(path, Wrap("<p2p port=\"1\"/><debug userName=\"tester\"/>"));
    SettingsRecord record;
    ASSERT_TRUE(record.Load(path.c_str()));
    EXPECT_STREQ(record.userName, "tester");
    // Saved over the same file it was loaded from, so the debug element must vanish from a file
    // that had it.
    ASSERT_TRUE(record.Save(path.c_str()));
    const std::string written = ReadFile(path);
    EXPECT_EQ(written.find("debug"), std::string::npos);
    EXPECT_EQ(written.find("tester"), std::string::npos);
}

TEST(SettingsRecord, LoadResetsAWaitingChatFlag) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    // A root without any settings is enough: the reset belongs to a successful Load, not to some
    // element in the file.
    WriteFile(path, Wrap(""));
    SettingsRecord record;
    record.sendRequested = 1;
    ASSERT_TRUE(record.Load(path.c_str()));
    EXPECT_EQ(record.sendRequested, 0);
}

TEST(SettingsRecord, LoadEdgeCases) {
    const std::string a300(300, 'a');
    // 254 ASCII bytes then a 2-byte character: 255 bytes would cut it in half.
    const std::string cutInChar = std::string(254, 'b') + "\xC3\xA9" + "c";
    // The field keeps 19 characters, so this text is expected back as 192.168.100.200.123.
    const std::string ip25 = "192.168.100.200.123456789";
    static_assert(sizeof("192.168.100.200.123456789") == 26);
    using Get = std::function<std::string(const SettingsRecord&)>;
    // The getters turn numbers and text alike into strings, so one table can hold cases for
    // different fields.
    const Get font = [](const SettingsRecord& r) { return std::string(r.display.fontName); };
    const Get line = [](const SettingsRecord& r) { return std::to_string(r.display.line); };
    const Get port = [](const SettingsRecord& r) { return std::to_string(r.port); };
    // Numbers are read as leading blanks, an optional sign, then digits up to the first other
    // character: \"12abc\" gives 12 and \"0x10\" gives 0. With no digits, or a value outside int,
    // the field keeps its default, here 1. Text too long for its field is cut, to 255 bytes for
    // fontName and 31 for userName, and never inside a UTF-8 character in the fontName case.
    const struct {
        const char* name;
        std::string file;
        Get get;
        std::string expected;
    } cases[] = {
        {"other root name", Wrap("<p2p port=\"4321\"/>", "Config"), port, "4321"},
        {"no Display keeps Simsun", Wrap("<Language checked=\"1\"/>"), font, "Simsun"},
        {"no Display keeps line", Wrap("<Language checked=\"1\"/>"), line, "1"},
        {"Display without fontName", Wrap("<Display line=\"0\"/>"), font, "Simsun"},
        {"fontName of 300 bytes", Wrap("<Display fontName=\"" + a300 + "\"/>"), font, std::string(255, 'a')},
        {"fontName cut at a character", Wrap("<Display fontName=\"" + cutInChar + "\"/>"), font, std::string(254, 'b')},
        {"ipAddr of 25 characters", Wrap("<p2p ipAddr=\"" + ip25 + "\"/>"),
         [](const SettingsRecord& r) { return std::string(r.ipAddr); }, ip25.substr(0, 19)},
        {"userName cut to 31", Wrap("<debug userName=\"" + std::string(40, 'u') + "\"/>"),
         [](const SettingsRecord& r) { return std::string(r.userName); }, std::string(31, 'u')},
        {"line yes", Wrap("<Display line=\"yes\"/>"), line, "1"},
        {"line 0x10", Wrap("<Display line=\"0x10\"/>"), line, "0"},
        {"line with blanks and sign", Wrap("<Display line=\"  -5\"/>"), line, "-5"},
        {"line with plus", Wrap("<Display line=\"+7\"/>"), line, "7"},
        {"line then letters", Wrap("<Display line=\"12abc\"/>"), line, "12"},
        {"line empty", Wrap("<Display line=\"\"/>"), line, "1"},
        {"line sign only", Wrap("<Display line=\"-\"/>"), line, "1"},
        {"line beyond int", Wrap("<Display line=\"99999999999\"/>"), line, "1"},
        {"line lowest int", Wrap("<Display line=\"-2147483648\"/>"), line, "-2147483648"},
        {"any non-zero is on", Wrap("<ipmsg isRun=\"42\"/>"),
         [](const SettingsRecord& r) { return std::to_string(r.isRunIpMsg); }, "42"},
        {"comment named like an element", Wrap("<!--Display--><Display fontName=\"Mono\"/>"), font, "Mono"},
    };
    TempDir dir;
    const std::string path = dir.file("config.xml");
    for (const auto& c : cases) {
        WriteFile(path, c.file);
        // A new record for each case, so that a value expected to be kept is the built-in one and
        // not a leftover from the case before.
        SettingsRecord record;
        EXPECT_TRUE(record.Load(path.c_str())) << c.name;
        EXPECT_EQ(c.get(record), c.expected) << c.name;
    }
}

TEST(SettingsRecord, UnreadableOrMalformedFileLeavesRecordAndFile) {
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty file", ""},
        {"unclosed element", "<Tarvel><Display line=\"5\"><p2p port=\"1\"/>"},
        {"mismatched end tag", "<Tarvel><Display line=\"5\"></p2p></Tarvel>"},
        {"not XML", "line=5 port=1"},
        {"declaration only", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n"},
    };
    TempDir dir;
    const std::string path = dir.file("config.xml");
    for (const auto& c : cases) {
        WriteFile(path, c.content);
        SettingsRecord record;
        // Two of the broken files set line to 5 ahead of their error, while the record holds 0.
        // Applying elements before the whole file has parsed would therefore show as a difference.
        FillNonDefault(record);
        const auto before = Config(record);
        EXPECT_FALSE(record.Load(path.c_str())) << c.name;
        EXPECT_EQ(Config(record), before) << c.name;
        EXPECT_EQ(ReadFile(path), c.content) << c.name;
    }
    SettingsRecord record;
    EXPECT_FALSE(record.Load(dir.file("missing.xml").c_str()));
    EXPECT_FALSE(record.Load(nullptr));
}

// A hand-edited file with one XML error: said with the file, the line and
// the parser's cause; the built-in settings apply; the file is left until a
// save, which first keeps it as config.xml.bak, whole.
TEST(SettingsRecord, InvalidXmlIsReportedWithItsLineAndKeptBeforeAnySave) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
        "<!-- mine -->\n"
        "<Tarvel>\n"
        "    <Language checked=\"1\" />\n";
    const struct {
        const char* name;
        std::string content;
        const char* where;  // line and cause as the message gives them
    } cases[] = {
        {"unclosed tag",
         head + "    <Display line=\"0\" fold=\"1\" fontName=\"Mono\">\n    <ipmsg isRun=\"0\" port=\"2425\" "
                "/>\n</Tarvel>\n",
         "line 7: Error reading end tag."},
        {"attribute cut short", head + "    <Display line=\"0\"\n    <ipmsg isRun=\"0\" />\n</Tarvel>\n",
         "line 6: Error reading Attributes."},
        {"misspelt end tag", head + "    <Display line=\"0\"></Dispaly>\n</Tarvel>\n",
         "line 5: Error reading end tag."},
    };
    for (const auto& c : cases) {
        // A new folder for each case, since a .bak left by the previous one would defeat the check
        // that none exists yet.
        TempDir dir;
        const std::string path = dir.file("config.xml");
        const std::string bak = path + ".bak";
        WriteFile(path, c.content);
        SettingsRecord record;
        std::string problem;
        EXPECT_FALSE(record.Load(path.c_str(), &problem)) << c.name;
        EXPECT_NE(problem.find("\"" + path + "\""), std::string::npos) << c.name << ": " << problem;
        EXPECT_NE(problem.find(c.where), std::string::npos) << c.name << ": " << problem;
        // The message already names the backup file, although it is created only by the first
        // save.
        EXPECT_NE(problem.find("\"" + bak + "\""), std::string::npos) << c.name << ": " << problem;
        const SettingsRecord defaults;
        EXPECT_EQ(Config(record), Config(defaults)) << c.name;
        EXPECT_EQ(ReadFile(path), c.content) << c.name;
        EXPECT_FALSE(std::filesystem::exists(bak)) << c.name << ": kept before anything is saved";

        record.language = 2;
        std::string why;
        ASSERT_TRUE(record.SaveLanguageAndDisplay(path.c_str(), &why)) << c.name << ": " << why;
        EXPECT_EQ(ReadFile(bak), c.content) << c.name;
        SettingsRecord reread;
        ASSERT_TRUE(reread.Load(path.c_str())) << c.name;
        EXPECT_EQ(reread.language, 2) << c.name;
        // The file parses now: later saves rewrite it in place and leave the kept one.
        record.display.fold = 1;
        ASSERT_TRUE(record.SaveLanguageAndDisplay(path.c_str(), &why)) << c.name << ": " << why;
        ASSERT_TRUE(record.Save(path.c_str(), &why)) << c.name << ": " << why;
        // Had the later saves made a backup again, it would now hold the valid rewritten file and
        // the user's own text would be lost.
        EXPECT_EQ(ReadFile(bak), c.content) << c.name;
    }
}

// Every writer keeps a file it can't read as settings; a valid file, a
// missing or an empty one is simply written.
TEST(SettingsRecord, WritersKeepOnlyAFileThatDoesNotParse) {
    const std::string valid = Wrap("<Language checked=\"1\" />");
    const struct {
        const char* name;
        std::string content;
        bool kept;
    } cases[] = {
        {"invalid", "<Tarvel><Display line=\"5\">", true},
        {"no element", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n", true},
        {"valid", valid, false},
        {"empty", "", false},
    };
    // Gives the three writers one signature so that each runs against each file. WriteDefaults is
    // static and has no use for the record.
    const std::function<bool(const SettingsRecord&, const std::string&)> writers[] = {
        [](const SettingsRecord& r, const std::string& p) { return r.Save(p.c_str()); },
        [](const SettingsRecord& r, const std::string& p) {
            std::string why;
            return r.SaveLanguageAndDisplay(p.c_str(), &why);
        },
        [](const SettingsRecord&, const std::string& p) { return SettingsRecord::WriteDefaults(p.c_str()); },
    };
    for (const auto& c : cases) {
        for (size_t w = 0; w < std::size(writers); ++w) {
            // Needed for each pair, because both the rewritten file and its .bak would affect the
            // next writer.
            TempDir dir;
            const std::string path = dir.file("config.xml");
            WriteFile(path, c.content);
            SettingsRecord record;
            ASSERT_TRUE(writers[w](record, path)) << c.name << ", writer " << w;
            EXPECT_EQ(std::filesystem::exists(path + ".bak"), c.kept) << c.name << ", writer " << w;
            if (c.kept) {
                EXPECT_EQ(ReadFile(path + ".bak"), c.content) << c.name << ", writer " << w;
            }
            // Whatever was there before, each writer must leave a file that loads.
            SettingsRecord reread;
            EXPECT_TRUE(reread.Load(path.c_str())) << c.name << ", writer " << w;
        }
    }
}

TEST(SettingsRecord, UnwritablePathIsReported) {
    TempDir dir;
    const std::string noFolder = dir.file("no such folder/config.xml");
    const std::string isFolder = dir.file("folder");
    ASSERT_EQ(mkdir(isFolder.c_str(), 0700), 0);
    SettingsRecord record;
    FillNonDefault(record);
    const auto before = Config(record);
    // Two ways for a path to fail: its parent folder does not exist, or the name itself belongs to
    // a folder.
    for (const std::string& path : {noFolder, isFolder}) {
        EXPECT_FALSE(record.Save(path.c_str())) << path;
        EXPECT_FALSE(SettingsRecord::WriteDefaults(path.c_str())) << path;
    }
    EXPECT_FALSE(record.Save(nullptr));
    // Failed saves must not alter the record, so the settings in memory can still be saved
    // elsewhere.
    EXPECT_EQ(Config(record), before);
    // /dev/full is a special device of Linux and some other systems, so the check is skipped where
    // it can't be written.
    if (access("/dev/full", W_OK) == 0) {  // the write itself fails: disk full
        EXPECT_FALSE(record.Save("/dev/full"));
    }
}
