/*
 * Turns a stored document row back into a file on disk. Both entry points follow one path: read
 * the row by key, close the database, decompress the contents, then hand the bytes to
 * WriteFileWhole, which alone touches the target. They differ in where the file goes, how it is
 * named and which permissions it gets. Failures come back as a message in the result, so callers
 * test written, not path, which can be set even when nothing was written.
 */
#include "tree/DocumentExport.h"

#include "foundation/CppSQLite3.h"
#include "foundation/RegularFile.h"
#include "foundation/Utf8.h"
#include "tree/DocumentDb.h"
#include "tree/LocalFile.h"
#include "tree/LzoBlock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kNameMax = 255;  // bytes of one path component

// The first at most max bytes of UTF-8 text, cut at a character boundary.
std::string CutUtf8(const std::string& text, size_t max) { return text.substr(0, Utf8PrefixLength(text, max)); }

// Bytes of the UTF-8 sequence that text starts with.
size_t Utf8Lead(const std::string& text) {
    size_t n = 1;
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
    return n;
}

// A stored text as file-system bytes, "/" and NUL made "_".
std::string Component(const std::string& stored) {
    std::u16string text = FromUtf8(stored);
    // An empty result for non-empty input means the text did not convert as UTF-8, so its bytes
    // are decoded as a native name instead of being lost.
    if (text.empty() && !stored.empty()) text = DecodeNativeName(stored);
    for (char16_t& unit : text) {
        if (unit == u'/' || unit == u'\0') unit = u'_';
    }
    return EncodeNativeName(text);
}

// The process's umask without changing it (umask() would, for every thread).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The value is octal after the six characters of the label; strtoul skips the blank
        // between, so "Umask: 0022" gives 022.
        if (line.rfind("Umask:", 0) == 0) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
    return 022;
}

// Never returns an empty string, which lets callers use back() on it: "a.pdf" gives ".", "/a.pdf"
// gives "/", "/x/a.pdf" gives "/x".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string SystemError(const std::string& path, int err) {
    return Quoted(path) + " could not be written: " + std::strerror(err) + ".";
}

// The file's bytes from a row's contents block; false with the message.
bool Contents(const StoredBlock& block, int binSize, const std::string& what, std::vector<unsigned char>* bytes,
              std::string* error) {
    // Null means nothing was stored, which is told apart from a block that fails to decompress.
    if (block.isNull) {
        *error = "No contents are stored for " + what + ": its file could not be read when it was added.";
        return false;
    }
    if (!DecompressContents(block.bytes.data(), block.bytes.size(), binSize, bytes)) {
        *error = "The stored contents of " + what + " are damaged; nothing was written.";
        return false;
    }
    return true;
}

}  // namespace

std::string ViewFileName(const std::string& name, const std::string& ext) {
    std::string n = Component(name);
    // The extension keeps room for the dot and the name's first character.
    const size_t first = n.empty() ? 0 : Utf8Lead(n);
    std::string e = CutUtf8(Component(ext), kNameMax - 1 - first);
    // The name gets what the extension leaves: with "pdf" that is 255 - 1 - 3 = 251 bytes.
    n = CutUtf8(n, kNameMax - 1 - e.size());
    std::string file = n + "." + e;
    // Name and extension both empty give ".", which becomes "_."; a name of "." without extension
    // gives "..", which becomes "_..".
    if (file == "." || file == "..") file = "_" + file;
    return file;
}

bool WriteFileWhole(const std::string& path, const unsigned char* bytes, size_t size, unsigned mode, bool keepMode,
                    std::string* error) {
    const std::string folder = FolderOf(path);
    // Placed beside the target because rename cannot cross file systems; mkostemp overwrites the
    // X's in place, so temp then holds the real name.
    std::string temp = folder + (folder.back() == '/' ? "" : "/") + ".tarvel-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = SystemError(path, errno);
        return false;
    }
    // fchmod ignores the umask, so it is applied by hand: 0666 under 022 gives 0644.
    mode_t finalMode = mode_t(mode) & ~CurrentUmask();
    struct stat old;
    if (keepMode && ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) finalMode = old.st_mode & 07777;
    // The chain stops at the first failure, so errno belongs to that step. Syncing before the
    // rename keeps the target's name from pointing at data that has not reached the disk.
    bool ok = WriteFully(fd, bytes, size) && ::fchmod(fd, finalMode) == 0 && ::fsync(fd) == 0;
    int err = ok ? 0 : errno;
    // A close error counts only when nothing failed earlier, so the first cause is the one
    // reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        *error = SystemError(path, err);
        return false;
    }
    // The rename itself reaches the disk with its folder.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The file is already in place here, so failing to open or sync the folder does not change the
    // result.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

ExportResult WriteViewCopy(const std::string& workFolder, int key) {
    ExportResult result;
    if (workFolder.empty()) {
        result.error = "The work folder for viewed documents could not be made.";
        return result;
    }
    try {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        const std::optional<ViewRow> row = key >= 1 ? QueryViewRow(db, key) : std::nullopt;
        db.Close();
        if (!row) {
            result.error = "The document is no longer in the store.";
            return result;
        }
        const std::string file = ViewFileName(row->name, row->ext);
        std::vector<unsigned char> bytes;
        if (!Contents(row->contents, row->binSize, Quoted(file), &bytes, &result.error)) return result;
        result.path = workFolder + (workFolder.back() == '/' ? "" : "/") + file;
        // Owner-only, and keepMode is off so an earlier copy's permissions do not carry over.
        result.written = WriteFileWhole(result.path, bytes.data(), bytes.size(), 0600, false, &result.error);
    } catch (const CppSQLite3Exception& e) {
        result.error = e.ErrorMessage();
    } catch (const std::bad_alloc&) {
        result.error = "Not enough memory to write the document.";
    }
    return result;
}

ExportResult WriteDownload(int key, const std::string& target) {
    ExportResult result;
    result.path = target;
    try {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        const std::optional<DownloadRow> row = key >= 1 ? QueryDownloadRow(db, key) : std::nullopt;
        db.Close();
        if (!row) {
            result.error = "The document is no longer in the store.";
            return result;
        }
        std::vector<unsigned char> bytes;
        if (!Contents(row->contents, row->binSize, "the document", &bytes, &result.error)) return result;
        // A new file gets 0666 less the umask, while a replaced regular file keeps its mode.
        result.written = WriteFileWhole(target, bytes.data(), bytes.size(), 0666, true, &result.error);
    } catch (const CppSQLite3Exception& e) {
        result.error = e.ErrorMessage();
    } catch (const std::bad_alloc&) {
        result.error = "Not enough memory to write the document.";
    }
    return result;
}
