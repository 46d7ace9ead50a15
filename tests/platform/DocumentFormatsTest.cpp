// Text of each document format: what is kept, what is stripped, how
// paragraphs and cells are separated, which charset decodes the bytes.
#include "platform/TextExtractor.h"

#include "tests/support/DocumentFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using fixtures::Lines;

// Hands raw bytes to the extractor. Without an extension the content alone decides the format.
// nullopt means that no text could be had from this kind of content, and it never compares equal
// to an expected string.
std::optional<std::u16string> Extract(const std::string& bytes, std::string_view ext = {}) {
    return ExtractTextFromContents(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), ext);
}

DocumentFormat Detect(const std::string& bytes, std::string_view ext = {}) {
    return DetectDocumentFormat(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), ext);
}

// Writes the low byte of each unit first: U+043F becomes 3F 04. No byte-order mark is added, so a
// case that wants one puts FF FE in front. Surrogate pairs pass through as two units.
std::string Utf16Le(std::u16string_view text) {
    std::string out;
    for (char16_t u : text) {
        out.push_back(char(u & 0xFF));
        out.push_back(char(u >> 8));
    }
    return out;
}

// Turns the format into a word so that a failed comparison prints "html" and not a number. There
// is no default label, which lets a compiler warn when an enumerator is added and not handled
// here.
const char* Name(DocumentFormat f) {
    switch (f) {
    case DocumentFormat::Text:
        return "text";
    case DocumentFormat::Html:
        return "html";
    case DocumentFormat::Xml:
        return "xml";
    case DocumentFormat::Rtf:
        return "rtf";
    case DocumentFormat::Pdf:
        return "pdf";
    case DocumentFormat::Zip:
        return "zip";
    case DocumentFormat::Other:
        return "other";
    }
    return "?";
}

TEST(DocumentFormat, ContentDecidesExtensionBreaksTies) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* ext;
        DocumentFormat format;
    };
    // A signature at the very start outweighs the extension, but a PDF header further in counts
    // only with .pdf. Plain markup such as a lone paragraph is HTML with .html or .HTM and text
    // otherwise. After an XML declaration, the root element separates HTML from XML. Bytes
    // containing NULs are given with their length, because a string built from a bare literal
    // would stop at the first one: the UTF-16 case has 2 bytes of mark and 6 units, so 14.
    const Case cases[] = {
        {"pdf header", "%PDF-1.7\n...", "txt", DocumentFormat::Pdf},
        {"pdf header after a preamble, .pdf", "garbage\n%PDF-1.4\n", "pdf", DocumentFormat::Pdf},
        {"pdf header after a preamble, .txt", "notes on %PDF-1.4 files\n", "txt", DocumentFormat::Text},
        {"zip", std::string("PK\x03\x04\x14\0\0\0", 8), "txt", DocumentFormat::Zip},
        {"rtf", "{\\rtf1\\ansi hi}", "txt", DocumentFormat::Rtf},
        {"html doctype", "<!DOCTYPE html>\n<p>x", "txt", DocumentFormat::Html},
        {"html element, any case", "  <HTML lang=en>", "", DocumentFormat::Html},
        {"comment before html", "<!-- made by hand -->\n<html>", "", DocumentFormat::Html},
        {"xhtml", "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">", "xml",
         DocumentFormat::Html},
        {"xml declaration", "<?xml version=\"1.0\"?><note/>", "html", DocumentFormat::Xml},
        {"xml with a style sheet", "<?xml version=\"1.0\"?><?xml-stylesheet href=\"a.xsl\"?><feed/>", "",
         DocumentFormat::Xml},
        {"other doctype", "<!DOCTYPE note SYSTEM \"n.dtd\"><note/>", "", DocumentFormat::Xml},
        {"fragment, .html", "<p>Hello</p>", "html", DocumentFormat::Html},
        {"fragment, .HTM", "<p>Hello</p>", "HTM", DocumentFormat::Html},
        {"fragment, .txt", "<p>Hello</p>", "txt", DocumentFormat::Text},
        {"fragment, no extension", "<p>Hello</p>", "", DocumentFormat::Text},
        {"element, .svg", "<svg width=\"1\"><text>a</text></svg>", "svg", DocumentFormat::Xml},
        {"text, .html", "Hello <b>there</b>", "html", DocumentFormat::Html},
        {"php source", "<?php echo '<html>'; ?>", "php", DocumentFormat::Text},
        {"source with a less-than", "a < b", "c", DocumentFormat::Text},
        {"utf-16 html", std::string("\xFF\xFE<\0h\0t\0m\0l\0>\0", 14), "", DocumentFormat::Html},
        {"legacy office", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0", 10), "doc", DocumentFormat::Other},
        {"png", std::string("\x89PNG\r\n\x1A\n\0\0", 10), "png", DocumentFormat::Other},
        {"rar", std::string("Rar!\x1A\x07\x01\0", 8), "rar", DocumentFormat::Other},
    };
    for (const Case& c : cases) {
        // The description is printed on failure, since all cases share this one line.
        EXPECT_STREQ(Name(Detect(c.bytes, c.ext)), Name(c.format)) << c.what;
    }
}

