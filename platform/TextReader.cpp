// Both sides of the text reader's protocol.
//
// Arguments, all decimal but the last: the program's pid, the document's
// size, the text limit in units, the inflation budget, the time limit in
// milliseconds, the memory allowance in bytes, the extension (data only).
// The document is the reader's standard input, a memory file sealed against
// writes. The reader writes the text as UTF-16 units in this machine's byte
// order, then kDone, and exits 0; a document that gives no text exits
// kExitNoText without writing, or, when a limit is why, that limit's exit
// (kExitTextLength and the rest), which the program tells the user with the
// limit's value as it passed it. The program keeps the text only when the
// reader exited 0 and the stream holds whole units ending with kDone, so a
// reader that crashed, ran out of memory or was killed mid-way gives nothing
// rather than part of a document.
//
// The CPU limit (the time limit rounded up, and a second) is a backstop for
// a reader whose program is gone; the address-space limit counts from what
// the reader holds once loaded, plus the document, and is left off under
// AddressSanitizer, whose shadow memory needs the whole address space.
#include "platform/TextReader.h"

#include "foundation/RegularFile.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kReaderName[] = "tarvel-extract";
constexpr char kDone[8] = {'T', 'X', 'T', 'D', 'O', 'N', 'E', '\0'};

enum ReaderExit {
    kExitText = 0,
    kExitFailed = 2,  // an exception the parsers did not expect
    kExitNoText = 3,
    kExitNoMemory = 4,
    kExitUsage = 5,
    kExitOrphan = 6,  // the program was gone before the reader began
    kExitTextLength = 7,
    kExitMarkup = 8,
    kExitInflation = 9,
};

