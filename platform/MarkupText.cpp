#include "platform/MarkupText.h"

#include "foundation/Utf8.h"
#include "platform/Charset.h"
#include "platform/TextSink.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace {

// An entity's name, without '&' and ';', and its code point. HtmlEntity returns 0 for an unknown
// name, so no entry may use 0.
struct Entity {
    const char* name;
    char32_t cp;
};

// Latin-1's names, from U+00A0 on.
const char* const kLatin1Names[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

// Names differ by case: "dagger" and "Dagger" are two characters, so lookups must not lower them.
const Entity kEntities[] = {
    {"quot", 34},      {"amp", 38},      {"apos", 39},      {"lt", 60},       {"gt", 62},       {"OElig", 338},
    {"oelig", 339},    {"Scaron", 352},  {"scaron", 353},   {"Yuml", 376},    {"fnof", 402},    {"circ", 710},
    {"tilde", 732},    {"Alpha", 913},   {"Beta", 914},     {"Gamma", 915},   {"Delta", 916},   {"Epsilon", 917},
    {"Zeta", 918},     {"Eta", 919},     {"Theta", 920},    {"Iota", 921},    {"Kappa", 922},   {"Lambda", 923},
    {"Mu", 924},       {"Nu", 925},      {"Xi", 926},       {"Omicron", 927}, {"Pi", 928},      {"Rho", 929},
    {"Sigma", 931},    {"Tau", 932},     {"Upsilon", 933},  {"Phi", 934},     {"Chi", 935},     {"Psi", 936},
    {"Omega", 937},    {"alpha", 945},   {"beta", 946},     {"gamma", 947},   {"delta", 948},   {"epsilon", 949},
    {"zeta", 950},     {"eta", 951},     {"theta", 952},    {"iota", 953},    {"kappa", 954},   {"lambda", 955},
    {"mu", 956},       {"nu", 957},      {"xi", 958},       {"omicron", 959}, {"pi", 960},      {"rho", 961},
    {"sigmaf", 962},   {"sigma", 963},   {"tau", 964},      {"upsilon", 965}, {"phi", 966},     {"chi", 967},
    {"psi", 968},      {"omega", 969},   {"thetasym", 977}, {"upsih", 978},   {"piv", 982},     {"ensp", 8194},
    {"emsp", 8195},    {"thinsp", 8201}, {"zwnj", 8204},    {"zwj", 8205},    {"lrm", 8206},    {"rlm", 8207},
    {"ndash", 8211},   {"mdash", 8212},  {"lsquo", 8216},   {"rsquo", 8217},  {"sbquo", 8218},  {"ldquo", 8220},
    {"rdquo", 8221},   {"bdquo", 8222},  {"dagger", 8224},  {"Dagger", 8225}, {"bull", 8226},   {"hellip", 8230},
    {"permil", 8240},  {"prime", 8242},  {"Prime", 8243},   {"lsaquo", 8249}, {"rsaquo", 8250}, {"oline", 8254},
    {"frasl", 8260},   {"euro", 8364},   {"image", 8465},   {"weierp", 8472}, {"real", 8476},   {"trade", 8482},
    {"alefsym", 8501}, {"larr", 8592},   {"uarr", 8593},    {"rarr", 8594},   {"darr", 8595},   {"harr", 8596},
    {"crarr", 8629},   {"lArr", 8656},   {"uArr", 8657},    {"rArr", 8658},   {"dArr", 8659},   {"hArr", 8660},
    {"forall", 8704},  {"part", 8706},   {"exist", 8707},   {"empty", 8709},  {"nabla", 8711},  {"isin", 8712},
    {"notin", 8713},   {"ni", 8715},     {"prod", 8719},    {"sum", 8721},    {"minus", 8722},  {"lowast", 8727},
    {"radic", 8730},   {"prop", 8733},   {"infin", 8734},   {"ang", 8736},    {"and", 8743},    {"or", 8744},
    {"cap", 8745},     {"cup", 8746},    {"int", 8747},     {"there4", 8756}, {"sim", 8764},    {"cong", 8773},
    {"asymp", 8776},   {"ne", 8800},     {"equiv", 8801},   {"le", 8804},     {"ge", 8805},     {"sub", 8834},
    {"sup", 8835},     {"nsub", 8836},   {"sube", 8838},    {"supe", 8839},   {"oplus", 8853},  {"otimes", 8855},
    {"perp", 8869},    {"sdot", 8901},   {"lceil", 8968},   {"rceil", 8969},  {"lfloor", 8970}, {"rfloor", 8971},
    {"lang", 10216},   {"rang", 10217},  {"loz", 9674},     {"spades", 9824}, {"clubs", 9827},  {"hearts", 9829},
    {"diams", 9830},
};

// Built on the first call and constant from then on; the language makes that first call
// thread-safe. The keys are views of string literals, which live as long as the program.
const std::unordered_map<std::string_view, char32_t>& EntityTable() {
    static const std::unordered_map<std::string_view, char32_t> table = [] {
        std::unordered_map<std::string_view, char32_t> t;
        // A name's position is its value, so the order of the names matters: "eacute" is entry 73,
        // and 0xA0 + 73 is U+00E9.
        for (int i = 0; i < 96; ++i) t.emplace(kLatin1Names[i], char32_t(0xA0 + i));
        for (const Entity& e : kEntities) t.emplace(e.name, e.cp);
        return t;
    }();
    return table;
}

// Windows-1252's characters for the references &#128; to &#159;, as HTML
// reads them.
const char16_t kC1AsCp1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// These helpers know ASCII only and ignore the locale, so other letters and bytes from 0x80 up
// pass through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char16_t Lower(char16_t c) { return c >= 'A' && c <= 'Z' ? char16_t(c - 'A' + 'a') : c; }
bool IsAsciiLetter(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlnum(char16_t c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9'); }
bool IsSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x0C; }

// Byte-order mark: its charset and length.
std::string BomCharset(const unsigned char* p, std::size_t n, std::size_t* length) {
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        *length = 3;
        return kUtf8;
    }
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        *length = 2;
        return kUtf16Le;
    }
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        *length = 2;
        return kUtf16Be;
    }
    *length = 0;
    return {};
}

