// Small documents of each format the extractor reads, made in memory by the
// tests and the benchmark: docx, xlsx, pptx, odt, ods, odp and PDF. Texts are
// UTF-8 (Latin-1 only for PDF, which uses a standard font); the XML
// builders take ready-made body markup where a test needs a construct of its
// own.
#pragma once

#include "tests/support/ZipWriter.h"

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace fixtures {

using Lines = std::vector<std::string>;

// Makes one pass over the input, so an ampersand it writes is not escaped again: a<b becomes
// a&lt;b. Apostrophes pass through unchanged, which suits text and double-quoted attributes but
// not single-quoted ones. UTF-8 bytes are copied as they are.
inline std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

inline const char* kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Takes part names as they appear in the ZIP, such as word/document.xml, and adds the leading
// slash that PartName needs. An override takes precedence over the xml default for its part.
// Neither string is escaped, so both must be free of markup characters.
inline std::string ContentTypes(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::string x = std::string(kXmlDecl) +
                    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                    "<Default Extension=\"rels\" "
                    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    for (const auto& [part, type] : overrides)
        x += "<Override PartName=\"/" + part + "\" ContentType=\"" + type + "\"/>";
    return x + "</Types>";
}

// The target is relative to the package root, so it is given without a leading slash and must
// equal the main part's ZIP member name.
inline std::string Rels(const std::string& target) {
    return std::string(kXmlDecl) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"" +
           target + "\"/></Relationships>";
}

// A docx whose body is the given WordprocessingML.
inline std::string MakeDocxBody(const std::string& body) {
    // The body goes in unescaped, so it must be well-formed and use only the w and mc prefixes,
    // unless it declares others itself. The section properties are added here, as the last child
    // of the body.
    const std::string document = std::string(kXmlDecl) +
                                 "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                                 "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
                                 "<w:body>" +
                                 body + "<w:sectPr/></w:body></w:document>";
    return MakeZip({
        {"[Content_Types].xml",
         ContentTypes({{"word/document.xml",
                        "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"}})},
        {"_rels/.rels", Rels("word/document.xml")},
        {"word/document.xml", document},
    });
}

inline std::string DocxParagraphs(const Lines& paragraphs) {
    std::string body;
    for (const std::string& p : paragraphs) {
        // The w:tab in the paragraph properties defines a tab stop and is not a tab character, so
        // a reader must not take it for text. The preserve attribute keeps leading and trailing
        // spaces of the line significant.
        body +=
            "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr><w:r><w:t "
            "xml:space=\"preserve\">" +
            XmlEscape(p) + "</w:t></w:r></w:p>";
    }
    return body;
}

inline std::string MakeDocx(const Lines& paragraphs) { return MakeDocxBody(DocxParagraphs(paragraphs)); }

// A docx whose body's end tag holds `blanks` blanks before its '>': small
// on disk, and an XML parser fed in chunks scans the open tag again at each
// chunk, so the time grows with the square of the blanks.
inline std::string MakeDocxWithBlankTag(std::size_t blanks) {
    const std::string document = std::string(kXmlDecl) +
                                 "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                                 "<w:body><w:p><w:r><w:t>blank</w:t></w:r></w:p></w:body" +
                                 std::string(blanks, ' ') + "></w:document>";
    return MakeZip({
        {"[Content_Types].xml",
         ContentTypes({{"word/document.xml",
                        "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"}})},
        {"word/document.xml", document},
    });
}

// A pptx whose content types list its one slide `times` times over: small,
// and read that many times, so its reading takes seconds for a million.
inline std::string MakePptxOfOneSlideRepeated(std::size_t times) {
    const std::string pml = "application/vnd.openxmlformats-officedocument.presentationml.";
    std::vector<std::pair<std::string, std::string>> overrides(times, {"ppt/slides/slide1.xml", pml + "slide+xml"});
    overrides.push_back({"ppt/presentation.xml", pml + "presentation.main+xml"});
    return MakeZip({{"[Content_Types].xml", ContentTypes(overrides)},
                    {"ppt/presentation.xml", "<p:presentation/>"},
                    {"ppt/slides/slide1.xml", "<p:sld><a:p><a:r><a:t>again</a:t></a:r></a:p></p:sld>"}});
}

// An xlsx of one sheet: cells that read as numbers are numeric, every other
// cell is a shared string.
inline std::string MakeXlsx(const std::vector<Lines>& rows) {
    std::vector<std::string> strings;
    std::string sheet = std::string(kXmlDecl) +
                        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    int r = 1;
    for (const Lines& row : rows) {
        sheet += "<row r=\"" + std::to_string(r) + "\">";
        int col = 0;
        for (const std::string& cell : row) {
            // The column letter comes from the counter before it is raised, and the row number
            // starts at 1: the second cell of the third row is B3. Empty cells count too, so the
            // cells after them keep their column.
            const std::string ref = std::string(1, char('A' + col++ % 26)) + std::to_string(r);
            // Checks which characters occur, not their order: -3.5 is numeric, while 1e5 and +2
            // become shared strings because of the e and the plus sign.
            const bool number = !cell.empty() && cell.find_first_not_of("0123456789.-") == std::string::npos;
            if (cell.empty()) {
                sheet += "<c r=\"" + ref + "\"/>";
            } else if (number) {
                // The formula is 1+1 whatever the value is, so a reader that took formulas for
                // text would give itself away. The value needs no escaping, as it holds only
                // digits, dots and minus signs.
                sheet += "<c r=\"" + ref + "\"><f>1+1</f><v>" + cell + "</v></c>";
            } else {
                // The index is the list's size before the push: the first string gets 0, the next
                // 1. Equal texts are not merged, so each string cell has its own entry.
                sheet += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(strings.size()) + "</v></c>";
                strings.push_back(cell);
            }
        }
        sheet += "</row>";
        ++r;
    }
    sheet += "</sheetData></worksheet>";
    // Built after the rows, since only then is the list of strings complete; its order must stay
    // that of the indexes written in the cells.
    std::string shared = std::string(kXmlDecl) +
                         "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
                         std::to_string(strings.size()) + "\">";
    for (const std::string& s : strings) shared += "<si><t xml:space=\"preserve\">" + XmlEscape(s) + "</t></si>";
    shared += "</sst>";
    const std::string workbook = std::string(kXmlDecl) +
                                 "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                 "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                                 "<sheets><sheet name=\"One\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    const std::string ns = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    return MakeZip({
        {"[Content_Types].xml", ContentTypes({{"xl/workbook.xml", ns + "sheet.main+xml"},
                                              {"xl/worksheets/sheet1.xml", ns + "worksheet+xml"},
                                              {"xl/sharedStrings.xml", ns + "sharedStrings+xml"}})},
        {"_rels/.rels", Rels("xl/workbook.xml")},
        {"xl/workbook.xml", workbook},
        {"xl/sharedStrings.xml", shared},
        {"xl/worksheets/sheet1.xml", sheet},
    });
}

