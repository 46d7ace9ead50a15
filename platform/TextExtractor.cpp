#include "platform/TextExtractor.h"

#include <cstdio>
#include <memory>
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

void AppendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Decodes one well-formed UTF-8 sequence (no overlongs, no surrogates, at
// most U+10FFFF); returns its length, 0 when the bytes at p are not one.
std::size_t DecodeStrict(const unsigned char* p, std::size_t n, char32_t* cp) {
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
    } else
        return 0;
    if (n < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return len;
}

bool DecodeUtf8(const unsigned char* p, std::size_t n, bool lenient, std::u16string& out) {
    out.clear();
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        char32_t cp;
        const std::size_t len = DecodeStrict(p + i, n - i, &cp);
        if (len == 0) {
            if (!lenient) return false;
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        AppendCodePoint(out, cp);
        i += len;
    }
    return true;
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
        DecodeUtf8(bytes + 3, UpToNul(bytes + 3, size - 3), true, text);
        return text;
    }
    const std::size_t n = UpToNul(bytes, size);
    if (DecodeUtf8(bytes, n, false, text)) return text;
    return DecodeCp1252(bytes, n);
}

std::optional<std::u16string> ExtractText(const std::string& path, long size) {
    if (size < 0) return std::nullopt;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (std::ferror(file.get())) return std::nullopt;
    return ExtractTextFromContents(bytes.data(), got);
}
