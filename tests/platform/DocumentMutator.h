// A small generator of hostile documents: small fixtures of every format the
// extractor reads, mutated the ways fuzzers and damaged disks mutate files
// (bit flips, truncation, duplicated chunks, huge declared sizes, deep
// nesting). Document i of a seed is always the same document, whatever
// order documents are made in, so a failure names the one to look at.
#pragma once

#include "tests/support/DocumentFixtures.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace mutator {

struct Fixture {
    std::string kind;
    std::string ext;
    std::string bytes;               // the file as it is stored
    std::vector<ZipMember> members;  // a zip's members, mutated before zipping; empty for other formats
    std::string open, close;         // one level of nesting in this format
};

inline std::vector<Fixture> Fixtures() {
    using fixtures::ContentTypes;
    const std::string wml = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
    const std::string sml = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    const std::string pml = "application/vnd.openxmlformats-officedocument.presentationml.";
    const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
    std::vector<Fixture> out;
    out.push_back(
        {"pdf", "pdf", fixtures::MakePdf({{"first page words", "second line"}, {"page two"}}, false), {}, "[", "]"});
    out.push_back({"pdf-deflated", "pdf", fixtures::MakePdf({{"deflated page"}}), {}, "<<", ">>"});
    out.push_back({"rtf",
                   "rtf",
                   "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset204 Arial;}{\\f1 Times;}}\\f0 \\'cf\\'f0 "
                   "\\u20013? {\\b bold}\\par {\\*\\generator x}{\\pict\\bin4 abcd} second\\cell row\\row}",
                   {},
                   "{",
                   "}"});
    out.push_back({"html",
                   "html",
                   "<!DOCTYPE html><html><head><meta charset=\"koi8-r\"><title>T</title><script>s()</script>"
                   "</head><body><p>Tom &amp; Jerry &#x4E2D; \xf0\xd2</p><table><tr><td>a</td><td>b</td></tr></table>"
                   "<pre>\n keep </pre></body></html>",
                   {},
                   "<div>",
                   "</div>"});
    out.push_back({"xml",
                   "xml",
                   "<?xml version=\"1.0\" encoding=\"windows-1252\"?><notes><note a=\"1\">first &amp; caf\xe9</note>"
                   "<![CDATA[raw]]><note>&nbsp;second</note></notes>",
                   {},
                   "<n>",
                   "</n>"});
    out.push_back({"docx",
                   "docx",
                   "",
                   {{"[Content_Types].xml", ContentTypes({{"word/document.xml", wml}})},
                    {"word/document.xml",
                     "<w:document " + w +
                         "><w:body><w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Hello bold world</w:t></w:r></w:p>"
                         "<w:tbl><w:tr><w:tc><w:p><w:r><w:tab/><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
                         "</w:body></w:document>"}},
                   "<w:p>",
                   "</w:p>"});
    out.push_back({"xlsx",
                   "xlsx",
                   "",
                   {{"[Content_Types].xml", ContentTypes({{"xl/workbook.xml", sml + "sheet.main+xml"},
                                                          {"xl/worksheets/sheet1.xml", sml + "worksheet+xml"},
                                                          {"xl/sharedStrings.xml", sml + "sharedStrings+xml"}})},
                    {"xl/workbook.xml", "<workbook/>"},
                    {"xl/sharedStrings.xml", "<sst><si><t>shared</t></si><si><r><t>rich</t></r></si></sst>"},
                    {"xl/worksheets/sheet1.xml",
                     "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c><c><v>42</v></c>"
                     "<c t=\"b\"><v>1</v></c></row></sheetData></worksheet>"}},
                   "<row>",
                   "</row>"});
    out.push_back({"pptx",
                   "pptx",
                   "",
                   {{"[Content_Types].xml", ContentTypes({{"ppt/slides/slide1.xml", pml + "slide+xml"}})},
                    {"ppt/slides/slide1.xml",
                     "<p:sld><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:rPr b=\"1\"/><a:t>slide</a:t></a:r>"
                     "<a:br/><a:r><a:t>text</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>"}},
                   "<a:p>",
                   "</a:p>"});
    out.push_back({"odt",
                   "odt",
                   "",
                   {{"mimetype", "application/vnd.oasis.opendocument.text", false},
                    {"META-INF/manifest.xml", "<manifest/>"},
                    {"content.xml",
                     "<office:document-content><office:body><office:text><text:p>odf <text:s text:c=\"3\"/>text"
                     "</text:p><table:table><table:table-row><table:table-cell><text:p>c</text:p>"
                     "</table:table-cell></table:table-row></table:table></office:text></office:body>"
                     "</office:document-content>"}},
                   "<text:span>",
                   "</text:span>"});
    for (Fixture& f : out) {
        if (!f.members.empty()) f.bytes = MakeZip(f.members);
    }
    return out;
}

