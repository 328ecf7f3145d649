/*
 * This turns a fault test's findings into one report line. reportFault passes each field and the
 * running test's name through cell, then appends them, tab-separated, to the file named by
 * WIMPORT_RELIABILITY_REPORT.
 */
#include "FaultReport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

QString cell(QString text, const QString& perUserFolder) {
    if (!perUserFolder.isEmpty()) {
        text.replace(perUserFolder, QStringLiteral("%APPDATA%"));
        text.replace(QDir::toNativeSeparators(perUserFolder), QStringLiteral("%APPDATA%"));
    }
    text.replace(QDate::currentDate().toString(Qt::ISODate), QStringLiteral("YYYY-MM-DD"));
    static const QRegularExpression port(QStringLiteral("(port |127\\.0\\.0\\.1:)\\d+"));
    text.replace(port, QStringLiteral("\\1N"));
    // A long run of one character (a 300-character number) as its length.
    static const QRegularExpression run(QStringLiteral("(.)\\1{19,}"));
    for (QRegularExpressionMatch m = run.match(text); m.hasMatch();
         m = run.match(text, m.capturedStart() + 1))
        text.replace(m.capturedStart(), m.capturedLength(),
                     QStringLiteral("%1…(%2 × %1)").arg(m.captured(1)).arg(m.capturedLength()));
    // Tabs and line breaks become one space and bars are escaped, so a cell stays one field of the
    // tab-separated line and one column of a bar-delimited table.
    static const QRegularExpression blanks(QStringLiteral("[\\t\\r\\n]+"));
    return text.replace(blanks, QStringLiteral(" ")).replace(u'|', QStringLiteral("\\|"));
}

} // namespace

void reportFault(const FaultRow& row, const QString& perUserFolder) {
    const QString path = qEnvironmentVariable("WIMPORT_RELIABILITY_REPORT");
    if (path.isEmpty())
        return;
    // Outside a running test the name column is left empty.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = test ? QStringLiteral("%1.%2").arg(QString::fromUtf8(test->test_suite_name()),
                                                            QString::fromUtf8(test->name()))
                              : QString();
    QStringList cells;
    for (const QString& text : {row.area, row.fault, row.userSees, row.stored, row.lost, name})
        cells << cell(text, perUserFolder);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        ADD_FAILURE() << "cannot append to " << path.toStdString();
    file.write(cells.join(u'\t').toUtf8() + '\n');
}
