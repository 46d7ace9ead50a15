// The row-hiding splitter on its own.
#include "shell/kit/Resource.h"
#include "shell/kit/SplitterWnd.h"

#include <QApplication>
#include <QTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct TwoRows {
    // Members are initialised in the order of their declaration, before this body runs, so both
    // editors exist when SetPane receives them. The row heights of 100 and 300 add up to the 400
    // of the resize.
    TwoRows() : splitter(2, 1) {
        splitter.SetPane(0, 0, list, 100);
        splitter.SetPane(1, 0, editor, 300);
        splitter.resize(200, 400);
        splitter.show();
        // Lets the pending show and layout events run, as the tests read heights and visibility
        // right away.
        QApplication::processEvents();
    }
    ST_SplitterWnd splitter;
    QTextEdit* list = new QTextEdit;
    QTextEdit* editor = new QTextEdit;
};

}  // namespace

TEST(Splitter, HidingRowZeroMakesTheEditorRowZeroAndShowingPutsItBack) {
    TwoRows t;
    EXPECT_EQ(t.splitter.GetPane(0, 0), t.list);
    // Pane ids advance by 16 from one row to the next.
    EXPECT_EQ(ST_SplitterWnd::IdFromRowCol(1, 0), AFX_IDW_PANE_FIRST + 16);
    t.splitter.HideRow(0);
    EXPECT_EQ(t.splitter.m_nHiddenRow0, 0);
    EXPECT_EQ(t.splitter.GetRowCount(), 1);
    EXPECT_EQ(t.splitter.GetPane(0, 0), t.editor);
    EXPECT_EQ(t.splitter.GetPane(1, 0), nullptr);
    EXPECT_FALSE(t.list->isVisible());
    // The handle still takes its width although a single row is shown.
    EXPECT_EQ(t.editor->height(), t.splitter.height() - t.splitter.handleWidth());
    t.splitter.ShowRow(0);
    EXPECT_EQ(t.splitter.m_nHiddenRow0, -1);
    EXPECT_EQ(t.splitter.GetRowCount(), 2);
    EXPECT_EQ(t.splitter.GetPane(0, 0), t.list);
    EXPECT_EQ(t.splitter.GetPane(1, 0), t.editor);
    EXPECT_TRUE(t.list->isVisible());
}

TEST(Splitter, ShowingARowThatIsNotHiddenDoesNothing) {
    TwoRows t;
    t.splitter.ShowRow(0);
    t.splitter.ShowRow(1);
    EXPECT_EQ(t.splitter.GetRowCount(), 2);
    t.splitter.HideRow(1);
    // The argument names the row's original place, not its place among the shown rows.
    t.splitter.ShowRow(0);  // row 1 is the hidden one
    EXPECT_EQ(t.splitter.m_nHiddenRow1, 1);
    EXPECT_FALSE(t.editor->isVisible());
    t.splitter.ShowRow(1);
    t.splitter.HideRow(0);
    t.splitter.ShowRow(1);  // row 0 is the hidden one
    EXPECT_EQ(t.splitter.m_nHiddenRow0, 0);
    EXPECT_EQ(t.splitter.GetRowCount(), 1);
    t.splitter.HideRow(0);  // already hidden
    EXPECT_EQ(t.splitter.GetRowCount(), 1);
}

TEST(Splitter, ListRowKeepsItsHeightAcrossHideAndShow) {
    TwoRows t;
    // Measured rather than taken as 100, because the handle needs part of the 400 pixels.
    const int listHeight = t.list->height();
    EXPECT_NEAR(listHeight, 100, 2);
    t.splitter.HideRow(1);
    EXPECT_EQ(t.list->height(), t.splitter.height() - t.splitter.handleWidth());
    t.splitter.ShowRow(1);
    EXPECT_EQ(t.list->height(), listHeight);
    t.splitter.HideRow(0);
    t.splitter.ShowRow(0);
    EXPECT_EQ(t.list->height(), listHeight);
}

TEST(Splitter, HidingTheActiveRowMovesTheActivationToTheOtherRow) {
    TwoRows t;
    t.splitter.activateWindow();
    t.splitter.SetActivePane(1, 0);
    EXPECT_EQ(t.splitter.GetActivePane(), t.editor);
    t.splitter.HideRow(1);
    EXPECT_EQ(t.splitter.GetActivePane(), t.list);
    t.splitter.ShowRow(1);
    // The list is hidden now, which checks the move in the other direction.
    t.splitter.HideRow(0);
    EXPECT_EQ(t.splitter.GetActivePane(), t.editor);
}
