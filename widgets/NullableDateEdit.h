#pragma once

#include "core/ShortDateFormat.h"

#include <QDate>
#include <QWidget>

class QLineEdit;
class QToolButton;

// A date editor that the user may also empty: a text in the user's short date
// format (ISO yyyy-MM-dd is taken too) with a calendar pop-up that Alt+Down
// or F4 opens; Up and Down step the day. Text that is no real date is kept as
// typed and shown as invalid: it stands for no date at all, so a caller asks
// isInvalid() before it uses the date.
class NullableDateEdit : public QWidget {
    Q_OBJECT
public:
    explicit NullableDateEdit(QWidget* parent = nullptr);
    ~NullableDateEdit() override;

    // The format dates are shown in; the user's regional one by default.
    void setDateFormat(const ShortDateFormat& format);
    const ShortDateFormat& dateFormat() const { return format_; }

    // The date shown; a null QDate when the editor is empty or invalid.
    QDate date() const { return date_; }
    void setDate(const QDate& date); // a null or invalid date empties the editor
    void clear() { setDate(QDate()); }
    bool isEmpty() const { return date_.isNull() && !invalid_; }
    // The editor holds text that is no real date.
    bool isInvalid() const { return invalid_; }
    QString text() const;
    // A valid date shown again in the format, as when editing ends: typed in
    // ISO or with fewer digits, it reads as the user's format writes it.
    void showInFormat();

    // What an emptied editor stands for in a date range: 0001-01-01, long
    // before any real date.
    static QDate nullDate() { return QDate(1, 1, 1); }
    QDate dateOrNullDate() const { return isEmpty() ? nullDate() : date_; }

    QLineEdit* lineEdit() const { return edit_; }

Q_SIGNALS:
    void dateChanged(const QDate& date);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void textChanged(const QString& text);
    void showCalendar();
    void stepDays(int days);
    void take(const QDate& date, bool invalid);

    ShortDateFormat format_;
    QLineEdit* edit_;
    QToolButton* calendarButton_;
    QDate date_;
    bool invalid_ = false;
};