TEST(DocumentText, Docx) {
    // Characters that are special in XML must come back as themselves, and paragraphs are joined
    // by one line break with none at the end.
    EXPECT_EQ(Extract(fixtures::MakeDocx({"First paragraph", "Second & <last>"})), u"First paragraph\nSecond & <last>");
    const std::string body =
        // runs join without a blank; tabs and breaks inside runs; a tab stop is no tab
        "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr><w:r><w:t>Hel</w:t></w:r><w:r><w:t>lo</w:t>"
        "</w:r><w:r><w:tab/><w:t>world</w:t></w:r><w:r><w:br/><w:t>next</w:t></w:r></w:p>"
        // deleted text and field codes are not the document's text
        "<w:p><w:r><w:delText>gone</w:delText></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>"
        "<w:r><w:t xml:space=\"preserve\">kept </w:t></w:r></w:p>"
        // cells by tabs, rows by line breaks, empty cells leave no gap
        "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a1</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>b1</w:t></w:r></w:p>"
        "</w:tc></w:tr><w:tr><w:tc><w:p/></w:tc><w:tc><w:p><w:r><w:t>b2</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
        // alternate content counts once
        "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:t>box</w:t></mc:Choice>"
        "<mc:Fallback><w:t>box</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>";
    // "Hel" and "lo" join because they are runs of one paragraph. The second table row starts with
    // an empty cell and so gives just "b2", without a leading tab. The blank after "kept"
    // survives, and "box" appears once although both alternatives contain it.
    EXPECT_EQ(Extract(fixtures::MakeDocxBody(body)), u"Hello\tworld\nnext\nkept \na1\tb1\nb2\nbox");
}

// The run's properties are the fifth open element, where the element stack
// first grows: the run around them must still be known (the sanitized build
// reads freed memory otherwise).
TEST(DocumentText, DocxRunsWithProperties) {
    EXPECT_EQ(Extract(fixtures::MakeDocxBody("<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Hello bold world</w:t></w:r></w:p>")),
              u"Hello bold world");
    EXPECT_EQ(Extract(fixtures::MakeDocxBody("<w:p><w:r><w:br/><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>")),
              u"ab");
    EXPECT_EQ(Extract(fixtures::MakePptx({{"slide words"}})), u"slide words");
}

TEST(DocumentText, XlsxResolvesSharedStrings) {
    // A row with an empty first cell gives "pear" without a tab before it, so tabs in the result
    // don't show the column. The two UTF-8 bytes C3 A9 come out as the single unit U+00E9.
    EXPECT_EQ(Extract(fixtures::MakeXlsx({{"Name", "Count"}, {"apple", "42"}, {"", "pear"}, {"caf\xC3\xA9"}})),
              u"Name\tCount\napple\t42\npear\ncaf\u00E9");

    const std::string ns = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
    // The cells run through the ways a value can be stored: an index into the shared strings, text
    // inside the cell, a boolean and the cached result of a formula. Index 7 points past a table
    // with one entry and must leave neither text nor an extra tab. The formula itself isn't part
    // of the text.
    const std::string sheet =
        "<worksheet><sheetData><row>"
        "<c t=\"s\"><v>0</v></c>"                        // rich text with a phonetic guide
        "<c t=\"inlineStr\"><is><t>inline</t></is></c>"  // no shared string
        "<c t=\"b\"><v>1</v></c>"
        "<c t=\"s\"><v>7</v></c>"  // out of range: nothing
        "<c t=\"str\"><f>A1</f><v>cached</v></c>"
        "</row></sheetData></worksheet>";
    // The two runs join to "Tokyo". The phonetic guide repeats the reading of the same word, so
    // including it would add text that the cell doesn't show.
    const std::string shared = "<sst><si><r><t>Tok</t></r><r><t>yo</t></r><rPh><t>toukyou</t></rPh></si></sst>";
    const std::string xlsx = MakeZip({
        {"[Content_Types].xml", fixtures::ContentTypes({{"xl/workbook.xml", ns + "sheet.main+xml"},
                                                        {"xl/worksheets/sheet1.xml", ns + "worksheet+xml"},
                                                        {"xl/sharedStrings.xml", ns + "sharedStrings+xml"}})},
        {"xl/workbook.xml", "<workbook/>"},
        {"xl/sharedStrings.xml", shared},
        {"xl/worksheets/sheet1.xml", sheet},
    });
    EXPECT_EQ(Extract(xlsx), u"Tokyo\tinline\tTRUE\tcached");
}

