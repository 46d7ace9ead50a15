/*
 * Sends a test's clicks and keys through QTest, so that they take Qt's own routes to a widget. A
 * click is moved to the innermost child under the point, while both key helpers ask KeyWindow for
 * their target.
 */
#include "tests/support/UserInput.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

QWindow* KeyWindow(QWidget* inWindow) {
    if (QWidget* popup = QApplication::activePopupWidget())
        if (popup->windowHandle()) return popup->windowHandle();
    // Null until the top-level widget has a native window; the callers' ASSERT_NE catches that.
    return inWindow->window()->windowHandle();
}

}  // namespace

void ClickAt(QWidget* widget, QPoint pos, Qt::MouseButton button) {
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(widget->isVisible()) << widget->metaObject()->className() << " is not on the screen";
    if (pos == QPoint(-1, -1)) pos = widget->rect().center();
    // Null where no child lies under the point, so the widget itself takes the click.
    QWidget* target = widget->childAt(pos);
    if (!target) target = widget;
    QTest::mouseClick(target, button, Qt::NoModifier, target->mapFrom(widget, pos));
}

void PressKey(QWidget* inWindow, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWindow* window = KeyWindow(inWindow);
    ASSERT_NE(window, nullptr) << "the widget's window is not shown";
    QTest::keyClick(window, key, modifiers);
}

void TypeKeys(QWidget* inWindow, const QString& text) {
    QWindow* window = KeyWindow(inWindow);
    ASSERT_NE(window, nullptr) << "the widget's window is not shown";
    for (QChar c : text) {
        if (c == QLatin1Char('\n'))
            QTest::keyClick(window, Qt::Key_Return);
        else if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            QTest::keyClick(window, char(c.unicode()));
        else  // as a keyboard layout or input method gives it: a key with its text
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}
