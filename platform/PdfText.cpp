// How the child speaks to the parent.
//
// The child writes each page's text as UTF-16 units in this machine's byte
// order (both sides are the same program), a line feed between pages, and
// kDone once its last page is written within the limit. The parent keeps
// the text only when the stream ends with kDone and holds whole units, so a
// child that crashed, ran out of memory or was killed mid-page gives nothing
// rather than part of a document.
//
// The child first closes every descriptor above the standard three but its
// own pipe's write end: a child forked by another thread's extraction would
// otherwise keep that thread's pipe open, and its parent would not see the
// end of its own child's stream until ours exits. The CPU limit (the time
// limit rounded up, and a second) is a backstop should the parent not be
// there to kill the child; the address-space limit counts from what the fork
// already uses, and is left off under AddressSanitizer, whose shadow memory
// needs the whole address space.
#include "platform/PdfText.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Ends the child's stream: a child that crashed or was stopped never sends it.
constexpr char kDone[8] = {'P', 'D', 'F', 'D', 'O', 'N', 'E', '\0'};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer's shadow memory needs the whole address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

void Quiet(const std::string&, void*) {}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

std::uint64_t AddressSpaceInUse() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long pages = 0;
    const int got = std::fscanf(f, "%lu", &pages);
    std::fclose(f);
    return got == 1 ? std::uint64_t(pages) * std::uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}

void Limit(int resource, rlim_t value) {
    struct rlimit r;
    r.rlim_cur = value;
    r.rlim_max = value;
    setrlimit(resource, &r);
}

// The forked child: only async-safe set-up before poppler, _exit at the end
// so none of the parent's exit handlers or buffers run twice.
[[noreturn]] void RunChild(int fd, const unsigned char* bytes, std::size_t size, std::size_t limit,
                           std::chrono::milliseconds timeLimit, std::uint64_t memoryLimit) {
    // Write ends of other children's pipes must not stay open here.
    if (fd > 3) close_range(3, unsigned(fd - 1), 0);
    close_range(unsigned(fd + 1), ~0U, 0);
    signal(SIGXFSZ, SIG_IGN);  // a file write fails instead of killing us
    Limit(RLIMIT_CORE, 0);
    Limit(RLIMIT_FSIZE, 0);
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(timeLimit).count() + 1;
    Limit(RLIMIT_CPU, rlim_t(seconds));
    if (!kSanitized) {
        const std::uint64_t inUse = AddressSpaceInUse();
        if (inUse > 0) Limit(RLIMIT_AS, rlim_t(inUse + memoryLimit));
    }
    int code = 1;
    try {
        poppler::set_debug_error_function(&Quiet, nullptr);
        std::unique_ptr<poppler::document> doc(
            poppler::document::load_from_raw_data(reinterpret_cast<const char*>(bytes), int(size)));
        const int pages = doc && !doc->is_locked() ? doc->pages() : 0;
        if (pages > 0) {
            std::size_t written = 0;
            bool ok = true;
            for (int i = 0; i < pages && ok; ++i) {
                std::unique_ptr<poppler::page> page(doc->create_page(i));
                if (!page) continue;
                const poppler::ustring text = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout);
                std::size_t end = text.size();
                while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\f' || text[end - 1] == ' ' ||
                                   text[end - 1] == '\r'))
                    --end;
                if (end == 0) continue;
                const char16_t newline = u'\n';
                if (written > 0) ok = WriteAll(fd, &newline, sizeof newline);
                written += end + (written > 0 ? 1 : 0);
                if (written > limit) ok = false;
                if (ok) ok = WriteAll(fd, text.data(), end * sizeof(char16_t));
            }
            if (ok && WriteAll(fd, kDone, sizeof kDone)) code = 0;
        }
    } catch (...) {
        code = 2;
    }
    _exit(code);
}

// Waits for the child to end until the deadline, then stops it.
void Reap(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        if (Clock::now() >= deadline) break;
        usleep(1000);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

bool LooksComplete(const unsigned char* bytes, std::size_t size) {
    const std::size_t tail = size < 1024 ? size : 1024;
    const std::string_view end(reinterpret_cast<const char*>(bytes + size - tail), tail);
    return end.find("%%EOF") != std::string_view::npos;
}

}  // namespace

std::optional<std::u16string> ExtractPdfText(const unsigned char* bytes, std::size_t size, std::size_t limit,
                                             std::chrono::milliseconds timeLimit, std::uint64_t memoryLimit) {
    if (size == 0 || size > std::size_t(INT_MAX) || !LooksComplete(bytes, size)) return std::nullopt;
    const Clock::time_point deadline = Clock::now() + timeLimit;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        close(fds[0]);
        RunChild(fds[1], bytes, size, limit, timeLimit, memoryLimit);
    }
    close(fds[1]);

    std::string raw;
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ok = false;
            break;
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, int(left > INT_MAX ? INT_MAX : left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            ok = false;
            break;
        }
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        raw.append(buffer, std::size_t(n));
        if ((raw.size() - std::min(raw.size(), sizeof kDone)) / sizeof(char16_t) > limit) {
            ok = false;
            break;
        }
    }
    close(fds[0]);
    if (!ok) kill(pid, SIGKILL);
    Reap(pid, ok ? deadline : Clock::now());

    if (!ok || raw.size() < sizeof kDone || (raw.size() - sizeof kDone) % 2 != 0 ||
        raw.compare(raw.size() - sizeof kDone, sizeof kDone, kDone, sizeof kDone) != 0) {
        return std::nullopt;
    }
    std::u16string text;
    const std::size_t units = (raw.size() - sizeof kDone) / 2;
    text.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        char16_t u;
        std::memcpy(&u, raw.data() + 2 * i, sizeof u);
        if (u != 0) text.push_back(u);
    }
    return text;
}
