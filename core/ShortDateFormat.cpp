/*
 * Turns a locale's short date pattern into a list of parts, each either a field with a width or a
 * literal separator, then uses that list both to write dates and to read typed ones. iso() and
 * user() build their formats once, as function statics. forLocale falls back to ISO for any
 * pattern that cannot be expressed with a numeric day, a numeric month and a four-digit year.
 * parse tries the regional parts first and ISO second.
 */
#include "core/ShortDateFormat.h"

#include <optional>

namespace {

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

QString withoutSpaces(QString text) {
    text.remove(u' ');
    text.remove(QChar(0x00A0)); // no-break space, as some regions write it
    return text;
}

qsizetype skipSpaces(QStringView text, qsizetype at) {
    while (at < text.size() && text[at].isSpace())
        ++at;
    return at;
}

} // namespace

const ShortDateFormat& ShortDateFormat::iso() {
    // Separator parts carry Field::Day only as filler: with isField false, every reader looks at
    // their literal alone.
    static const ShortDateFormat format = [] {
        ShortDateFormat f;
        f.parts_ = {Part{true, Field::Year, 4, {}}, Part{false, Field::Day, 0, QStringLiteral("-")},
                    Part{true, Field::Month, 2, {}}, Part{false, Field::Day, 0, QStringLiteral("-")},
                    Part{true, Field::Day, 2, {}}};
        return f;
    }();
    return format;
}

const ShortDateFormat& ShortDateFormat::user() {
    static const ShortDateFormat format = forLocale(QLocale::system());
    return format;
}

ShortDateFormat ShortDateFormat::forLocale(const QLocale& locale) {
    // The locale's name may come from another category (LANG) than its dates
    // (LC_TIME): the format is what tells. The C locale's, "d MMM yyyy", has
    // a month's name, so it gives ISO below.
    const QString qt = locale.dateFormat(QLocale::ShortFormat);
    ShortDateFormat f;
    // Indexed by Field's value (Day 0, Month 1, Year 2), to catch a field written twice or one
    // left out.
    bool seen[3] = {false, false, false};
    QString literal;
    const auto endLiteral = [&] {
        if (!literal.isEmpty())
            f.parts_.push_back(Part{false, Field::Day, 0, literal});
        literal.clear();
    };
    for (qsizetype i = 0; i < qt.size();) {
        const QChar c = qt[i];
        if (c == u'\'') { // quoted text; '' is a quote
            const qsizetype close = qt.indexOf(u'\'', i + 1);
            // With no closing quote the rest of the pattern becomes text; for example 'de' adds
            // de, and '' adds one quote.
            if (close == i + 1)
                literal += u'\'';
            else
                literal += QStringView(qt).mid(i + 1, close < 0 ? -1 : close - i - 1);
            i = close < 0 ? qt.size() : close + 1;
            continue;
        }
        // Any other non-letter, such as '.', '/' or a space, joins the current literal run.
        if (!c.isLetter()) {
            if (c.category() != QChar::Other_Format) // direction marks: not typed, not shown
                literal += c;
            ++i;
            continue;
        }
        // The length of a run of one letter decides the field: d or dd, M or MM, and y, yy or
        // yyyy. A y field always gets width 4, so "dd.MM.yy" becomes "dd.MM.yyyy", while yyy or
        // MMM falls back.
        qsizetype run = 1;
        while (i + run < qt.size() && qt[i + run] == c)
            ++run;
        i += run;
        std::optional<Part> field;
        if (c == u'd' && run <= 2)
            field = Part{true, Field::Day, static_cast<int>(run), {}};
        else if (c == u'M' && run <= 2)
            field = Part{true, Field::Month, static_cast<int>(run), {}};
        else if (c == u'y' && run != 3 && run <= 4)
            field = Part{true, Field::Year, 4, {}};
        if (!field || seen[static_cast<int>(field->field)])
            return iso(); // names of days or months, eras, a field twice
        seen[static_cast<int>(field->field)] = true;
        endLiteral();
        f.parts_.push_back(*field);
    }
    endLiteral();
    // A pattern lacking any of the three fields, such as "MM/yyyy", also gives ISO.
    if (!(seen[0] && seen[1] && seen[2]))
        return iso();
    return f;
}