// Only the document's side is lowered, so what must be given in lower case: "<?XML" matches
// "<?xml".
bool StartsWithNoCase(const unsigned char* p, std::size_t n, std::string_view what) {
    if (n < what.size()) return false;
    for (std::size_t i = 0; i < what.size(); ++i) {
        if (Lower(char(p[i])) != what[i]) return false;
    }
    return true;
}

// The value of attribute name in the attribute text of one tag; false when
// the tag has none.
struct ByteAttributes {
    // The text after the tag's name, without the closing '>'. It is a view, so the document's
    // bytes must outlive this object.
    std::string_view text;
    // Scans from the start on each call, and the first attribute of that name wins. The names
    // found are lowered, so name must be in lower case. value is left untouched when the result is
    // false.
    bool Get(std::string_view name, std::string* value) const {
        std::size_t i = 0;
        const std::size_t n = text.size();
        while (i < n) {
            while (i < n && (IsSpace(char16_t(static_cast<unsigned char>(text[i]))) || text[i] == '/')) ++i;
            const std::size_t start = i;
            while (i < n && !IsSpace(char16_t(static_cast<unsigned char>(text[i]))) && text[i] != '=' && text[i] != '/')
                ++i;
            std::string attr(text.substr(start, i - start));
            std::transform(attr.begin(), attr.end(), attr.begin(), [](char c) { return Lower(c); });
            while (i < n && IsSpace(char16_t(static_cast<unsigned char>(text[i])))) ++i;
            std::string v;
            // Without '=' the attribute counts as present with an empty value. Blanks are allowed
            // on both sides of the '='.
            if (i < n && text[i] == '=') {
                ++i;
                while (i < n && IsSpace(char16_t(static_cast<unsigned char>(text[i])))) ++i;
                if (i < n && (text[i] == '"' || text[i] == '\'')) {
                    const char quote = text[i++];
                    // A quote that is not closed takes the rest of the text, which happens when
                    // the caller's window cuts a tag in two.
                    const std::size_t end = text.find(quote, i);
                    v = std::string(text.substr(i, end == std::string_view::npos ? n - i : end - i));
                    i = end == std::string_view::npos ? n : end + 1;
                } else {
                    // An unquoted value ends at a blank and not at '/', so content=text/html stays
                    // whole.
                    const std::size_t vs = i;
                    while (i < n && !IsSpace(char16_t(static_cast<unsigned char>(text[i])))) ++i;
                    v = std::string(text.substr(vs, i - vs));
                }
            }
            if (attr.empty() && i == start) ++i;  // a stray '='
            if (attr == name) {
                *value = v;
                return true;
            }
        }
        return false;
    }
};

