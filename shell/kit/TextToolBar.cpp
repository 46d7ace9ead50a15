#include "shell/kit/TextToolBar.h"

#include "shell/kit/Resource.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>

CTextToolBar::CTextToolBar(QWidget* parent) : QToolBar(parent) {
    setMovable(false);
    setFloatable(false);
    setContextMenuPolicy(Qt::PreventContextMenu);
}

CTextToolBar::~CTextToolBar() = default;

// "Create a new folder\nNew Folder" gives "New Folder"; a text without a newline is returned
// whole.
QString CTextToolBar::LabelFromString(const QString& text) {
    const QStringList pieces = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last();
}

// Starts from an empty bar, so it can be called again with another list; places are cleared along
// with the actions they point to.
bool CTextToolBar::LoadToolBar(const std::vector<int>& buttons, bool showText) {
    clear();
    m_places.clear();
    for (int id : buttons) {
        Place place;
        place.id = id;
        if (id == ID_SEPARATOR) {
            place.separator = true;
            place.action = addSeparator();
        } else {
            place.action = addAction(QString());
            place.action->setData(id);
            // The id is captured by value because the loop variable is gone by the time a button
            // is clicked.
            connect(place.action, &QAction::triggered, this, [this, id] { emit commandTriggered(id); });
        }
        m_places.push_back(place);
    }
    if (!showText) return true;

    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    for (int n = GetButtonCount() - 1; n >= 0; --n) {
        const Place& place = m_places[size_t(n)];
        if (place.separator || place.id == 0) continue;
        const QString label = LabelFromString(LoadCommandString(place.id));
        if (!label.isEmpty()) place.action->setText(label);
    }
    // Qt sends tooltip events to the button under the mouse, not to the bar, so the filter is
    // installed on each button.
    for (const Place& place : m_places) {
        if (QWidget* button = widgetForAction(place.action)) button->installEventFilter(this);
    }
    SizeButtons();
    return true;
}

void CTextToolBar::SizeButtons() {
    // Every button as wide as the widest and as tall as the tallest, plus 4.
    int maxWidth = 0, maxHeight = 0;
    for (const Place& place : m_places) {
        QWidget* button = widgetForAction(place.action);
        if (!button || place.separator) continue;
        // Lifts the fixed size left by an earlier run before measuring again. Hints of 60x40 and
        // 48x44 then make every button 60x48.
        button->setMinimumSize(0, 0);
        button->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        const QSize hint = button->sizeHint();
        maxWidth = std::max(maxWidth, hint.width());
        maxHeight = std::max(maxHeight, hint.height());
    }
    for (const Place& place : m_places) {
        QWidget* button = widgetForAction(place.action);
        if (button && !place.separator) button->setFixedSize(maxWidth, maxHeight + 4);
    }
}

bool CTextToolBar::AddComboBox(QComboBox* combo, int place, int id, int width, int height) {
    if (place < 0 || place >= GetButtonCount() || !combo) return false;
    Place& slot = m_places[size_t(place)];
    QAction* separator = new QAction(this);
    separator->setSeparator(true);
    separator->setData(id);
    insertAction(slot.action, separator);
    removeAction(slot.action);
    slot.action->deleteLater();
    slot.action = separator;
    slot.id = id;
    slot.separator = true;

    // The box sits 18 pixels right of the separator's edge, 198 wide.
    m_comboSeparator = separator;
    m_comboHolder = new QWidget(this);
    auto* layout = new QHBoxLayout(m_comboHolder);
    layout->setContentsMargins(18, 0, 0, 0);
    combo->setParent(m_comboHolder);
    combo->setFixedWidth(width - 2);
    combo->setMinimumHeight(std::min(height, combo->sizeHint().height()));
    layout->addWidget(combo, 0, Qt::AlignVCenter);
    m_comboHolder->adjustSize();
    ReserveComboSpace();
    m_comboHolder->show();
    PlaceComboBox();
    return true;
}

void CTextToolBar::SetBorders(int left, int top, int right, int bottom) {
    m_borders = QMargins(left, top, right, bottom);
    ReserveComboSpace();
}

void CTextToolBar::ReserveComboSpace() {
    const int reserve = m_comboHolder ? m_comboHolder->sizeHint().width() : 0;
    setContentsMargins(m_borders + QMargins(0, 0, reserve, 0));
}

bool CTextToolBar::event(QEvent* event) {
    // The bar's layout has placed its items by the time these arrive.
    const bool result = QToolBar::event(event);
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::LayoutRequest:
    case QEvent::Show:
        PlaceComboBox();
        break;
    default:
        break;
    }
    return result;
}

void CTextToolBar::PlaceComboBox() {
    if (!m_comboHolder) return;
    // Right after the separator while it is on the bar; with the separator
    // in the overflow menu, at the start of the reserved margin, right of
    // the overflow button.
    const QWidget* separator = widgetForAction(m_comboSeparator);
    const int x = separator && !separator->isHidden() ? separator->geometry().right() + 1 : contentsRect().right() + 1;
    const QSize size = m_comboHolder->sizeHint();
    const int y = m_borders.top() + std::max(0, (height() - m_borders.top() - m_borders.bottom() - size.height()) / 2);
    m_comboHolder->setGeometry(x, y, size.width(), size.height());
}

// A place out of range gives 0, the same as a plain separator; IsSeparator tells the two apart.
int CTextToolBar::GetItemID(int place) const {
    return place >= 0 && place < GetButtonCount() ? m_places[size_t(place)].id : 0;
}

bool CTextToolBar::IsSeparator(int place) const {
    return place >= 0 && place < GetButtonCount() && m_places[size_t(place)].separator;
}

// Separators are skipped because they may carry an id too, as the one under the combo box does.
QAction* CTextToolBar::ActionOf(int id) const {
    for (const Place& place : m_places)
        if (!place.separator && place.id == id) return place.action;
    return nullptr;
}

QToolButton* CTextToolBar::ButtonOf(int id) const {
    QAction* action = ActionOf(id);
    return action ? qobject_cast<QToolButton*>(widgetForAction(action)) : nullptr;
}

QString CTextToolBar::ButtonText(int place) const {
    if (place < 0 || place >= GetButtonCount() || m_places[size_t(place)].separator) return QString();
    return m_places[size_t(place)].action->text();
}

// An id without a button is ignored here, and IsButtonEnabled reports it as disabled.
void CTextToolBar::EnableButton(int id, bool enable) {
    if (QAction* action = ActionOf(id)) action->setEnabled(enable);
}

bool CTextToolBar::IsButtonEnabled(int id) const {
    QAction* action = ActionOf(id);
    return action && action->isEnabled();
}

bool CTextToolBar::eventFilter(QObject* watched, QEvent* event) {
    // The bar has no tooltips and no status prompts.
    if (event->type() == QEvent::ToolTip || event->type() == QEvent::StatusTip) return true;
    return QToolBar::eventFilter(watched, event);
}
