/*
 * Turns the bytes of a zipped office document into one run of plain text. ExtractOfficeText opens
 * the zip in memory, picks the OpenDocument or the Office Open XML path, and takes the result from
 * a single TextSink that every content part writes to in turn. Archive::Parse streams a member
 * through expat, whose callbacks pass element names without prefix, and character data, to a
 * PartHandler for that kind of part. Two limits are shared by the whole run: the Archive's
 * inflation budget, which each read lowers, and the text limit, which handlers report through
 * Stop. A content part that fails to parse makes the whole document give nothing.
 */
#include "platform/OfficeText.h"

#include "platform/Charset.h"
#include "platform/TextSink.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// The parser is created without namespace handling, so names arrive with their prefix: "w:p" gives
// "p", and a name without a colon comes back whole. Handlers therefore match elements whatever
// prefix a document binds.
std::string_view LocalName(const char* name) {
    std::string_view n(name);
    const std::size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// expat passes names and values alternately, ended by a null, hence the step of two. The returned
// pointer belongs to expat and holds only during the callback, so a handler that needs the value
// later must copy it.
const char* Attribute(const char** attrs, std::string_view local) {
    for (int i = 0; attrs[i]; i += 2) {
        if (LocalName(attrs[i]) == local) return attrs[i + 1];
    }
    return nullptr;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Folds ASCII letters only and ignores the locale, so other bytes of a raw part name pass
// unchanged. The index and its look-ups must both use it, or names would no longer meet.
std::string Lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

// Part names in the order people number them: slide2 before slide10.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Where both names have digits, the two whole runs are compared as numbers; elsewhere one
        // character at a time. "slide2" against "slide10" matches up to the digits, then compares
        // "2" with "10".
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            std::string_view da(a.data() + i, ie - i), db(b.data() + j, je - j);
            while (da.size() > 1 && da[0] == '0') da.remove_prefix(1);
            while (db.size() > 1 && db[0] == '0') db.remove_prefix(1);
            // With leading zeros gone, the longer run is the larger number, and runs of equal
            // length compare as text just as they would as numbers. No conversion to an integer
            // takes place, so a run of any length cannot overflow.
            if (da.size() != db.size()) return da.size() < db.size();
            if (da != db) return da < db;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name is used up. The one with less left sorts first, so "slide" comes before "slide1";
    // "slide02" and "slide2" both have nothing left and count as equal.
    return a.size() - i < b.size() - j;
}

// What a part's reader does with the elements and text expat reports.
class PartHandler {
public:
    virtual ~PartHandler() = default;
    virtual void Start(std::string_view local, const char** attrs) = 0;
    virtual void End(std::string_view local) = 0;
    virtual void Text(const char* text, int length) = 0;
    // Asked after each Start and Text, not after End. Returning true aborts the parse, and
    // Archive::Parse then returns false.
    virtual bool Stop() const { return false; }
};

// The archive in memory, with the budget of bytes its members may inflate
// to, all reads together.
class Archive {
public:
    // The zip source reads straight from bytes: it neither copies nor frees them, so the caller's
    // buffer must outlive this object. If opening fails, m_zip stays null and the caller must
    // check IsOpen before anything else.
    Archive(const unsigned char* bytes, std::size_t size, std::uint64_t budget) : m_budget(budget) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes, size, 0, &error);
        if (source) {
            // On success the archive takes over the source; on failure it is still ours and has to
            // be freed here.
            m_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
            if (!m_zip) zip_source_free(source);
        }
        zip_error_fini(&error);
        if (!m_zip) return;
        // Part names compare without case; libzip's own look-up of that kind
        // walks every entry, which a deck of many slides would pay per part.
        const zip_int64_t count = zip_get_num_entries(m_zip, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            // Raw names are the stored bytes with no charset conversion. An entry without a
            // readable name is skipped, yet the others keep their real entry number, because the
            // index stores i and not a position in m_names.
            const char* name = zip_get_name(m_zip, zip_uint64_t(i), ZIP_FL_ENC_RAW);
            if (!name) continue;
            m_names.emplace_back(name);
            // emplace keeps the first entry when several names differ only in case, so a look-up
            // finds that one, while m_names lists them all.
            m_index.emplace(Lowered(name), zip_uint64_t(i));
        }
    }
    ~Archive() {
        // Discarding closes the archive without trying to write anything back, and releases the
        // source with it.
        if (m_zip) zip_discard(m_zip);
    }
    // A copy would hold the same zip handle and discard it a second time.
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool IsOpen() const { return m_zip != nullptr; }

    const std::vector<std::string>& Names() const { return m_names; }

    bool Has(const std::string& name) const { return Find(name) >= 0; }

    // The inflated size a member declares; nothing when it has none.
    std::optional<std::uint64_t> DeclaredSize(const std::string& name) const {
        const zip_int64_t index = Find(name);
        zip_stat_t st;
        zip_stat_init(&st);
        // The index is tested first, since -1 must not reach libzip as an unsigned number. The
        // valid flag tells a size of 0 from a size that is not known.
        if (index < 0 || zip_stat_index(m_zip, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            return std::nullopt;
        }
        return st.size;
    }

    // Streams the member's bytes to chunk; false when it is missing, damaged,
    // encrypted or outgrows the budget, or when chunk says stop.
    bool Read(const std::string& name, const std::function<bool(const char*, std::size_t, bool)>& chunk) {
        const zip_int64_t index = Find(name);
        if (index < 0) return false;
        const std::optional<std::uint64_t> declared = DeclaredSize(name);
        if (!declared) return false;
        // Refuses on the declared size before inflating anything.
        if (*declared > m_budget) return OverBudget();
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(m_zip, zip_uint64_t(index), 0),
                                                               &zip_fclose);
        if (!file) return false;
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
            if (got < 0) return false;
            // The declared size is only a claim, so the bytes that really come out are counted as
            // well. What has been read stays deducted even if the read fails later.
            if (std::uint64_t(got) > m_budget) return OverBudget();
            m_budget -= std::uint64_t(got);
            // The end of the member is passed on too, as a call with no bytes and last set to
            // true. An empty member gives just that one call, and chunk can rely on it to finish
            // its work.
            if (!chunk(buffer.data(), std::size_t(got), got == 0)) return false;
            if (got == 0) return true;
        }
    }

    // Fails as soon as the member exceeds most bytes. The chunk that would cross the limit is not
    // added, so out then holds only what came before it; use it only when this returns true.
    bool ReadSmall(const std::string& name, std::size_t most, std::string* out) {
        out->clear();
        return Read(name, [&](const char* p, std::size_t n, bool) {
            if (out->size() + n > most) return false;
            out->append(p, n);
            return true;
        });
    }

    bool Parse(const std::string& name, PartHandler& handler);

    // False when the parts, by their declared sizes, would outgrow the
    // budget, or one declares none.
    bool DeclaredWithinBudget(const std::vector<std::string>& parts) {
        // Compares with what is left of the budget, not with its starting value. Callers run it
        // over all their parts before parsing the first, so a document that is too large is
        // refused before the work starts. A part that is missing fails too, but without marking
        // the budget as exceeded.
        std::uint64_t total = 0;
        for (const std::string& part : parts) {
            const std::optional<std::uint64_t> size = DeclaredSize(part);
            if (!size) return false;
            total += *size;
            if (total > m_budget) return OverBudget();
        }
        return true;
    }

    // True once a read was refused for the budget.
    bool WentOverBudget() const { return m_overBudget; }