// "text/html; charset=koi8-r" -> "koi8-r".
std::string CharsetOfContentType(const std::string& content) {
    // The search and the result both use the lowered copy, which does no harm as CharsetForLabel
    // ignores case.
    std::string lower(content);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return Lower(c); });
    const std::size_t at = lower.find("charset");
    if (at == std::string::npos) return {};
    // 7 is the length of "charset". Only the first place where the word occurs is tried; without a
    // '=' after it the result is empty.
    std::size_t i = at + 7;
    while (i < lower.size() && IsSpace(char16_t(lower[i]))) ++i;
    if (i >= lower.size() || lower[i] != '=') return {};
    ++i;
    while (i < lower.size() && (IsSpace(char16_t(lower[i])) || lower[i] == '"' || lower[i] == '\'')) ++i;
    std::size_t end = i;
    while (end < lower.size() && lower[end] != ';' && lower[end] != '"' && lower[end] != '\'' &&
           !IsSpace(char16_t(lower[end])))
        ++end;
    return lower.substr(i, end - i);
}

// The caller passes only digits valid for the base, as nothing is checked here. Zero, surrogates
// and values above U+10FFFF come back as U+FFFD.
char32_t CharacterReference(std::u16string_view digits, bool hex) {
    char32_t value = 0;
    for (char16_t c : digits) {
        // Digits sort before letters in ASCII, so the test against '9' splits the two: 'F' is
        // lowered and gives 15.
        const int d = c <= '9' ? c - '0' : Lower(c) - 'a' + 10;
        value = value * (hex ? 16 : 10) + char32_t(d);
        // Checked within the loop so that a long run of digits cannot overflow: value is at most
        // 0x10FFFF before each step, and 16 times that plus 15 fits in 32 bits.
        if (value > 0x10FFFF) return 0xFFFD;
    }
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
    // &#150; is 0x96, which reads entry 22 and gives U+2013, the en dash.
    if (value >= 0x80 && value < 0xA0) return kC1AsCp1252[value - 0x80];
    return value;
}

// Reads the reference at doc[i] == '&'; returns the units it spans and
// stores its code point, or returns 0 when it is no reference.
std::size_t ReadReference(const std::u16string& doc, std::size_t i, char32_t* cp) {
    const std::size_t n = doc.size();
    std::size_t j = i + 1;
    if (j < n && doc[j] == '#') {
        ++j;
        const bool hex = j < n && (doc[j] == 'x' || doc[j] == 'X');
        if (hex) ++j;
        const std::size_t start = j;
        while (j < n &&
               (hex ? IsAsciiAlnum(doc[j]) && (doc[j] <= '9' || Lower(doc[j]) <= 'f') : doc[j] >= '0' && doc[j] <= '9'))
            ++j;
        // "&#" or "&#x" with no digit after it is no reference, and the caller then shows the '&'
        // as text.
        if (j == start) return 0;
        *cp = CharacterReference(std::u16string_view(doc).substr(start, j - start), hex);
        // The semicolon is optional after a number: "&#65;" spans 5 units, and "&#65" before a
        // blank spans 4.
        if (j < n && doc[j] == ';') ++j;
        return j - i;
    }
    // The whole run of letters and digits is the name, so "&ampx" is looked up as "ampx" and not
    // read as "&amp" and an x. The cap of 32 is well above the longest name in the tables and
    // bounds the work on a long run.
    const std::size_t start = j;
    while (j < n && j - start < 32 && IsAsciiAlnum(doc[j])) ++j;
    if (j == start) return 0;
    const std::string name(doc.begin() + std::ptrdiff_t(start), doc.begin() + std::ptrdiff_t(j));
    const char32_t value = HtmlEntity(name);
    if (value == 0) return 0;
    const bool semicolon = j < n && doc[j] == ';';
    // Without its semicolon only the oldest few are taken, as browsers do.
    if (!semicolon && name != "amp" && name != "lt" && name != "gt" && name != "quot" && name != "nbsp" &&
        name != "copy" && name != "reg")
        return 0;
    *cp = value;
    // "&lt;" spans 4 units and "&lt" without the semicolon spans 3.
    return j - i + (semicolon ? 1 : 0);
}

