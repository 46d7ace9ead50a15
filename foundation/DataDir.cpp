/*
 * Finds the program's data folder from the running executable's path, unless an override is set,
 * and creates it on request. The path is worked out anew on each call. The mutex guards only the
 * override.
 */
#include "foundation/DataDir.h"

#include <cerrno>
#include <cstring>
#include <mutex>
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