int ExitForBound(TextBound bound) {
    switch (bound) {
    case TextBound::kNone:
        break;
    case TextBound::kTextLength:
        return kExitTextLength;
    case TextBound::kMarkup:
        return kExitMarkup;
    case TextBound::kInflation:
        return kExitInflation;
    case TextBound::kMemory:
        return kExitNoMemory;
    }
    return kExitNoText;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string SecondsText(std::chrono::milliseconds ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", double(ms.count()) / 1000.0);
    return text;
}

std::string SignalName(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

const std::string& DefaultReaderPath() {
    static const std::string path = [] {
        std::string exe(PATH_MAX, '\0');
        const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
        if (n <= 0) return std::string(kReaderName);
        exe.resize(std::size_t(n));
        return exe.substr(0, exe.rfind('/') + 1) + kReaderName;
    }();
    return path;
}

// Keeps a descriptor off 0, 1 and 2, which the reader's own take.
int AboveStandard(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// The document as a sealed memory file; -1 with errno on failure.
int DocumentFile(const unsigned char* bytes, std::size_t size) {
    FileHandle fd(AboveStandard(memfd_create("tarvel-document", MFD_CLOEXEC | MFD_ALLOW_SEALING)));
    if (fd.Get() < 0 || !WriteFully(fd.Get(), bytes, size)) return -1;
    if (lseek(fd.Get(), 0, SEEK_SET) != 0) return -1;
    fcntl(fd.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd.Release();
}

ExtractedText Failure(std::string why, bool timedOut = false) {
    ExtractedText result;
    result.failure = std::move(why);
    result.timedOut = timedOut;
    return result;
}

ExtractedText Bounded(TextBound bound, const TextExtractorLimits& limits) {
    ExtractedText result = Failure(TextBoundCause(bound, limits));
    result.bound = bound;
    return result;
}

// Waits until the reader ends or the deadline passes; true when it ended.
bool WaitForExit(pid_t pid, int pidFd, Clock::time_point deadline, int* status) {
    for (;;) {
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return true;  // not ours to wait for any more
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        if (pidFd >= 0) {
            struct pollfd p = {pidFd, POLLIN, 0};
            poll(&p, 1, int(std::min<long long>(left, INT_MAX)));
        } else {
            usleep(500);
        }
    }
}

void KillAndReap(pid_t pid, int* status) {
    kill(pid, SIGKILL);
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// A started reader, killed and reaped when its parent's call is left any
// way before it was reaped (an exception while its text is read).
struct StartedReader {
    pid_t pid;
    bool reaped = false;
    ~StartedReader() {
        int status = 0;
        if (!reaped) KillAndReap(pid, &status);
    }
};

bool ParseNumber(const char* text, unsigned long long* value) {
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, *value);
    return error == std::errc() && at == end && at != text;
}

void Limit(int resource, rlim_t value) {
    struct rlimit r;
    r.rlim_cur = value;
    r.rlim_max = value;
    setrlimit(resource, &r);
}

std::uint64_t AddressSpaceInUse() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long pages = 0;
    const int got = std::fscanf(f, "%lu", &pages);
    std::fclose(f);
    return got == 1 ? std::uint64_t(pages) * std::uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

ExtractedText ReadInTextReader(const unsigned char* bytes, std::size_t size, std::string_view extension,
                               const TextExtractorLimits& limits) {
    const Clock::time_point deadline = Clock::now() + limits.timeLimit;
    const std::string path = limits.reader.empty() ? DefaultReaderPath() : limits.reader;
    const std::string name = path.substr(path.rfind('/') + 1);
    auto notStarted = [&](int error) {
        return Failure("the text reader " + name + " could not be started (" + ErrorText(error) + ")");
    };

    FileHandle document(DocumentFile(bytes, size));
    if (document.Get() < 0) return notStarted(errno);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return notStarted(errno);
    FileHandle readEnd(AboveStandard(pipeFds[0]));
    FileHandle writeEnd(AboveStandard(pipeFds[1]));
    if (readEnd.Get() < 0 || writeEnd.Get() < 0) return notStarted(errno);
    // A long text passes in fewer turns of the two processes; where the
    // system allows less, the default serves.
    if (size > (std::size_t(1) << 16)) fcntl(writeEnd.Get(), F_SETPIPE_SZ, 1 << 20);

    std::vector<std::string> args = {path,
                                     std::to_string(getpid()),
                                     std::to_string(size),
                                     std::to_string(limits.maxTextUnits),
                                     std::to_string(limits.maxInflatedBytes),
                                     std::to_string(std::max<long long>(0, limits.timeLimit.count())),
                                     std::to_string(limits.memoryBytes),
                                     std::string(extension.substr(0, extension.find('\0')))};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, document.Get(), 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // A group of its own: a signal for the terminal's foreground group (a
    // Ctrl-C the program answers with an orderly end) never reaches a reader
    // whose document the program is still waiting for.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return notStarted(spawned);
    StartedReader reader{pid};
    writeEnd.Close();
    document.Close();
    FileHandle pidFd(int(syscall(SYS_pidfd_open, pid, 0)));

    // Whole units past the limit, and the end mark.
    const std::size_t most =
        limits.maxTextUnits > (SIZE_MAX - sizeof kDone) / 2 ? SIZE_MAX : limits.maxTextUnits * 2 + sizeof kDone;
    std::string raw;
    bool timedOut = false, tooLong = false;
    std::vector<char> buffer(std::size_t(1) << 20);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        struct pollfd p = {readEnd.Get(), POLLIN, 0};
        const int ready = poll(&p, 1, int(std::min<long long>(left, INT_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            timedOut = true;
            break;
        }
        const ssize_t n = ready > 0 ? read(readEnd.Get(), buffer.data(), buffer.size()) : -1;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the reader closed its end: it is ending
        if (raw.size() + std::size_t(n) > most) {
            tooLong = true;
            break;
        }
        raw.append(buffer.data(), std::size_t(n));
    }
    readEnd.Close();
    int status = 0;
    if (!timedOut && !tooLong && !WaitForExit(pid, pidFd.Get(), deadline, &status)) timedOut = true;
    if (timedOut || tooLong) KillAndReap(pid, &status);
    reader.reaped = true;

    if (timedOut) return Failure("its text took longer than " + SecondsText(limits.timeLimit) + " to read", true);
    if (tooLong) return Failure("the text reader sent more text than the limit");
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGXCPU) return Failure("reading its text used up the CPU time allowed", true);
        return Failure("the text reader stopped on " + SignalName(sig));
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    switch (code) {
    case kExitText:
        break;
    case kExitNoText:
        return ExtractedText();
    case kExitNoMemory:
        return Bounded(TextBound::kMemory, limits);
    case kExitTextLength:
        return Bounded(TextBound::kTextLength, limits);
    case kExitMarkup:
        return Bounded(TextBound::kMarkup, limits);
    case kExitInflation:
        return Bounded(TextBound::kInflation, limits);
    default:
        return Failure("the text reader failed (exit status " + std::to_string(code) + ")");
    }
    if (raw.size() < sizeof kDone || (raw.size() - sizeof kDone) % 2 != 0 ||
        raw.compare(raw.size() - sizeof kDone, sizeof kDone, kDone, sizeof kDone) != 0) {
        return Failure("the text reader sent an incomplete text");
    }
    ExtractedText result;
    std::u16string text((raw.size() - sizeof kDone) / 2, u'\0');
    std::memcpy(text.data(), raw.data(), text.size() * sizeof(char16_t));
    result.text = std::move(text);
    return result;
}

int TextReaderMain(int argc, char** argv) {
    // First of all: end with the thread that started us, and not start at
    // all when it is already gone (we would have been handed to another).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    unsigned long long parent = 0;
    if (argc != 8 || !ParseNumber(argv[1], &parent)) return kExitUsage;
    if (std::uint64_t(getppid()) != parent) return kExitOrphan;
    close_range(3, ~0U, 0);
    signal(SIGXFSZ, SIG_IGN);  // a file write fails instead of killing us
    // Outside the terminal's foreground group, a write to the terminal (a
    // sanitizer's report) would stop us where the terminal asks for that.
    signal(SIGTTOU, SIG_IGN);

    unsigned long long size = 0, units = 0, inflated = 0, ms = 0, memory = 0;
    if (!ParseNumber(argv[2], &size) || !ParseNumber(argv[3], &units) || !ParseNumber(argv[4], &inflated) ||
        !ParseNumber(argv[5], &ms) || !ParseNumber(argv[6], &memory)) {
        return kExitUsage;
    }
    Limit(RLIMIT_CORE, 0);
    Limit(RLIMIT_FSIZE, 0);
    Limit(RLIMIT_CPU, rlim_t((ms + 999) / 1000 + 1));
    if (!kSanitized) {
        const std::uint64_t inUse = AddressSpaceInUse();
        if (inUse > 0) Limit(RLIMIT_AS, rlim_t(inUse + size + memory));
    }

    struct stat st;
    if (fstat(0, &st) != 0 || std::uint64_t(st.st_size) < size) return kExitUsage;
    const unsigned char* bytes = nullptr;
    void* mapped = MAP_FAILED;
    if (size > 0) {
        mapped = mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE, 0, 0);
        if (mapped == MAP_FAILED) return errno == ENOMEM ? kExitNoMemory : kExitUsage;
        bytes = static_cast<const unsigned char*>(mapped);
    }
    // A short-lived process: memory freed is kept for the next allocation
    // rather than handed back and faulted in again.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    mallopt(M_TOP_PAD, 16 << 20);
    TextExtractorLimits limits;
    limits.maxTextUnits = std::size_t(units);
    limits.maxInflatedBytes = inflated;
    int code = kExitFailed;
    try {
        TextBound bound = TextBound::kNone;
        const std::optional<std::u16string> text =
            ExtractTextInProcess(bytes, std::size_t(size), argv[7], limits, &bound);
        if (!text) {
            code = ExitForBound(bound);
        } else if (WriteFully(1, text->data(), text->size() * sizeof(char16_t)) && WriteFully(1, kDone, sizeof kDone)) {
            code = kExitText;
        }
    } catch (const std::bad_alloc&) {
        code = kExitNoMemory;
    } catch (...) {
        code = kExitFailed;
    }
    if (mapped != MAP_FAILED) munmap(mapped, std::size_t(size));
    return code;
}