// Compares unit by unit because the names are UTF-16 and the lists plain ASCII. The lists are in
// lower case, so name must be lowered first.
bool IsOneOf(const std::u16string& name, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (std::equal(name.begin(), name.end(), n, n + std::char_traits<char>::length(n))) return true;
    }
    return false;
}

// A break is asked for at both the start and the end tag of these elements, which keeps the words
// of neighbouring blocks apart. Others, such as b or span, add nothing, so "<b>a</b>c" reads as
// "ac".
bool IsBlockElement(const std::u16string& name) {
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') return true;
    return IsOneOf(
        name, {"address", "article", "aside", "blockquote", "body",   "br",     "caption",  "center",     "dd",
               "details", "dialog",  "dir",   "div",        "dl",     "dt",     "fieldset", "figcaption", "figure",
               "footer",  "form",    "head",  "header",     "hgroup", "hr",     "html",     "legend",     "li",
               "listing", "main",    "menu",  "nav",        "ol",     "option", "p",        "pre",        "section",
               "summary", "table",   "tbody", "tfoot",      "thead",  "title",  "tr",       "ul",         "xmp"});
}

// Elements whose content is no text of the page.
bool IsDroppedElement(const std::u16string& name) {
    return IsOneOf(name, {"script", "style", "iframe", "noembed", "noframes", "template"});
}

// Inside these elements tags are plain text but references still count: a title of "a <b> &amp; c"
// reads as "a <b> & c".
bool IsRcdataElement(const std::u16string& name) { return IsOneOf(name, {"title", "textarea"}); }

// Walks the document by index: Run hands the current position to a handler, which returns the
// place to go on from. That place is always further on, which is what ends the loop. The document
// and the sink are held by reference and must outlive the reader.
class HtmlReader {
public:
    HtmlReader(const std::u16string& doc, TextSink& sink) : m_doc(doc), m_sink(sink) {}

    void Run() {
        const std::size_t n = m_doc.size();
        std::size_t i = 0;
        while (i < n && !m_sink.Full()) {
            const char16_t c = m_doc[i];
            if (c == '<') {
                i = Tag(i);
            } else if (c == '&') {
                i = Reference(i);
            } else {
                Text(c);
                ++i;
            }
        }
    }

private:
    // Inside pre, white space is kept, except that '\r' is dropped so that a CR LF pair leaves one
    // line break. Elsewhere the sink's collapsing applies.
    void Text(char16_t c) {
        if (m_pre > 0) {
            if (c == '\r') return;
            m_sink.Append(c);
        } else {
            m_sink.AppendCollapsing(c, false);
        }
    }

    std::size_t Reference(std::size_t i) {
        char32_t cp = 0;
        const std::size_t length = ReadReference(m_doc, i, &cp);
        if (length == 0) {
            // Shows the '&' itself and goes on right behind it, so "AT&T" comes out unchanged.
            Text(u'&');
            return i + 1;
        }
        std::u16string units;
        AppendCodePoint(units, cp);
        // A code point above U+FFFF makes two units, which go to the sink in order, through the
        // same path as typed text.
        for (char16_t u : units) Text(u);
        return i + length;
    }

    // Skips to just past the first occurrence of what from i, or to the end.
    std::size_t SkipPast(std::size_t i, std::u16string_view what) const {
        // An opening without its end, such as a comment that is never closed, drops the rest of
        // the document.
        const std::size_t at = m_doc.find(what, i);
        return at == std::u16string::npos ? m_doc.size() : at + what.size();
    }