private:
    // Returns false so that a caller can record the refusal and fail in one statement. The flag is
    // never cleared, which lets ExtractOfficeText ask for the reason at the end.
    bool OverBudget() {
        m_overBudget = true;
        return false;
    }
    zip_int64_t Find(const std::string& name) const {
        const auto it = m_index.find(Lowered(name));
        return it == m_index.end() ? -1 : zip_int64_t(it->second);
    }

    zip_t* m_zip = nullptr;
    // Bytes that may still be inflated; it only goes down.
    std::uint64_t m_budget;
    bool m_overBudget = false;
    std::vector<std::string> m_names;
    std::unordered_map<std::string, zip_uint64_t> m_index;  // lower-case name -> entry
};

// What the C callbacks get as user data. It lives on the stack of Archive::Parse, which outlasts
// every callback, and carries the parser because stopping needs it.
struct ParseState {
    PartHandler* handler;
    XML_Parser parser;
};

void XMLCALL OnStart(void* data, const char* name, const char** attrs) {
    auto* s = static_cast<ParseState*>(data);
    s->handler->Start(LocalName(name), attrs);
    // XML_FALSE makes the stop final, so XML_Parse reports an error and the read ends. expat may
    // still deliver the End of an empty element after this, so handlers must cope with a call
    // after Stop has become true.
    if (s->handler->Stop()) XML_StopParser(s->parser, XML_FALSE);
}
// Does not ask Stop: text that a handler adds in End is checked against the limit at the next
// Start or Text.
void XMLCALL OnEnd(void* data, const char* name) {
    auto* s = static_cast<ParseState*>(data);
    s->handler->End(LocalName(name));
}
void XMLCALL OnText(void* data, const char* text, int length) {
    auto* s = static_cast<ParseState*>(data);
    s->handler->Text(text, length);
    if (s->handler->Stop()) XML_StopParser(s->parser, XML_FALSE);
}
// Office parts never carry a DTD; one that does is refused rather than
// expanded.
void XMLCALL OnDoctype(void* data, const char*, const char*, const char*, int) {
    // The stop surfaces as a parse error, so Archive::Parse returns false before any entity
    // declared in the DTD can be used.
    XML_StopParser(static_cast<ParseState*>(data)->parser, XML_FALSE);
}

