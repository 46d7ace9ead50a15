// Reading files that come from a user's folder, and replacing one whole. A file is opened before it
// is looked at (without blocking, so a FIFO or a device put in its place
// can't hold the program up), the open descriptor is checked (a regular
// file, its size), and the bytes are read through that descriptor: what was
// checked is what is read, whatever happens to the name meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An open file descriptor, closed with the object.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : m_fd(other.Release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int Get() const { return m_fd; }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Close() { *this = FileHandle(); }

private:
    int m_fd = -1;
};

// Writes all size bytes to fd, going on after interruptions and short
// writes. False with errno set (EIO where the system gave no cause).
bool WriteFully(int fd, const void* data, std::size_t size);

// Why a file could not be opened as a regular file.
enum class OpenFailure { kNone, kMissing, kNotRegular, kOther };

struct OpenedFile {
    FileHandle file;
    std::uint64_t size = 0;
    OpenFailure failure = OpenFailure::kNone;
    int error = 0;          // errno when it could not be opened or examined
    bool isFolder = false;  // kNotRegular: a folder, not a FIFO or device
    std::string why;        // the system's text, or "it is not a regular file"
    explicit operator bool() const { return failure == OpenFailure::kNone; }
};

// Opens path (the file system's bytes) for reading: a regular file, or why
// not. followLinks false: a symbolic link is refused (error ELOOP).
OpenedFile OpenRegularFile(const std::string& path, bool followLinks = true);

// Reads exactly size bytes into out; the file must end there (one that grew
// or shrank while it was read is refused, *sizeChanged set when asked).
// False with the cause.
bool ReadExactly(int fd, std::uint64_t size, unsigned char* out, std::string* why, bool* sizeChanged = nullptr);

// A whole regular file of at most limit bytes. tooLarge is set (and nothing
// read) when it holds more.
struct FileContents {
    std::string bytes;
    OpenFailure failure = OpenFailure::kNone;
    bool tooLarge = false;
    std::uint64_t size = 0;
    std::string why;
    bool Read() const { return failure == OpenFailure::kNone && !tooLarge; }
};
FileContents ReadRegularFile(const std::string& path, std::uint64_t limit);

// Replaces the file at path with bytes: they are written to a new file in
// the same folder, synced, and renamed over path, so a write that fails
// leaves the old file as it was (never a short one). The new file keeps the
// old one's permissions, else the process's default; a link is followed.
// Anything but a regular file at path is never replaced. False with the cause.
bool ReplaceFileContents(const std::string& path, const std::string& bytes, std::string* why);
