// Files and folders from a user's disk, as the import and New Document take
// them: a path is opened first, without blocking (a FIFO or a device never
// holds the caller up), the open descriptor is checked, and the bytes come
// from that descriptor, so what was checked is what is read. Paths are the
// file system's own bytes. Any thread may call these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class LocalKind { kMissing, kFile, kFolder, kOther, kUnreadable };

struct LocalStatus {
    LocalKind kind = LocalKind::kMissing;
    std::uint64_t size = 0;  // of a file
    std::string error;       // the system's text when it can't be opened
};

// What the path names now. followLinks false: a symbolic link is kOther.
LocalStatus ProbeLocalPath(const std::string& path, bool followLinks = true);

// The whole regular file into bytes (size + 1 of them, the last one 0) and
// its size. False with a reason ("cannot be read: ...") for anything else,
// for a file of maxSize bytes or more (checked before any allocation) and
// for one whose size changed while it was read.
bool ReadLocalFile(const std::string& path, bool followLinks, std::uint64_t maxSize, std::vector<unsigned char>* bytes,
                   std::uint64_t* size, std::string* reason);

// A file-system name as text: UTF-8 decoded into UTF-16 (surrogate pairs
// above U+FFFF), each byte that is no part of a valid sequence as U+FFFD.
std::u16string DecodeNativeName(std::string_view bytes);

// Native bytes of a UTF-16 path: UTF-8 with surrogate pairs joined.
std::string EncodeNativeName(std::u16string_view text);

// The last component of a path, trailing separators ignored ("/" stays "/").
std::string LastPathComponent(const std::string& path);
