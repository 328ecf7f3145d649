#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <string_view>
#include <vector>

// A numeric short date format: day, month and a four-digit year with the
// separators between them, as in "dd.MM.yyyy" or "M/d/yyyy". Dates are shown
// and typed in the user's regional one; ISO yyyy-MM-dd is always understood
// too, and is the format where the system names no region.
class ShortDateFormat {
public:
    static const ShortDateFormat& iso();
    // The locale's short date format. A two-digit year is widened to four, so
    // that no date is ambiguous; a format with names in it (of months, days),
    // as the C locale's, gives ISO.
    static ShortDateFormat forLocale(const QLocale& locale);
    // The user's regional format, read once per run.
    static const ShortDateFormat& user();

    QString pattern() const; // as Qt writes it: "dd.MM.yyyy"
    // The pattern as a Romanian hint for an empty editor: "zz.ll.aaaa".
    QString placeholder() const;
    // Every character a date in this format or in ISO can hold.
    QString characters() const;

    QString format(const QDate& date) const; // empty for a null or invalid date
    // A date as PostgreSQL sends it under DateStyle ISO ("2026-11-01"); any
    // other text (a BC date, "infinity") as it is.
    QString formatIso(std::string_view iso) const;
    // The date written in this format or in ISO, blanks at either end
    // allowed; a null QDate when it is neither, or no real day (31.02.2026).
    QDate parse(QStringView text) const;

private:
    enum class Field { Day, Month, Year };
    struct Part {
        bool isField = false;
        Field field = Field::Day;
        int width = 0;   // digits written; 1: as few as the number needs
        QString literal; // the separator, when not a field
    };

    ShortDateFormat() = default;
    static bool isoDigits(std::string_view text, int& year, int& month, int& day);
    QString format(int year, int month, int day) const;
    QDate parseParts(QStringView text) const;

    std::vector<Part> parts_;
};
