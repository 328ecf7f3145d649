/*
 * Prints Qt strings quoted in gtest failure messages, and types text into a widget one character
 * at a time: ASCII as key clicks, every other character as a key event that carries it as text.
 */
#include "tests/support/GuiTest.h"

#include <QTest>
#include <QWidget>

void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '{';
    // An empty list prints as "{ }".
    for (const QString& text : texts)
        *out << ' ' << '"' << text.toStdString() << '"';
    *out << " }";
}

void typeText(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        // keyClick knows ASCII keys only; a letter such as "ș" comes as text.
        if (ch.unicode() < 128)
            QTest::keyClick(widget, char(ch.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}
