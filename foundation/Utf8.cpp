/*
 * Converts between UTF-8 and UTF-16 through two decoders that differ in what they accept.
 * DecodeUtf8Sequence reads the program's own form and serves Utf8ToUtf16, its excerpt variant and
 * FromUtf8; DecodeWellFormed takes standard UTF-8 and serves the validating, strict and display
 * functions. DecodeForDisplay also accepts the six-byte pairs of the own form, so stored and
 * outside texts can both go through it. ToUtf8 and FromUtf8 run their converter twice, first
 * without a buffer to measure and then to fill, so both passes must count alike.
 */
#include "foundation/Utf8.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char16_t kSpace = 0x0020;
constexpr char16_t kFullWidthSpace = 0x3000;

// The blanks an excerpt drops at its start; tabs and line breaks are not among them.
bool IsBlank(char16_t unit) { return unit == kSpace || unit == kFullWidthSpace; }

// Reads p[0] before looking at n, so n must be at least 1; the callers see to that. *cp is written
// only on success. The lead byte gives the length and the top bits, and each continuation byte
// adds six more: E2 82 AC goes 0x2, 0x82, 0x20AC.
std::size_t DecodeWellFormed(const unsigned char* p, std::size_t n, char32_t* cp) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t value, min;
    // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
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
    // Comes before the loop, which would otherwise read past the end of a cut sequence.
    if (n < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    // min catches overlong forms: E0 80 AF gives 0x2F, below 0x800. The upper bound is needed for
    // lead F4, whose bits alone would reach 0x13FFFF.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return len;
}

// A high and a low surrogate, each as the three bytes Utf16ToUtf8 writes.
bool IsEncodedPair(const unsigned char* p, std::size_t n, char32_t* cp) {
    // Second bytes A0 to AF make a high half (D800 to DBFF), B0 to BF a low one (DC00 to DFFF).
    // The order matters: a low half followed by a high one is no pair.
    if (n < 6 || p[0] != 0xED || (p[1] & 0xF0) != 0xA0 || (p[2] & 0xC0) != 0x80 || p[3] != 0xED ||
        (p[4] & 0xF0) != 0xB0 || (p[5] & 0xC0) != 0x80)
        return false;
    // ED A0 BD ED B8 80 gives high D83D and low DE00, and from these U+1F600.
    const char32_t high = 0xD000 | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    const char32_t low = 0xD000 | ((p[4] & 0x3F) << 6) | (p[5] & 0x3F);
    *cp = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
    return true;
}

// Encodes whatever value it gets, so surrogates must be replaced beforehand, as AppendStandardUtf8
// does.
void AppendUtf8CodePoint(std::string& out, char32_t cp) {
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

// Appends the run of ASCII bytes that starts at bytes[i] as units, in one
// step (the common case of a text from outside); the index after the run.
std::size_t AppendAscii(const unsigned char* bytes, std::size_t i, std::size_t size, std::u16string& out) {
    std::size_t end = i;
    while (end < size && bytes[end] < 0x80) ++end;
    const std::size_t at = out.size();
    // Grows the string once for the whole run; the copy then widens each byte to a unit.
    out.resize(at + (end - i));
    std::copy(bytes + i, bytes + end, out.begin() + std::ptrdiff_t(at));
    return end;
}

}  // namespace

// Gives the same length with and without out, which the measuring passes rely on. With out, the
// caller must have room for the whole sequence.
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

// With out, it stops before the first unit whose sequence does not fit, so the output never ends
// inside one: two three-byte units with room for 5 give 3 bytes.
int Utf16ToUtf8(char* out, int room, const char16_t* text, int units) {
    int total = 0;
    if (!out) {
        for (int i = 0; i < units; ++i) total += EncodeUtf8Unit(nullptr, text[i]);
        return total;
    }
    for (int i = 0; i < units; ++i) {
        if (total >= room) break;
        int need = EncodeUtf8Unit(nullptr, text[i]);
        // total never exceeds room, so the difference can't be negative.
        if (need > room - total) break;
        total += EncodeUtf8Unit(out + total, text[i]);
    }
    return total;
}

// Looser than DecodeWellFormed: surrogate halves, overlong forms and five- and six-byte leads are
// taken too. A wrong continuation byte is not a failure here: the length the lead announced is
// still returned, with the single unit 0xFFFF, so E2 41 42 counts as one sequence of three bytes.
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
        // For U+1F600, v is 0xF600: the upper ten bits 0x3D give D83D, the lower ten 0x200 give
        // DE00.
        decoded[0] = static_cast<uint16_t>(0xD800 | (v >> 10));
        decoded[1] = static_cast<uint16_t>(0xDC00 | (v & 0x3FF));
        count = 2;
    } else {
        // A surrogate half stored as three bytes passes through here unchanged, which lets text
        // written by Utf16ToUtf8 come back unit for unit.
        decoded[0] = static_cast<uint16_t>(value & 0xFFFF);
    }
    if (out) {
        for (int i = 0; i < count; ++i) out[i] = decoded[i];
    }
    if (units) *units = count;
    return length;
}