    // Position of the end tag "</name" from i, in any case; the end when none.
    std::size_t FindEndTag(std::size_t i, const std::u16string& name) const {
        const std::size_t n = m_doc.size();
        // name must be in lower case, as only the document's letters are lowered. Each new search
        // starts behind the "</" just tried.
        for (std::size_t at = m_doc.find(u"</", i); at != std::u16string::npos; at = m_doc.find(u"</", at + 2)) {
            std::size_t k = 0;
            while (k < name.size() && at + 2 + k < n && Lower(m_doc[at + 2 + k]) == name[k]) ++k;
            // The name has to end here, so "</titles>" does not close a title.
            if (k == name.size() && (at + 2 + k >= n || !IsAsciiAlnum(m_doc[at + 2 + k]))) return at;
        }
        return n;
    }

    // Past the '>' that ends a tag whose attributes start at i; a value
    // quoted right after its '=' may hold '>'.
    std::size_t SkipAttributes(std::size_t i) const {
        const std::size_t n = m_doc.size();
        bool afterEquals = false;
        while (i < n && m_doc[i] != '>') {
            const char16_t c = m_doc[i];
            // A quote counts only as the start of a value: in <a title="x>y"> the inner '>' is
            // skipped, while the apostrophe in <p don't> opens nothing and the tag ends at its
            // '>'.
            if (afterEquals && (c == '"' || c == '\'')) {
                const std::size_t end = m_doc.find(c, i + 1);
                if (end == std::u16string::npos) return n;
                i = end + 1;
                afterEquals = false;
                continue;
            }
            if (c == '=') {
                afterEquals = true;
            } else if (!IsSpace(c)) {
                // Blanks leave the flag set, so a quote still opens a value in title = "x".
                afterEquals = false;
            }
            ++i;
        }
        return i < n ? i + 1 : n;
    }

    // Handles whatever starts at the '<' at i, such as a comment, a declaration, a start or end
    // tag or a plain '<', and returns the position to read on from.
    std::size_t Tag(std::size_t i) {
        const std::size_t n = m_doc.size();
        const std::size_t next = i + 1;
        if (next >= n) return n;  // a lone '<' at the end
        const char16_t c = m_doc[next];
        if (c == '!') {
            if (m_doc.compare(next, 3, u"!--") == 0) return SkipPast(next + 3, u"-->");
            return SkipPast(next, u">");  // doctype, CDATA outside foreign content
        }
        if (c == '?') return SkipPast(next, u">");
        const bool end = c == '/';
        std::size_t j = end ? next + 1 : next;
        // Without a letter behind it the '<' is ordinary text, so "a < b" survives.
        if (j >= n || !IsAsciiLetter(m_doc[j])) {
            if (end) return SkipPast(j, u">");  // "</ >" and the like are comments
            Text(u'<');
            return next;
        }
        std::u16string name;
        // The cap bounds the copy made of the name. The rest of a longer name is skipped by
        // SkipAttributes like any attribute.
        while (j < n && (IsAsciiAlnum(m_doc[j]) || m_doc[j] == '-' || m_doc[j] == ':') && name.size() < 64) {
            name.push_back(Lower(m_doc[j++]));
        }
        const std::size_t colon = name.rfind(u':');  // xhtml:p reads as p
        if (colon != std::u16string::npos) name.erase(0, colon + 1);
        const std::size_t after = SkipAttributes(j);
        // An unclosed tag also gives after == n, so the '>' itself is checked before the '/' in
        // front of it.
        const bool selfClosing = after >= 2 && after <= n && m_doc[after - 1] == '>' && m_doc[after - 2] == '/';
        if (end) {
            EndTag(name);
            return after;
        }
        if (IsBlockElement(name)) m_sink.Separate(u'\n');
        if (name == u"td" || name == u"th") m_sink.Separate(u'\t');
        // Leaves before the branches below, so <script/> or <title/> does not search for an end
        // tag and <pre/> does not raise m_pre.
        if (selfClosing) return after;
        if (IsDroppedElement(name)) {
            // The end tag is searched for directly instead of reading the content as markup, since
            // a script may hold '<' and quotes that are no tags. Without an end tag the rest of
            // the document is dropped.
            const std::size_t close = FindEndTag(after, name);
            // close + 2 lies just behind the "</", and SkipAttributes then passes the name up to
            // and including the '>'.
            return close >= n ? n : SkipAttributes(close + 2);
        }
        if (IsRcdataElement(name)) {
            const std::size_t close = FindEndTag(after, name);
            // A reference cannot run past close, because the '<' there ends both names and
            // numbers.
            for (std::size_t k = after; k < close && !m_sink.Full();) {
                if (m_doc[k] == '&') {
                    k = Reference(k);
                } else {
                    Text(m_doc[k++]);
                }
            }
            // textarea is not in the block list, so the break after its content has to be asked
            // for here.
            m_sink.Separate(u'\n');
            return close >= n ? n : SkipAttributes(close + 2);
        }
        // Nothing closes this element: all that follows is copied without reading tags or
        // references and without collapsing.
        if (name == u"plaintext") {
            for (std::size_t k = after; k < n && !m_sink.Full(); ++k)
                m_sink.Append(m_doc[k] == '\r' ? u'\n' : m_doc[k]);
            return n;
        }
        if (name == u"pre" || name == u"listing") {
            ++m_pre;
            // A line break right after the start tag is not content.
            std::size_t k = after;
            // Both tests run in turn, so a CR LF pair is skipped as the one line break it is.
            if (k < n && m_doc[k] == '\r') ++k;
            if (k < n && m_doc[k] == '\n') ++k;
            return k;
        }
        return after;
    }

