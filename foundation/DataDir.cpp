#include "foundation/DataDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex g_mutex;
std::string g_overrideDir;
}  // namespace

std::string ExecutableDir() {
    char buffer[4096];
    // readlink adds no NUL, so the string below takes its length from n.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, size_t(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string DataDirPath() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_overrideDir.empty()) return g_overrideDir;
    }
    std::string dir = ExecutableDir();
    // An executable in the root folder gives /data, not //data.
    return dir == "/" ? "/data" : dir + "/data";
}

std::string DataFilePath(const std::string& fileName) { return DataDirPath() + "/" + fileName; }

bool EnsureDataDir(std::string* why) {
    std::string dir = DataDirPath();
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode) && why) *why = std::strerror(ENOTDIR);
        return S_ISDIR(st.st_mode);
    }
    if (mkdir(dir.c_str(), 0700) == 0) return true;
    // Saved before the second stat can overwrite errno, so the caller hears why mkdir failed.
    const int error = errno;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;  // made meanwhile
    if (why) *why = std::strerror(error);
    return false;
}

void SetDataDirForTesting(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_overrideDir = folder;
}

DataDirLock::State DataDirLock::Acquire(std::string* why) {
    Release();
    const std::string path = DataFilePath(kFileName);
    auto fail = [&](int error) {
        if (why) *why = std::strerror(error);
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        return State::kFailed;
    };
    // Never follows a link, never waits on a FIFO; not inherited by programs we start.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (m_fd < 0) return fail(errno);
    struct stat st;
    if (::fstat(m_fd, &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    int rc;
    while ((rc = ::flock(m_fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        if (errno != EWOULDBLOCK) return fail(errno);
        char text[24] = {};
        const ssize_t n = ::pread(m_fd, text, sizeof text - 1, 0);
        char* end = nullptr;
        const long pid = n > 0 ? std::strtol(text, &end, 10) : 0;
        m_holder = pid > 0 && end != text ? pid_t(pid) : 0;
        ::close(m_fd);
        m_fd = -1;
        return State::kInUse;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // The id only serves a second start's message: the lock holds without it.
    if (::ftruncate(m_fd, 0) == 0) (void)!::pwrite(m_fd, pid.data(), pid.size(), 0);
    m_holder = getpid();
    return State::kHeld;
}

void DataDirLock::Release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_holder = 0;
}