// True only when the member was read to its end and is well-formed. Without a given encoding expat
// goes by the document's own, and handlers receive UTF-8 in every case. A handler may have taken
// in part of the text before a failure.
bool Archive::Parse(const std::string& name, PartHandler& handler) {
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                                    &XML_ParserFree);
    if (!parser) return false;
    ParseState state{&handler, parser.get()};
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), &OnStart, &OnEnd);
    XML_SetCharacterDataHandler(parser.get(), &OnText);
    XML_SetStartDoctypeDeclHandler(parser.get(), &OnDoctype);
    // Expat scans a token that a feed leaves open again from its start at the
    // next feed, so one huge tag fed in fixed chunks costs the square of its
    // size. Feeds that double (up to kMostFeed) keep that near linear and
    // hold little more than what expat itself holds.
    constexpr std::size_t kFirstFeed = std::size_t(1) << 16, kMostFeed = std::size_t(16) << 20;
    std::string pending;
    // The threshold runs 64 KiB, 128 KiB, 256 KiB and so on, and reaches 16 MiB at the ninth feed.
    std::size_t feed = kFirstFeed;
    return Read(name, [&](const char* p, std::size_t n, bool last) {
        pending.append(p, n);
        // Small pieces are collected until the threshold is met. The last call must go through
        // even with nothing pending, since only the final flag makes expat report a document that
        // was cut short.
        if (pending.size() < feed && !last) return true;
        // pending was below feed before the append, so it holds less than 16 MiB plus one read
        // buffer and fits an int.
        const bool ok = XML_Parse(parser.get(), pending.data(), int(pending.size()), last) == XML_STATUS_OK;
        pending.clear();
        feed = std::min(feed * 2, kMostFeed);
        return ok;
    });
}

// --- Office Open XML ---

