/*
 * Drives the Scintilla control with raw messages to show a stored document, move and search in it,
 * and paint search hits over its lexer colours. Init prepares styles, margins and markers;
 * LoadDocument then reads a row from the document or peer database, picks the lexer, unpacks the
 * text and leaves the control read-only. Hits go on in a fixed order: BeginHits, a HighlightRange
 * call per hit, EndHits. The styles they take over are noted in m_paintedStyles, from which the
 * next load or ClearHits gives them their own colours back.
 */
#include "views/ScintillaWnd.h"

#include "foundation/CppSQLite3.h"
#include "foundation/Utf8.h"
#include "peer/PeerDatabase.h"
#include "shell/settings/SettingsRecord.h"
#include "tree/DocumentDb.h"
#include "tree/LzoBlock.h"
#include "views/LexerTable.h"
#include "views/Tokenizer.h"

#include <QFrame>

#include <algorithm>
#include <cstring>

// Background comes first in each pair, so index 0 paints yellow on red; index 7 takes entry 7 % 5
// = 2.
const HitColourPair HitColourTable[5] = {
    {Rgb(255, 0, 0), Rgb(255, 255, 0)}, {Rgb(0, 126, 0), Rgb(255, 255, 0)},   {Rgb(255, 38, 174), Rgb(255, 255, 0)},
    {Rgb(2, 2, 224), Rgb(255, 255, 0)}, {Rgb(187, 0, 187), Rgb(255, 255, 0)},
};

namespace {

constexpr int kStyleDefault = 32;
constexpr int kStyleLineNumber = 33;
constexpr int kStyleBraceLight = 34;
constexpr int kFoldMargin = 2;
// Bits 25 to 31, the markers that Init defines as fold symbols. Bookmarks use marker 0, which this
// mask keeps out of the fold margin.
constexpr unsigned long kMaskFolders = 0xFE000000UL;

// The lexer properties; a new lexer starts without them, so they go again
// after every SCI_SETLEXER.
constexpr const char* kLexerProperties[] = {
    "fold",       "fold.html",         "fold.html.preprocessor",      "fold.comment",         "fold.at.else",
    "fold.flags", "fold.preprocessor", "styling.within.preprocessor", "asp.default.language",
};

// Foregrounds that the set-up gives; a hit style that lands on one of these
// numbers gets it back at the next load.
struct StyleFore {
    int style;
    long colour;
};
// Init sends this table and ResetHitStyles looks colours up in it. A foreground meant for a style
// from 2 to 31 has to be listed here: one set only through SetStyleFore gives way to the default
// style's colour after a hit has used that style.
constexpr StyleFore kStyleFores[] = {
    {0, Rgb(0, 0, 0)},   {2, Rgb(0, 0, 0)},     {5, Rgb(0, 0, 255)}, {6, Rgb(200, 20, 0)},
    {9, Rgb(0, 0, 255)}, {10, Rgb(255, 0, 64)}, {11, Rgb(0, 0, 0)},
};

// MS Mincho written in Japanese, in the control's UTF-8.
constexpr char kDefaultFace[] = "\xEF\xBC\xAD\xEF\xBC\xB3 \xE6\x98\x8E\xE6\x9C\x9D";

}  // namespace

CScintillaWnd::CScintillaWnd(QWidget* parent) : QsciScintillaBase(parent) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
}

CScintillaWnd::~CScintillaWnd() = default;

long CScintillaWnd::Send(unsigned int message, unsigned long wParam, long lParam) const {
    return SendScintilla(message, wParam, lParam);
}

long CScintillaWnd::SendText(unsigned int message, unsigned long wParam, const char* text) const {
    return SendScintilla(message, static_cast<uintptr_t>(wParam), text);
}