    void EndTag(const std::u16string& name) {
        // The guard keeps a stray </pre> from taking the depth below zero, which would make a
        // later <pre> count as none.
        if ((name == u"pre" || name == u"listing") && m_pre > 0) --m_pre;
        if (IsBlockElement(name)) m_sink.Separate(u'\n');
        if (name == u"td" || name == u"th") m_sink.Separate(u'\t');
    }

    const std::u16string& m_doc;
    TextSink& m_sink;
    // Depth of open pre and listing elements; above zero, Text keeps white space.
    int m_pre = 0;
};

// Decodes bytes in charset when the document is at most twice the text
// limit: markup beyond that is refused before it takes memory.
bool DecodeDocument(const std::string& charset, const unsigned char* p, std::size_t n, std::size_t limit,
                    std::u16string* doc) {
    // Keeps limit * 2 from wrapping around when the caller passes a huge limit as "no limit".
    const std::size_t cap = limit > (std::size_t(-1) / 2) ? std::size_t(-1) : limit * 2;
    // With a limit of 1000 the cap is 2000 units, and more than 6002 bytes are refused before any
    // decoding.
    if (n / 3 > cap) return false;  // no charset packs more than three bytes into a unit
    // Reserves no more than the cap, however large the input is.
    doc->reserve(std::min(n, cap));
    AppendDecoded(charset, p, n, *doc);
    // The first test is loose for single-byte text: 6000 ASCII bytes pass it but decode to 6000
    // units, and are refused here.
    return doc->size() <= cap;
}

// Text in another encoding rarely happens to be valid UTF-8, so the check is a good sign.
// Windows-1252 has a character for every byte and can therefore stand in for anything else.
std::string DefaultCharset(const unsigned char* p, std::size_t n) { return IsValidUtf8(p, n) ? kUtf8 : kWindows1252; }

// --- XML through expat ---

struct XmlState {
    TextSink* sink;
    // Kept so that XmlText can stop the parse from within its callback.
    XML_Parser parser;
    int dropped = 0;  // depth inside script or style
    // Reused from call to call, so that not every piece of text needs a new buffer.
    std::u16string scratch;
};

