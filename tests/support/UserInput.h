// Input as the platform delivers it: a click lands on the widget under the
// point, keys go to a top-level window (or to an open popup, which holds
// the keyboard as the display server's grab gives it the keys) and reach
// whatever holds the focus there. Never into an inner widget the test
// picked.
#pragma once

#include <QPoint>
#include <QString>

#include <ostream>

class QWidget;

// A click at pos in widget (its centre unless given); the widget must be on
// the screen, as a user sees it.
void ClickAt(QWidget* widget, QPoint pos = QPoint(-1, -1), Qt::MouseButton button = Qt::LeftButton);
// A key pressed and released on the window that holds inWindow.
void PressKey(QWidget* inWindow, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// One key press per character; "\n" is Return.
void TypeKeys(QWidget* inWindow, const QString& text);

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