struct ContentTypes : PartHandler {
    std::vector<std::pair<std::string, std::string>> parts;  // part name without its '/', content type
    void Start(std::string_view local, const char** attrs) override {
        // Only Override entries name a single part. Default entries, which map a file extension to
        // a type, are ignored.
        if (local != "Override") return;
        const char* name = Attribute(attrs, "PartName");
        const char* type = Attribute(attrs, "ContentType");
        if (!name || !type) return;
        std::string part(name);
        // Content types write "/word/document.xml" where the zip entry is "word/document.xml";
        // without this the look-up in the Archive would miss.
        if (!part.empty() && part[0] == '/') part.erase(0, 1);
        parts.emplace_back(std::move(part), type);
    }
    void End(std::string_view) override {}
    void Text(const char*, int) override {}
};

enum class OoxmlKind { None, Word, Excel, Slides };

// The ending separates a main part from its helpers, and the rest of the type gives the
// application. Two spellings are tested because macro-enabled files use types such as
// "application/vnd.ms-word.document.macroEnabled.main+xml".
OoxmlKind KindOfMainType(std::string_view type) {
    if (!EndsWith(type, ".main+xml")) return OoxmlKind::None;
    if (Contains(type, "wordprocessingml") || Contains(type, "ms-word")) return OoxmlKind::Word;
    if (Contains(type, "spreadsheetml") || Contains(type, "ms-excel")) return OoxmlKind::Excel;
    if (Contains(type, "presentationml") || Contains(type, "ms-powerpoint")) return OoxmlKind::Slides;
    return OoxmlKind::None;
}

// Expects the extension without its dot, in any case; ".docx" gives None.
OoxmlKind KindOfExtension(std::string_view ext) {
    const std::string e = Lowered(ext);
    if (e == "docx" || e == "docm" || e == "dotx" || e == "dotm") return OoxmlKind::Word;
    if (e == "xlsx" || e == "xlsm" || e == "xltx" || e == "xltm") return OoxmlKind::Excel;
    if (e == "pptx" || e == "pptm" || e == "potx" || e == "potm" || e == "ppsx" || e == "ppsm")
        return OoxmlKind::Slides;
    return OoxmlKind::None;
}

// Text runs of WordprocessingML and DrawingML (docx bodies, notes, headers;
// pptx slides and notes): text in <t>, paragraphs <p>, table cells <tc> in
// rows <tr>; tabs and breaks inside runs. Deleted text and field codes are
// other elements and stay out; so does a Fallback copy of alternate content.
class RunTextHandler : public PartHandler {
public:
    explicit RunTextHandler(TextSink& sink) : m_sink(sink) {}
    void Start(std::string_view local, const char**) override {
        // Compared before the push: growing the stack moves its strings.
        const bool inRun = !m_stack.empty() && m_stack.back() == "r";
        m_stack.emplace_back(local);
        // Counts depth inside a Fallback: its own start makes 1, each element within adds one, and
        // each End takes one away, so 0 returns exactly when the Fallback closes.
        if (m_fallback > 0 || local == "Fallback") {
            ++m_fallback;
            return;
        }
        if (local == "t") {
            ++m_text;
        } else if (inRun) {
            // Needs the enclosing run, because a tab element also occurs in paragraph properties,
            // where it defines a tab stop and stands for no character.
            if (local == "tab") m_sink.Append(u'\t');
            if (local == "br" || local == "cr") m_sink.Separate(u'\n');
            if (local == "noBreakHyphen") m_sink.Append(u'-');
        } else if (local == "tc") {
            m_cells.push_back(m_sink.Size());
        }
        if (local == "br" && !inRun) m_sink.Separate(u'\n');  // DrawingML's break between runs
    }
    void End(std::string_view local) override {
        // Start pushes before it looks at m_fallback, so the pop must come before that test as
        // well, or the stack would drift out of step.
        if (!m_stack.empty()) m_stack.pop_back();
        if (m_fallback > 0) {
            --m_fallback;
            return;
        }
        if (local == "t" && m_text > 0) --m_text;
        if (local == "p") m_sink.Separate(u'\n');
        if (local == "tc" && !m_cells.empty()) {
            // Only a cell that added text sets a tab: opened at size 40 and closed at 47 it does,
            // closed at 40 it does not. The cell's last paragraph has already asked for a line
            // break by now, so this must come after the handling of p.
            if (m_sink.Size() > m_cells.back()) m_sink.SetSeparator(u'\t');
            m_cells.pop_back();
        }
        if (local == "tr") m_sink.Separate(u'\n');
    }
    void Text(const char* text, int length) override {
        if (m_text > 0 && m_fallback == 0) m_sink.AppendUtf8(text, std::size_t(length));
    }
    bool Stop() const override { return m_sink.Full(); }

private:
    TextSink& m_sink;
    std::vector<std::string> m_stack;
    // A stack because a cell may hold a whole table of its own.
    std::vector<std::size_t> m_cells;  // text size where each open cell began
    int m_text = 0;
    int m_fallback = 0;
};

