// Dialog units to pixels: the chat dialogs place their controls where their
// templates say, measured in units of the dialog font (a quarter of the
// average character width, an eighth of the line height).
#pragma once

#include <QRect>

class QWidget;

class DialogUnits {
public:
    explicit DialogUnits(const QWidget* dialog);
    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;
    int X(int units) const;
    int Y(int units) const;

private:
    double m_baseX;
    double m_baseY;
};