// Without out, room is ignored and the whole text is counted. With out, a full buffer ends the
// loop, so a bad sequence beyond that point goes unnoticed.
int Utf8ToUtf16(char16_t* out, int room, const char* text, int bytes) {
    int count = 0;
    int pos = 0;
    while (pos < bytes && (!out || count < room)) {
        uint16_t decoded[2];
        int n = 0;
        int length = DecodeUtf8Sequence(decoded, &n, text + pos, bytes - pos);
        // Drops the count so far: the caller gets 0 rather than a partial length, even if units
        // were already stored in out.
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

// Bytes after the point where the excerpt is full are not examined, so a bad sequence there does
// not turn the result into 0.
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
        // Only while nothing is kept yet, so skipped blanks use up neither room nor limit and
        // inner ones stay: two spaces and "a b" with limit 2 give "a ".
        if (count == 0 && n == 1 && IsBlank(decoded[0])) continue;
        if (n > room - count || n > limit - count) break;  // a pair that would not fit whole ends the excerpt
        for (int i = 0; i < n; ++i) out[count + i] = decoded[i];
        count += n;
        if (count >= limit) break;
    }
    return count;
}

// Lengths are passed as int, so the encoded size, up to three bytes a unit, must fit in one.
// data() is not null even for an empty string, so the second call writes instead of measuring
// again.
std::string ToUtf8(std::u16string_view text) {
    const int units = static_cast<int>(text.size());
    const int bytes = Utf16ToUtf8(nullptr, 0, text.data(), units);
    std::string out(static_cast<size_t>(bytes), '\0');
    Utf16ToUtf8(out.data(), bytes, text.data(), units);
    return out;
}

// A bad or cut sequence makes the measuring pass return 0; the second pass then has no room and
// stores nothing.
std::u16string FromUtf8(std::string_view text) {
    const int bytes = static_cast<int>(text.size());
    const int units = Utf8ToUtf16(nullptr, 0, text.data(), bytes);
    std::u16string out(static_cast<size_t>(units), u'\0');
    Utf8ToUtf16(out.data(), units, text.data(), bytes);
    return out;
}

// Must keep the same thresholds as EncodeUtf8Unit. A surrogate pair counts as 6 bytes here, not
// the 4 of standard UTF-8.
std::size_t Utf8Length(std::u16string_view text) {
    std::size_t n = 0;
    for (char16_t unit : text) n += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    return n;
}

std::size_t DecodeUtf8Char(const unsigned char* bytes, std::size_t size, char32_t* codePoint) {
    return size == 0 ? 0 : DecodeWellFormed(bytes, size, codePoint);
}

bool IsValidUtf8(const unsigned char* bytes, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        if (bytes[i] < 0x80) {  // the common case, without the decode
            ++i;
            continue;
        }
        char32_t cp;
        const std::size_t len = DecodeWellFormed(bytes + i, size - i, &cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// cp must not exceed 0x10FFFF; that highest value gives DBFF DFFF. A surrogate value is appended
// as it is.
void AppendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

bool AppendUtf8Strict(const unsigned char* bytes, std::size_t size, bool lenient, std::u16string& out) {
    std::size_t i = 0;
    while (i < size) {
        if (bytes[i] < 0x80) {
            i = AppendAscii(bytes, i, size, out);
            continue;
        }
        char32_t cp;
        const std::size_t len = DecodeWellFormed(bytes + i, size - i, &cp);
        if (len == 0) {
            if (!lenient) return false;
            out.push_back(u'\uFFFD');
            // Steps over one byte only, so a good character right after a broken sequence
            // survives: E2 82 41 gives U+FFFD twice, then "A".
            ++i;
            continue;
        }
        AppendCodePoint(out, cp);
        i += len;
    }
    return true;
}

bool DecodeUtf8Strict(const unsigned char* bytes, std::size_t size, bool lenient, std::u16string* out) {
    out->clear();
    // Enough for any input, as no byte yields more than one unit: four bytes give at most two.
    out->reserve(size);
    return AppendUtf8Strict(bytes, size, lenient, *out);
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
        // DecodeWellFormed refuses surrogates, so an encoded pair gets here with len 0. It has to
        // be tried before the replacement below, which would turn it into six U+FFFD. A half
        // without its partner still becomes three.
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

std::string DisplayUtf8(std::string_view text) { return ToStandardUtf8(DecodeForDisplay(text)); }

void AppendStandardUtf8(std::u16string_view units, std::string& out) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // The increment inside the index also consumes the low half. D83D DE00 becomes
            // U+1F600, written as F0 9F 98 80.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8CodePoint(out, cp);
    }
}

std::string ToStandardUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    AppendStandardUtf8(units, out);
    return out;
}

std::size_t Utf8PrefixLength(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // text[n] is the first byte left out; while it is a continuation byte, the cut lies inside a
    // character. For "a" and E2 82 AC with limit 3, n goes from 3 to 1.
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

std::size_t Utf16PrefixLength(std::u16string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // Only the units on either side of the cut matter. D83D DE00 with limit 1 gives 0, while a
    // lone half at the cut is kept.
    const bool partsPair = limit > 0 && text[limit - 1] >= 0xD800 && text[limit - 1] <= 0xDBFF &&
                           text[limit] >= 0xDC00 && text[limit] <= 0xDFFF;
    return partsPair ? limit - 1 : limit;
}

void CopyTextField(char* field, std::size_t fieldSize, std::string_view text) {
    if (fieldSize == 0) return;
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    // One byte is held back for the NUL. With a field of 4, the bytes 61 62 C3 A9 are cut to 61 62
    // and two zeros follow.
    const std::size_t n = Utf8PrefixLength(text, fieldSize - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, fieldSize - n);
}

// The bound keeps the read inside a field that is full and has no NUL.
std::string ReadTextField(const char* field, std::size_t fieldSize) {
    return std::string(field, strnlen(field, fieldSize));
}