// xl/sharedStrings.xml: one string per <si>, phonetic runs left out.
class SharedStringsHandler : public PartHandler {
public:
    SharedStringsHandler(std::vector<std::u16string>& strings, std::size_t limit)
        : m_strings(strings), m_limit(limit) {}
    void Start(std::string_view local, const char**) override {
        if (local == "si") m_current.clear();
        if (local == "rPh") ++m_phonetic;
        if (local == "t") ++m_text;
    }
    void End(std::string_view local) override {
        if (local == "rPh" && m_phonetic > 0) --m_phonetic;
        if (local == "t" && m_text > 0) --m_text;
        if (local == "si") {
            m_total += m_current.size();
            // Empty strings are stored too: cells refer to a string by its position, and leaving
            // one out would shift all that follow. The move leaves m_current unspecified, hence
            // the clear.
            m_strings.push_back(std::move(m_current));
            m_current.clear();
        }
    }
    void Text(const char* text, int length) override {
        // expat may split one text into several calls, so text is appended here and finished only
        // at the end of the item. A t inside rPh raises m_text as well, which is why both counters
        // are tested.
        if (m_text > 0 && m_phonetic == 0) {
            AppendDecoded(kUtf8, reinterpret_cast<const unsigned char*>(text), std::size_t(length), m_current);
        }
    }
    // Strings beyond the text limit could never be shown whole.
    bool Stop() const override { return m_total + m_current.size() > m_limit; }

private:
    std::vector<std::u16string>& m_strings;
    std::u16string m_current;
    std::size_t m_limit;
    // Length of the finished strings. Stop adds the string still being built, so a single huge
    // item is caught before it ends.
    std::size_t m_total = 0;
    int m_phonetic = 0;
    int m_text = 0;
};

// A worksheet: each <c>'s value by its type, cells of a row separated by
// tabs, rows by line breaks. Formulas are left out; their cached values show.
class SheetHandler : public PartHandler {
public:
    SheetHandler(TextSink& sink, const std::vector<std::u16string>& strings) : m_sink(sink), m_strings(strings) {}
    void Start(std::string_view local, const char** attrs) override {
        if (local == "c") {
            const char* type = Attribute(attrs, "t");
            // A cell without a type attribute is a number. The type is copied because it is needed
            // at the cell's end, after the attributes are gone.
            m_type = type ? type : "n";
            m_value.clear();
            m_inCell = true;
        } else if (m_inCell && (local == "v" || local == "t")) {
            ++m_text;
        } else if (m_inCell && local == "rPh") {
            ++m_phonetic;
        }
    }
    void End(std::string_view local) override {
        if ((local == "v" || local == "t") && m_text > 0) --m_text;
        if (local == "rPh" && m_phonetic > 0) --m_phonetic;
        if (local == "c" && m_inCell) {
            m_inCell = false;
            Cell();
        }
        if (local == "row" || local == "sheetData") m_sink.Separate(u'\n');
    }
    void Text(const char* text, int length) override {
        if (m_text > 0 && m_phonetic == 0) m_value.append(text, std::size_t(length));
    }
    bool Stop() const override { return m_sink.Full(); }

private:
    void Cell() {
        // Leaves before the separator is asked for, so an empty cell leaves no gap: with no value
        // in B1, A1 and C1 stand next to each other and columns need not line up.
        if (m_value.empty()) return;
        m_sink.Separate(u'\t');
        if (m_type == "s") {
            std::size_t index = 0;
            for (char c : m_value) {
                // Checking index before it grows keeps the multiplication from overflowing on a
                // long digit string. "12" goes 0, 1, 12 and picks the thirteenth string. A value
                // with another character, or an index past the table, adds no text.
                if (c < '0' || c > '9' || index > m_strings.size()) return;
                index = index * 10 + std::size_t(c - '0');
            }
            if (index < m_strings.size()) m_sink.Append(m_strings[index]);
        } else if (m_type == "b") {
            m_sink.Append(m_value == "1" ? u"TRUE" : u"FALSE");
        } else {
            // Everything else appears as stored, so a date kept as a number shows that number and
            // not its formatted form.
            m_sink.AppendUtf8(m_value.data(), m_value.size());
        }
    }

