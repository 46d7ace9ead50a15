/*
 * Keeps a splitter's panes addressable by row and column while rows are hidden and shown again.
 * Each pane has an id computed from its position; a hidden pane is parked under AFX_IDW_PANE_LAST,
 * and the remaining pane moves up if row 0 was hidden. Preferred sizes are recorded while both
 * rows are visible, and LayoutRows applies them after each change. The active pane follows the
 * keyboard focus.
 */
#include "shell/kit/SplitterWnd.h"

#include "shell/kit/Resource.h"

#include <QApplication>

ST_SplitterWnd::ST_SplitterWnd(int rows, int cols, QWidget* parent)
    : QSplitter(rows == 1 ? Qt::Horizontal : Qt::Vertical, parent), m_nRows(rows), m_nCols(cols) {
    setChildrenCollapsible(false);
    connect(qApp, &QApplication::focusChanged, this, &ST_SplitterWnd::OnFocusChanged);
    // Emitted when a handle is moved, not by setSizes, so LayoutRows does not overwrite the
    // recorded sizes with its own results.
    connect(this, &QSplitter::splitterMoved, this, [this] { RecordIdealSizes(); });
}

// The maps are destroyed before the QSplitter base deletes its child panes, so a slot running at
// that point would use dead members.
ST_SplitterWnd::~ST_SplitterWnd() {
    // Focus moves while the base class tears the panes down.
    disconnect(qApp, nullptr, this, nullptr);
    disconnect(this, nullptr, this, nullptr);
}

// Row 0, column 0 gives 0xE900 and row 1, column 0 gives 0xE910. Row 15, column 15 would give
// 0xE9FF, the id that marks a hidden pane.
int ST_SplitterWnd::IdFromRowCol(int row, int col) { return AFX_IDW_PANE_FIRST + 16 * row + col; }

void ST_SplitterWnd::SetPane(int row, int col, QWidget* pane, int idealSize) {
    addWidget(pane);
    m_paneIds[pane] = IdFromRowCol(row, col);
    m_idealSizes[pane] = idealSize;
    LayoutRows();
}

int ST_SplitterWnd::PaneId(QWidget* pane) const {
    const auto it = m_paneIds.find(pane);
    return it == m_paneIds.end() ? 0 : it->second;
}

QWidget* ST_SplitterWnd::GetPane(int row, int col) const {
    const int id = IdFromRowCol(row, col);
    for (const auto& [pane, paneId] : m_paneIds)
        if (paneId == id) return pane;
    return nullptr;
}

void ST_SplitterWnd::SetActivePane(int row, int col) {
    QWidget* pane = GetPane(row, col);
    if (!pane) return;
    m_pActivePane = pane;
    pane->setFocus(Qt::OtherFocusReason);
}

// Climbs from the focused widget to the pane containing it. Focus that goes outside the splitter,
// or to no widget, leaves the last active pane remembered.
void ST_SplitterWnd::OnFocusChanged(QWidget*, QWidget* now) {
    for (QWidget* w = now; w; w = w->parentWidget()) {
        if (m_paneIds.count(w) && PaneId(w) != AFX_IDW_PANE_LAST) {
            m_pActivePane = w;
            return;
        }
    }
}

// With a row hidden the current sizes describe only the remaining pane, so recording them would
// lose the split to restore.
void ST_SplitterWnd::RecordIdealSizes() {
    if (m_nHiddenRow0 != -1 || m_nHiddenRow1 != -1) return;
    const QList<int> current = sizes();
    for (int i = 0; i < count() && i < current.size(); ++i) m_idealSizes[widget(i)] = current[i];
}

void ST_SplitterWnd::LayoutRows() {
    // Shown panes take their ideal sizes; the last shown one fills the rest.
    QList<int> newSizes;
    int total = orientation() == Qt::Vertical ? height() : width();
    int used = 0;
    int lastShown = -1;
    int shownCount = 0;
    for (int i = 0; i < count(); ++i) {
        const bool shown = PaneId(widget(i)) != AFX_IDW_PANE_LAST;
        newSizes.append(shown ? m_idealSizes[widget(i)] : 0);
        if (shown) {
            used += newSizes.back();
            lastShown = i;
            ++shownCount;
        }
    }
    // With a height of 600, a handle of 4 and ideal sizes 200 and 300, 596 pixels are available
    // and 500 used, so the last pane grows to 396. If space is short it shrinks instead, down to
    // 0.
    total -= handleWidth() * std::max(0, shownCount - 1);
    if (lastShown >= 0) newSizes[lastShown] = std::max(0, newSizes[lastShown] + total - used);
    setSizes(newSizes);
}

void ST_SplitterWnd::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    // Panes get their ideal sizes once the splitter has a size of its own.
    if (!m_bLaidOut && (orientation() == Qt::Vertical ? height() : width()) > 0) {
        m_bLaidOut = true;
        LayoutRows();
    }
}

void ST_SplitterWnd::HideRow(int row) {
    if (row == 0 ? m_nHiddenRow0 != -1 : m_nHiddenRow1 != -1) return;
    // Must run before the hidden flag is set, since RecordIdealSizes does nothing once a row is
    // hidden.
    RecordIdealSizes();
    if (row == 0)
        m_nHiddenRow0 = 0;
    else
        m_nHiddenRow1 = 1;

    // Activity moves to the neighbouring row first, while the ids still name the old positions;
    // the next loop changes them.
    for (int col = 0; col < m_nCols; ++col) {
        if (m_pActivePane && m_pActivePane == GetPane(row, col)) {
            const int next = row + 1 < m_nRows ? row + 1 : 0;
            SetActivePane(next, col);
        }
    }
    for (int col = 0; col < m_nCols; ++col) {
        QWidget* pane = GetPane(row, col);
        if (!pane) continue;
        pane->hide();
        m_paneIds[pane] = AFX_IDW_PANE_LAST;
        if (row == 0) {
            if (QWidget* below = GetPane(1, col)) m_paneIds[below] = IdFromRowCol(0, col);
        }
    }
    --m_nRows;
    LayoutRows();
}

void ST_SplitterWnd::ShowRow(int row) {
    if (row == 0 && m_nHiddenRow0 == -1) return;
    if (m_nHiddenRow1 != -1)
        m_nHiddenRow1 = -1;
    else if (row == 1)
        return;
    if (m_nHiddenRow0 != -1) m_nHiddenRow0 = -1;

    ++m_nRows;
    for (int col = 0; col < m_nCols; ++col) {
        QWidget* parked = nullptr;
        for (const auto& [pane, id] : m_paneIds)
            if (id == AFX_IDW_PANE_LAST) parked = pane;
        if (!parked) continue;
        // The pane that had moved up returns to row 1 before the parked one takes row 0; otherwise
        // both would briefly share an id and GetPane could return the wrong one.
        if (row == 0) {
            if (QWidget* top = GetPane(0, col)) m_paneIds[top] = IdFromRowCol(1, col);
        }
        m_paneIds[parked] = IdFromRowCol(row, col);
        parked->show();
    }
    LayoutRows();
}