// The control must be writable here, because Scintilla ignores text changes while read-only;
// LoadDocument lifts that state first. A null text keeps the old content and only moves the caret,
// while an empty non-null one clears the window.
void CScintillaWnd::SetText(const char* text, size_t length) {
    if (text) {
        Send(SCI_CLEARALL);
        // With its length: a NUL inside the text must not end it.
        SendScintilla(SCI_APPENDTEXT, static_cast<unsigned long>(length), const_cast<char*>(text));
        // A preview has no undo; the history would only keep every text shown.
        Send(SCI_EMPTYUNDOBUFFER);
    }
    GotoPosition(0);
}

std::string CScintillaWnd::GetTextBuffer() const {
    const long length = Send(SCI_GETLENGTH);
    // One byte more than the text, for the terminating NUL that SCI_GETTEXT writes; the resize
    // below drops it again. Going by length keeps NULs inside the text.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    SendScintilla(SCI_GETTEXT, static_cast<unsigned long>(length + 1), static_cast<void*>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
}

QString CScintillaWnd::GetText() const { return QString::fromStdU16String(FromUtf8(GetTextBuffer())); }

int CScintillaWnd::GetLexerForExtension(const QString& extension) { return LookupLexer(extension.toStdU16String()); }

void CScintillaWnd::SendLexerProperties() {
    for (const char* key : kLexerProperties) SendScintilla(SCI_SETPROPERTY, key, "1");
}

void CScintillaWnd::SetLexer(int lexer) {
    Send(SCI_SETLEXER, lexer);
    SendLexerProperties();
}

CScintillaWnd::LoadResult CScintillaWnd::LoadDocument(const QString& keyText, bool plainText) {
    if (keyText.isEmpty()) return LoadResult::Unchanged;
    int key = 0;
    ScanLeadingInt(keyText.toStdU16String(), &key);

    std::optional<PreviewRow> row;
    // The sign of the key picks the database: "-5" is read from the peer database, "12" from the
    // document database. A text without leading digits leaves key at 0 and so also goes to the
    // document database.
    if (key < 0) {
        row = QueryPeerPreviewRow(key);
    } else {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        row = QueryPreviewRow(db, key);
    }
    // Both checks stand before the first message to the control, so a missing row or a folder
    // leaves the shown document, its lexer and its hits as they were.
    if (!row) return LoadResult::NoRow;
    if (row->kind != kNodeDocument) return LoadResult::Unchanged;

    const QString extension = plainText ? QString() : QString::fromStdU16String(FromUtf8(row->ext));
    SetLexer(GetLexerForExtension(extension));
    // Has to precede SetText, since the previous load left the control read-only.
    Send(SCI_SETREADONLY, 0);
    ResetHitStyles();

    std::string text;
    const bool readable =
        !row->text.isNull && DecompressText(row->text.bytes.data(), row->text.bytes.size(), row->textSize, &text);
    // An empty document still replaces the old text, because data() of an empty std::string is not
    // null.
    if (readable) SetText(text.data(), text.size());

    Send(SCI_SETSAVEPOINT);
    Send(SCI_SETWRAPMODE, 1);
    Send(SCI_SETREADONLY, 1);
    GotoPosition(0);
    return readable ? LoadResult::Loaded : LoadResult::TextUnreadable;
}

// Counts digits by dividing by ten, with a minimum of three: 1234 lines give 4, and 99 lines give
// 2, raised to 3, so the margin has one width for all texts below 1000 lines.
int CScintillaWnd::GetLineNumberDigits() const {
    long lines = Send(SCI_GETLINECOUNT);
    int digits = 1;
    while (lines >= 10) {
        lines /= 10;
        ++digits;
    }
    return std::max(digits, 3);
}

int CScintillaWnd::GetLineNumberWidth() const {
    return GetLineNumberDigits() * static_cast<int>(SendText(SCI_TEXTWIDTH, kStyleLineNumber, "9"));
}

// The width comes from the line count at the moment of the call, plus 4 pixels of space. With a
// "9" 8 pixels wide, 120 lines give 3 * 8 + 4 = 28.
void CScintillaWnd::ShowLineNumbers(int flag) {
    Send(SCI_SETMARGINWIDTHN, 0, flag ? GetLineNumberWidth() + 4 : 0);
    m_bLineNumbers = flag;
}