    TextSink& m_sink;
    // Refers to the table owned by OoxmlText, which must be complete before the first sheet is
    // parsed.
    const std::vector<std::u16string>& m_strings;
    std::string m_type;
    std::string m_value;
    bool m_inCell = false;
    int m_text = 0;
    int m_phonetic = 0;
};

// The parts of one content type; when [Content_Types].xml lists none, the
// members whose names follow the usual pattern.
std::vector<std::string> PartsOf(const ContentTypes& types, const std::vector<std::string>& names,
                                 std::string_view typePart, std::string_view folder, std::string_view stem) {
    std::vector<std::string> parts;
    for (const auto& [name, type] : types.parts) {
        // The parts found here may lie in any folder under any name; the name pattern below
        // matters only if this finds none.
        if (Contains(type, typePart)) parts.push_back(name);
    }
    if (parts.empty()) {
        for (const std::string& name : names) {
            // Takes members directly in the folder: "ppt/slides/slide1.xml" passes, anything in a
            // subfolder does not. Unlike look-ups in the Archive, this compares case.
            if (StartsWith(name, folder) && StartsWith(std::string_view(name).substr(folder.size()), stem) &&
                EndsWith(name, ".xml") && name.find('/', folder.size()) == std::string::npos) {
                parts.push_back(name);
            }
        }
    }
    // Slides and sheets thus come out in the order of their part names, not in the order the
    // presentation or workbook lists them.
    std::sort(parts.begin(), parts.end(), NaturalLess);
    return parts;
}

