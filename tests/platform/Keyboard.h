#pragma once

// Keys and typing as a user's: to the widget with the focus, a character at a time, so that the
// first character may open a cell's editor that takes the rest. Characters beyond ASCII, which
// QTest cannot type, go as key events carrying their text.

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

namespace keyboard {

inline void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(QApplication::focusWidget(), k, modifiers);
}

inline void type(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClicks(QApplication::focusWidget(), QString(c));
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(QApplication::focusWidget(), &press);
    }
}

} // namespace keyboard