QString ShortDateFormat::pattern() const {
    QString text;
    for (const Part& part : parts_) {
        if (!part.isField) {
            text += part.literal;
            continue;
        }
        const QChar letter = part.field == Field::Day ? u'd' : part.field == Field::Month ? u'M' : u'y';
        text += QString(part.width, letter);
    }
    return text;
}

QString ShortDateFormat::placeholder() const {
    QString text = pattern();
    // For "dd.MM.yyyy" this gives "zz.ll.aaaa".
    text.replace(u'd', u'z').replace(u'M', u'l').replace(u'y', u'a');
    return text;
}

QString ShortDateFormat::characters() const {
    // Digits, space and '-' cover ISO input; each separator character of this format is added
    // once.
    QString text = QStringLiteral("0123456789 -");
    for (const Part& part : parts_)
        for (const QChar c : part.literal)
            if (!text.contains(c))
                text += c;
    return text;
}

QString ShortDateFormat::format(int year, int month, int day) const {
    QString text;
    text.reserve(12);
    for (const Part& part : parts_) {
        if (!part.isField) {
            text += part.literal;
            continue;
        }
        const int value = part.field == Field::Day ? day : part.field == Field::Month ? month : year;
        // rightJustified pads but never cuts: width 1 writes 7 as "7" and 12 as "12", width 2
        // writes 7 as "07", and width 4 writes year 987 as "0987".
        text += QString::number(value).rightJustified(part.width, u'0');
    }
    return text;
}

QString ShortDateFormat::format(const QDate& date) const {
    if (!date.isValid())
        return {};
    return format(date.year(), date.month(), date.day());
}

bool ShortDateFormat::isoDigits(std::string_view text, int& year, int& month, int& day) {
    // Only the exact ten-character shape yyyy-MM-dd passes, with digits checked one by one below.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    const auto number = [&text](size_t from, size_t length, int& value) {
        value = 0;
        for (size_t i = from; i < from + length; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    return number(0, 4, year) && number(5, 2, month) && number(8, 2, day);
}

QString ShortDateFormat::formatIso(std::string_view iso) const {
    int year = 0;
    int month = 0;
    int day = 0;
    // Anything else (a BC date, "infinity") is shown as the server wrote it.
    if (!isoDigits(iso, year, month, day))
        return QString::fromUtf8(iso.data(), static_cast<qsizetype>(iso.size()));
    return format(year, month, day);
}

QDate ShortDateFormat::parseParts(QStringView text) const {
    int values[3] = {0, 0, 0};
    qsizetype at = 0;
    for (size_t p = 0; p < parts_.size(); ++p) {
        const Part& part = parts_[p];
        at = skipSpaces(text, at);
        if (!part.isField) {
            // A separator before the first or after the last field may be left out.
            const bool atEnd = p == 0 || p + 1 == parts_.size();
            // Blanks were skipped before this part, so the separator is compared without its own
            // spaces. For a literal ". ", both "2026. 11. 01." and "2026.11.01" match, since the
            // trailing "." may be left out.
            const QString separator = withoutSpaces(part.literal);
            if (text.mid(at).startsWith(separator))
                at += separator.size();
            else if (!atEnd)
                return {};
            continue;
        }
        // A year needs exactly four digits, while a day or month takes one or two whatever the
        // width. With d.M.yyyy, "01.11.2026" and "1.11.2026" both read.
        qsizetype digits = 0;
        while (at + digits < text.size() && isAsciiDigit(text[at + digits]))
            ++digits;
        const bool fits = part.field == Field::Year ? digits == 4 : digits >= 1 && digits <= 2;
        if (!fits)
            return {};
        // Values are stored by Field index, so the field order in the pattern does not matter
        // here.
        values[static_cast<int>(part.field)] = text.mid(at, digits).toInt();
        at += digits;
    }
    // Anything but blanks after the last part rejects the text.
    if (skipSpaces(text, at) != text.size())
        return {};
    const QDate date(values[static_cast<int>(Field::Year)], values[static_cast<int>(Field::Month)],
                     values[static_cast<int>(Field::Day)]);
    // QDate checks that the day exists: 31.02.2026 is invalid and comes back as a null date.
    return date.isValid() ? date : QDate();
}

QDate ShortDateFormat::parse(QStringView text) const {
    const QDate regional = parseParts(text);
    // ISO is tried only when the regional reading fails, so text valid in both reads as regional.
    return regional.isValid() ? regional : iso().parseParts(text);
}
