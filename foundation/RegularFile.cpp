#include "foundation/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileHandle::~FileHandle() {
    if (m_fd >= 0) ::close(m_fd);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        // Release must leave the other handle without the descriptor, or both destructors would
        // close it.
        m_fd = other.Release();
    }
    return *this;
}

bool WriteFully(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

OpenedFile OpenRegularFile(const std::string& path, bool followLinks) {
    OpenedFile opened;
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the type check
    // can reject it. With O_NOFOLLOW a link as the last path component fails to open and is
    // reported as kOther.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        opened.error = errno;
        opened.failure = errno == ENOENT || errno == ENOTDIR ? OpenFailure::kMissing : OpenFailure::kOther;
        opened.why = std::strerror(errno);
        return opened;
    }
    // From here on the handle owns fd, so the early returns below need no close.
    opened.file = FileHandle(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        opened.error = errno;
        opened.failure = OpenFailure::kOther;
        opened.why = std::strerror(errno);
        return opened;
    }
    if (!S_ISREG(st.st_mode)) {
        opened.failure = OpenFailure::kNotRegular;
        opened.isFolder = S_ISDIR(st.st_mode);
        opened.why = "it is not a regular file";
        return opened;
    }
    // Reads of a regular file never block; clear the flag all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    opened.size = std::uint64_t(st.st_size);
    return opened;
}

bool ReadExactly(int fd, std::uint64_t size, unsigned char* out, std::string* why, bool* sizeChanged) {
    if (sizeChanged) *sizeChanged = false;
    std::uint64_t done = 0;
    while (done < size) {
        // A read is capped at 1 GiB and may return less, so done advances by what arrived: 2.5 GiB
        // takes at least three passes.
        const std::uint64_t chunk = std::min<std::uint64_t>(size - done, std::uint64_t(1) << 30);
        const ssize_t n = ::read(fd, out + done, size_t(chunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            *why = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        done += std::uint64_t(n);
    }
    // One byte past the expected end reveals growth. With size 10, a file now 12 long gives done
    // 10 and more 1; one cut to 7 gives done 7 and more 0. Both fail.
    unsigned char extra;
    ssize_t more;
    do {
        more = ::read(fd, &extra, 1);
    } while (more < 0 && errno == EINTR);
    if (more < 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (done != size || more != 0) {
        *why = "its size changed while it was read";
        if (sizeChanged) *sizeChanged = true;
        return false;
    }
    return true;
}

FileContents ReadRegularFile(const std::string& path, std::uint64_t limit) {
    FileContents contents;
    OpenedFile opened = OpenRegularFile(path);
    if (!opened) {
        contents.failure = opened.failure;
        contents.why = opened.why;
        return contents;
    }
    // The size is stored before the limit check, so a caller told tooLarge still learns it. A file
    // of exactly limit bytes is read.
    contents.size = opened.size;
    if (opened.size > limit) {
        contents.tooLarge = true;
        return contents;
    }
    contents.bytes.resize(size_t(opened.size));
    if (!ReadExactly(opened.file.Get(), opened.size, reinterpret_cast<unsigned char*>(contents.bytes.data()),
                     &contents.why)) {
        contents.failure = OpenFailure::kOther;
        contents.bytes.clear();
    }
    return contents;
}

bool ReplaceFileContents(const std::string& given, const std::string& bytes, std::string* why) {
    // A link is followed, so that the file it names is replaced, not the link.
    std::string path = given;
    if (char* real = ::realpath(given.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    // Only a regular file is ever replaced: a device, a FIFO or a folder in
    // its place stays what it is.
    struct stat old;
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        *why = "it is not a regular file";
        return false;
    }
    // O_EXCL on a fresh name: the umask applies and nothing is clobbered.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = path + ".new" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    FileHandle file(fd);
    if (exists) ::fchmod(fd, old.st_mode & 07777);
    bool ok = WriteFully(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    if (ok) ok = ::close(file.Release()) == 0;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        *why = std::strerror(errno ? errno : EIO);
        ::unlink(temp.c_str());
    }
    return ok;
}