// The parser is created without namespace support, so names arrive with their prefix:
// "xhtml:script" gives "script". The view points into expat's string and must not be kept after
// the callback.
std::string_view LocalName(const XML_Char* name) {
    std::string_view n(name);
    const std::size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

void XMLCALL XmlStart(void* data, const XML_Char* name, const XML_Char**) {
    auto* s = static_cast<XmlState*>(data);
    const std::string_view local = LocalName(name);
    // Once inside a dropped element every nested start counts too, because XmlEnd lowers the depth
    // without looking at the name: <script><b/></script> goes 1, 2, 1, 0.
    if (s->dropped > 0 || local == "script" || local == "style") ++s->dropped;
    s->sink->Separate(u' ');
}

void XMLCALL XmlEnd(void* data, const XML_Char*) {
    auto* s = static_cast<XmlState*>(data);
    // Expat reports an end for every start, empty elements included, so the depth returns to 0
    // exactly at the end of the outermost dropped element.
    if (s->dropped > 0) --s->dropped;
    s->sink->Separate(u' ');
}

// The text is not terminated, so length is what bounds it. Expat may deliver one run of text in
// several calls, so a call does not mean a new word, and no separator is added here.
void XMLCALL XmlText(void* data, const XML_Char* text, int length) {
    auto* s = static_cast<XmlState*>(data);
    if (s->dropped > 0) return;
    s->scratch.clear();
    AppendDecoded(kUtf8, reinterpret_cast<const unsigned char*>(text), std::size_t(length), s->scratch);
    for (char16_t u : s->scratch) s->sink->AppendCollapsing(u, true);
    // Spares the work on the rest of the document. A stopped parser makes XML_Parse report an
    // error, so ExtractXmlText then returns no text.
    if (s->sink->Full()) XML_StopParser(s->parser, XML_FALSE);
}

// An entity a DTD outside the file would define: HTML's names are known.
void XMLCALL XmlSkippedEntity(void* data, const XML_Char* name, int parameterEntity) {
    auto* s = static_cast<XmlState*>(data);
    // Parameter entities belong to the DTD and never stand for text of the document.
    if (parameterEntity || s->dropped > 0) return;
    const char32_t cp = HtmlEntity(name);
    // Unknown names leave nothing in the text. Expat gets here for an undeclared entity when a DTD
    // it did not read might define it; without such a DTD the entity is a parse error.
    if (cp == 0) return;
    std::u16string units;
    AppendCodePoint(units, cp);
    for (char16_t u : units) s->sink->Append(u);
}

}  // namespace

// Takes the name without '&' and ';', in its exact case. 0 means unknown, for the HTML scanner and
// the XML callback alike.
char32_t HtmlEntity(std::string_view name) {
    const auto& table = EntityTable();
    const auto it = table.find(name);
    return it == table.end() ? 0 : it->second;
}

std::string DeclaredXmlCharset(const unsigned char* bytes, std::size_t size) {
    std::size_t bom = 0;
    BomCharset(bytes, size, &bom);
    const unsigned char* p = bytes + bom;
    // The declaration has to stand at the very start, right after any byte-order mark, so a short
    // window is enough.
    const std::size_t n = std::min<std::size_t>(size - bom, 512);
    if (!StartsWithNoCase(p, n, "<?xml")) return {};
    const std::string_view head(reinterpret_cast<const char*>(p), n);
    const std::size_t end = head.find("?>");
    // 5 is the length of "<?xml", which holds no "?>" itself, so end - 5 cannot wrap around. When
    // the window has no "?>", all of it is searched.
    ByteAttributes attrs{head.substr(5, end == std::string_view::npos ? std::string_view::npos : end - 5)};
    std::string label;
    if (!attrs.Get("encoding", &label)) return {};
    // An unknown label gives an empty name too, so the callers treat it like a missing
    // declaration.
    return CharsetForLabel(label);
}

std::string DeclaredHtmlCharset(const unsigned char* bytes, std::size_t size) {
    // Browsers likewise look for the declaration in the first 1024 bytes.
    const std::size_t n = std::min<std::size_t>(size, 1024);
    const std::string_view head(reinterpret_cast<const char*>(bytes), n);
    for (std::size_t i = 0; i < n; ++i) {
        if (head[i] != '<') continue;
        // A meta tag inside a comment must not decide the charset.
        if (head.compare(i, 4, "<!--") == 0) {
            const std::size_t end = head.find("-->", i + 4);
            if (end == std::string_view::npos) break;
            // end + 2 is the '>' of "-->", and the loop's ++i steps over it.
            i = end + 2;
            continue;
        }
        // The test on i + 5 keeps the next read within the window.
        if (!StartsWithNoCase(bytes + i, n - i, "<meta") || i + 5 >= n) continue;
        const char after = head[i + 5];
        // Rejects longer names such as <metadata>.
        if (!IsSpace(char16_t(static_cast<unsigned char>(after))) && after != '/') continue;
        const std::size_t end = head.find('>', i + 5);
        ByteAttributes attrs{head.substr(i + 5, end == std::string_view::npos ? std::string_view::npos : end - i - 5)};
        std::string label, equiv, content;
        // A charset attribute wins. Otherwise both http-equiv and content must be there, as in
        // http-equiv="Content-Type" content="text/html; charset=koi8-r".
        if (!attrs.Get("charset", &label) && attrs.Get("http-equiv", &equiv) && attrs.Get("content", &content)) {
            std::transform(equiv.begin(), equiv.end(), equiv.begin(), [](char c) { return Lower(c); });
            if (equiv == "content-type") label = CharsetOfContentType(content);
        }
        std::string charset = CharsetForLabel(label);
        // A page that can say so in ASCII is not UTF-16.
        if (charset == kUtf16Le || charset == kUtf16Be) charset = kUtf8;
        // An unknown label does not end the search; a later meta tag may still name a known one.
        if (!charset.empty()) return charset;
        if (end == std::string_view::npos) break;
        // Goes on behind the tag, so a '<' inside its attributes is not taken for another one.
        i = end;
    }
    // XHTML pages may name their encoding in the XML declaration alone.
    return DeclaredXmlCharset(bytes, size);
}

