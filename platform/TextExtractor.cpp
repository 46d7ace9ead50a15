/*
 * Tells a document's format from its bytes, with the extension as a hint where they leave doubt,
 * and sends it to the extractor for that format. ExtractTextInProcess runs the parsers directly.
 * ExtractDocumentText decodes only plain text itself and passes the other readable formats to
 * ReadInTextReader; ExtractText loads a file and takes that same route. Both routes ask
 * DetectDocumentFormat, so they agree on the format. A missing text means the document couldn't be
 * read, while an empty string is a valid, empty document.
 */
#include "platform/TextExtractor.h"

#include "foundation/ByteOrder.h"
#include "foundation/RegularFile.h"
#include "foundation/Utf8.h"
#include "platform/Charset.h"
#include "platform/MarkupText.h"
#include "platform/OfficeText.h"
#include "platform/PdfText.h"
#include "platform/RtfText.h"
#include "platform/TextReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Control bytes that plain text holds; any other one below 0x20 (NUL aside,
// which ends the text) marks a binary format.
bool IsTextControl(unsigned char b) {
    return b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r' || b == 0x1B;
}

bool LooksLikeText(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // NUL is let through because UTF-16 markup without a byte order mark is full of them, and
        // it must get as far as SniffMarkup. The scan covers the whole buffer, so a control byte
        // after the first NUL still counts as binary.
        if (p[i] != 0 && p[i] < 0x20 && !IsTextControl(p[i])) return false;
    }
    return true;
}

std::size_t UpToNul(const unsigned char* p, std::size_t n) {
    const void* nul = std::memchr(p, 0, n);
    return nul ? std::size_t(static_cast<const unsigned char*>(nul) - p) : n;
}

std::size_t UpToNul(const std::u16string& text) {
    const std::size_t at = text.find(u'\0');
    return at == std::u16string::npos ? text.size() : at;
}

bool StartsWith(const unsigned char* p, std::size_t n, std::string_view what) {
    // The length test must come first, as it keeps memcmp within the buffer.
    return n >= what.size() && std::memcmp(p, what.data(), what.size()) == 0;
}

std::string Lowered(std::string_view s) {
    std::string out(s);
    // Changes ASCII letters only, so the result doesn't depend on the locale and bytes of UTF-8
    // sequences stay as they are.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

bool IsOneOf(const std::string& s, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (s == n) return true;
    }
    return false;
}

bool IsHtmlExtension(const std::string& ext) { return IsOneOf(ext, {"html", "htm", "xhtml", "xht", "shtml"}); }

bool IsXmlExtension(const std::string& ext) {
    // The last four are the flat OpenDocument forms, which are a single XML file and not a zip
    // archive.
    return IsOneOf(ext, {"xml", "xsl", "xslt", "xsd", "svg", "rss", "atom", "rdf", "plist", "kml", "gpx", "wsdl",
                         "xaml", "opml", "fodt", "fods", "fodp", "fodg"});
}