std::optional<std::u16string> OoxmlText(Archive& zip, std::string_view extension, std::size_t limit, TextSink& sink) {
    ContentTypes types;
    if (!zip.Parse("[Content_Types].xml", types)) return std::nullopt;
    const std::vector<std::string>& names = zip.Names();

    std::vector<OoxmlKind> kinds;
    for (const auto& [name, type] : types.parts) {
        const OoxmlKind k = KindOfMainType(type);
        // Keeps each kind once, in order of first appearance.
        if (k != OoxmlKind::None && std::find(kinds.begin(), kinds.end(), k) == kinds.end()) kinds.push_back(k);
    }
    if (kinds.empty()) {  // no main part declared: the usual names
        if (zip.Has("word/document.xml")) kinds.push_back(OoxmlKind::Word);
        if (zip.Has("xl/workbook.xml")) kinds.push_back(OoxmlKind::Excel);
        if (zip.Has("ppt/presentation.xml")) kinds.push_back(OoxmlKind::Slides);
    }
    if (kinds.empty()) return std::nullopt;
    OoxmlKind kind = kinds.front();
    const OoxmlKind byExtension = KindOfExtension(extension);
    // An archive can declare main parts of several kinds. With Word and Excel found in that order,
    // extension "xlsx" selects Excel, while an extension matching neither leaves Word, the first.
    if (kinds.size() > 1 && std::find(kinds.begin(), kinds.end(), byExtension) != kinds.end()) kind = byExtension;

    std::vector<std::string> parts;
    if (kind == OoxmlKind::Word) {
        std::string main = "word/document.xml";
        for (const auto& [name, type] : types.parts) {
            if (KindOfMainType(type) == OoxmlKind::Word) {
                main = name;
                break;
            }
        }
        parts.push_back(main);
        for (const char* extra :
             {"wordprocessingml.footnotes+xml", "wordprocessingml.endnotes+xml", "wordprocessingml.header+xml",
              "wordprocessingml.footer+xml", "wordprocessingml.comments+xml"}) {
            for (const auto& [n, t] : types.parts) {
                if (EndsWith(t, extra)) parts.push_back(n);
            }
        }
        // The body stays in front; notes, headers, footers and comments follow by part name,
        // whatever order the loop above added them in.
        std::sort(parts.begin() + 1, parts.end(), NaturalLess);
        if (!zip.DeclaredWithinBudget(parts)) return std::nullopt;
        for (const std::string& part : parts) {
            // Each part gets a new handler so its depth counters start at zero, while the sink
            // carries on with the text so far.
            RunTextHandler handler(sink);
            if (!zip.Parse(part, handler)) return std::nullopt;
            sink.Separate(u'\n');
        }
    } else if (kind == OoxmlKind::Excel) {
        const std::vector<std::string> sheets =
            PartsOf(types, names, "spreadsheetml.worksheet+xml", "xl/worksheets/", "sheet");
        const std::vector<std::string> shared =
            PartsOf(types, names, "spreadsheetml.sharedStrings+xml", "xl/", "sharedStrings");
        // Shared strings and sheets are checked against the budget together, as both will be
        // inflated. The strings come first because the sheets refer to them.
        parts = shared;
        parts.insert(parts.end(), sheets.begin(), sheets.end());
        if (!zip.DeclaredWithinBudget(parts)) return std::nullopt;
        std::vector<std::u16string> strings;
        for (const std::string& part : shared) {
            SharedStringsHandler handler(strings, limit);
            if (!zip.Parse(part, handler)) {
                // Stop tells a table that outgrew the limit from a damaged part. These strings
                // have not passed through the sink, so it must be told here for ExtractOfficeText
                // to report the text bound.
                if (handler.Stop()) sink.GiveUp();
                return std::nullopt;
            }
        }
        for (const std::string& part : sheets) {
            SheetHandler handler(sink, strings);
            if (!zip.Parse(part, handler)) return std::nullopt;
            sink.Separate(u'\n');
        }
    } else {
        parts = PartsOf(types, names, "presentationml.slide+xml", "ppt/slides/", "slide");
        const std::vector<std::string> notes =
            PartsOf(types, names, "presentationml.notesSlide+xml", "ppt/notesSlides/", "notesSlide");
        // Notes follow after all the slides and are not placed beside their own slide.
        parts.insert(parts.end(), notes.begin(), notes.end());
        if (!zip.DeclaredWithinBudget(parts)) return std::nullopt;
        for (const std::string& part : parts) {
            RunTextHandler handler(sink);
            if (!zip.Parse(part, handler)) return std::nullopt;
            sink.Separate(u'\n');
        }
    }
    return sink.Take();
}

// --- OpenDocument ---