// Puts all paragraphs in the text body of a single shape, each as one run.
inline std::string PptxSlide(const Lines& paragraphs) {
    std::string x = std::string(kXmlDecl) +
                    "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>"
                    "<p:sp><p:txBody><a:bodyPr/>";
    for (const std::string& p : paragraphs)
        x += "<a:p><a:r><a:rPr lang=\"en\"/><a:t>" + XmlEscape(p) + "</a:t></a:r></a:p>";
    return x + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

inline std::string MakePptx(const std::vector<Lines>& slides) {
    const std::string ns = "application/vnd.openxmlformats-officedocument.presentationml.";
    // Starts with the main part and gains one entry per slide in the loop, so that each slide part
    // is declared with its own content type.
    std::vector<std::pair<std::string, std::string>> types = {{"ppt/presentation.xml", ns + "presentation.main+xml"}};
    std::vector<ZipMember> members;
    for (std::size_t i = 0; i < slides.size(); ++i) {
        // Slide files are numbered from 1, so slides[0] becomes slide1.xml.
        const std::string name = "ppt/slides/slide" + std::to_string(i + 1) + ".xml";
        types.emplace_back(name, ns + "slide+xml");
        members.push_back({name, PptxSlide(slides[i])});
    }
    // The fixed parts go in front of the slides, but only after the loop, because the content
    // types part needs the finished list. The presentation part names no slides, so their order
    // shows only in the member names and sequence.
    members.insert(
        members.begin(),
        {
            {"[Content_Types].xml", ContentTypes(types)},
            {"_rels/.rels", Rels("ppt/presentation.xml")},
            {"ppt/presentation.xml", std::string(kXmlDecl) +
                                         "<p:presentation "
                                         "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"/>"},
        });
    return MakeZip(members);
}

// An OpenDocument file of the given kind ("text", "spreadsheet",
// "presentation") whose office body holds the given markup.
inline std::string MakeOdfBody(const std::string& kind, const std::string& body) {
    // The kind serves both as the element name inside office:body and as the end of the media
    // type, so it must be spelled as OpenDocument spells it: "text" gives office:text and a type
    // ending in opendocument.text. The body is not escaped and may use the prefixes declared here.
    const std::string content =
        std::string(kXmlDecl) +
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "office:version=\"1.2\"><office:automatic-styles/><office:body><office:" +
        kind + ">" + body + "</office:" + kind + "></office:body></office:document-content>";
    const std::string manifest =
        std::string(kXmlDecl) +
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument." +
        kind +
        "\"/><manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
        "</manifest:manifest>";
    // Keep mimetype first: the OpenDocument package format wants it as the first member, stored
    // without compression, so that the type can be read at a fixed place in the file.
    return MakeZip({
        {"mimetype", "application/vnd.oasis.opendocument." + kind, false},
        {"META-INF/manifest.xml", manifest},
        {"content.xml", content},
    });
}

inline std::string MakeOdt(const Lines& paragraphs) {
    std::string body;
    for (const std::string& p : paragraphs) body += "<text:p text:style-name=\"P1\">" + XmlEscape(p) + "</text:p>";
    return MakeOdfBody("text", body);
}

// Every filled cell is a string, even one that holds digits, unlike in MakeXlsx. Empty cells are
// still written, so that later cells keep their column.
inline std::string MakeOds(const std::vector<Lines>& rows) {
    std::string body = "<table:table table:name=\"One\">";
    for (const Lines& row : rows) {
        body += "<table:table-row>";
        for (const std::string& cell : row) {
            body += cell.empty() ? "<table:table-cell/>"
                                 : "<table:table-cell office:value-type=\"string\"><text:p>" + XmlEscape(cell) +
                                       "</text:p></table:table-cell>";
        }
        body += "</table:table-row>";
    }
    return MakeOdfBody("spreadsheet", body + "</table:table>");
}

inline std::string MakeOdp(const std::vector<Lines>& slides) {
    std::string body;
    int n = 1;
    for (const Lines& slide : slides) {
        body += "<draw:page draw:name=\"page" + std::to_string(n++) + "\"><draw:frame><draw:text-box>";
        for (const std::string& p : slide) body += "<text:p>" + XmlEscape(p) + "</text:p>";
        body += "</draw:text-box></draw:frame></draw:page>";
    }
    return MakeOdfBody("presentation", body);
}

// A PDF with one page per entry, each line of Latin-1 text in Helvetica;
// content streams Flate-compressed when compress is set, so their words are
// not in the file's bytes.
inline std::string MakePdf(const std::vector<Lines>& pages, bool compress = true) {
    // The second line is a comment of four bytes above 127, the customary sign to other tools that
    // a PDF is binary.
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    // Notes the offset before the header is appended, as the cross-reference table must point at
    // the object number. The number is the count of objects so far, so the order of the calls
    // decides it, and the references written out below depend on that order.
    auto object = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    std::string kids;
    // Objects 1 to 3 are the catalog, the page tree and the font; each page then takes two, itself
    // and its content. With two pages, the pages are 4 and 6 and their contents 5 and 7.
    for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        object(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
            "/Contents " +
            std::to_string(5 + 2 * i) + " 0 R >>");
        std::string content = "BT /F1 11 Tf 13 TL 72 740 Td\n";
        for (const std::string& line : pages[i]) {
            std::string escaped;
            for (char c : line) {
                // Parentheses delimit a PDF string and the backslash escapes, so f(x) is written
                // as f\(x\).
                if (c == '(' || c == ')' || c == '\\') escaped.push_back('\\');
                escaped.push_back(c);
            }
            content += "(" + escaped + ") Tj T*\n";
        }
        content += "ET";
        std::string filter;
        if (compress) {
            // compressBound gives the largest size the packed data can need. compress2 then sets
            // room to the size really used, and the resize cuts off the unused rest.
            uLongf room = compressBound(uLong(content.size()));
            std::string packed(room, '\0');
            compress2(reinterpret_cast<Bytef*>(packed.data()), &room, reinterpret_cast<const Bytef*>(content.data()),
                      uLong(content.size()), Z_BEST_SPEED);
            packed.resize(room);
            content = packed;
            filter = " /Filter /FlateDecode";
        }
        // Length counts the bytes as stored, after any compression, and leaves out the line break
        // before endstream.
        object("<< /Length " + std::to_string(content.size()) + filter + " >>\nstream\n" + content + "\nendstream");
    }
    const std::size_t xref = out.size();
    // The table has one entry more than there are objects, for the free entry 0: two pages make
    // seven objects and a count of 8.
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char entry[32];
        // Each entry must be exactly 20 bytes long, including the space before the line feed,
        // because readers find entries by multiplying.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace fixtures
