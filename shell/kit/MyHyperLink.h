// A static text that looks like a web link (blue, underlined, hand cursor)
// and has the desktop open its target when clicked.
#pragma once

#include <QLabel>

class CMyHyperLink : public QLabel {
    Q_OBJECT
public:
    explicit CMyHyperLink(QWidget* parent = nullptr);
    ~CMyHyperLink() override;

    void SetURL(const QString& target) { m_strLinkTarget = target; }
    QString GetURL() const { return m_strLinkTarget; }
    static bool GotoURL(const QString& target);

    bool m_bNotifyParent = false;
    bool m_bMouseInside = false;
    bool m_bVisited = false;

signals:
    // Instead of opening the target, when m_bNotifyParent is set.
    void linkClicked(int id);

protected:
    bool event(QEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void OnClicked();

    QString m_strLinkTarget;
};
