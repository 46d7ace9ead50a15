/*
 * Reads RTF in one forward pass, with a stack of groups in place of recursion. RtfReader::Run
 * splits the bytes into braces, control words and text; Word and Symbol change the state of the
 * top group or give characters, and Byte collects text bytes that await decoding. Whatever writes
 * to the sink calls Flush first, which keeps decoded bytes and directly written units in document
 * order. Text comes out only if Run reaches the brace that closes the first group.
 */
#include "platform/RtfText.h"

#include "platform/Charset.h"
#include "platform/TextSink.h"

#include <climits>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Bounds the memory of the group stack, since a run of opening braces would otherwise add one
// entry a byte.
constexpr std::size_t kMaxDepth = 4096;

// The state that a closing brace undoes. A new group starts as a copy of its parent, so a skipped
// or hidden group hides the groups nested in it too.
struct Group {
    bool skip = false;       // a destination that is not document text
    bool hidden = false;     // \v
    bool fontTable = false;  // inside \fonttbl
    int uc = 1;              // fallback bytes after \uN
    int font = -1;           // -1: the default font
};

// Destinations whose text is not the document's.
bool IsSkippedDestination(std::string_view word) {
    // Matching is exact and case-sensitive. A destination not listed keeps its text unless "\*"
    // marks it: "fldinst" is here but "fldrslt" is not, so a field shows its result and not its
    // instruction.
    static const char* const kSkipped[] = {
        "annotation",    "atnauthor",
        "atndate",       "atnid",
        "author",        "bkmkend",
        "bkmkstart",     "colorschememapping",
        "colortbl",      "comment",
        "datafield",     "datastore",
        "docvar",        "falt",
        "filetbl",       "fldinst",
        "fldtype",       "formfield",
        "generator",     "info",
        "latentstyles",  "listoverridetable",
        "listtable",     "mmathPr",
        "nonshppict",    "object",
        "objdata",       "operator",
        "panose",        "pgdsctbl",
        "pict",          "pntxta",
        "pntxtb",        "private",
        "protusertbl",   "revtbl",
        "rsidtbl",       "shpinst",
        "stylesheet",    "tc",
        "template",      "themedata",
        "title",         "userprops",
        "wgrffmtfilter", "xe",
        "xmlnstbl",
    };
    for (const char* s : kSkipped) {
        if (word == s) return true;
    }
    return false;
}

// Gives 0 for a word that is not in the table. Word relies on this to pass over unknown control
// words, so no entry may map to 0.
char16_t SpecialCharacter(std::string_view word) {
    struct Special {
        const char* word;
        char16_t unit;
    };
    static const Special kSpecials[] = {
        {"emdash", 0x2014},    {"endash", 0x2013},    {"bullet", 0x2022},  {"lquote", 0x2018},  {"rquote", 0x2019},
        {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"emspace", 0x2003}, {"enspace", 0x2002}, {"qmspace", 0x2005},
        {"zwj", 0x200D},       {"zwnj", 0x200C},      {"ltrmark", 0x200E}, {"rtlmark", 0x200F}, {"tab", u'\t'},
    };
    for (const Special& s : kSpecials) {
        if (word == s.word) return s.unit;
    }
    return 0;
}

bool IsDoubleByteCodePage(int cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950 || cp == 1361; }