// The start of the text as ASCII, lower case, for sniffing markup: UTF-16
// (marked, or an unmarked "<?") read by its units, other units and bytes
// above 0x7F as '?'.
std::string SniffHead(const unsigned char* p, std::size_t n) {
    std::string head;
    std::size_t i = 0;
    int utf16 = 0;  // 1 little-endian, 2 big-endian
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        i = 3;
    else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
        utf16 = 1, i = 2;
    else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
        utf16 = 2, i = 2;
    else if (n >= 4 && p[0] == '<' && p[1] == 0 && p[2] == '?' && p[3] == 0)
        utf16 = 1;
    else if (n >= 4 && p[0] == 0 && p[1] == '<' && p[2] == 0 && p[3] == '?')
        utf16 = 2;
    while (i < n && head.size() < 1024) {
        unsigned unit;
        if (utf16) {
            // An odd byte at the end can't form a unit and is left out.
            if (i + 1 >= n) break;
            unit = utf16 == 1 ? GetLE16(p + i) : GetBE16(p + i);
            i += 2;
        } else {
            unit = p[i++];
        }
        if (unit == 0) break;
        // Lower case here lets SniffMarkup compare with lower-case names only, so "<!DOCTYPE HTML"
        // and "<!doctype html" look alike to it.
        head.push_back(unit < 0x80 ? char(unit >= 'A' && unit <= 'Z' ? unit - 'A' + 'a' : unit) : '?');
    }
    return head;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// What the start of a text says about markup: the XML declaration, a doctype
// or the first element; comments and processing instructions are passed by.
DocumentFormat SniffMarkup(const std::string& head, const std::string& ext) {
    std::size_t i = 0;
    bool declared = false;
    for (;;) {
        while (i < head.size() && IsBlank(head[i])) ++i;
        const std::string_view rest = std::string_view(head).substr(i);
        // Moves i past the end mark, and the next turn of the loop takes a new rest from there. It
        // fails when the mark lies beyond the sniffed head; the loop then stops, and the answer
        // comes from what is known so far.
        auto skipPast = [&](std::string_view end) {
            const std::size_t at = rest.find(end);
            if (at == std::string_view::npos) return false;
            i += at + end.size();
            return true;
        };
        // The character after the name is checked so that "<?xml-stylesheet" is not taken for the
        // declaration.
        if (rest.substr(0, 5) == "<?xml" && (rest.size() == 5 || IsBlank(rest[5]) || rest[5] == '?')) {
            declared = true;
            if (!skipPast("?>")) break;
        } else if (declared && rest.substr(0, 2) == "<?") {  // a style sheet link after the declaration
            if (!skipPast("?>")) break;
        } else if (rest.substr(0, 4) == "<!--") {
            if (!skipPast("-->")) break;
        } else if (rest.substr(0, 9) == "<!doctype") {
            std::size_t k = 9;
            while (k < rest.size() && IsBlank(rest[k])) ++k;
            // The name must end after "html": "<!doctype html>" is HTML, but "<!doctype htmlx>" is
            // XML. This comes before any use of declared, so XHTML with an XML declaration and an
            // html doctype counts as HTML.
            if (rest.substr(k, 4) == "html" && (k + 4 >= rest.size() || !std::isalnum((unsigned char)rest[k + 4])))
                return DocumentFormat::Html;
            return DocumentFormat::Xml;
        } else if (rest.size() > 1 && rest[0] == '<' && std::isalpha(static_cast<unsigned char>(rest[1]))) {
            std::size_t k = 1;
            while (k < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[k])) || rest[k] == ':' ||
                                       rest[k] == '-' || rest[k] == '_' || rest[k] == '.'))
                ++k;
            std::string name(rest.substr(1, k - 1));
            // Drops a namespace prefix, so "xhtml:html" is seen as "html".
            const std::size_t colon = name.rfind(':');
            if (colon != std::string::npos) name.erase(0, colon + 1);
            if (name == "html") return DocumentFormat::Html;
            // Without a declaration, these two names are enough for an HTML fragment. After one,
            // they may be elements of some other XML vocabulary.
            if (!declared && (name == "head" || name == "body")) return DocumentFormat::Html;
            if (declared) return DocumentFormat::Xml;
            if (IsHtmlExtension(ext)) return DocumentFormat::Html;
            if (IsXmlExtension(ext)) return DocumentFormat::Xml;
            return DocumentFormat::Text;
        } else {
            break;
        }
    }
    // Reached when the head ends or holds something other than markup. A declaration seen earlier
    // still decides for XML; otherwise only an HTML extension makes it markup.
    if (declared) return DocumentFormat::Xml;
    return IsHtmlExtension(ext) ? DocumentFormat::Html : DocumentFormat::Text;
}

bool HasPdfHeader(const unsigned char* p, std::size_t n, const std::string& ext) {
    if (StartsWith(p, n, "%PDF-")) return true;
    // Some PDF files carry other bytes before the header. Looking further in is limited to the pdf
    // extension, so that a text which merely mentions "%PDF-" is not taken for one.
    if (ext != "pdf") return false;
    const std::string_view head(reinterpret_cast<const char*>(p), std::min<std::size_t>(n, 1024));
    return head.find("%PDF-") != std::string_view::npos;
}

