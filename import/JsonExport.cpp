#include "import/JsonExport.h"

namespace {

// What a Windows file name cannot hold, and beyond ASCII everything but
// letters and decimal digits: a viewer that takes its arguments in the ANSI code page
// gets the name by Windows' best-fit conversion, which turns look-alikes
// such as U+FF02 or curly quotes into '"', '\\' or '/', and would split or
// redirect the path it was given.
bool forbiddenInFileName(QChar c) {
    if (c.unicode() >= 128) {
        // Modifier letters (U+02BA, a double prime) and marks are look-alikes too.
        switch (c.category()) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Other:
        case QChar::Number_DecimalDigit:
            return false;
        default:
            return true;
        }
    }
    return c.unicode() < 32 || c.unicode() == 127 || QStringView(u"<>:\"/\\|?*").contains(c);
}

} // namespace

QString exportFileName(const QDate& date, const QString& number) {
    QString cleaned = number;
    for (QChar& c : cleaned)
        if (forbiddenInFileName(c))
            c = u'_';
    const QString day = date.isNull() ? QString() : date.toString(QStringLiteral("yyyy-MM-dd"));
    return day + QStringLiteral("_id_") + cleaned + QStringLiteral(".json");
}

QByteArray exportFileContent(std::string_view jsonUtf8) {
    QByteArray bytes("\xEF\xBB\xBF");
    bytes.append(jsonUtf8.data(), static_cast<qsizetype>(jsonUtf8.size()));
    bytes.append("\r\n");
    return bytes;
}
