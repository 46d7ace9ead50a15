#include "foundation/TextHelpers.h"
#include "foundation/Utf8.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ExtImage {
    const char* ext;
    int image;
};

// Searched in this order; "def" got its image after the strip was drawn.
constexpr ExtImage kExtImages[] = {
    {"doc", 4},  {"xls", 5},   {"ppt", 6},  {"pdf", 7},  {"rtf", 8},  {"zip", 9},  {"rar", 10}, {"cpp", 11},
    {"h", 12},   {"hpp", 13},  {"def", 24}, {"cxx", 14}, {"c", 15},   {"cc", 16},  {"cs", 17},  {"hh", 18},
    {"id", 19},  {"js", 20},   {"od", 21},  {"py", 22},  {"rc", 23},  {"dsw", 25}, {"dsp", 26}, {"css", 27},
    {"ini", 28}, {"java", 29}, {"pl", 30},  {"reg", 31}, {"bas", 32}, {"for", 33}, {"f77", 34}, {"f90", 35},
    {"pas", 36}, {"asm", 37},  {"mak", 38}, {"awk", 39}, {"sed", 40}, {"php", 41},
};

// Deletes the entries of the open folder dirFd (which it closes); subfolders
// too when recursive. Entries are examined without following links, so a
// link is removed as a link and whatever it points at stays.
void DeleteEntries(int dirFd, bool recursive) {
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return;
    }
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st;
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (!recursive) continue;
            int sub = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) DeleteEntries(sub, true);
            unlinkat(dirFd, name, AT_REMOVEDIR);
        } else {
            unlinkat(dirFd, name, 0);
        }
    }
    closedir(dir);
}

}  // namespace

int GetIconIndexByExt(const char* extension) {
    if (!extension) return -1;
    for (const ExtImage& e : kExtImages) {
        if (std::strcmp(extension, e.ext) == 0) return e.image;
    }
    return -1;
}

int DocumentImage(const char* extension) {
    const int image = GetIconIndexByExt(extension);
    return image < 0 ? 3 : image;
}

char* EscapeSqlQuotes(const char* text) {
    if (!text) return nullptr;
    size_t length = std::strlen(text);
    char* out = new char[2 * length + 1];
    char* p = out;
    for (const char* s = text; *s; ++s) {
        *p++ = *s;
        if (*s == '\'') *p++ = '\'';
    }
    *p = '\0';
    return out;
}

int CountDecimalDigits(int value) {
    int digits = 0;
    int v = value;
    do {
        ++digits;
        v /= 10;
    } while (v != 0);
    return value < 0 ? digits + 1 : digits;
}

std::string ComputerName() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return {};
    std::u16string name = DecodeForDisplay(ReadTextField(host));
    name.resize(Utf16PrefixLength(name, 15));  // as long as computer names are
    return ToUtf8(name);
}

bool FileExistsNotEmpty(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    // A folder's size here is that of its entry list, not of any content.
    return !S_ISDIR(st.st_mode) && st.st_size > 0;
}

char16_t* CopyToNewWideBuffer(const std::u16string& text) {
    char16_t* out = new char16_t[text.size() + 1];
    text.copy(out, text.size());
    out[text.size()] = u'\0';
    return out;
}

// Pieces between separators, in order: "a//b" gives "a", "", "b"; a leading
// separator gives an empty first piece; a trailing one adds no piece after
// it; "/" gives one empty piece; "" gives none. Only separators below 0x80
// can match a unit.
void SplitString(const std::u16string& text, std::vector<std::u16string>* parts, char separator) {
    parts->clear();
    const int sep = static_cast<signed char>(separator);
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (static_cast<int>(text[i]) == sep) {
            parts->push_back(text.substr(start, i - start));
            start = i + 1;
        } else if (i + 1 == text.size()) {
            parts->push_back(text.substr(start));
        }
    }
}

bool DeleteFolderTree(const std::string& folder, bool recursive) {
    // A trailing slash would make the open follow a link at the last component.
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base.empty()) return true;

    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DeleteEntries(fd, recursive);
        if (recursive) rmdir(base.c_str());
    } else if (recursive) {
        // The folder given may itself be a link: remove the link, not its target.
        struct stat st;
        if (lstat(base.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(base.c_str());
    }
    return true;
}
