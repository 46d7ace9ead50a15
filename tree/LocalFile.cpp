#include "tree/LocalFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

int OpenFlags(bool followLinks) { return O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW); }

// Length of the valid UTF-8 sequence at p (at most 4 bytes) and its code
// point; 0 when the bytes there are no valid sequence.
int DecodeSequence(const unsigned char* p, size_t available, char32_t* cp) {
    const unsigned char b = p[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    int length;
    char32_t value;
    char32_t min;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2, value = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, value = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, value = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (available < size_t(length)) return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return length;
}

}  // namespace

LocalStatus ProbeLocalPath(const std::string& path, bool followLinks) {
    LocalStatus status;
    Descriptor fd(::open(path.c_str(), OpenFlags(followLinks)));
    struct stat st;
    if (fd.get() < 0) {
        const int err = errno;
        status.error = std::strerror(err);
        // Something that exists but can't be opened is told apart from nothing.
        if (err == ENOENT || err == ENOTDIR) {
            status.kind = LocalKind::kMissing;
        } else if (err == ELOOP) {
            status.kind = LocalKind::kOther;
        } else if (::lstat(path.c_str(), &st) == 0) {
            status.kind = S_ISDIR(st.st_mode) ? LocalKind::kFolder : LocalKind::kUnreadable;
            if (S_ISREG(st.st_mode)) status.size = std::uint64_t(st.st_size);
        } else {
            status.kind = LocalKind::kMissing;
        }
        return status;
    }
    if (::fstat(fd.get(), &st) != 0) {
        status.kind = LocalKind::kUnreadable;
        status.error = std::strerror(errno);
    } else if (S_ISREG(st.st_mode)) {
        status.kind = LocalKind::kFile;
        status.size = std::uint64_t(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
        status.kind = LocalKind::kFolder;
    } else {
        status.kind = LocalKind::kOther;
    }
    return status;
}

bool ReadLocalFile(const std::string& path, bool followLinks, std::uint64_t maxSize, std::vector<unsigned char>* bytes,
                   std::uint64_t* size, std::string* reason) {
    bytes->clear();
    *size = 0;
    Descriptor fd(::open(path.c_str(), OpenFlags(followLinks)));
    if (fd.get() < 0) {
        *reason = errno == ELOOP ? "is a symbolic link" : std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        *reason = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file";
        return false;
    }
    const std::uint64_t expected = std::uint64_t(st.st_size);
    if (expected >= maxSize) {
        *reason = "is too large to be stored";
        return false;
    }
    // The descriptor was opened without blocking; a regular file never
    // blocks, but keep reads plain.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    try {
        bytes->assign(size_t(expected) + 1, 0);
    } catch (const std::bad_alloc&) {
        *reason = "is too large to be held in memory";
        return false;
    }
    std::uint64_t got = 0;
    while (got < expected) {
        const ssize_t n = ::read(fd.get(), bytes->data() + got, size_t(expected - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            *reason = std::string("cannot be read: ") + std::strerror(errno);
            bytes->clear();
            return false;
        }
        if (n == 0) break;
        got += std::uint64_t(n);
    }
    unsigned char extra;
    ssize_t more;
    do {
        more = ::read(fd.get(), &extra, 1);
    } while (more < 0 && errno == EINTR);
    if (got != expected || more != 0) {
        *reason = "changed its size while it was read";
        bytes->clear();
        return false;
    }
    *size = expected;
    return true;
}

std::u16string DecodeNativeName(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp = 0;
        const int n = DecodeSequence(p + i, bytes.size() - i, &cp);
        if (n == 0) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += size_t(n);
    }
    return out;
}

std::string EncodeNativeName(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string LastPathComponent(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    if (end == 1 && path[0] == '/') return "/";
    const size_t slash = path.rfind('/', end - 1);
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end - begin);
}