bool IsLeadByte(int cp, unsigned char b) {
    // Code page 932 has a gap between its two lead ranges, where single-byte katakana lie: 0xB1 is
    // a whole character there, but a lead byte in the other double-byte code pages.
    if (cp == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    return b >= 0x81 && b <= 0xFE;
}

int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class RtfReader {
public:
    RtfReader(const unsigned char* p, std::size_t n, TextSink& sink) : m_p(p), m_n(n), m_sink(sink) {}

    // False when the document is cut short or damaged.
    bool Run() {
        std::size_t i = 0;
        while (i < m_n && !m_sink.Full()) {
            const unsigned char c = m_p[i];
            if (c == '{') {
                Flush();
                m_fallback = 0;
                if (m_groups.size() >= kMaxDepth) return false;
                // Copying the parent makes formatting inherit, and popping the copy restores it:
                // in "{\v a{b}c}d", the letters a, b and c are hidden, and d is judged by the
                // outer group.
                m_groups.push_back(m_groups.empty() ? Group() : m_groups.back());
                ++i;
            } else if (c == '}') {
                Flush();
                m_fallback = 0;
                if (m_groups.empty()) return false;
                m_groups.pop_back();
                ++i;
                if (m_groups.empty()) return true;  // what follows the document is not read
            } else if (c == '\\') {
                if (!ControlWord(&i)) return false;
            } else if (c == '\r' || c == '\n') {
                // Bare line ends only wrap the RTF source. Breaks in the text come from control
                // words such as \par, or from a backslash before the line end.
                ++i;
            } else if (c < 0x20 && c != '\t') {
                return false;
            } else {
                if (m_groups.empty()) return false;  // text before the first group
                Byte(c);
                ++i;
            }
        }
        return false;  // cut before its last brace, or past the text limit
    }

private:
    Group& Top() { return m_groups.back(); }
    // Asked only when text is about to be written, so groups, fonts and fallback counts are still
    // followed inside skipped and hidden parts.
    bool Shown() const { return !m_groups.empty() && !m_groups.back().skip && !m_groups.back().hidden; }

    int CodePage() const {
        // The font set in the group wins over \deff. A font that the table doesn't list, or lists
        // with code page 0, falls back to the document's code page.
        const int font = m_groups.empty() || m_groups.back().font < 0 ? m_defaultFont : m_groups.back().font;
        const auto it = m_fonts.find(font);
        return it != m_fonts.end() && it->second != 0 ? it->second : m_documentCodePage;
    }

    // Decodes the pending bytes in the code page they were collected under, not the current one,
    // which may have changed since. Bytes wait here because the two halves of a double-byte
    // character must be decoded together.
    void Flush() {
        if (m_bytes.empty()) return;
        m_units.clear();
        AppendDecoded(CharsetForCodePage(m_bytesCodePage), reinterpret_cast<const unsigned char*>(m_bytes.data()),
                      m_bytes.size(), m_units);
        m_bytes.clear();
        m_sink.Append(m_units);
    }

    // A byte of text in the current code page; a double-byte code page's
    // trail byte may follow its lead byte unescaped.
    void Byte(unsigned char b) {
        if (m_fallback > 0) {
            --m_fallback;
            return;
        }
        if (!Shown()) return;
        const int cp = CodePage();
        // A trail byte may lie below 0x80. In code page 932, \'83\'5c is one character: 0x83 waits
        // as a lead byte, then 0x5C joins it and is not written as a backslash.
        const bool trail = !m_bytes.empty() && IsDoubleByteCodePage(m_bytesCodePage) && AwaitsTrailByte();
        if (b < 0x80 && !trail) {
            Flush();
            m_sink.Append(char16_t(b));
            return;
        }
        // A pending lead byte still takes its trail byte when the font has changed in between, as
        // splitting the pair would spoil both halves.
        if (!m_bytes.empty() && m_bytesCodePage != cp && !trail) Flush();
        if (m_bytes.empty()) m_bytesCodePage = cp;
        m_bytes.push_back(char(b));
    }

    // Walks from the first pending byte because the last one alone can't tell: in 932, the bytes
    // 0x83 0x83 form a complete pair, though the second also lies in the lead range.
    bool AwaitsTrailByte() const {
        std::size_t i = 0;
        while (i < m_bytes.size()) {
            if (IsLeadByte(m_bytesCodePage, static_cast<unsigned char>(m_bytes[i]))) {
                if (i + 1 == m_bytes.size()) return true;
                i += 2;
            } else {
                ++i;
            }
        }
        return false;
    }

    void Unit(char16_t u) {
        Flush();
        if (Shown()) m_sink.Append(u);
    }

    void Separate(char16_t separator) {
        Flush();
        if (Shown()) m_sink.Separate(separator);
    }

    // Reads the control word or symbol at *i; false when it makes the
    // document unreadable.
    bool ControlWord(std::size_t* i) {
        std::size_t j = *i + 1;
        if (j >= m_n) return false;
        const unsigned char c = m_p[j];
        if (m_groups.empty()) return false;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            *i = j + 1;
            return Symbol(c, i);
        }
        const std::size_t start = j;
        while (j < m_n && ((m_p[j] >= 'a' && m_p[j] <= 'z') || (m_p[j] >= 'A' && m_p[j] <= 'Z'))) ++j;
        // The cut at 32 letters can't cause a false match, since the names compared with are all
        // shorter.
        const std::string_view word(reinterpret_cast<const char*>(m_p + start), std::min<std::size_t>(j - start, 32));
        bool hasParam = false, negative = false;
        long long param = 0;
        // A hyphen belongs to the parameter only if a digit follows. In "\par-x" it stays behind
        // as text.
        if (j < m_n && m_p[j] == '-' && j + 1 < m_n && m_p[j + 1] >= '0' && m_p[j + 1] <= '9') {
            negative = true;
            ++j;
        }
        while (j < m_n && m_p[j] >= '0' && m_p[j] <= '9') {
            hasParam = true;
            // Growth stops once the value reaches 2^40, so the sum can't overflow however many
            // digits follow. The rest are still consumed, and the result is clamped to int below.
            if (param < (1LL << 40)) param = param * 10 + (m_p[j] - '0');
            ++j;
        }
        if (negative) param = -param;
        if (param > INT_MAX) param = INT_MAX;
        if (param < INT_MIN) param = INT_MIN;
        // One space ends a control word and is part of it; a second space is text.
        if (j < m_n && m_p[j] == ' ') ++j;
        *i = j;
        return Word(word, hasParam, int(param), i);
    }

    // On entry *i is already past the symbol character, so \'hh finds its two digits at *i.
    bool Symbol(unsigned char c, std::size_t* i) {
        switch (c) {
        case '\'': {
            if (*i + 2 > m_n) return false;
            const int hi = HexValue(m_p[*i]), lo = HexValue(m_p[*i + 1]);
            *i += 2;
            if (hi >= 0 && lo >= 0) Byte(static_cast<unsigned char>(hi * 16 + lo));
            return true;
        }
        case '\\':
        case '{':
        case '}':
            // Goes through Byte and not straight to the sink, so an escaped brace or backslash can
            // count as a fallback byte or complete a double-byte character.
            Byte(c);
            return true;
        case '*':
            Top().skip = true;
            return true;
        case '~':
            Counted(0x00A0);
            return true;
        case '_':
            Counted(0x2011);
            return true;
        case '\r':
        case '\n':
            // For a backslash before CR LF only the CR is taken here. Run then skips the LF, which
            // leaves one break.
            Separate(u'\n');
            return true;
        default:  // \- optional hyphen, \| \: formulas and index entries
            if (m_fallback > 0) --m_fallback;
            return c >= 0x20 || c == '\t';
        }
    }

    // A character that counts against a \uN fallback.
    void Counted(char16_t u) {
        if (m_fallback > 0) {
            --m_fallback;
            return;
        }
        Unit(u);
    }

    bool Word(std::string_view word, bool hasParam, int param, std::size_t* i) {
        // Comes before the fallback test because the binary data must be jumped over in every
        // case: its bytes may hold braces and backslashes that would upset the group stack.
        if (word == "bin") {
            Flush();
            if (param < 0 || std::size_t(param) > m_n - *i) return false;
            *i += std::size_t(param);
            return true;
        }
        if (m_fallback > 0 && word != "u") {
            --m_fallback;
            return true;
        }
        Group& g = Top();
        if (word == "u" && hasParam) {
            Unit(char16_t(param < 0 ? param + 65536 : param));
            m_fallback = g.uc;
            return true;
        }
        // Ends the pending run, so a lead byte can't pair with a byte on the far side of this
        // control word.
        Flush();
        if (word == "fonttbl") {
            g.fontTable = true;
            g.skip = true;
        } else if (IsSkippedDestination(word)) {
            g.skip = true;
        } else if (word == "f") {
            if (g.fontTable) {
                // Inside the table, \f opens an entry, and the \fcharset or \cpg that follows
                // fills it in. The emplace leaves a code page that is already known for this
                // number alone.
                m_tableFont = param;
                m_fonts.emplace(param, 0);
            } else {
                g.font = param;
            }
        } else if (word == "fcharset" && g.fontTable) {
            m_fonts[m_tableFont] = CodePageForFontCharset(param);
        } else if (word == "cpg" && g.fontTable) {
            // A code page that has no known charset is ignored, and the earlier choice stays.
            if (!CharsetForCodePage(param).empty()) m_fonts[m_tableFont] = param;
        } else if (word == "deff") {
            m_defaultFont = param;
        } else if (word == "ansicpg") {
            if (!CharsetForCodePage(param).empty()) m_documentCodePage = param;
        } else if (word == "ansi") {
            m_documentCodePage = 1252;
        } else if (word == "mac") {
            m_documentCodePage = 10000;
        } else if (word == "pc") {
            m_documentCodePage = 437;
        } else if (word == "pca") {
            m_documentCodePage = 850;
        } else if (word == "uc") {
            g.uc = param < 0 ? 0 : param > 16 ? 16 : param;
        } else if (word == "v") {
            // A bare \v or \v1 hides text and \v0 shows it again.
            g.hidden = !hasParam || param != 0;
        } else if (word == "plain") {
            g.hidden = false;
        } else if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row" ||
                   word == "nestrow" || word == "softline") {
            Separate(u'\n');
        } else if (word == "cell" || word == "nestcell") {
            Separate(u'\t');
        } else if (const char16_t u = SpecialCharacter(word)) {
            Unit(u);
        }
        return true;
    }

    const unsigned char* m_p;
    std::size_t m_n;
    // Held by reference, so the sink must outlive the reader.
    TextSink& m_sink;
    std::vector<Group> m_groups;
    std::unordered_map<int, int> m_fonts;  // font number -> code page, 0 for the document's
    int m_tableFont = 0;
    int m_defaultFont = 0;
    int m_documentCodePage = 1252;
    int m_fallback = 0;   // fallback bytes of the last \uN still to skip
    std::string m_bytes;  // text bytes not yet decoded, all in m_bytesCodePage
    int m_bytesCodePage = 1252;
    std::u16string m_units;
};

}  // namespace

std::optional<std::u16string> ExtractRtfText(const unsigned char* bytes, std::size_t size, std::size_t limit,
                                             TextBound* bound) {
    TextSink sink(limit);
    RtfReader reader(bytes, size, sink);
    std::optional<std::u16string> text;
    if (reader.Run()) text = sink.Take();
    // Run returns false for damage and for overlong text alike. Only the sink can tell them apart,
    // so the bound is taken from it.
    if (sink.Full() && bound) *bound = TextBound::kTextLength;
    return text;
}
