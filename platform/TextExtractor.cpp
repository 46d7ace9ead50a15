#include "platform/TextExtractor.h"

#include "foundation/RegularFile.h"
#include "foundation/TextHelpers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Windows-1252 0x80..0x9F; the five unassigned bytes map to the C1 controls
// of the same value, as the system's own conversion does.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Control bytes that plain text holds; any other one below 0x20 (NUL aside,
// which ends the text) marks a binary format.
bool IsTextControl(unsigned char b) {
    return b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r' || b == 0x1B;
}

bool LooksLikeText(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != 0 && p[i] < 0x20 && !IsTextControl(p[i])) return false;
    }
    return true;
}

std::size_t UpToNul(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == 0) return i;
    }
    return n;
}

std::u16string DecodeCp1252(const unsigned char* p, std::size_t n) {
    std::u16string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = p[i];
        out.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b));
    }
    return out;
}

std::u16string DecodeUtf16(const unsigned char* p, std::size_t n, bool bigEndian) {
    std::u16string out;
    out.reserve(n / 2);
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        const char16_t unit =
            bigEndian ? static_cast<char16_t>((p[i] << 8) | p[i + 1]) : static_cast<char16_t>((p[i + 1] << 8) | p[i]);
        if (unit == 0) break;
        out.push_back(unit);
    }
    return out;
}

}  // namespace

std::optional<std::u16string> ExtractTextFromContents(const unsigned char* bytes, std::size_t size) {
    if (size == 0) return std::u16string();
    if (bytes == nullptr) return std::nullopt;

    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return DecodeUtf16(bytes + 2, size - 2, false);
    if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return DecodeUtf16(bytes + 2, size - 2, true);

    if (!LooksLikeText(bytes, size)) return std::nullopt;
    std::u16string text;
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        DecodeUtf8Strict(bytes + 3, UpToNul(bytes + 3, size - 3), true, &text);
        return text;
    }
    const std::size_t n = UpToNul(bytes, size);
    if (DecodeUtf8Strict(bytes, n, false, &text)) return text;
    return DecodeCp1252(bytes, n);
}

std::optional<std::u16string> ExtractText(const std::string& path, long size) {
    if (size < 0) return std::nullopt;
    const OpenedFile opened = OpenRegularFile(path);
    if (!opened) return std::nullopt;
    std::vector<unsigned char> bytes(std::size_t(std::min<std::uint64_t>(std::uint64_t(size), opened.size)));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(opened.file.Get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += std::size_t(n);
    }
    return ExtractTextFromContents(bytes.data(), got);
}
