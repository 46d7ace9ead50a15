// Static splitter whose rows can be taken out of view and put back; the
// right-hand side of the main window shows the list, the preview or both.
#pragma once

#include <QPointer>
#include <QSplitter>
#include <map>

class ST_SplitterWnd : public QSplitter {
    Q_OBJECT
public:
    // One row of columns lies horizontally, rows of one column vertically.
    ST_SplitterWnd(int rows, int cols, QWidget* parent = nullptr);
    ~ST_SplitterWnd() override;

    // Puts a pane at its place; panes are given in row/column order.
    void SetPane(int row, int col, QWidget* pane, int idealSize);
    // The pane at a row and column as the rows stand now; nullptr if none.
    QWidget* GetPane(int row, int col) const;
    int GetRowCount() const { return m_nRows; }
    int GetColumnCount() const { return m_nCols; }
    static int IdFromRowCol(int row, int col);

    void HideRow(int row);
    void ShowRow(int row);

    QWidget* GetActivePane() const { return m_pActivePane; }
    void SetActivePane(int row, int col);

    int m_nHiddenRow0 = -1;
    int m_nHiddenRow1 = -1;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnFocusChanged(QWidget* old, QWidget* now);
    int PaneId(QWidget* pane) const;
    void RecordIdealSizes();
    void LayoutRows();

    int m_nRows;
    int m_nCols;
    std::map<QWidget*, int> m_paneIds;
    std::map<QWidget*, int> m_idealSizes;
    QPointer<QWidget> m_pActivePane;
    bool m_bLaidOut = false;
};