void CScintillaWnd::ShowSelectionMargin(int flag) {
    m_bSelectionMargin = flag;
    Send(SCI_SETMARGINWIDTHN, 1, flag ? 16 : 0);
}

void CScintillaWnd::ShowFoldMargin(int flag) {
    m_bFoldMargin = flag;
    Send(SCI_SETMARGINWIDTHN, kFoldMargin, flag ? 16 : 0);
}

int CScintillaWnd::GetCurrentLine() const {
    return static_cast<int>(Send(SCI_LINEFROMPOSITION, Send(SCI_GETCURRENTPOS))) + 1;
}

// SCI_GETCOLUMN counts a tab by its width, not as one character: with the tab width of 3 from
// Init, a caret behind one leading tab is in column 4.
int CScintillaWnd::GetCurrentColumn() const {
    return static_cast<int>(Send(SCI_GETCOLUMN, Send(SCI_GETCURRENTPOS))) + 1;
}

int CScintillaWnd::GetCurrentPosition() const { return static_cast<int>(Send(SCI_GETCURRENTPOS)); }

int CScintillaWnd::GetCurrentStyle() const { return static_cast<int>(Send(SCI_GETSTYLEAT, Send(SCI_GETCURRENTPOS))); }

// The low 12 bits hold the level number and higher bits hold flags, such as the one for a fold
// header. A raw 0x2402 becomes 0x402, less the base 0x400, so 2.
int CScintillaWnd::GetCurrentFoldLevel() const {
    const long line = Send(SCI_LINEFROMPOSITION, Send(SCI_GETCURRENTPOS));
    return static_cast<int>((Send(SCI_GETFOLDLEVEL, line) & 0xFFF) - 0x400);
}

void CScintillaWnd::SetDefaultFont(const DisplaySettings& settings) {
    // The control takes face names as UTF-8, the settings' own encoding.
    SendText(SCI_STYLESETFONT, kStyleDefault, settings.fontName[0] ? settings.fontName : kDefaultFace);
}

void CScintillaWnd::Init(const DisplaySettings& settings) {
    Send(SCI_CLEARDOCUMENTSTYLE);
    Send(SCI_SETSTYLEBITS, 7);
    Send(SCI_SETINDENTATIONGUIDES, 1);
    Send(SCI_SETTABWIDTH, 3);
    Send(SCI_SETINDENT, 3);
    Send(SCI_SETCARETPERIOD, 400);
    SendLexerProperties();
    // 65001 is UTF-8. The texts sent and read here, and the byte offsets of hits, rely on it.
    Send(SCI_SETCODEPAGE, 65001);
    SetDefaultFont(settings);
    Send(SCI_SETFOLDFLAGS, 16);
    Send(SCI_SETMARGINMASKN, kFoldMargin, static_cast<long>(kMaskFolders));
    Send(SCI_SETMODEVENTMASK, 3);
    Send(SCI_SETMARGINSENSITIVEN, kFoldMargin, 1);
    const std::pair<int, int> folderMarkers[] = {{31, 7}, {30, 8}, {29, 5}, {28, 5}, {25, 5}, {26, 5}, {27, 5}};
    for (const auto& [marker, symbol] : folderMarkers) Send(SCI_MARKERDEFINE, marker, symbol);
    for (const StyleFore& fore : kStyleFores) Send(SCI_STYLESETFORE, fore.style, fore.colour);
    Send(SCI_STYLESETBACK, kStyleBraceLight, Rgb(0, 255, 0));
    // The value 2 is the line feed mode. This message converts line ends already in the text, the
    // next sets what new lines get; text loaded later keeps its own line ends.
    Send(SCI_CONVERTEOLS, 2);
    Send(SCI_SETEOLMODE, 2);
    Send(SCI_MARKERDEFINE, 0, 0);
    ShowLineNumbers(settings.line);
    ShowFoldMargin(settings.fold);
    ShowSelectionMargin(1);
}

void CScintillaWnd::ApplySettings(const DisplaySettings& settings) {
    SetDefaultFont(settings);
    ShowLineNumbers(settings.line);
    ShowFoldMargin(settings.fold);
}

