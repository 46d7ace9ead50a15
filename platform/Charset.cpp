/*
 * Turns bytes of a declared encoding into UTF-16. The lookups reduce a label or a code page number
 * to a canonical charset name, and a font charset to a code page number that can be looked up in
 * turn. AppendDecoded then picks the decoder by that name: UTF-8, UTF-16 and Windows-1252 need no
 * system converter, and other names go to iconv. The tables are constant and each iconv conversion
 * opens and closes its own descriptor, so nothing carries over between calls.
 */
#include "platform/Charset.h"

#include "foundation/ByteOrder.h"
#include "foundation/Utf8.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Windows-1252 0x80..0x9F; the five unassigned bytes map to the C1 controls
// of the same value, as the system's own conversion does.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// One accepted label and the charset it stands for. CharsetForLabel lowers its input and then
// compares exactly, so a label entered here with a capital would never match.
struct Label {
    const char* label;
    const char* charset;
};

// Labels as documents write them (lower case), after the web's encoding
// table where it has one; the charsets are iconv's names.
const Label kLabels[] = {
    {"utf-8", kUtf8},
    {"utf8", kUtf8},
    {"unicode-1-1-utf-8", kUtf8},
    {"utf-16", kUtf16Le},
    {"utf-16le", kUtf16Le},
    {"unicode", kUtf16Le},
    {"ucs-2", kUtf16Le},
    {"utf-16be", kUtf16Be},
    {"us-ascii", kWindows1252},
    {"ascii", kWindows1252},
    {"ansi_x3.4-1968", kWindows1252},
    {"iso-8859-1", kWindows1252},
    {"iso8859-1", kWindows1252},
    {"iso_8859-1", kWindows1252},
    {"latin1", kWindows1252},
    {"l1", kWindows1252},
    {"cp819", kWindows1252},
    {"windows-1252", kWindows1252},
    {"cp1252", kWindows1252},
    {"x-cp1252", kWindows1252},
    {"iso-8859-2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5"},
    {"iso-8859-6", "ISO-8859-6"},
    {"arabic", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"},
    {"greek", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8"},
    {"iso-8859-9", "CP1254"},
    {"latin5", "CP1254"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-11", "CP874"},
    {"tis-620", "CP874"},
    {"windows-874", "CP874"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso-8859-15", "ISO-8859-15"},
    {"latin9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"windows-1250", "CP1250"},
    {"cp1250", "CP1250"},
    {"windows-1251", "CP1251"},
    {"cp1251", "CP1251"},
    {"windows-1253", "CP1253"},
    {"cp1253", "CP1253"},
    {"windows-1254", "CP1254"},
    {"cp1254", "CP1254"},
    {"windows-1255", "CP1255"},
    {"cp1255", "CP1255"},
    {"windows-1256", "CP1256"},
    {"cp1256", "CP1256"},
    {"windows-1257", "CP1257"},
    {"cp1257", "CP1257"},
    {"windows-1258", "CP1258"},
    {"cp1258", "CP1258"},
    {"koi8-r", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-u", "KOI8-U"},
    {"ibm866", "CP866"},
    {"cp866", "CP866"},
    {"macintosh", "MACINTOSH"},
    {"mac", "MACINTOSH"},
    {"x-mac-roman", "MACINTOSH"},
    {"shift_jis", "CP932"},
    {"shift-jis", "CP932"},
    {"sjis", "CP932"},
    {"x-sjis", "CP932"},
    {"ms_kanji", "CP932"},
    {"windows-31j", "CP932"},
    {"cp932", "CP932"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"gb2312", "GB18030"},
    {"gbk", "GB18030"},
    {"x-gbk", "GB18030"},
    {"cp936", "GB18030"},
    {"gb18030", "GB18030"},
    {"chinese", "GB18030"},
    {"big5", "BIG5-HKSCS"},
    {"big5-hkscs", "BIG5-HKSCS"},
    {"cn-big5", "BIG5-HKSCS"},
    {"x-x-big5", "BIG5-HKSCS"},
    {"euc-kr", "CP949"},
    {"ks_c_5601-1987", "CP949"},
    {"windows-949", "CP949"},
    {"cp949", "CP949"},
    {"korean", "CP949"},
};

struct CodePage {
    int number;
    const char* charset;
};

// 28591, the number for ISO-8859-1, shares the Windows-1252 decoder, in step with the iso-8859-1
// label above.
const CodePage kCodePages[] = {
    {437, "CP437"},        {850, "CP850"},        {852, "CP852"},        {855, "CP855"},        {857, "CP857"},
    {860, "CP860"},        {861, "CP861"},        {862, "CP862"},        {863, "CP863"},        {865, "CP865"},
    {866, "CP866"},        {869, "CP869"},        {874, "CP874"},        {932, "CP932"},        {936, "GB18030"},
    {949, "CP949"},        {950, "BIG5-HKSCS"},   {1250, "CP1250"},      {1251, "CP1251"},      {1252, kWindows1252},
    {1253, "CP1253"},      {1254, "CP1254"},      {1255, "CP1255"},      {1256, "CP1256"},      {1257, "CP1257"},
    {1258, "CP1258"},      {1361, "JOHAB"},       {10000, "MACINTOSH"},  {20866, "KOI8-R"},     {21866, "KOI8-U"},
    {28591, kWindows1252}, {28592, "ISO-8859-2"}, {28595, "ISO-8859-5"}, {28597, "ISO-8859-7"}, {28605, "ISO-8859-15"},
    {54936, "GB18030"},    {65001, kUtf8},
};

bool IsBlankOrQuote(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\''; }

void AppendUtf16(const unsigned char* p, std::size_t n, bool bigEndian, std::u16string& out) {
    // The bound i + 1 < n keeps the two-byte read inside the input: with 5 bytes, units are read
    // at 0 and 2.
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        out.push_back(bigEndian ? GetBE16(p + i) : GetLE16(p + i));
    }
}

void AppendCp1252(const unsigned char* p, std::size_t n, std::u16string& out) {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = p[i];
        // Only 0x80 to 0x9F need the table: 0x80 reads entry 0, U+20AC, while 0xE9 is already its
        // own code point, U+00E9.
        out.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
    }
}

void AppendIconv(const char* charset, const unsigned char* p, std::size_t n, std::u16string& out) {
    // The byte order is spelled out so that iconv writes no byte-order mark and flush can read the
    // units with GetLE16 on any machine.
    iconv_t cd = iconv_open("UTF-16LE", charset);
    if (cd == iconv_t(-1)) {  // a charset this system lacks: keep what ASCII there is
        for (std::size_t i = 0; i < n; ++i) out.push_back(p[i] < 0x80 ? char16_t(p[i]) : u'\uFFFD');
        return;
    }
    char buffer[16384];
    // iconv takes a non-const pointer to its input but does not write through it.
    char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(p));
    std::size_t inLeft = n;
    auto flush = [&](char* end) {
        for (const char* q = buffer; q + 1 < end; q += 2) {
            out.push_back(GetLE16(reinterpret_cast<const unsigned char*>(q)));
        }
    };
    while (inLeft > 0) {
        char* o = buffer;
        std::size_t outLeft = sizeof buffer;
        // iconv moves in and o forward and lowers both counts, so the next round resumes where
        // this one stopped. The output is flushed before the result is checked, because a failing
        // call may already have converted the text ahead of the bad byte.
        const std::size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
        flush(o);
        if (rc != std::size_t(-1)) break;
        // The buffer is full, not the input bad: it holds 8192 units, so a longer text takes
        // several rounds.
        if (errno == E2BIG) continue;
        out.push_back(u'\uFFFD');  // EILSEQ: one bad byte; EINVAL: a sequence the input cuts
        if (errno == EINVAL) break;
        // Stepping over a single byte lets decoding pick up again at the next one, and lowers
        // inLeft so that the loop ends.
        ++in;
        --inLeft;
    }
    char* o = buffer;
    std::size_t outLeft = sizeof buffer;
    // Some converters also hold a character back to see what follows it; the call with null input
    // releases it.
    iconv(cd, nullptr, nullptr, &o, &outLeft);  // a stateful set's closing shift
    flush(o);
    iconv_close(cd);
}

}  // namespace

// Trims, lowers and looks up: a quoted "Latin1" with blanks around it becomes latin1 and gives
// Windows-1252.
std::string CharsetForLabel(std::string_view label) {
    while (!label.empty() && IsBlankOrQuote(label.front())) label.remove_prefix(1);
    while (!label.empty() && IsBlankOrQuote(label.back())) label.remove_suffix(1);
    // The table's labels are all far shorter than 40 characters, so a longer one is turned away
    // before it is copied.
    if (label.empty() || label.size() > 40) return {};
    std::string lower(label);
    // Lowers ASCII letters by hand, so the result does not depend on the process locale.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    for (const Label& l : kLabels) {
        if (lower == l.label) return l.charset;
    }
    return {};
}

std::string CharsetForCodePage(int codePage) {
    for (const CodePage& c : kCodePages) {
        if (c.number == codePage) return c.charset;
    }
    return {};
}

// The result is meant for CharsetForCodePage, whose table has an entry for each nonzero number
// returned here: 204 gives 1251, which gives CP1251. 0 has no entry there, so it ends as an empty
// name.
int CodePageForFontCharset(int fontCharset) {
    switch (fontCharset) {
    case 77:
        return 10000;
    case 128:
        return 932;
    case 129:
        return 949;
    case 130:
        return 1361;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    case 255:
        return 437;
    default:
        return 0;  // ANSI, default and symbol follow the document's code page
    }
}

// Names are compared exactly, so pass a canonical name and not a label: "utf-8" in lower case
// would miss the first branch and go to iconv. Text already in out is kept.
void AppendDecoded(std::string_view charset, const unsigned char* bytes, std::size_t size, std::u16string& out) {
    if (size == 0) return;
    if (charset == kUtf8) {
        AppendUtf8Strict(bytes, size, true, out);
    } else if (charset == kUtf16Le || charset == kUtf16Be) {
        AppendUtf16(bytes, size, charset == kUtf16Be, out);
    } else if (charset == kWindows1252 || charset.empty()) {
        // An empty name is what the lookups return for something unknown, so their result can be
        // passed on without a check and reads as Windows-1252.
        AppendCp1252(bytes, size, out);
    } else {
        // iconv_open needs a terminated string, which a string_view does not promise.
        AppendIconv(std::string(charset).c_str(), bytes, size, out);
    }
}
