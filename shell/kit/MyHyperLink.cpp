/*
 * A label that looks and acts like a web link. Mouse tracking and a mouse grab tell it when the
 * pointer enters and leaves; a left release inside it either opens the target or emits
 * linkClicked, depending on m_bNotifyParent.
 */
#include "shell/kit/MyHyperLink.h"

#include <QDesktopServices>
#include <QEvent>
#include <QMouseEvent>
#include <QUrl>

CMyHyperLink::CMyHyperLink(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    QPalette pal = palette();
    // Set for all three groups so the link stays blue in an inactive window or when disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::WindowText, QColor(0, 0, 255));
    setPalette(pal);
    setCursor(Qt::PointingHandCursor);
    // Without tracking, moves would arrive only while a button is held and hovering would go
    // unnoticed.
    setMouseTracking(true);
}

CMyHyperLink::~CMyHyperLink() = default;

bool CMyHyperLink::GotoURL(const QString& target) { return QDesktopServices::openUrl(QUrl(target)); }

bool CMyHyperLink::event(QEvent* e) {
    // Reports tooltip events as handled, so QLabel shows no tooltip.
    if (e->type() == QEvent::ToolTip) return true;
    return QLabel::event(e);
}

void CMyHyperLink::mouseMoveEvent(QMouseEvent* e) {
    QLabel::mouseMoveEvent(e);
    if (!m_bMouseInside) {
        m_bMouseInside = true;
        // The grab keeps moves coming after the pointer has left the label, which is how the
        // branch below sees the exit and releases it.
        grabMouse();
    } else if (!rect().contains(e->position().toPoint())) {
        m_bMouseInside = false;
        releaseMouse();
    }
}

void CMyHyperLink::mouseReleaseEvent(QMouseEvent* e) {
    QLabel::mouseReleaseEvent(e);
    // The position is checked because a press can be dragged off the label; letting go outside
    // cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) OnClicked();
}

void CMyHyperLink::OnClicked() {
    if (m_bNotifyParent)
        emit linkClicked(property("controlId").toInt());
    else
        GotoURL(m_strLinkTarget);
    m_bVisited = true;
    update();
}