std::optional<std::u16string> ExtractHtmlText(const unsigned char* bytes, std::size_t size, std::size_t limit,
                                              TextBound* bound) {
    TextBound ignored;
    if (!bound) bound = &ignored;
    std::size_t bom = 0;
    std::string charset = BomCharset(bytes, size, &bom);
    if (charset.empty()) charset = DeclaredHtmlCharset(bytes, size);
    const unsigned char* p = bytes + bom;
    const std::size_t n = size - bom;
    if (charset.empty()) charset = DefaultCharset(p, n);
    std::u16string doc;
    if (!DecodeDocument(charset, p, n, limit, &doc)) {
        *bound = TextBound::kMarkup;
        return std::nullopt;
    }
    TextSink sink(limit);
    HtmlReader(doc, sink).Run();
    if (sink.Full()) *bound = TextBound::kTextLength;
    return sink.Take();
}

std::optional<std::u16string> ExtractXmlText(const unsigned char* bytes, std::size_t size, std::size_t limit,
                                             TextBound* bound) {
    TextBound ignored;
    if (!bound) bound = &ignored;
    std::size_t bom = 0;
    std::string charset = BomCharset(bytes, size, &bom);
    const unsigned char* p = bytes + bom;
    std::size_t n = size - bom;
    if (charset.empty() && n >= 4) {  // UTF-16 without a mark still starts with "<?"
        if (p[0] == '<' && p[1] == 0 && p[2] == '?' && p[3] == 0) charset = kUtf16Le;
        if (p[0] == 0 && p[1] == '<' && p[2] == 0 && p[3] == '?') charset = kUtf16Be;
    }
    if (charset.empty()) charset = DeclaredXmlCharset(bytes, size);
    if (charset.empty()) charset = DefaultCharset(p, n);

    // Expat reads the document as UTF-8 whatever it declares.
    std::string utf8;
    if (charset != kUtf8) {
        std::u16string doc;
        if (!DecodeDocument(charset, p, n, limit, &doc)) {
            *bound = TextBound::kMarkup;
            return std::nullopt;
        }
        AppendStandardUtf8(doc, utf8);
        p = reinterpret_cast<const unsigned char*>(utf8.data());
        n = utf8.size();
    }

    TextSink sink(limit);
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"),
                                                                                    &XML_ParserFree);
    if (!parser) return std::nullopt;
    XmlState state{&sink, parser.get(), 0, {}};
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), &XmlStart, &XmlEnd);
    XML_SetCharacterDataHandler(parser.get(), &XmlText);
    XML_SetSkippedEntityHandler(parser.get(), &XmlSkippedEntity);
    // The document is in memory: one feed, so no open token is ever scanned
    // twice (expat starts an open token over at each feed).
    constexpr std::size_t kChunk = std::size_t(1) << 30;
    std::size_t at = 0;
    bool parsed = true;
    do {
        const std::size_t chunk = std::min(kChunk, n - at);
        const bool last = at + chunk == n;
        parsed = XML_Parse(parser.get(), reinterpret_cast<const char*>(p + at), int(chunk), last) == XML_STATUS_OK;
        at += chunk;
    } while (parsed && at < n);
    if (sink.Full()) *bound = TextBound::kTextLength;
    if (!parsed) return std::nullopt;
    return sink.Take();
}