TEST(DocumentText, PptxSlidesInOrder) {
    // Eleven slides are needed to reveal a wrong order: compared as text, slide10 and slide11
    // would come before slide2.
    std::vector<Lines> slides(11);
    for (int i = 0; i < 11; ++i) slides[std::size_t(i)] = {"slide " + std::to_string(i + 1)};
    slides[0] = {"Title one", "Point"};
    std::u16string expected = u"Title one\nPoint";
    for (int i = 2; i <= 11; ++i) {
        const std::string line = "\nslide " + std::to_string(i);
        // Copying char by char into UTF-16 is right here because the line is pure ASCII.
        expected += std::u16string(line.begin(), line.end());
    }
    EXPECT_EQ(Extract(fixtures::MakePptx(slides)), expected);  // slide10 after slide9
}

TEST(DocumentText, OpenDocument) {
    // Runs of blanks and line breaks in the source collapse to one blank, so "Alpha   beta" and
    // the break before "gamma" each give a single one.
    EXPECT_EQ(Extract(fixtures::MakeOdt({"Alpha   beta\n gamma", "Delta"})), u"Alpha beta gamma\nDelta");
    // Blanks that are meant to stay are written as an element with a count: 3 gives the three
    // blanks between a and b. The deleted paragraph kept by change tracking is left out. Of the
    // annotation the note stays but not its author and date, and it is set off from the text
    // before it by a blank.
    const std::string body =
        "<text:h>Head</text:h>"
        "<text:p>a<text:s text:c=\"3\"/>b<text:tab/>c<text:line-break/>d</text:p>"
        "<text:tracked-changes><text:changed-region><text:deletion><text:p>removed</text:p></text:deletion>"
        "</text:changed-region></text:tracked-changes>"
        "<text:p>x<office:annotation><dc:creator>Ann</dc:creator><dc:date>2020-01-01</dc:date>"
        "<text:p>note</text:p></office:annotation></text:p>";
    EXPECT_EQ(Extract(fixtures::MakeOdfBody("text", body)), u"Head\na   b\tc\nd\nx note");
    // Spreadsheets and presentations follow the same separators as their Office counterparts: tabs
    // between cells, line breaks between rows, and no gap for an empty cell.
    EXPECT_EQ(Extract(fixtures::MakeOds({{"Name", "Count"}, {"apple", "42"}, {"", "pear"}})),
              u"Name\tCount\napple\t42\npear");
    EXPECT_EQ(Extract(fixtures::MakeOdp({{"Title one", "Point"}, {"Second slide"}})),
              u"Title one\nPoint\nSecond slide");
}

TEST(DocumentText, OtherArchivesGiveNothing) {
    // An archive of another kind gives no text at all, not even that of a plain text file inside
    // it. The second archive has a mimetype entry as OpenDocument files do, so the value of that
    // entry has to be checked and not just its presence.
    EXPECT_EQ(Extract(MakeZip({{"readme.txt", "plain words"}})), std::nullopt);
    EXPECT_EQ(Extract(MakeZip({{"mimetype", "application/epub+zip", false}, {"content.opf", "<package/>"}})),
              std::nullopt);
}