// content.xml: the text of office:body. Paragraphs and headings end in a line
// break, cells are separated by tabs and rows by line breaks, pages of a
// drawing or presentation by line breaks. Blanks collapse as ODF says;
// <text:s> gives its spaces. Tracked deletions and comment metadata stay out.
class OdfHandler : public PartHandler {
public:
    explicit OdfHandler(TextSink& sink) : m_sink(sink) {}
    void Start(std::string_view local, const char** attrs) override {
        // Nothing before the body counts, so styles and declarations at the top of content.xml add
        // no text.
        if (local == "body") m_body = true;
        if (!m_body) return;
        if (m_skip > 0 || local == "tracked-changes" || local == "creator" || local == "date" ||
            local == "sequence-decls" || local == "forms") {
            // The same depth count as for Fallback in RunTextHandler: the skipped element and all
            // within it raise the counter, and End lowers it.
            ++m_skip;
            return;
        }
        if (local == "s") {
            const char* count = Attribute(attrs, "c");
            int n = count ? std::atoi(count) : 1;
            // The lower bound also turns a count of 0, or one that is not a number, into a single
            // space.
            n = std::clamp(n, 1, 256);  // a few spaces are layout; millions are an attack
            for (int i = 0; i < n; ++i) m_sink.Append(u' ');
        } else if (local == "tab") {
            m_sink.Append(u'\t');
        } else if (local == "line-break") {
            m_sink.Separate(u'\n');
        } else if (local == "annotation") {  // a comment inside a paragraph
            m_sink.Separate(u' ');
        } else if (local == "table-cell" || local == "covered-table-cell") {
            m_cells.push_back(m_sink.Size());
        }
    }
    void End(std::string_view local) override {
        if (!m_body) return;
        if (m_skip > 0) {
            --m_skip;
            return;
        }
        if (local == "p" || local == "h" || local == "table-row" || local == "page") m_sink.Separate(u'\n');
        if ((local == "table-cell" || local == "covered-table-cell") && !m_cells.empty()) {
            // As in RunTextHandler, the tab is set after the cell's paragraphs asked for their
            // line breaks, and only if the cell added text.
            if (m_sink.Size() > m_cells.back()) m_sink.SetSeparator(u'\t');
            m_cells.pop_back();
        }
        if (local == "body") m_body = false;
    }
    void Text(const char* text, int length) override {
        if (!m_body || m_skip > 0) return;
        // The buffer is a member so that its memory is reused from one call to the next.
        m_scratch.clear();
        AppendDecoded(kUtf8, reinterpret_cast<const unsigned char*>(text), std::size_t(length), m_scratch);
        for (char16_t u : m_scratch) m_sink.AppendCollapsing(u, false);
    }
    bool Stop() const override { return m_sink.Full(); }

private:
    TextSink& m_sink;
    std::vector<std::size_t> m_cells;
    std::u16string m_scratch;
    bool m_body = false;
    int m_skip = 0;
};

bool IsOpenDocument(Archive& zip) {
    std::string mimetype;
    // A mimetype member that can be read decides alone, even when it says no. Only if it is
    // absent, longer than 256 bytes or unreadable do the two member names decide.
    if (zip.Has("mimetype") && zip.ReadSmall("mimetype", 256, &mimetype)) {
        return StartsWith(mimetype, "application/vnd.oasis.opendocument.");
    }
    return zip.Has("content.xml") && zip.Has("META-INF/manifest.xml");
}

}  // namespace

std::optional<std::u16string> ExtractOfficeText(const unsigned char* bytes, std::size_t size,
                                                std::string_view extension, std::size_t limit,
                                                std::uint64_t maxInflated, TextBound* bound) {
    // One Archive serves the whole call, so the mimetype, the content types and all parts draw on
    // the same maxInflated.
    Archive zip(bytes, size, maxInflated);
    if (!zip.IsOpen()) return std::nullopt;
    TextSink sink(limit);
    std::optional<std::u16string> text;
    if (IsOpenDocument(zip)) {
        OdfHandler handler(sink);
        if (zip.Parse("content.xml", handler)) text = sink.Take();
    } else if (zip.Has("[Content_Types].xml")) {
        text = OoxmlText(zip, extension, limit, sink);
    }  // else an archive of something else
    // bound is written only when there is no text and a limit was the cause; for a damaged or
    // unsupported file it keeps the caller's value. If both limits were hit, the inflation budget
    // is the one reported.
    if (!text && bound) {
        if (zip.WentOverBudget())
            *bound = TextBound::kInflation;
        else if (sink.Full())
            *bound = TextBound::kTextLength;
    }
    return text;
}