bool IsUtf16Marked(const unsigned char* p, std::size_t n) {
    return n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
}

std::optional<std::u16string> PlainText(const unsigned char* bytes, std::size_t size, std::size_t limit,
                                        TextBound* bound) {
    auto tooLong = [bound] {
        if (bound) *bound = TextBound::kTextLength;
        return std::nullopt;
    };
    std::u16string text;
    if (IsUtf16Marked(bytes, size)) {
        // One unit past the limit is enough to tell; a NUL may end the text before.
        const std::size_t room = std::min((size - 2) / 2, limit + 1) * 2;
        AppendDecoded(bytes[0] == 0xFE ? kUtf16Be : kUtf16Le, bytes + 2, room, text);
        text.resize(UpToNul(text));
        if (text.size() > limit) return tooLong();
        return text;
    }
    if (!LooksLikeText(bytes, size)) return std::nullopt;
    const bool bom = size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    const unsigned char* p = bom ? bytes + 3 : bytes;
    const std::size_t n = UpToNul(p, bom ? size - 3 : size);
    // Refuses early, before decoding. With a limit of 100, 303 bytes give 101 and are refused,
    // while 302 give 100 and go on to the exact check below. Windows-1252 gives a unit for each
    // byte, so the test holds for it too.
    if (n / 3 > limit) return tooLong();  // even three bytes a unit would be too long
    text.reserve(std::min(n, limit + 1));
    // A byte order mark settles on UTF-8 even if some bytes are malformed. Without one the bytes
    // must be valid UTF-8 throughout, or else they are read as Windows-1252.
    AppendDecoded(bom || IsValidUtf8(p, n) ? kUtf8 : kWindows1252, p, n, text);
    if (text.size() > limit) return tooLong();
    return text;
}