TEST(DocumentText, PdfPagesInReadingOrder) {
    // The empty page in the middle leaves no blank line. Parentheses delimit strings in PDF, so
    // the last page shows that escaped ones are read back correctly.
    const std::string pdf = fixtures::MakePdf({{"Hello PDF world", "second line"}, {}, {"Page (three)"}});
    EXPECT_EQ(Extract(pdf, "pdf"), u"Hello PDF world\nsecond line\nPage (three)");
}

TEST(DocumentText, RtfEscapesAndDestinations) {
    // Groups that hold no body text are skipped: font, colour and style tables, document info,
    // pictures, object data and starred destinations. Of a field only the result is kept, not its
    // instruction. Hidden text is dropped as well.
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fnil\\fcharset204 "
        "Cyr;}}\r\n"
        "{\\colortbl;\\red255\\green0\\blue0;}{\\*\\generator Hand 1.0;}{\\info{\\title Secret title}}\r\n"
        "{\\stylesheet{\\s0 Normal;}}\\pard Caf\\'e9 \\b bold\\b0\\par\r\n"
        "{\\f1 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}\\par\r\n"
        "\\uc1\\u20013?\\u25991?\\u-10179?\\u-8704?\\par\r\n"
        "{\\pict\\pngblip 89504e470d0a}{\\*\\bkmkstart b}a\\tab b\\~c\\{\\}\\\\\\par\r\n"
        "{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}\\par\r\n"
        "{\\v hidden}shown\\line {\\object{\\*\\objdata 0102}}end\\par\r\n"
        "}";
    EXPECT_EQ(Extract(rtf),
              u"Caf\u00E9 bold\n\u041F\u0440\u0438\u0432\u0435\u0442\n\u4E2D\u6587\U0001F600\n"
              u"a\tb\u00A0c{}\\\nlink\nshown\nend");
}

// A lead byte has to be remembered until its trail byte arrives, in whatever form that is written.
// In the first text, 83 is followed by a plain "e" (65) and then by an escaped backslash (5C),
// giving U+30C6 and U+30BD. In the second, 26085 is U+65E5, and the two escaped bytes 93 FA count
// as its two fallback bytes, so only the exclamation mark is left.
TEST(DocumentText, RtfDoubleByteCodePage) {
    // Shift_JIS: a trail byte in the ASCII range is written unescaped.
    EXPECT_EQ(Extract("{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'83e\\'83\\\\}"), u"\u3042\u30C6\u30BD");
    // \uc2: two fallback bytes follow each \u.
    EXPECT_EQ(Extract("{\\rtf1\\ansi\\ansicpg932\\uc2 \\u26085\\'93\\'fa!}"), u"\u65E5!");
}

TEST(DocumentText, HtmlPage) {
    // The title counts as text; style, script and comments don't. A ">" inside a quoted attribute
    // must not end the tag. &#150; is read as the windows-1252 character and gives an en dash, an
    // unknown entity stays as written, and &amp works without its semicolon. In the pre block
    // blanks are kept but the line break right after the tag is dropped. Markup written as
    // entities in the textarea comes out as plain characters. The Cyrillic bytes depend on the
    // charset named in the meta tag.
    const std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"windows-1251\"><title>Caf&eacute; page</title>\n"
        "<style>body { color: red }</style>\n"
        "<script>var secret = \"<p>not text</p>\";</script></head>\n"
        "<body><h1 class=\"a>b\">Header&nbsp;one</h1><p>Tom &amp; Jerry &lt;3 &#169; &#x1F600; &euro;&hellip; "
        "&#150; &bogus; &amp \xCF\xF0\xE8\xE2\xE5\xF2</p>\n"
        "<!-- a <p>comment</p> --><p>second<br>line</p>\n<pre>\n  keep   spaces\n here</pre>"
        "<table><tr><td>a</td><td>b</td></tr></table><textarea>&lt;typed&gt;</textarea></body></html>";
    EXPECT_EQ(Extract(html),
              u"Caf\u00E9 page\nHeader\u00A0one\nTom & Jerry <3 \u00A9 \U0001F600 \u20AC\u2026 "
              u"\u2013 &bogus; & \u041F\u0440\u0438\u0432\u0435\u0442\nsecond\nline\n"
              u"  keep   spaces\n here\na\tb\n<typed>");
}

