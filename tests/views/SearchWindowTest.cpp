// The search command in the main window: Enter in the search box, the
// status text, the query history, the result list over the preview.
#include "tests/shell/WindowTestSupport.h"
#include "tests/views/IntakeStore.h"
#include "tests/views/PaneTestSupport.h"

#include "shell/kit/ExtStatusControlBar.h"
#include "shell/kit/Resource.h"
#include "shell/kit/SplitterWnd.h"
#include "tree/DocumentDb.h"
#include "tree/view/LeftTopView.h"
#include "views/RightView.h"
#include "views/ScintillaWnd.h"
#include "views/ScintillamfcView.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <clocale>

namespace {

// Compared as a whole string, so the two times must be exact zeros in six decimals, not just the
// count.
const QString kNoSearch = QStringLiteral("Hits: 0 | Search Time:0.000000 s | Display Time:0.000000 s");

}  // namespace

class SearchWindowTest : public SearchSampleWindowTest {
protected:
    QComboBox* Box() { return Frame()->GetSearchBox(); }
    CRightView* List() { return Frame()->GetListPane(); }
    CScintillaWnd* Editor() { return Frame()->GetEditorPane()->GetEditor(); }
    QString Status() {
        CExtStatusControlBar* bar = Frame()->GetStatusBar();
        return bar->GetPaneText(bar->CommandToIndex(ID_PANE_SEARCHTIME));
    }
    // What a user does: a click into the box, the old text selected and
    // typed over, Enter.
    void Enter(const QString& text) {
        ClickAt(Box());
        PressKey(Frame(), Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty()) PressKey(Frame(), Qt::Key_Backspace);
        TypeKeys(Frame(), text);
        PressKey(Frame(), Qt::Key_Return);
    }
    QStringList History() {
        QStringList items;
        for (int i = 0; i < Box()->count(); ++i) items << Box()->itemText(i);
        return items;
    }
    QStringList ListNames() {
        QStringList names;
        for (int row = 0; row < List()->GetItemCount(); ++row) names << List()->GetItemText(row);
        return names;
    }
    int StatusCount() {
        const QRegularExpressionMatch m =
            QRegularExpression("^Hits: (\\d+) \\| Search Time:(\\d+\\.\\d{6}) s \\| Display Time:(\\d+\\.\\d{6}) s$")
                .match(Status());
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
};

TEST_F(SearchWindowTest, EnterWithTheCaretAtTheStartSearchesNothingAndWritesZeros) {
    Enter(QString());
    EXPECT_EQ(Status(), kNoSearch);
    TypeKeys(Frame(), QStringLiteral("store"));
    PressKey(Frame(), Qt::Key_Home);
    PressKey(Frame(), Qt::Key_Return);
    EXPECT_EQ(Status(), kNoSearch);
    EXPECT_TRUE(History().isEmpty());
    EXPECT_TRUE(Frame()->m_searchHits.empty());
    EXPECT_FALSE(List()->IsReportView());
}

// Real key presses reach the box, not its edit field: Enter must search
// however the box came by the focus, once a press.
TEST_F(SearchWindowTest, EnterAndKeypadEnterSearchOncePerPressWhereverTheFocusCameFrom) {
    ASSERT_TRUE(Box()->hasFocus());  // the window starts with the focus in the box
    TypeKeys(Frame(), QStringLiteral("store"));
    PressKey(Frame(), Qt::Key_Return);
    EXPECT_EQ(History(), QStringList({"store"}));
    EXPECT_GT(StatusCount(), 0) << Status().toStdString();

    ClickAt(Tree()->viewport(), Tree()->visualItemRect(Root()).center());
    ASSERT_TRUE(Tree()->hasFocus());
    for (int i = 0; i < 5 && !Box()->hasFocus(); ++i) PressKey(Frame(), Qt::Key_Tab);
    ASSERT_TRUE(Box()->hasFocus());
    PressKey(Frame(), Qt::Key_A, Qt::ControlModifier);
    TypeKeys(Frame(), QStringLiteral("reader"));
    PressKey(Frame(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(History(), QStringList({"reader", "store"}));
    EXPECT_EQ(ListNames(), QStringList({"letter"}));

    Enter(QStringLiteral("count"));
    EXPECT_EQ(History(), QStringList({"count", "reader", "store"}));
    ClickAt(Box());  // the list took the focus to show the results
    PressKey(Frame(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(History(), QStringList({"count", "count", "reader", "store"}));
}

// An editable combo box completes from its list by default: "sto" would
// become "sto[re]" and Enter would search "store".
TEST_F(SearchWindowTest, WhatIsTypedIsWhatIsSearched) {
    Enter(QStringLiteral("store"));
    Enter(QStringLiteral("sto"));
    EXPECT_EQ(Box()->currentText(), "sto");
    EXPECT_EQ(History(), QStringList({"sto", "store"}));
}

TEST_F(SearchWindowTest, TwoTermsListTheirDocumentsAndPreviewTheFirstWithItsHits) {
    Enter(QStringLiteral("store count"));
    EXPECT_EQ(StatusCount(), 2) << Status().toStdString();  // documents, not records
    // Four records fall on two documents, which is why the status above says 2.
    EXPECT_EQ(Frame()->m_searchHits.size(), 4u);
    EXPECT_EQ(Tree()->m_nLayoutMode, 2);
    // isVisibleTo asks whether the pane would show if the frame did, so the check holds even when
    // the frame itself is not on screen.
    EXPECT_TRUE(List()->isVisibleTo(Frame()));
    EXPECT_TRUE(Frame()->GetEditorPane()->isVisibleTo(Frame()));
    EXPECT_EQ(Frame()->GetRightSplitter()->GetPane(0, 0), List());
    EXPECT_TRUE(List()->IsReportView());
    // This counts the records behind the list, not its rows: 4 here against the two names below.
    // Outside result mode it is -1.
    EXPECT_EQ(List()->m_nResultCount, 4);
    EXPECT_EQ(ListNames(), QStringList({"main", "count"}));
    // The path column shows names, while the stored M_T_PATH is built from keys (see ChildPath).
    EXPECT_EQ(List()->GetItemText(0, CRightView::kColumnPath), "/TARVEL/Projects/Tarvel");
    // The first row's document is previewed as plain text with both terms painted.
    EXPECT_EQ(Editor()->Send(QsciScintillaBase::SCI_GETLEXER), 1);
    const std::string text = Editor()->GetTextBuffer();
    const int store = int(text.find("store"));
    const int count = int(text.find("count_words"));
    // A failed find becomes -1 and fails here too. Position 0 is ruled out because the caret check
    // below could then pass without the caret having moved.
    ASSERT_GT(store, 0);
    // The style follows the term: "store", typed first, has 31 here and again in the second
    // document, and "count" has 30.
    EXPECT_EQ(Editor()->Send(QsciScintillaBase::SCI_GETSTYLEAT, store), 31);
    EXPECT_EQ(Editor()->Send(QsciScintillaBase::SCI_GETSTYLEAT, count), 30);
    EXPECT_EQ(Editor()->Send(QsciScintillaBase::SCI_GETSTYLEAT, count + 5), 0);  // the hit ends with the term
    EXPECT_EQ(Editor()->GetCurrentPosition(), store);
    EXPECT_EQ(History(), QStringList({"store count"}));
    EXPECT_EQ(Box()->currentText(), "store count");

    // A click on the second row previews that document with its hits.
    QAbstractItemView* view = List()->GetActiveView();
    // Item views take mouse events on their viewport, so the click goes there, at the middle of
    // the row's rectangle.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, List()->GetItemRect(1).center());
    EXPECT_NE(Editor()->GetTextBuffer().find("COUNT_H"), std::string::npos);
    const std::string header = Editor()->GetTextBuffer();
    EXPECT_EQ(Editor()->Send(QsciScintillaBase::SCI_GETSTYLEAT, long(header.find("store"))), 31);
}

// Both terms hit the same document, so two records with one key make a count of 1 and a single
// row.
TEST_F(SearchWindowTest, OneDocumentHoldingBothTermsCountsOnce) {
    Enter(QStringLiteral("inside printf"));
    EXPECT_EQ(Frame()->m_searchHits.size(), 2u);
    EXPECT_EQ(StatusCount(), 1);
    EXPECT_EQ(ListNames(), QStringList({"main"}));
}

TEST_F(SearchWindowTest, EveryQueryGoesToTheTopOfTheHistoryAndAChoiceAloneDoesNotSearch) {
    for (int i = 0; i < 3; ++i) Enter(QStringLiteral("store"));
    Enter(QStringLiteral("reader"));
    EXPECT_EQ(History(), QStringList({"reader", "store", "store", "store"}));
    const QString status = Status();
    // The list opened from the keyboard, the second entry chosen with Enter.
    ClickAt(Box());
    PressKey(Frame(), Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return Box()->view()->isVisible(); }));
    PressKey(Frame(), Qt::Key_Down);
    PressKey(Frame(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !Box()->view()->isVisible(); }));
    EXPECT_EQ(Box()->currentText(), "store");
    EXPECT_EQ(Status(), status);
    EXPECT_EQ(ListNames(), QStringList({"letter"}));
    EXPECT_EQ(History().size(), 4);
    // Enter in the box then searches the choice.
    PressKey(Frame(), Qt::Key_Return);
    EXPECT_EQ(History(), QStringList({"store", "reader", "store", "store", "store"}));
    EXPECT_EQ(ListNames(), QStringList({"notes", "main", "letter", "count"}));
}

// The panes stay where they were, but the rows and colours of the last
// search belong to no query once its hit records are freed.
TEST_F(SearchWindowTest, AQueryThatFindsNothingEmptiesTheResultListAndUnpaintsThePreview) {
    Enter(QStringLiteral("store count"));
    const std::string shown = Editor()->GetTextBuffer();
    ASSERT_EQ(Editor()->Send(QsciScintillaBase::SCI_GETSTYLEAT, long(shown.find("store"))), 31);
    Enter(QStringLiteral("nothingmatches"));
    EXPECT_TRUE(Frame()->m_searchHits.empty());
    EXPECT_EQ(StatusCount(), 0) << Status().toStdString();
    EXPECT_EQ(History(), QStringList({"nothingmatches", "store count"}));
    EXPECT_EQ(Tree()->m_nLayoutMode, 2);
    EXPECT_TRUE(List()->isVisibleTo(Frame()));
    EXPECT_TRUE(List()->IsReportView());
    EXPECT_EQ(List()->GetItemCount(), 0);
    const QAbstractItemModel* model = List()->GetActiveView()->model();
    QStringList headings;
    for (int column = 0; column < model->columnCount(); ++column)
        headings << model->headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(headings, QStringList({"Name", "Size", "Extension", "Path"}));
    // The preview keeps its text, every character in the plain text's style 0.
    EXPECT_EQ(Editor()->GetTextBuffer(), shown);
    EXPECT_EQ(Editor()->Send(QsciScintillaBase::SCI_GETLEXER), 1);
    long painted = 0;
    for (long at = 0; at < long(shown.size()); ++at) painted += Editor()->Send(QsciScintillaBase::SCI_GETSTYLEAT, at) != 0;
    EXPECT_EQ(painted, 0);
    // A click where the rows were previews nothing.
    ClickAt(List()->GetActiveView()->viewport(), QPoint(20, 10));
    EXPECT_EQ(Editor()->GetTextBuffer(), shown);
}

TEST_F(SearchWindowTest, SelectingAFolderAfterASearchEndsResultMode) {
    Enter(QStringLiteral("store"));
    ASSERT_TRUE(List()->IsReportView());
    QTreeWidgetItem* projects = Child(Root(), "Projects");
    // Changing the current item in code stands in for the user's click in the tree.
    Tree()->setCurrentItem(projects);
    EXPECT_TRUE(Frame()->m_searchHits.empty());
    EXPECT_EQ(List()->m_nResultCount, -1);
    EXPECT_FALSE(List()->IsReportView());
    EXPECT_EQ(ListNames(), QStringList({"Tarvel", "notes"}));
    // A double-click on the folder icon shows it through the tree, whose
    // selection stays where it was.
    QApplication::processEvents();
    // Fetched after result mode has ended, so the double-clicks go to the view that is active now.
    QAbstractItemView* view = List()->GetActiveView();
    DoubleClick(view->viewport(), List()->GetItemRect(0).center());
    EXPECT_EQ(Tree()->currentItem(), projects);
    EXPECT_EQ(ListNames(), QStringList({"main", "count"}));
    // Both sides pass through a number, so the keys are compared by value and not by spelling. The
    // tree's current key has moved to the opened folder although its selected item has not.
    EXPECT_EQ(Tree()->m_strCurrentKey, QString::number(List()->m_strFolderKey.toInt()));
    // A double-click on a document icon previews it.
    QApplication::processEvents();
    DoubleClick(view->viewport(), List()->GetItemRect(0).center());
    // Mode 1 is the single document, against mode 2 for a search result.
    EXPECT_EQ(Tree()->m_nLayoutMode, 1);
    EXPECT_EQ(Tree()->m_strCurrentKey, QString::number(m_main));
    EXPECT_NE(Editor()->GetTextBuffer().find("count_words"), std::string::npos);
    // Lexer 3 is Scintilla's C++ lexer: a document opened from its folder gets syntax colours,
    // where a search preview had the null lexer, 1.
    EXPECT_EQ(Editor()->Send(QsciScintillaBase::SCI_GETLEXER), 3);
}

TEST_F(SearchWindowTest, APastedQueryOfManyWordsFindsTheOneDocumentAndPaintsEveryWordInItsColour) {
    const QStringList words = QString("tarvel small document store include static int count_words const char text "
                                      "words inside for if else return main void line printf")
                                  .split(' ');
    QApplication::clipboard()->setText(words.join(' '));
    ClickAt(Box());
    PressKey(Frame(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(Box()->lineEdit()->text(), words.join(' '));
    PressKey(Frame(), Qt::Key_Return);
    EXPECT_EQ(StatusCount(), 1) << Status().toStdString();
    EXPECT_EQ(ListNames(), QStringList({"main"}));
    ASSERT_EQ(Frame()->m_searchHits.size(), size_t(words.size()));
    // One record per word; each word's hits painted in its own style (the
    // words never overlap, and the text is ASCII: units are bytes).
    std::vector<int> colours;
    for (const auto& record : Frame()->m_searchHits) {
        colours.push_back(record->m_colorIndex);
        ASSERT_FALSE(record->m_hitMap.empty());
        for (const auto& [end, start] : record->m_hitMap)
            EXPECT_EQ(Editor()->Send(QsciScintillaBase::SCI_GETSTYLEAT, start),
                      CScintillaWnd::HitStyle(record->m_colorIndex))
                << "term " << record->m_colorIndex << " at " << start;
    }
    std::sort(colours.begin(), colours.end());
    for (int k = 0; k < int(colours.size()); ++k) EXPECT_EQ(colours[size_t(k)], k);
}

TEST(SearchStatus, DecimalPointIsAPointInEveryLocale) {
    // Copied into a string because a later setlocale call may overwrite the buffer the pointer
    // refers to.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // The C locale steers printf-style formatting and QLocale steers Qt's, so both are set to
    // German, which writes 1,5 for 1.5.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(CMainFrame::SearchStatusText(3, 1.5, 0.25), "Hits: 3 | Search Time:1.500000 s | Display Time:0.250000 s");
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(SearchStatus, DocumentsAreTheDistinctKeysOfTheRecords) {
    CQueryHitsList hits;
    // Keys are compared as numbers: u" 12" equals u"12", the second u"7" adds nothing, and u"x"
    // reads as 0. Five records therefore make the set 7, 12, 0.
    for (const char16_t* key : {u"7", u"12", u"7", u" 12", u"x"}) {
        hits.push_back(std::make_unique<CQueryHits>());
        hits.back()->m_docKey = key;
    }
    EXPECT_EQ(CMainFrame::CountHitDocuments(hits), 3);  // 7, 12 and 0
}