class DocumentMutator {
public:
    explicit DocumentMutator(std::uint32_t seed) : m_random(seed) {}

    // One mutated document made from f: a few mutations, at the member
    // level for a zip (then zipped) or on the bytes.
    std::string Mutate(const Fixture& f) {
        std::string bytes;
        if (!f.members.empty() && Chance(2)) {
            std::vector<ZipMember> members = f.members;
            ZipMember& m = members[Below(members.size())];
            const int edits = 1 + int(Below(3));
            for (int e = 0; e < edits; ++e) {
                switch (Below(4)) {
                case 0:
                    m.data = Nest(m.data, f.open, f.close);
                    break;
                case 1:
                    m.data = Duplicate(m.data);
                    break;
                case 2:
                    m.declaredSize = Chance(2) ? 0xFFFFFFF0u : std::uint32_t(m_random());
                    break;
                default:
                    m.data = HugeNumber(m.data);
                    break;
                }
            }
            bytes = MakeZip(members);
            if (Chance(3)) bytes = Flip(bytes);
            return bytes;
        }
        bytes = f.bytes;
        const int edits = 1 + int(Below(3));
        for (int e = 0; e < edits; ++e) {
            switch (Below(5)) {
            case 0:
                bytes = Flip(bytes);
                break;
            case 1:
                bytes = Truncate(bytes);
                break;
            case 2:
                bytes = Duplicate(bytes);
                break;
            case 3:
                bytes = HugeNumber(bytes);
                break;
            default:
                bytes = Nest(bytes, f.open, f.close);
                break;
            }
        }
        return bytes;
    }

private:
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : std::size_t(m_random() % n); }
    bool Chance(unsigned in) { return m_random() % in == 0; }

    std::string Flip(std::string s) {
        if (s.empty()) return s;
        const std::size_t flips = 1 + Below(8);
        for (std::size_t i = 0; i < flips; ++i) s[Below(s.size())] ^= char(1u << Below(8));
        return s;
    }
    std::string Truncate(const std::string& s) { return s.substr(0, Below(s.size() + 1)); }
    std::string Duplicate(std::string s) {
        if (s.empty()) return s;
        const std::size_t from = Below(s.size());
        const std::string chunk = s.substr(from, 1 + Below(std::min<std::size_t>(s.size() - from, 512)));
        const std::size_t times = Chance(4) ? 1 + Below(2000) : 1;
        std::string copies;
        for (std::size_t i = 0; i < times; ++i) copies += chunk;
        s.insert(Below(s.size() + 1), copies);
        return s;
    }
    // A number in the document (a length, a count, a parameter, a
    // reference) made huge or negative.
    std::string HugeNumber(std::string s) {
        static const char* const kHuge[] = {"4294967295",  "2147483648",           "99999999999999999999",
                                            "-2147483649", "18446744073709551615", "0"};
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] >= '0' && s[i] <= '9' && (i == 0 || s[i - 1] < '0' || s[i - 1] > '9')) starts.push_back(i);
        }
        if (starts.empty()) return s;
        const std::size_t at = starts[Below(starts.size())];
        std::size_t end = at;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        s.replace(at, end - at, kHuge[Below(sizeof kHuge / sizeof *kHuge)]);
        return s;
    }
    std::string Nest(std::string s, const std::string& open, const std::string& close) {
        static const std::size_t kDepths[] = {64, 5000, 100000};
        const std::size_t depth = kDepths[Below(3)];
        std::string opens, closes;
        opens.reserve(open.size() * depth);
        for (std::size_t i = 0; i < depth; ++i) opens += open;
        if (Chance(2))
            for (std::size_t i = 0; i < depth; ++i) closes += close;
        const std::size_t at = Below(s.size() + 1);
        s.insert(at, opens + closes);
        return s;
    }

    std::mt19937 m_random;
};

}  // namespace mutator
