// The preview's text window: QScintilla's bare control driven only with raw
// Scintilla messages. It shows one stored document read-only, coloured by a
// lexer chosen from its extension, and paints search hits in five colour
// pairs. The control is UTF-8; every position and length here is a byte
// offset into its text.
#pragma once

#include <Qsci/qsciscintillabase.h>

#include <bitset>
#include <string>

struct DisplaySettings;

// Colour pair of hit colour index n is HitColourTable[n % 5]. Colours are
// COLORREF values, red in the low byte.
struct HitColourPair {
    long background;
    long foreground;
};
extern const HitColourPair HitColourTable[5];

constexpr long Rgb(int r, int g, int b) { return r + 256L * g + 65536L * b; }

class CScintillaWnd : public QsciScintillaBase {
    Q_OBJECT
public:
    // What a load did.
    enum class LoadResult {
        Unchanged,       // empty key, or a node that is no document: nothing changed
        NoRow,           // no row of that key: nothing changed
        Loaded,          // the document's text is shown
        TextUnreadable,  // a document whose stored text can't be decompressed:
                         // set up as for a load, the previous text left in place
    };

    // Hit colour indices wrap at this many terms: styles 31 down to 2, so the
    // lexer's plain style 0 and style 1 are never repainted. The wrap is a
    // multiple of five, so every term keeps its colour pair.
    static constexpr int kHitStyles = 30;

    explicit CScintillaWnd(QWidget* parent = nullptr);
    ~CScintillaWnd() override;

    long Send(unsigned int message, unsigned long wParam = 0, long lParam = 0) const;
    long SendText(unsigned int message, unsigned long wParam, const char* text) const;

    void SetSearchFlags(int flags) { m_nSearchFlags = flags; }
    // Replaces the whole text with these bytes (NULs included), caret at 0.
    void SetText(const char* text, size_t length);
    // The whole text as the control holds it (UTF-8).
    std::string GetTextBuffer() const;
    QString GetText() const;

    // Loads the stored document of a key ("%d" text; a negative key reads the
    // peer database). plainText shows it without a lexer. Database failures
    // throw CppSQLite3Exception.
    LoadResult LoadDocument(const QString& keyText, bool plainText);
    static int GetLexerForExtension(const QString& extension);

    int GetLineNumberDigits() const;
    int GetLineNumberWidth() const;
    void ShowLineNumbers(int flag);
    void ShowSelectionMargin(int flag);
    void ShowFoldMargin(int flag);

    void Cut() { Send(SCI_CUT); }
    void Copy() { Send(SCI_COPY); }
    void Paste() { Send(SCI_PASTE); }
    void Clear() { Send(SCI_CLEAR); }
    void Undo() { Send(SCI_UNDO); }
    void Redo() { Send(SCI_REDO); }
    bool CanUndo() const { return Send(SCI_CANUNDO) != 0; }
    bool CanRedo() const { return Send(SCI_CANREDO) != 0; }
    bool CanPaste() const { return Send(SCI_CANPASTE) != 0; }
    void SelectAll() { Send(SCI_SELECTALL); }
    // Counted from 1.
    int GetCurrentLine() const;
    int GetCurrentColumn() const;
    int GetCurrentPosition() const;
    int GetCurrentStyle() const;
    // Above the control's base fold level.
    int GetCurrentFoldLevel() const;

    void SetStyleFont(int style, const char* face) { SendText(SCI_STYLESETFONT, style, face); }
    void SetStyleSize(int style, int points) { Send(SCI_STYLESETSIZE, style, points); }
    void SetStyleFore(int style, long colour) { Send(SCI_STYLESETFORE, style, colour); }
    void SetStyleBack(int style, long colour) { Send(SCI_STYLESETBACK, style, colour); }
    void SetStyleBold(int style, int flag) { Send(SCI_STYLESETBOLD, style, flag); }
    void SetStyleItalic(int style, int flag) { Send(SCI_STYLESETITALIC, style, flag); }
    void SetStyleUnderline(int style, int flag) { Send(SCI_STYLESETUNDERLINE, style, flag); }
    int GetOvertype() const { return static_cast<int>(Send(SCI_GETOVERTYPE)); }
    void SetOvertype(int flag) { Send(SCI_SETOVERTYPE, flag); }

    // Once, before the first load.
    void Init(const DisplaySettings& settings);
    // The font, line numbers and fold margin again, after the Option dialog.
    void ApplySettings(const DisplaySettings& settings);
    // On every SCN_UPDATEUI: the brace before the caret and its partner.
    void UpdateBraceHighlight();
    // On SCN_MARGINCLICK: margin 2 toggles the clicked line's fold.
    void OnMarginClick(int margin, int position);
    void Recolour() { Send(SCI_COLOURISE, 0, -1); }

    // Lines counted from 1.
    void AddBookmark(int line);
    void DeleteBookmark(int line);
    int HasBookmark(int line) const;
    void NextBookmark();
    void PreviousBookmark();
    void GotoLine(int line) { Send(SCI_GOTOLINE, line - 1); }
    void GotoPosition(int position) { Send(SCI_GOTOPOS, position); }
    bool FindForward(const char* text);
    bool FindBackward(const char* text);
    void ReplaceSelection(const char* text);
    int ReplaceAll(const char* find, const char* replacement, bool inSelection);
    void SetLexer(int lexer);
    int GetSelectionStart() const { return static_cast<int>(Send(SCI_GETSELECTIONSTART)); }
    int GetSelectionEnd() const { return static_cast<int>(Send(SCI_GETSELECTIONEND)); }
    QString GetSelectedText() const;

    // Paints one hit: style 31 - n (n wrapped at kHitStyles) in its colour
    // pair; the range is cut to the text.
    void HighlightRange(int position, int length, int colourIndex);
    // Around a run of HighlightRange calls: the lexer's styling is finished
    // first, and afterwards the whole text counts as styled again, so the
    // lexer never restyles bytes that a hit painted.
    void BeginHits();
    void EndHits();
    // The text as its lexer styles it, without the hits painted on it.
    void ClearHits();
    static int HitStyle(int colourIndex);

    int m_bLineNumbers = 0;
    int m_bSelectionMargin = 1;
    int m_bFoldMargin = 0;
    int m_nSearchFlags = 0;

private:
    bool Find(const char* text, int from, int to);
    void SetDefaultFont(const DisplaySettings& settings);
    void SendLexerProperties();
    // Gives every style a hit painted its own colours back.
    void ResetHitStyles();

    std::bitset<32> m_paintedStyles;
};