void CScintillaWnd::UpdateBraceHighlight() {
    const long caret = Send(SCI_GETCURRENTPOS);
    // Looks at the character before the caret, which doesn't exist at position 0. Without a
    // partner, the highlight is sent to position -1, which removes the old one.
    const long match = caret > 0 ? Send(SCI_BRACEMATCH, caret - 1, 0) : -1;
    if (match >= 0)
        Send(SCI_BRACEHIGHLIGHT, caret - 1, match);
    else
        Send(SCI_BRACEHIGHLIGHT, static_cast<unsigned long>(-1), -1);
}

void CScintillaWnd::OnMarginClick(int margin, int position) {
    if (margin != kFoldMargin) return;
    Send(SCI_TOGGLEFOLD, Send(SCI_LINEFROMPOSITION, position));
}

void CScintillaWnd::AddBookmark(int line) { Send(SCI_MARKERADD, line - 1, 0); }

void CScintillaWnd::DeleteBookmark(int line) {
    if (HasBookmark(line)) Send(SCI_MARKERDELETE, line - 1, 0);
}

// SCI_MARKERGET returns one bit per marker on the line; bit 0 is the bookmark, so fold markers
// don't count.
int CScintillaWnd::HasBookmark(int line) const { return static_cast<int>(Send(SCI_MARKERGET, line - 1) & 1); }

void CScintillaWnd::NextBookmark() {
    const long line = Send(SCI_MARKERNEXT, GetCurrentLine(), 1);
    if (line >= 0) Send(SCI_GOTOLINE, line);
}

void CScintillaWnd::PreviousBookmark() {
    const long line = Send(SCI_MARKERPREVIOUS, static_cast<unsigned long>(GetCurrentLine() - 2), 1);
    if (line >= 0) Send(SCI_GOTOLINE, line);
}

bool CScintillaWnd::Find(const char* text, int from, int to) {
    // A target whose start lies after its end searches backwards.
    Send(SCI_SETTARGETSTART, from);
    Send(SCI_SETTARGETEND, to);
    Send(SCI_SETSEARCHFLAGS, m_nSearchFlags);
    const long found = SendText(SCI_SEARCHINTARGET, std::strlen(text), text);
    if (found < 0) return false;
    setFocus();
    GotoPosition(static_cast<int>(found));
    // The end is taken from the target, not from the length of the search text, because a regular
    // expression can match a different number of bytes. A failed search returns earlier and leaves
    // the selection alone.
    Send(SCI_SETSEL, found, Send(SCI_GETTARGETEND));
    return true;
}

bool CScintillaWnd::FindForward(const char* text) {
    if (!text) return false;
    return Find(text, GetCurrentPosition() + 1, static_cast<int>(Send(SCI_GETLENGTH)));
}

bool CScintillaWnd::FindBackward(const char* text) {
    if (!text) return false;
    return Find(text, GetSelectionStart() - 1, 0);
}

void CScintillaWnd::ReplaceSelection(const char* text) {
    if (!text) return;
    Send(SCI_TARGETFROMSELECTION);
    // Bit 0x200000 is Scintilla's regular expression flag; with it, the replacement may refer to
    // matched groups such as \1.
    const unsigned int message = (m_nSearchFlags & 0x200000) ? SCI_REPLACETARGETRE : SCI_REPLACETARGET;
    SendText(message, std::strlen(text), text);
}

