/*
 * Sorts what OpenRegularFile reports into a kind for a caller asking what a path is, and into
 * bytes or a readable reason for one that wants the contents. A probe's answer is not kept: a read
 * opens the path again and decides afresh. The name helpers work on strings alone and don't touch
 * the disk.
 */
#include "tree/LocalFile.h"

#include "foundation/RegularFile.h"
#include "foundation/Utf8.h"

#include <cerrno>
#include <new>
#include <sys/stat.h>

LocalStatus ProbeLocalPath(const std::string& path, bool followLinks) {
    LocalStatus status;
    const OpenedFile opened = OpenRegularFile(path, followLinks);
    switch (opened.failure) {
    case OpenFailure::kNone:
        status.kind = LocalKind::kFile;
        status.size = opened.size;
        break;
    case OpenFailure::kNotRegular:
        status.kind = opened.isFolder ? LocalKind::kFolder : LocalKind::kOther;
        break;
    case OpenFailure::kMissing:
        status.kind = LocalKind::kMissing;
        status.error = opened.why;
        break;
    case OpenFailure::kOther:
        status.error = opened.why;
        if (opened.file.Get() >= 0) {
            status.kind = LocalKind::kUnreadable;  // opened, but its status can't be read
        } else if (opened.error == ELOOP) {
            // ELOOP comes from a link that was not to be followed, and also from links that lead
            // round in a circle.
            status.kind = LocalKind::kOther;
        } else {
            // Something that exists but can't be opened is told apart from nothing.
            struct stat st;
            // lstat needs no read permission on the file, so one with mode 000 is found here and
            // gets kUnreadable with its size.
            if (::lstat(path.c_str(), &st) == 0) {
                status.kind = S_ISDIR(st.st_mode) ? LocalKind::kFolder : LocalKind::kUnreadable;
                if (S_ISREG(st.st_mode)) status.size = std::uint64_t(st.st_size);
            } else {
                status.kind = LocalKind::kMissing;
            }
        }
        break;
    }
    return status;
}

bool ReadLocalFile(const std::string& path, bool followLinks, std::uint64_t maxSize, std::vector<unsigned char>* bytes,
                   std::uint64_t* size, std::string* reason) {
    bytes->clear();
    *size = 0;
    OpenedFile file = OpenRegularFile(path, followLinks);
    if (file.failure == OpenFailure::kNotRegular) {
        *reason = file.isFolder ? "is a folder" : "is not a regular file";
        return false;
    }
    if (!file) {
        *reason = file.error == ELOOP ? "is a symbolic link" : "cannot be read: " + file.why;
        return false;
    }
    if (file.size >= maxSize) {
        *reason = "is too large to be stored";
        return false;
    }
    try {
        // The check above keeps size + 1 within maxSize. An empty file still yields one byte.
        bytes->assign(size_t(file.size) + 1, 0);
    } catch (const std::bad_alloc&) {
        *reason = "is too large to be held in memory";
        return false;
    }
    std::string why;
    bool sizeChanged = false;
    if (!ReadExactly(file.file.Get(), file.size, bytes->data(), &why, &sizeChanged)) {
        *reason = sizeChanged ? "changed its size while it was read" : "cannot be read: " + why;
        // Drops a half-read buffer; *size is still 0 from the start.
        bytes->clear();
        return false;
    }
    *size = file.size;
    return true;
}

std::u16string DecodeNativeName(std::string_view bytes) {
    std::u16string out;
    DecodeUtf8Strict(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true, &out);
    return out;
}

std::string EncodeNativeName(std::u16string_view text) { return ToStandardUtf8(text); }

std::string LastPathComponent(const std::string& path) {
    // For "/a/b//" end drops from 6 to 4, the slash before it is at 2, and "b" is returned.
    // Stopping at 1 leaves "/" for a path of slashes only.
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    if (end == 1 && path[0] == '/') return "/";
    // With an empty path end - 1 wraps to the largest size_t, which rfind takes as the string's
    // end; the result is empty.
    const size_t slash = path.rfind('/', end - 1);
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end - begin);
}
