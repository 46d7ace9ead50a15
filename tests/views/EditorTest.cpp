// The preview pane and its editor window on documents made by the intake.
#include "tests/shell/WindowTestSupport.h"
#include "tests/views/PaneTestSupport.h"

#include "peer/PeerDatabase.h"
#include "tree/DocumentDb.h"
#include "views/LexerTable.h"
#include "views/ScintillaWnd.h"
#include "views/ScintillamfcView.h"

#include <QApplication>

#include <cstring>
#include <string>

namespace {

using Sci = QsciScintillaBase;

}  // namespace

// Drives a preview view as the program does: a node key goes out through the document's
// UpdateAllViews, the view loads that node, and tests read the result back from its editor window.
// Hits and display settings come from m_host, so a test must fill them before the Show or set-up
// that is to use them.
class EditorTest : public StoreTest {
protected:
    void SetUp() override {
        // The base set-up runs before the view is made and its tear-down after the view is gone,
        // so the view lives wholly within the life of the store.
        StoreTest::SetUp();
        m_view = std::make_unique<CScintillamfcView>(&m_host);
        m_view->resize(640, 400);
        m_doc.AddView(m_view.get());
        m_view->OnInitialUpdate();
    }
    void TearDown() override {
        // The document was given a bare pointer, so the view must leave it before it is destroyed,
        // or a later update would reach a dead object.
        m_doc.RemoveView(m_view.get());
        m_view.reset();
        StoreTest::TearDown();
    }

    CScintillaWnd* Ed() { return m_view->GetEditor(); }
    // Tests that check hit colours pass plain = true: lexer 1 then leaves the text in style 0, and
    // the remaining styles come from the hits.
    void Show(int key, bool plain = false) {
        QStringList args{QString::number(key)};
        if (plain) args << QStringLiteral("1");
        m_doc.UpdateAllViews(nullptr, HINT_SHOW_NODE, args);
    }
    long Get(unsigned int message, unsigned long w = 0) { return Ed()->Send(message, w); }
    // The style of every byte of [from, to), space-separated.
    std::string Styles(int from, int to) {
        std::string s;
        // SCI_GETSTYLEAT takes a byte position, so one CJK character, three bytes in UTF-8, gives
        // three entries.
        for (int i = from; i < to; ++i) s += (s.empty() ? "" : " ") + std::to_string(Get(Sci::SCI_GETSTYLEAT, i));
        return s;
    }
    std::string Text() { return Ed()->GetTextBuffer(); }

    FakeViewsHost m_host;
    CTarvelGUIDoc m_doc;
    // Declared last and so destroyed first, before the host it points to, even if TearDown never
    // released it.
    std::unique_ptr<CScintillamfcView> m_view;
};

