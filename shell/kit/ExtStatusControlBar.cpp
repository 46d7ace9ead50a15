/*
 * Keeps a row of panes, looked up by id, in which a text label or a hosted window stands for each
 * pane. A change to the set of panes, their widths or their hosts edits m_panes first and then
 * runs Relayout, which takes the row out of the status bar and puts it back in vector order. The
 * bar owns both labels and hosted windows; while a window is hosted its pane's label is hidden,
 * and it returns when the window goes away.
 */
#include "shell/kit/ExtStatusControlBar.h"

#include "shell/kit/Resource.h"

#include <QFontMetrics>
#include <QLabel>

CExtStatusControlBar::CExtStatusControlBar(QWidget* parent) : QStatusBar(parent) { setSizeGripEnabled(true); }

CExtStatusControlBar::~CExtStatusControlBar() {
    // The attached windows go first, while the panes they report to exist.
    for (Pane& pane : m_panes) DestroyControl(pane);
}

// Disconnecting first keeps the window's destroyed signal from queueing a Relayout; callers that
// still need one run it themselves.
void CExtStatusControlBar::DestroyControl(Pane& pane) {
    if (!pane.control) return;
    disconnect(pane.control, nullptr, this, nullptr);
    delete pane.control.data();
    pane.control = nullptr;
}

QString CExtStatusControlBar::IndicatorText(int id) {
    switch (id) {
    case ID_INDICATOR_CAPS:
        return QStringLiteral("CAP");
    case ID_INDICATOR_NUM:
        return QStringLiteral("NUM");
    case ID_INDICATOR_SCRL:
        return QStringLiteral("SCRL");
    default:
        return QString();
    }
}

QLabel* CExtStatusControlBar::MakeLabel(const Pane& pane) {
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setText(pane.info.text);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setContentsMargins(3, 0, 3, 0);
    return label;
}

bool CExtStatusControlBar::SetIndicators(const std::vector<int>& ids) {
    for (Pane& pane : m_panes) {
        DestroyControl(pane);
        // Clearing the vector drops only the pointers; the label is a child of the bar and would
        // stay alive without this delete.
        delete pane.label;
    }
    m_panes.clear();
    for (int id : ids) {
        Pane pane;
        pane.info.id = id;
        // Lock indicators read the key state, which Qt does not offer, so
        // they stay blank as with the key off; they keep their room.
        const QString sample = IndicatorText(id);
        // The sample only sets the room: if "CAP" measures 22 pixels the pane gets 30, and an id
        // without a sample gets 100.
        pane.info.width = sample.isEmpty() ? 100 : fontMetrics().horizontalAdvance(sample) + 8;
        pane.label = MakeLabel(pane);
        m_panes.push_back(pane);
    }
    Relayout();
    return true;
}

int CExtStatusControlBar::CommandToIndex(int id) const {
    for (size_t i = 0; i < m_panes.size(); ++i)
        if (m_panes[i].info.id == id) return int(i);
    return -1;
}

int CExtStatusControlBar::GetItemID(int index) const {
    return index >= 0 && index < GetCount() ? m_panes[size_t(index)].info.id : 0;
}

bool CExtStatusControlBar::SetPaneText(int index, const QString& text) {
    if (index < 0 || index >= GetCount()) return false;
    Pane& pane = m_panes[size_t(index)];
    pane.info.text = text;
    pane.label->setText(text);
    // Paints at once instead of waiting for the event loop, so the text shows even while the GUI
    // thread is busy.
    pane.label->repaint();
    return true;
}

QString CExtStatusControlBar::GetPaneText(int index) const {
    return index >= 0 && index < GetCount() ? m_panes[size_t(index)].info.text : QString();
}

bool CExtStatusControlBar::GetPaneInfo(int index, PaneInfo* info) const {
    if (index < 0 || index >= GetCount()) return false;
    *info = m_panes[size_t(index)].info;
    return true;
}

// Replaces the whole record, id and text included, so a caller that changes one field starts from
// GetPaneInfo.
bool CExtStatusControlBar::SetPaneInfo(int index, const PaneInfo& info) {
    if (index < 0 || index >= GetCount()) return false;
    Pane& pane = m_panes[size_t(index)];
    pane.info = info;
    pane.label->setText(info.text);
    Relayout();
    return true;
}

// With three panes, indexes 0 to 3 are accepted and 3 appends. The new pane has width 0, so no
// minimum, until SetPaneInfo gives it one.
bool CExtStatusControlBar::AddIndicator(int index, int id) {
    if (index < 0 || index > GetCount() || CommandToIndex(id) >= 0) return false;
    Pane pane;
    pane.info.id = id;
    pane.label = MakeLabel(pane);
    m_panes.insert(m_panes.begin() + index, pane);
    Relayout();
    return true;
}

// Later panes move down by one, so an index obtained earlier must be looked up again by id.
bool CExtStatusControlBar::RemoveIndicator(int id) {
    const int index = CommandToIndex(id);
    if (index < 0 || GetCount() <= 1) return false;
    DestroyControl(m_panes[size_t(index)]);
    delete m_panes[size_t(index)].label;
    m_panes.erase(m_panes.begin() + index);
    Relayout();
    return true;
}

bool CExtStatusControlBar::AddPaneControl(QWidget* window, int id) {
    const int index = CommandToIndex(id);
    if (index < 0 || !window) return false;
    Pane& pane = m_panes[size_t(index)];
    if (pane.control == window) return true;
    for (Pane& other : m_panes) {
        if (other.control != window) continue;
        // Drops the connection made for the old pane; otherwise the window's end would queue one
        // Relayout for every pane it had been in.
        disconnect(window, nullptr, this, nullptr);
        other.control = nullptr;
    }
    DestroyControl(pane);
    pane.control = window;
    // The window may still be half destroyed when this fires: the panes are
    // laid out again once it is gone.
    connect(window, &QObject::destroyed, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { Relayout(); }, Qt::QueuedConnection);
    });
    Relayout();
    return true;
}

void CExtStatusControlBar::SetMinHeight(int height) { setMinimumHeight(height); }

QWidget* CExtStatusControlBar::PaneWidget(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    const Pane& pane = m_panes[size_t(index)];
    return pane.control ? pane.control : pane.label;
}

void CExtStatusControlBar::Relayout() {
    for (Pane& pane : m_panes) {
        // removeWidget also hides the widget without deleting it, hence the show() at the end of
        // the second loop.
        removeWidget(pane.label);
        if (pane.control) removeWidget(pane.control);
    }
    // The first pane stretches so that the ones after it stay in view.
    for (size_t i = 0; i < m_panes.size(); ++i) {
        Pane& pane = m_panes[i];
        QWidget* shown = pane.control ? pane.control : pane.label;
        if (pane.control) pane.label->hide();
        // The first pane may shrink to nothing, which leaves the fixed minimum widths to the panes
        // on its right.
        shown->setMinimumWidth(i == 0 ? 0 : pane.info.width);
        if (i == 0)
            addWidget(shown, 1);
        else
            addPermanentWidget(shown, 0);
        shown->show();
    }
}
