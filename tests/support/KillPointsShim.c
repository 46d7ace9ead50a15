/* The libc calls through which a test's files reach the disk, interposed so
 * that a child process can count them and be killed at one of them.
 *
 * Linked into a test executable (with its symbols exported), these
 * definitions come first in symbol lookup, so the engine's calls to write,
 * pwrite64, fdatasync, ftruncate64, unlink and the like land here before
 * they go on to the next definition (the sanitizer's or libc's). Only calls
 * on files inside the armed folder count, the folder itself included (its
 * sync after a journal comes or goes). Unarmed, every call passes straight
 * through. KillPoints.h drives this from C++. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static char g_folder[PATH_MAX];
static size_t g_folderLength; /* 0: unarmed */
static long g_killAt;         /* 1-based point to die at; 0: count only */
static long g_points;

void tarvel_killpoints_arm(const char* folder, long killAt) {
    char canonical[PATH_MAX];
    g_folderLength = 0;
    g_points = 0;
    g_killAt = killAt;
    if (!folder || !realpath(folder, canonical)) return;
    strcpy(g_folder, canonical);
    g_folderLength = strlen(g_folder);
}

long tarvel_killpoints_points(void) { return __atomic_load_n(&g_points, __ATOMIC_SEQ_CST); }

static int InFolder(const char* path) {
    return strncmp(path, g_folder, g_folderLength) == 0 &&
           (path[g_folderLength] == '\0' || path[g_folderLength] == '/');
}

static int FdInFolder(int fd) {
    char link[64], target[PATH_MAX];
    if (!g_folderLength) return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    return InFolder(target);
}

static int PathInFolder(const char* path) {
    char folder[PATH_MAX], canonical[PATH_MAX];
    if (!g_folderLength || !path) return 0;
    /* The file may be gone already: resolve the folder it names. */
    const char* slash = strrchr(path, '/');
    size_t n = slash ? (size_t)(slash - path) : 0;
    if (n >= sizeof folder) return 0;
    if (slash && n == 0) {
        strcpy(folder, "/");
    } else if (slash) {
        memcpy(folder, path, n);
        folder[n] = '\0';
    } else {
        strcpy(folder, ".");
    }
    if (!realpath(folder, canonical)) return 0;
    return InFolder(canonical);
}

static void Point(void) {
    long n = __atomic_add_fetch(&g_points, 1, __ATOMIC_SEQ_CST);
    if (g_killAt && n == g_killAt) kill(getpid(), SIGKILL);
}

#define REAL(name, type)                                          \
    static type real_##name;                                      \
    static type name##_next(void) {                               \
        type f = __atomic_load_n(&real_##name, __ATOMIC_ACQUIRE); \
        if (!f) {                                                 \
            f = (type)dlsym(RTLD_NEXT, #name);                    \
            __atomic_store_n(&real_##name, f, __ATOMIC_RELEASE);  \
        }                                                         \
        return f;                                                 \
    }

typedef ssize_t (*write_t)(int, const void*, size_t);
typedef ssize_t (*pwrite_t)(int, const void*, size_t, off_t);
typedef ssize_t (*pwritev_t)(int, const struct iovec*, int, off_t);
typedef int (*sync_t)(int);
typedef int (*truncate_t)(int, off_t);
typedef int (*unlink_t)(const char*);
typedef int (*unlinkat_t)(int, const char*, int);
typedef int (*rename_t)(const char*, const char*);

REAL(write, write_t)
REAL(pwrite, pwrite_t)
REAL(pwrite64, pwrite_t)
REAL(pwritev, pwritev_t)
REAL(pwritev64, pwritev_t)
REAL(fsync, sync_t)
REAL(fdatasync, sync_t)
REAL(ftruncate, truncate_t)
REAL(ftruncate64, truncate_t)
REAL(unlink, unlink_t)
REAL(unlinkat, unlinkat_t)
REAL(rename, rename_t)

ssize_t write(int fd, const void* buffer, size_t n) {
    if (FdInFolder(fd)) Point();
    return write_next()(fd, buffer, n);
}
ssize_t pwrite(int fd, const void* buffer, size_t n, off_t offset) {
    if (FdInFolder(fd)) Point();
    return pwrite_next()(fd, buffer, n, offset);
}
ssize_t pwrite64(int fd, const void* buffer, size_t n, off_t offset) {
    if (FdInFolder(fd)) Point();
    return pwrite64_next()(fd, buffer, n, offset);
}
ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
    if (FdInFolder(fd)) Point();
    return pwritev_next()(fd, iov, count, offset);
}
ssize_t pwritev64(int fd, const struct iovec* iov, int count, off_t offset) {
    if (FdInFolder(fd)) Point();
    return pwritev64_next()(fd, iov, count, offset);
}
int fsync(int fd) {
    if (FdInFolder(fd)) Point();
    return fsync_next()(fd);
}
int fdatasync(int fd) {
    if (FdInFolder(fd)) Point();
    return fdatasync_next()(fd);
}
int ftruncate(int fd, off_t size) {
    if (FdInFolder(fd)) Point();
    return ftruncate_next()(fd, size);
}
int ftruncate64(int fd, off_t size) {
    if (FdInFolder(fd)) Point();
    return ftruncate64_next()(fd, size);
}
int unlink(const char* path) {
    if (PathInFolder(path)) Point();
    return unlink_next()(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
    if (dirfd == AT_FDCWD && PathInFolder(path)) Point();
    return unlinkat_next()(dirfd, path, flags);
}
int rename(const char* from, const char* to) {
    if (PathInFolder(to)) Point();
    return rename_next()(from, to);
}