int CScintillaWnd::ReplaceAll(const char* find, const char* replacement, bool inSelection) {
    if (!find || !replacement) return 0;
    int count = 0;
    long start = inSelection ? GetSelectionStart() : 0;
    long end = inSelection ? GetSelectionEnd() : Send(SCI_GETTEXTLENGTH);
    Send(SCI_SETTARGETSTART, start);
    Send(SCI_SETTARGETEND, end);
    const unsigned int message = (m_nSearchFlags & 0x200000) ? SCI_REPLACETARGETRE : SCI_REPLACETARGET;
    long pos = SendText(SCI_SEARCHINTARGET, std::strlen(find), find);
    while (pos >= 0 && pos < end) {
        const long inserted = SendText(message, std::strlen(replacement), replacement);
        end = inSelection ? GetSelectionEnd() : Send(SCI_GETTEXTLENGTH);
        // The search goes on behind the inserted text, so a replacement that contains the search
        // text isn't matched again: "a" to "aa" at position 0 continues at 2. The end is read anew
        // because each replacement can change the length.
        Send(SCI_SETTARGETSTART, pos + inserted);
        Send(SCI_SETTARGETEND, end);
        pos = SendText(SCI_SEARCHINTARGET, std::strlen(find), find);
        ++count;
    }
    return count;
}

QString CScintillaWnd::GetSelectedText() const {
    const long length = GetSelectionEnd() - GetSelectionStart() + 1;
    if (length <= 0) return QString();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    SendScintilla(SCI_GETSELTEXT, 0UL, static_cast<void*>(text.data()));
    text.resize(std::strlen(text.c_str()));
    return QString::fromStdU16String(FromUtf8(text));
}

int CScintillaWnd::HitStyle(int colourIndex) {
    // Adding kHitStyles before the second remainder keeps negative indices in range, as C++ gives
    // -1 % 30 as -1. Index 0 gives style 31, 29 gives 2, 30 wraps to 31, and -1 gives 2.
    const int n = ((colourIndex % kHitStyles) + kHitStyles) % kHitStyles;
    return 31 - n;
}

void CScintillaWnd::HighlightRange(int position, int length, int colourIndex) {
    const int style = HitStyle(colourIndex);
    const HitColourPair& pair = HitColourTable[((colourIndex % 5) + 5) % 5];
    Send(SCI_STYLESETBACK, style, pair.background);
    Send(SCI_STYLESETFORE, style, pair.foreground);
    m_paintedStyles.set(static_cast<size_t>(style));
    const long size = Send(SCI_GETLENGTH);
    // Cuts the range to the text: in 100 bytes, position 95 with length 10 paints 5 bytes. The
    // style is already recorded as painted by then, even when nothing remains to paint.
    const long from = std::clamp<long>(position, 0, size);
    const long count = std::clamp<long>(length, 0, size - from);
    if (count == 0) return;
    Send(SCI_STARTSTYLING, from, style);
    Send(SCI_SETSTYLING, count, style);
}

void CScintillaWnd::BeginHits() { Send(SCI_COLOURISE, 0, -1); }

// Styling a hit leaves the control's "styled up to here" mark at that hit's end, and the lexer
// would resume from there. Starting at the text's end moves the mark past everything.
void CScintillaWnd::EndHits() { Send(SCI_STARTSTYLING, Send(SCI_GETLENGTH), 0); }

void CScintillaWnd::ClearHits() {
    if (m_paintedStyles.none()) return;
    ResetHitStyles();
    // The plain-text lexer never writes its style 0 back over painted
    // ranges; clear every style byte, then let the lexer style the text.
    Send(SCI_CLEARDOCUMENTSTYLE);
    Send(SCI_COLOURISE, 0, -1);
}

// Colours come from the default style unless kStyleFores lists the style. Colour index 21 paints
// style 10, which gets Rgb(255, 0, 64) back; index 0 paints style 31, which gets the default
// foreground. The background is the default one in both cases.
void CScintillaWnd::ResetHitStyles() {
    const long fore = Send(SCI_STYLEGETFORE, kStyleDefault);
    const long back = Send(SCI_STYLEGETBACK, kStyleDefault);
    for (size_t style = 0; style < m_paintedStyles.size(); ++style) {
        if (!m_paintedStyles.test(style)) continue;
        long ownFore = fore;
        for (const StyleFore& given : kStyleFores)
            if (given.style == static_cast<int>(style)) ownFore = given.colour;
        Send(SCI_STYLESETFORE, style, ownFore);
        Send(SCI_STYLESETBACK, style, back);
    }
    m_paintedStyles.reset();
}