TEST(DocumentText, HtmlCharsets) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string text;
    };
    // The same Russian word in two single-byte charsets. Decoding one as the other gives different
    // letters and not an error, so only the comparison of the text shows that the right charset
    // was chosen.
    const std::string privet1251 = "\xCF\xF0\xE8\xE2\xE5\xF2", privetKoi8 = "\xF0\xD2\xC9\xD7\xC5\xD4";
    const std::u16string privet = u"\u041F\u0440\u0438\u0432\u0435\u0442";
    // A byte-order mark comes before a meta tag, and a meta tag before guessing. Without a usable
    // label, bytes that form valid UTF-8 are read as such and others as windows-1252. The label
    // iso-8859-1 is treated as windows-1252 too, so byte 80 becomes the euro sign. A utf-16 label
    // that could be read as ASCII can't be true, and the page is taken as UTF-8.
    const Case cases[] = {
        {"http-equiv", "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">" + privetKoi8,
         privet},
        {"unquoted charset", "<html><META CHARSET=windows-1251>" + privet1251, privet},
        {"commented-out meta is not read", "<html><!-- <meta charset=\"koi8-r\"> -->caf\xC3\xA9", u"caf\u00E9"},
        {"valid utf-8 without a meta", "<html><p>caf\xC3\xA9</p>", u"caf\u00E9"},
        {"windows-1252 otherwise", "<html><p>caf\xE9 \x93q\x94</p>", u"caf\u00E9 \u201Cq\u201D"},
        {"latin1 means windows-1252", "<html><meta charset=\"iso-8859-1\">\x80", u"\u20AC"},
        {"utf-16 label in ascii means utf-8", "<html><meta charset=\"utf-16\">caf\xC3\xA9", u"caf\u00E9"},
        {"unknown label", "<html><meta charset=\"x-martian\">caf\xC3\xA9", u"caf\u00E9"},
        {"byte-order mark wins", "\xEF\xBB\xBF<html><meta charset=\"koi8-r\">caf\xC3\xA9", u"caf\u00E9"},
        {"utf-16 le", "\xFF\xFE" + Utf16Le(u"<html><meta charset=\"koi8-r\"><p>\u043F!"), u"\u043F!"},
        {"shift_jis", "<html><meta charset=\"Shift_JIS\">\x82\xA0", u"\u3042"},
        {"xhtml declaration", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><html>" + privet1251, privet},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Extract(c.bytes), c.text) << c.what;
    }
}

TEST(DocumentText, Xml) {
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string text;
    };
    // Text of neighbouring elements is separated by a blank when they touch, and by a line break
    // when the source has one between them. Byte E1 is alpha in ISO-8859-7, so the declared
    // encoding must be used. An entity defined inside the document is expanded, and &nbsp; is
    // understood although its DTD is not at hand. An external entity expands to nothing, which
    // leaves "[]". UTF-16 without a mark has to be recognised from the bytes themselves.
    const Case cases[] = {
        {"declared charset",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-7\"?><n><to>Tove</to><b>\xE1 &amp; &#x41;</b></n>",
         u"Tove \u03B1 & A"},
        {"lines of pretty-printed data", "<?xml version=\"1.0\"?>\n<a>\n  <b>one</b>\n  <b>two</b>\n</a>\n",
         u"one\ntwo"},
        {"script and style dropped",
         "<?xml version=\"1.0\"?><svg><style>.a{}</style><script>x()</script>"
         "<text>Label</text></svg>",
         u"Label"},
        {"cdata", "<?xml version=\"1.0\"?><a><![CDATA[1 < 2]]></a>", u"1 < 2"},
        {"internal entity", "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY who \"world\">]><d>hello &who;</d>",
         u"hello world"},
        {"html entity of an outside dtd", "<?xml version=\"1.0\"?><!DOCTYPE d SYSTEM \"d.dtd\"><d>a&nbsp;b</d>",
         u"a\u00A0b"},
        {"external entity is not loaded",
         "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><d>[&x;]</d>", u"[]"},
        {"utf-16 without a mark", Utf16Le(u"<?xml version=\"1.0\"?><a>\u00E9\u4E2D</a>"), u"\u00E9\u4E2D"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Extract(c.bytes), c.text) << c.what;
    }
}

}  // namespace