// The argument is a bare extension. ".py" with its dot and the empty text match no row and fall
// back to lexer 1.
TEST(LexerTable, FirstRowThatListsTheExtensionWinsWithoutCase) {
    const struct {
        const char16_t* ext;
        int lexer;
    } cases[] = {
        {u"py", 2},     {u"PY", 2},   {u"Py", 2},   {u"mak", 3}, {u"MAK", 3}, {u"cpp", 3}, {u"e", 23}, {u"iface", 11},
        {u"xcode", 13}, {u"php", 30}, {u"src", 41}, {u"txt", 1}, {u"doc", 1}, {u".py", 1}, {u"", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CScintillaWnd::GetLexerForExtension(QString::fromUtf16(c.ext)), c.lexer)
            << QString::fromUtf16(c.ext).toStdString();
    int rows = 0;
    // The table ends at a row with null extensions. Lexer numbers must run on without gaps: row 0
    // holds 2 and row 39 holds 41.
    for (const LexerTableRow* row = LexerTable; row->extensions; ++row) EXPECT_EQ(row->lexer, 2 + rows++);
    EXPECT_EQ(rows, 40);
}

TEST_F(EditorTest, LexerNumbersWithoutAModuleShowTheTextUncoloured) {
    // 13, 29 and 30 have no lexer in this control; the text still shows.
    for (const char* name : {"a.xcode", "b.asp", "c.php"}) {
        const int key = m_store->AddDocument(kRootKey, name, "<?php echo 'x'; ?>\n");
        Show(key);
        // Styling is forced before the styles are read; otherwise zeros might only mean that the
        // control had not styled the text yet.
        Ed()->Recolour();
        EXPECT_EQ(Text(), "<?php echo 'x'; ?>\n") << name;
        EXPECT_EQ(Styles(0, 5), "0 0 0 0 0") << name;
    }
}

TEST_F(EditorTest, LoadedDocumentIsReadOnlyWrappedAndColouredByItsExtension) {
    const std::string source = "int main() { return 0; }\n";
    const int key = m_store->AddDocument(kRootKey, "main.cpp", source);
    Show(key);
    EXPECT_EQ(Text(), source);
    EXPECT_EQ(Get(Sci::SCI_GETLEXER), 3);
    EXPECT_EQ(Get(Sci::SCI_GETREADONLY), 1);
    EXPECT_EQ(Get(Sci::SCI_GETWRAPMODE), 1);
    // Filling the control is itself a change to its text, so a load has to end at a save point for
    // this to be 0.
    EXPECT_EQ(Get(Sci::SCI_GETMODIFY), 0);
    EXPECT_EQ(Ed()->GetCurrentPosition(), 0);
    // Read-only: text from elsewhere is refused.
    Ed()->SendText(Sci::SCI_SETTEXT, 0, "changed");
    EXPECT_EQ(Text(), source);
    // Any second element asks for plain text, an empty one too.
    for (const QString& marker : {QStringLiteral("1"), QString()}) {
        // Loads the coloured form again first, so that lexer 1 below is the work of this marker
        // and not left from the round before.
        Show(key);
        m_doc.UpdateAllViews(nullptr, HINT_SHOW_NODE, {QString::number(key), marker});
        EXPECT_EQ(Get(Sci::SCI_GETLEXER), 1);
        EXPECT_EQ(Text(), source);
    }
    // Hints other than HINT_SHOW_NODE do nothing.
    const int other = m_store->AddDocument(kRootKey, "other.py", "x = 1\n");
    // The key names a real document, so only the hint number can be the reason that the old text
    // stays.
    m_doc.UpdateAllViews(nullptr, 0, {QString::number(other)});
    m_doc.UpdateAllViews(nullptr, 2, {QString::number(other)});
    EXPECT_EQ(Text(), source);
}

TEST_F(EditorTest, KeysThatNameNoDocumentLeaveThePreviousTextAsItWas) {
    const int folder = m_store->AddFolder(kRootKey, "Folder");
    const int doc = m_store->AddDocument(folder, "shown.py", "print('shown')\n");
    CreatePeerDatabase();
    const int peer = StorePeerUser(0x7f000001, 5000, 1, "peer");
    Show(doc);
    using R = CScintillaWnd::LoadResult;
    const struct {
        QString key;
        R result;
    } cases[] = {
        {QString(), R::Unchanged},
        {QString::number(folder), R::Unchanged},
        {QString::number(kRootKey), R::Unchanged},
        {QString::number(peer), R::Unchanged},  // peer rows are folders
        {QStringLiteral("999"), R::NoRow},
        {QStringLiteral("0"), R::NoRow},
        {QStringLiteral("abc"), R::NoRow},
    };
    for (const auto& c : cases) {
        // Plain text is asked for each time, yet the lexer must stay 2: a key that loads nothing
        // may change neither the text nor its colouring. Unchanged means that the row exists but
        // holds no document; NoRow that none was found, which is also the result for "abc", a key
        // without leading digits.
        EXPECT_EQ(Ed()->LoadDocument(c.key, true), c.result) << c.key.toStdString();
        EXPECT_EQ(Text(), "print('shown')\n");
        EXPECT_EQ(Get(Sci::SCI_GETLEXER), 2);
    }
    EXPECT_EQ(Ed()->LoadDocument(QString::number(doc) + "xyz", true), R::Loaded);  // leading digits
}

TEST_F(EditorTest, TextIsLoadedWithItsLengthSoANulInsideDoesNotCutIt) {
    // The length 5 is given by hand, because a string built from the bare literal would end at
    // "ab".
    const int key = m_store->AddRawDocument(kRootKey, "nul", "txt", std::string("ab\0cd", 5));
    Show(key);
    EXPECT_EQ(Get(Sci::SCI_GETLENGTH), 5);
    EXPECT_EQ(Text(), std::string("ab\0cd", 5));
    const int empty = m_store->AddDocument(kRootKey, "empty.txt", "");
    Show(empty);
    // An empty document is still a load: it replaces the five bytes shown before and leaves the
    // control read-only again.
    EXPECT_EQ(Get(Sci::SCI_GETLENGTH), 0);
    EXPECT_EQ(Get(Sci::SCI_GETREADONLY), 1);
}

TEST_F(EditorTest, UnreadableTextIsReportedAndItsHitsAreNotPaintedOverThePreviousText) {
    const int good = m_store->AddDocument(kRootKey, "good.txt", "good text here\n");
    const char raw[] = "\x11\x00\x00 not an LZO block";
    // sizeof keeps the zero bytes inside the block; the 1 taken off is the literal's own
    // terminator.
    const std::string damaged(raw, sizeof raw - 1);
    const int bad = m_store->AddRawDocument(kRootKey, "bad", "txt", "damaged text!\n", &damaged);
    // This hit belongs to the damaged document but would fit the first four bytes of the good one,
    // so painting after a failed load would show up as style 31 there.
    m_host.hits.push_back(MakeHits(bad, u"good", 0, {{0, 4}}));
    Show(good, true);
    QString message;
    // Has to be set before the load, since the message box opens inside Show and would wait for an
    // answer.
    AnswerNextMessageBox(QMessageBox::Ok, &message);
    Show(bad, true);
    EXPECT_TRUE(message.contains(QString::number(bad))) << message.toStdString();
    EXPECT_EQ(Text(), "good text here\n");
    EXPECT_EQ(Styles(0, 4), "0 0 0 0");
    EXPECT_EQ(Get(Sci::SCI_GETREADONLY), 1);
}

TEST_F(EditorTest, HitsOfThisDocumentArePaintedInTheirTermsColoursAndTheCaretGoesToTheFirst) {
    // 日本語abc 東京x abc: three CJK units (nine bytes) before the first hit,
    // and a two-character CJK term of six bytes.
    const int key = m_store->AddDocument(kRootKey, "cjk.txt", "日本語abc 東京x abc");
    const int other = m_store->AddDocument(kRootKey, "other.txt", "日本語abc 東京x abc");
    // Same text, other key: if hits were not chosen by key, bytes 0 to 5 would carry style 29
    // instead of the zeros expected below.
    m_host.hits.push_back(MakeHits(other, u"日本", 2, {{0, 2}}));
    // Hit ranges count UTF-16 units, end excluded, while styles lie on UTF-8 bytes. Units 3 to 6
    // become bytes 9 to 12, units 7 to 9 become 13 to 19 after the blank, and units 11 to 14
    // become 21 to 24.
    m_host.hits.push_back(MakeHits(key, u"abc", 0, {{3, 6}, {11, 14}}));
    m_host.hits.push_back(MakeHits(key, u"東京", 1, {{7, 9}}));
    Show(key, true);
    EXPECT_EQ(Styles(0, 9), "0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(Styles(9, 13), "31 31 31 0");
    EXPECT_EQ(Styles(13, 21), "30 30 30 30 30 30 0 0");
    EXPECT_EQ(Styles(21, 24), "31 31 31");
    EXPECT_EQ(Ed()->GetCurrentPosition(), 9);
    EXPECT_EQ(Get(Sci::SCI_STYLEGETBACK, 31), Rgb(255, 0, 0));
    EXPECT_EQ(Get(Sci::SCI_STYLEGETFORE, 31), Rgb(255, 255, 0));
    EXPECT_EQ(Get(Sci::SCI_STYLEGETBACK, 30), Rgb(0, 126, 0));

    // A first hit at 0 is painted from byte 0; the caret stays at the start.
    m_host.hits.clear();
    m_host.hits.push_back(MakeHits(key, u"日本", 0, {{0, 2}}));
    Show(key, true);
    EXPECT_EQ(Styles(0, 7), "31 31 31 31 31 31 0");
    EXPECT_EQ(Ed()->GetCurrentPosition(), 0);
}

TEST_F(EditorTest, WhereRecordsOverlapTheLaterRecordsStyleRemains) {
    const int key = m_store->AddDocument(kRootKey, "overlap.txt", "abcdefgh");
    m_host.hits.push_back(MakeHits(key, u"abcde", 0, {{0, 5}}));
    // Records are painted in list order. Bytes 3 and 4 lie in both, and the second record turns
    // them from 31 to 30.
    m_host.hits.push_back(MakeHits(key, u"defgh", 1, {{3, 8}}));
    Show(key, true);
    EXPECT_EQ(Styles(0, 8), "31 31 31 30 30 30 30 30");
}

// Styles repeat after 30 terms and colour pairs after 5. As 30 is a multiple of 5, terms that
// share a style also share its colours: term 30 gets style 31 and pair 0, just like term 0. A
// style count that is not a multiple of the pair count would break this.
TEST_F(EditorTest, FortyTermsPaintEveryHitInItsColourPairWithoutTouchingPlainText) {
    std::string text;
    std::vector<std::pair<int, int>> words;
    for (int i = 0; i < 40; ++i) {
        const std::string word = "w" + std::to_string(i);
        // The text is ASCII, so these offsets serve both as hit units and as byte positions: "w0"
        // is 0 to 2, "w1" is 3 to 5.
        words.emplace_back(int(text.size()), int(text.size() + word.size()));
        text += word + " ";
    }
    const int key = m_store->AddDocument(kRootKey, "many.txt", text);
    for (int i = 0; i < 40; ++i) {
        const std::string word = "w" + std::to_string(i);
        m_host.hits.push_back(MakeHits(key, std::u16string(word.begin(), word.end()), i, {words[size_t(i)]}));
    }
    Show(key, true);
    for (int i = 0; i < 40; ++i) {
        const int style = int(Get(Sci::SCI_GETSTYLEAT, words[size_t(i)].first));
        EXPECT_EQ(style, CScintillaWnd::HitStyle(i)) << i;
        EXPECT_GE(style, 2) << i;
        EXPECT_LE(style, 31) << i;
        EXPECT_EQ(Get(Sci::SCI_STYLEGETBACK, style), HitColourTable[i % 5].background) << i;
        EXPECT_EQ(Get(Sci::SCI_GETSTYLEAT, words[size_t(i)].second), 0) << i;  // the blank after it
    }
    // Ranges outside the text and odd colour indices are cut, never fatal.
    const int length = int(Get(Sci::SCI_GETLENGTH));
    Ed()->HighlightRange(-5, 3, 0);
    // The second argument is a length, not an end. The text has 150 bytes, so this asks for 149 to
    // 249 and only the last byte, a blank, takes style 30.
    Ed()->HighlightRange(length - 1, 100, 1);
    Ed()->HighlightRange(length + 10, 5, 2);
    Ed()->HighlightRange(0, -3, -1);
    Ed()->HighlightRange(0, 1, 1000000);
    EXPECT_EQ(Get(Sci::SCI_GETSTYLEAT, length - 1), 30);
    EXPECT_EQ(Get(Sci::SCI_GETLENGTH), length);
}

TEST_F(EditorTest, HitStyleNumbersAndPairsFollowTheColourIndex) {
    // The styles follow 31 - (index mod 30): 7 gives 24, and 32 counts as 2 and gives 29. A
    // negative index wraps round too, so -1 counts as 29 and gives 2.
    const struct {
        int index, style, pair;
    } cases[] = {{0, 31, 0}, {4, 27, 4}, {5, 26, 0}, {7, 24, 2}, {29, 2, 4}, {30, 31, 0}, {32, 29, 2}, {-1, 2, 4}};
    for (const auto& c : cases) EXPECT_EQ(CScintillaWnd::HitStyle(c.index), c.style) << c.index;
    const int key = m_store->AddDocument(kRootKey, "pairs.txt", "0123456789");
    Show(key, true);
    // Called without a hit record: HighlightRange sets the colours of the style as well as the
    // style of the bytes. Index 7 takes pair 7 % 5 = 2.
    Ed()->HighlightRange(0, 1, 7);
    EXPECT_EQ(Get(Sci::SCI_GETSTYLEAT, 0), 24);
    EXPECT_EQ(Get(Sci::SCI_STYLEGETBACK, 24), Rgb(255, 38, 174));
    EXPECT_EQ(Get(Sci::SCI_STYLEGETFORE, 24), Rgb(255, 255, 0));
}

TEST_F(EditorTest, AHitAtTheEndOfTheTextKeepsItsStyleOnceTheControlPaints) {
    const std::string text = "start middle end";
    const int key = m_store->AddDocument(kRootKey, "end.txt", text);
    const int n = int(text.size());
    m_host.hits.push_back(MakeHits(key, u"end", 0, {{n - 3, n + 4}}));  // runs past the end: cut there
    // Listed after the hit at the end, so the last range painted stops at byte 5 and the bytes
    // behind it are open to being styled again when the control paints.
    m_host.hits.push_back(MakeHits(key, u"start", 1, {{0, 5}}));
    m_view->show();
    Show(key, true);
    m_view->grab();  // the control styles what it paints
    QApplication::processEvents();
    EXPECT_EQ(Styles(n - 3, n), "31 31 31");
    EXPECT_EQ(Styles(0, 6), "30 30 30 30 30 0");
    EXPECT_EQ(Get(Sci::SCI_GETLENGTH), n);
}

TEST_F(EditorTest, HitStylesNeverColourTheNextDocument) {
    const int first = m_store->AddDocument(kRootKey, "first.txt", "alpha beta");
    const int second = m_store->AddDocument(kRootKey, "second.cpp", "/* beta */ int alpha;");
    m_host.hits.push_back(MakeHits(first, u"alpha", 0, {{0, 5}}));
    // Index 29 leads to style 2, which has a colour from the set-up, while 31 has none of its own.
    // The next load must restore the first and return the second to the default.
    m_host.hits.push_back(MakeHits(first, u"beta", 29, {{6, 10}}));
    Show(first, true);
    EXPECT_EQ(Get(Sci::SCI_STYLEGETBACK, 31), Rgb(255, 0, 0));
    EXPECT_EQ(Get(Sci::SCI_STYLEGETBACK, 2), Rgb(187, 0, 187));
    m_host.hits.clear();
    Show(second);
    // Style 32 is Scintilla's default style, the one that others take their look from.
    const long defaultBack = Get(Sci::SCI_STYLEGETBACK, 32);
    EXPECT_EQ(Get(Sci::SCI_STYLEGETBACK, 31), defaultBack);
    EXPECT_EQ(Get(Sci::SCI_STYLEGETFORE, 31), Get(Sci::SCI_STYLEGETFORE, 32));
    EXPECT_EQ(Get(Sci::SCI_STYLEGETBACK, 2), defaultBack);
    EXPECT_EQ(Get(Sci::SCI_STYLEGETFORE, 2), Rgb(0, 0, 0));  // the set-up's colour of style 2
}

TEST_F(EditorTest, LineNumberMarginIsAsWideAsTheLineCountsDigits) {
    // Style 33 is Scintilla's line number style, so the width is measured in the font the margin
    // draws with.
    const long nine = Ed()->SendText(Sci::SCI_TEXTWIDTH, 33, "9");
    ASSERT_GT(nine, 0);
    const struct { int lines, digits; } cases[] = {{1, 3}, {999, 3}, {1000, 4}, {12345, 5}};
    for (const auto& c : cases) {
        // Text after the last newline counts as a line, even when empty, so 999 lines need 998
        // newlines. Three digits are the least the margin allows for.
        const int key = m_store->AddDocument(kRootKey, "lines.txt", std::string(size_t(c.lines - 1), '\n'));
        Show(key);
        EXPECT_EQ(Get(Sci::SCI_GETLINECOUNT), c.lines);
        EXPECT_EQ(Ed()->GetLineNumberDigits(), c.digits) << c.lines;
        EXPECT_EQ(Get(Sci::SCI_GETMARGINWIDTHN, 0), c.digits * nine + 4) << c.lines;
    }
    Ed()->ShowLineNumbers(0);
    EXPECT_EQ(Get(Sci::SCI_GETMARGINWIDTHN, 0), 0);
    Ed()->ShowLineNumbers(2);
    // The value is kept as it was passed, not reduced to 1.
    EXPECT_EQ(Ed()->m_bLineNumbers, 2);
    EXPECT_GT(Get(Sci::SCI_GETMARGINWIDTHN, 0), 0);
}

TEST_F(EditorTest, SetUpAndApplyFollowTheDisplaySettingsAndEveryLoadShowsLineNumbers) {
    m_host.display.line = 0;
    m_host.display.fold = 1;
    m_host.display.fontName[0] = '\0';
    // A second view is needed because the fixture's own view was already set up with the earlier
    // settings.
    CScintillamfcView view(&m_host);
    view.OnInitialUpdate();
    CScintillaWnd* ed = view.GetEditor();
    EXPECT_EQ(ed->Send(Sci::SCI_GETMARGINWIDTHN, 0), 0);
    EXPECT_EQ(ed->Send(Sci::SCI_GETMARGINWIDTHN, 1), 16);
    EXPECT_EQ(ed->Send(Sci::SCI_GETMARGINWIDTHN, 2), 16);
    char face[64] = {};
    ed->SendScintilla(Sci::SCI_STYLEGETFONT, 32UL, static_cast<void*>(face));
    // An empty font name in the settings falls back to this face.
    EXPECT_STREQ(face, "ＭＳ 明朝");

    m_doc.AddView(&view);
    Show(m_store->AddDocument(kRootKey, "a.txt", "a\n"));
    // The view is a local and must leave the document before it goes out of scope.
    m_doc.RemoveView(&view);
    EXPECT_GT(ed->Send(Sci::SCI_GETMARGINWIDTHN, 0), 0);

    std::strcpy(m_host.display.fontName, "Simsun");
    m_host.display.fold = 0;
    view.ApplySettings();
    // The load had turned line numbers on although the setting is 0; applying the settings hides
    // them again.
    EXPECT_EQ(ed->Send(Sci::SCI_GETMARGINWIDTHN, 0), 0);
    EXPECT_EQ(ed->Send(Sci::SCI_GETMARGINWIDTHN, 2), 0);
    ed->SendScintilla(Sci::SCI_STYLEGETFONT, 32UL, static_cast<void*>(face));
    EXPECT_STREQ(face, "Simsun");
}

TEST_F(EditorTest, CppTextFoldsAfterColourisingAndAFoldMarginClickTogglesIt) {
    const std::string source = "int f() {\n    return 0;\n}\n";
    const int key = m_store->AddDocument(kRootKey, "fold.cpp", source);
    const int again = m_store->AddDocument(kRootKey, "again.cpp", source);
    // The second load sets the lexer anew; folding must survive it.
    for (int shown : {key, again}) {
        Show(shown);
        // Fold levels are worked out by the lexer while it styles, so they are read only after
        // this.
        Ed()->Recolour();
        EXPECT_TRUE(Get(Sci::SCI_GETFOLDLEVEL, 0) & 0x2000) << shown;  // line 0 heads a block
        EXPECT_EQ(Ed()->GetCurrentFoldLevel(), 0);
    }
    // Margin 1 is not the fold margin, so a click there must leave the block open.
    Ed()->OnMarginClick(1, 0);
    EXPECT_EQ(Get(Sci::SCI_GETFOLDEXPANDED, 0), 1);
    Ed()->OnMarginClick(2, 0);
    EXPECT_EQ(Get(Sci::SCI_GETFOLDEXPANDED, 0), 0);
    EXPECT_EQ(Get(Sci::SCI_GETLINEVISIBLE, 1), 0);
    Ed()->OnMarginClick(2, 3);
    EXPECT_EQ(Get(Sci::SCI_GETFOLDEXPANDED, 0), 1);
}

namespace {

// Pixels of the matching-brace background (green) in the editor's image.
int GreenPixels(QWidget* editor) {
    // Grabbing the widget makes it paint, so the image shows the current highlight. Only pure
    // green counts, and callers ask just whether there is any.
    const QImage image = editor->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == qRgb(0, 255, 0)) ++n;
    return n;
}

}  // namespace

TEST_F(EditorTest, TheBraceBeforeTheCaretAndItsPartnerAreHighlighted) {
    const int key = m_store->AddDocument(kRootKey, "braces.c", "f(a) g(b\n");
    m_view->show();
    Show(key);
    // Brackets stand at 1, 3 and 6. Carets 2 and 4 follow a matched one; 3 follows "a", and the
    // bracket after the caret does not count; 7 follows the open one at 6; 0 has nothing before
    // it. Dark rows come after lit ones, so an old highlight must also be cleared.
    const struct {
        int caret;
        bool lit;
    } cases[] = {{2, true}, {3, false}, {4, true}, {7, false}, {0, false}};
    for (const auto& c : cases) {
        Ed()->GotoPosition(c.caret);
        Ed()->UpdateBraceHighlight();
        EXPECT_EQ(GreenPixels(Ed()) > 0, c.lit) << c.caret;  // "(b" has no partner
    }
}