// A size for the user: whole GiB, MiB or KiB where it is one, else bytes.
std::string SizeText(std::uint64_t bytes) {
    // Tries the largest unit first and takes it only if nothing is left over: 2^30 bytes give "1
    // GiB", one and a half times that gives "1536 MiB", and 1536 bytes stay "1536 bytes".
    for (const auto& [shift, unit] : {std::pair{30, " GiB"}, std::pair{20, " MiB"}, std::pair{10, " KiB"}}) {
        const std::uint64_t one = std::uint64_t(1) << shift;
        if (bytes >= one && bytes % one == 0) return std::to_string(bytes >> shift) + unit;
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace

// Looks only at the last path component, so the dot in "/a.b/notes" doesn't count and the result
// is empty. "x.tar.gz" gives "gz" and ".profile" gives "profile". The result is a view into path
// and is valid only as long as that is.
std::string_view ExtensionOfPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : last.substr(dot + 1);
}

DocumentFormat DetectDocumentFormat(const unsigned char* bytes, std::size_t size, std::string_view extension) {
    if (bytes == nullptr || size == 0) return DocumentFormat::Text;
    const std::string ext = Lowered(extension);
    if (HasPdfHeader(bytes, size, ext)) return DocumentFormat::Pdf;
    if (StartsWith(bytes, size, "PK\x03\x04")) return DocumentFormat::Zip;
    if (StartsWith(bytes, size, "{\\rtf")) return DocumentFormat::Rtf;
    // Marked UTF-16 skips the control byte test, since ordinary letters contain such bytes: U+0105
    // is stored as 05 01 in little-endian order.
    if (!IsUtf16Marked(bytes, size) && !LooksLikeText(bytes, size)) return DocumentFormat::Other;
    return SniffMarkup(SniffHead(bytes, size), ext);
}

std::string TextBoundCause(TextBound bound, const TextExtractorLimits& limits) {
    switch (bound) {
    case TextBound::kNone:
        break;
    case TextBound::kTextLength:
        return "its text is longer than the " + std::to_string(limits.maxTextUnits) + " characters a document may hold";
    case TextBound::kMarkup: {
        // The markup bound is twice the text limit, as TextBound states. Doubling stops at
        // SIZE_MAX so that a huge limit doesn't wrap round to a small number in the message.
        const std::size_t most = limits.maxTextUnits > SIZE_MAX / 2 ? SIZE_MAX : limits.maxTextUnits * 2;
        return "its markup is longer than the " + std::to_string(most) + " characters a document may hold";
    }
    case TextBound::kInflation:
        return "its parts inflate to more than " + SizeText(limits.maxInflatedBytes);
    case TextBound::kMemory:
        return "reading its text needed more than the " + SizeText(limits.memoryBytes) + " of memory allowed";
    }
    return {};
}

std::optional<std::u16string> ExtractTextInProcess(const unsigned char* bytes, std::size_t size,
                                                   std::string_view extension, const TextExtractorLimits& limits,
                                                   TextBound* bound) {
    // Reset first, so that on failure a caller never reads a bound left from an earlier document.
    if (bound) *bound = TextBound::kNone;
    // Tested before the null pointer, because an empty buffer may have a null address and is still
    // a valid empty document.
    if (size == 0) return std::u16string();
    if (bytes == nullptr) return std::nullopt;
    const std::size_t limit = limits.maxTextUnits;
    switch (DetectDocumentFormat(bytes, size, extension)) {
    case DocumentFormat::Pdf:
        return ExtractPdfText(bytes, size, limit, bound);
    case DocumentFormat::Zip:
        return ExtractOfficeText(bytes, size, extension, limit, limits.maxInflatedBytes, bound);
    case DocumentFormat::Rtf:
        return ExtractRtfText(bytes, size, limit, bound);
    case DocumentFormat::Html:
        return ExtractHtmlText(bytes, size, limit, bound);
    case DocumentFormat::Xml:
        return ExtractXmlText(bytes, size, limit, bound);
    case DocumentFormat::Text:
        return PlainText(bytes, size, limit, bound);
    case DocumentFormat::Other:
        return std::nullopt;
    }
    return std::nullopt;
}

ExtractedText ExtractDocumentText(const unsigned char* bytes, std::size_t size, std::string_view extension,
                                  const TextExtractorLimits& limits) {
    ExtractedText result;
    if (size == 0) {
        result.text = std::u16string();
        return result;
    }
    if (bytes == nullptr) return result;
    switch (DetectDocumentFormat(bytes, size, extension)) {
    case DocumentFormat::Text:  // one linear pass of our own
        result.text = PlainText(bytes, size, limits.maxTextUnits, &result.bound);
        // The cause is empty for kNone, so binary-looking text that PlainText refuses gets no
        // explanation, while overlong text does.
        result.failure = TextBoundCause(result.bound, limits);
        return result;
    case DocumentFormat::Other:
        return result;
    default:
        // Takes in PDF, zip, RTF, HTML and XML. A format added to the enum also lands here unless
        // it gets a case of its own.
        return ReadInTextReader(bytes, size, extension, limits);
    }
}

std::optional<std::u16string> ExtractTextFromContents(const unsigned char* bytes, std::size_t size,
                                                      std::string_view extension, const TextExtractorLimits& limits) {
    return ExtractDocumentText(bytes, size, extension, limits).text;
}

std::optional<std::u16string> ExtractText(const std::string& path, long size, const TextExtractorLimits& limits) {
    // A negative size would turn into a huge number in the unsigned cast below.
    if (size < 0) return std::nullopt;
    const OpenedFile opened = OpenRegularFile(path);  // a FIFO can't block it
    if (!opened) return std::nullopt;
    // The smaller of the two sizes wins, so neither a stale size from the caller nor a file that
    // has grown makes the buffer larger than expected.
    std::vector<unsigned char> bytes(std::size_t(std::min<std::uint64_t>(std::uint64_t(size), opened.size)));
    std::size_t got = 0;
    // One read may return fewer bytes than asked for, so it repeats until the buffer is full. An
    // interrupted call is retried, and an early end means the file has shrunk.
    while (got < bytes.size()) {
        const ssize_t n = ::read(opened.file.Get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += std::size_t(n);
    }
    // Passes got and not the buffer's size, so the unread tail of a shrunken file isn't taken for
    // content.
    return ExtractTextFromContents(bytes.data(), got, ExtensionOfPath(path), limits);
}
