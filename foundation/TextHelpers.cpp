#include "foundation/TextHelpers.h"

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

constexpr char16_t kSpace = 0x0020;
constexpr char16_t kFullWidthSpace = 0x3000;

bool IsBlank(char16_t unit) { return unit == kSpace || unit == kFullWidthSpace; }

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

void AppendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

std::size_t DecodeWellFormed(const unsigned char* p, std::size_t n, char32_t* cp) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t value, min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        value = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        value = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        value = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (n < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return len;
}

// A high and a low surrogate, each as the three bytes Utf16ToUtf8 writes.
bool IsEncodedPair(const unsigned char* p, std::size_t n, char32_t* cp) {
    if (n < 6 || p[0] != 0xED || (p[1] & 0xF0) != 0xA0 || (p[2] & 0xC0) != 0x80 || p[3] != 0xED ||
        (p[4] & 0xF0) != 0xB0 || (p[5] & 0xC0) != 0x80)
        return false;
    const char32_t high = 0xD000 | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    const char32_t low = 0xD000 | ((p[4] & 0x3F) << 6) | (p[5] & 0x3F);
    *cp = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
    return true;
}

void AppendStandardUtf8(std::string& out, char32_t cp) {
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

}  // namespace

int GetIconIndexByExt(const char* extension) {
    if (!extension) return -1;
    for (const ExtImage& e : kExtImages) {
        if (std::strcmp(extension, e.ext) == 0) return e.image;
    }
    return -1;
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

int EncodeUtf8Unit(char* out, uint16_t unit) {
    if (unit < 0x80) {
        if (out) out[0] = static_cast<char>(unit);
        return 1;
    }
    if (unit < 0x800) {
        if (out) {
            out[0] = static_cast<char>(0xC0 | (unit >> 6));
            out[1] = static_cast<char>(0x80 | (unit & 0x3F));
        }
        return 2;
    }
    // Surrogate halves too: each unit stands alone, so a round trip is exact.
    if (out) {
        out[0] = static_cast<char>(0xE0 | (unit >> 12));
        out[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (unit & 0x3F));
    }
    return 3;
}

int Utf16ToUtf8(char* out, int room, const char16_t* text, int units) {
    int total = 0;
    if (!out) {
        for (int i = 0; i < units; ++i) total += EncodeUtf8Unit(nullptr, text[i]);
        return total;
    }
    for (int i = 0; i < units; ++i) {
        if (total >= room) break;
        int need = EncodeUtf8Unit(nullptr, text[i]);
        if (need > room - total) break;
        total += EncodeUtf8Unit(out + total, text[i]);
    }
    return total;
}

int DecodeUtf8Sequence(uint16_t* out, int* units, const char* input, int available) {
    if (available <= 0) return 0;
    const auto lead = static_cast<unsigned char>(input[0]);
    int length;
    uint32_t value;
    if (lead < 0x80) {
        length = 1;
        value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
        length = 5;
        value = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
        length = 6;
        value = lead & 0x01;
    } else {
        return 0;
    }
    if (available < length) return 0;

    bool bad = false;
    for (int i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(input[i]);
        if ((byte & 0xC0) != 0x80) {
            bad = true;
            break;
        }
        value = (value << 6) | (byte & 0x3F);
    }

    uint16_t decoded[2];
    int count = 1;
    if (bad) {
        decoded[0] = 0xFFFF;
    } else if (length == 4 && value > 0xFFFF && value <= 0x10FFFF) {
        // A character outside the BMP keeps its identity as a surrogate pair.
        uint32_t v = value - 0x10000;
        decoded[0] = static_cast<uint16_t>(0xD800 | (v >> 10));
        decoded[1] = static_cast<uint16_t>(0xDC00 | (v & 0x3FF));
        count = 2;
    } else {
        decoded[0] = static_cast<uint16_t>(value & 0xFFFF);
    }
    if (out) {
        for (int i = 0; i < count; ++i) out[i] = decoded[i];
    }
    if (units) *units = count;
    return length;
}

int Utf8ToUtf16(char16_t* out, int room, const char* text, int bytes) {
    int count = 0;
    int pos = 0;
    while (pos < bytes && (!out || count < room)) {
        uint16_t decoded[2];
        int n = 0;
        int length = DecodeUtf8Sequence(decoded, &n, text + pos, bytes - pos);
        if (length == 0) return 0;
        if (out) {
            if (n > room - count) break;  // never write half of a pair
            for (int i = 0; i < n; ++i) out[count + i] = decoded[i];
        }
        pos += length;
        count += n;
    }
    return count;
}

int Utf8ToUtf16Excerpt(char16_t* out, int room, const char* text, int bytes, int limit) {
    if (limit <= 0) return 0;
    int count = 0;
    int pos = 0;
    while (pos < bytes && count < room) {
        uint16_t decoded[2];
        int n = 0;
        int length = DecodeUtf8Sequence(decoded, &n, text + pos, bytes - pos);
        if (length == 0) return 0;
        pos += length;
        if (count == 0 && n == 1 && IsBlank(decoded[0])) continue;
        if (n > room - count || n > limit - count) break;  // a pair that would not fit whole ends the excerpt
        for (int i = 0; i < n; ++i) out[count + i] = decoded[i];
        count += n;
        if (count >= limit) break;
    }
    return count;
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

std::string ToUtf8(std::u16string_view text) {
    const int units = static_cast<int>(text.size());
    const int bytes = Utf16ToUtf8(nullptr, 0, text.data(), units);
    std::string out(static_cast<size_t>(bytes), '\0');
    Utf16ToUtf8(out.data(), bytes, text.data(), units);
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    const int bytes = static_cast<int>(text.size());
    const int units = Utf8ToUtf16(nullptr, 0, text.data(), bytes);
    std::u16string out(static_cast<size_t>(units), u'\0');
    Utf8ToUtf16(out.data(), units, text.data(), bytes);
    return out;
}

std::size_t DecodeUtf8Char(const unsigned char* bytes, std::size_t size, char32_t* codePoint) {
    return size == 0 ? 0 : DecodeWellFormed(bytes, size, codePoint);
}

bool DecodeUtf8Strict(const unsigned char* bytes, std::size_t size, bool lenient, std::u16string* out) {
    out->clear();
    out->reserve(size);
    std::size_t i = 0;
    while (i < size) {
        char32_t cp;
        const std::size_t len = DecodeWellFormed(bytes + i, size - i, &cp);
        if (len == 0) {
            if (!lenient) return false;
            out->push_back(u'\uFFFD');
            ++i;
            continue;
        }
        AppendCodePoint(*out, cp);
        i += len;
    }
    return true;
}

std::u16string DecodeForDisplay(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::u16string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        char32_t cp;
        std::size_t len = DecodeWellFormed(p + i, n - i, &cp);
        if (len == 0 && IsEncodedPair(p + i, n - i, &cp)) len = 6;
        if (len == 0) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        AppendCodePoint(out, cp);
        i += len;
    }
    return out;
}

std::string ToStandardUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendStandardUtf8(out, cp);
    }
    return out;
}

std::string DisplayUtf8(std::string_view text) { return ToStandardUtf8(DecodeForDisplay(text)); }
