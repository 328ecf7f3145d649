/*
 * Builds a line edit and a calendar button and turns their text into a date, or into a null date
 * with an invalid flag. Every path ends in take: typing through textChanged, and setDate from
 * code, the calendar's pick and the Up/Down steps. take recolours the text only when the invalid
 * flag flips, and emits dateChanged only when the date differs. The event filter on the line edit
 * catches F4, Alt+Down, Up and Down before the line edit handles them, and editingFinished
 * rewrites a valid date in the current format.
 */
#include "widgets/NullableDateEdit.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Text that is no real date: red, as in a spreadsheet's rejected entry.
const QColor invalidTextColor(0xC0, 0x00, 0x00);
const char* const invalidToolTip = "Data nu este valida";

} // namespace

NullableDateEdit::NullableDateEdit(QWidget* parent)
    : QWidget(parent), format_(ShortDateFormat::user()), edit_(new QLineEdit(this)),
      calendarButton_(new QToolButton(this)) {
    edit_->setObjectName(QStringLiteral("DateText"));
    calendarButton_->setObjectName(QStringLiteral("CalendarButton"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(edit_);
    layout->addWidget(calendarButton_);

    edit_->setClearButtonEnabled(true);
    // Installed so that eventFilter sees the line edit's key presses before the line edit does.
    edit_->installEventFilter(this);
    calendarButton_->setArrowType(Qt::DownArrow);
    calendarButton_->setFocusPolicy(Qt::NoFocus);
    calendarButton_->setToolTip(QStringLiteral("Calendar (Alt+Jos, F4)"));
    // Focus given to the whole widget passes on to the text.
    setFocusProxy(edit_);
    setFocusPolicy(Qt::StrongFocus);
    // Runs only after the line edit exists: it installs the validator and placeholder, and writes
    // date_, still null here, as the text.
    setDateFormat(format_);

    // The line edit emits textChanged for setText from code as well as for typing, so setDate's
    // text also passes through here.
    connect(edit_, &QLineEdit::textChanged, this, &NullableDateEdit::textChanged);
    connect(edit_, &QLineEdit::editingFinished, this, &NullableDateEdit::showInFormat);
    connect(calendarButton_, &QToolButton::clicked, this, &NullableDateEdit::showCalendar);
}

NullableDateEdit::~NullableDateEdit() {
    // Destroying a focused editor moves its focus away, and the line edit
    // would then report the end of editing to what is left of this object.
    edit_->removeEventFilter(this);
    disconnect(edit_, nullptr, this, nullptr);
}

void NullableDateEdit::setDateFormat(const ShortDateFormat& format) {
    format_ = format;
    // Letters cannot be typed; every other mistake shows as an invalid date.
    delete edit_->validator();
    edit_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(
            QStringLiteral("[%1]{0,16}").arg(QRegularExpression::escape(format_.characters()))),
        edit_));
    edit_->setPlaceholderText(format_.placeholder());
    // An invalid text is left as the user typed it; only the text of a date taken as valid is
    // rewritten in the new format.
    if (!invalid_)
        edit_->setText(format_.format(date_));
}

QString NullableDateEdit::text() const {
    return edit_->text();
}

void NullableDateEdit::setDate(const QDate& date) {
    edit_->setText(format_.format(date));
    // By the time this runs, setText has already sent the text through textChanged and parse; this
    // call settles the result from the date itself, so an invalid date never leaves the red state
    // on.
    take(date.isValid() ? date : QDate(), false);
}

void NullableDateEdit::textChanged(const QString& text) {
    // Blank text, spaces included, is an empty editor: a null date that is not invalid.
    if (text.trimmed().isEmpty())
        return take(QDate(), false);
    const QDate typed = format_.parse(text);
    // A text that does not parse gives a null date together with the invalid flag, so date() reads
    // null for it as it does for an empty editor.
    take(typed, !typed.isValid());
}

void NullableDateEdit::showInFormat() {
    if (!invalid_)
        edit_->setText(format_.format(date_));
}

void NullableDateEdit::take(const QDate& date, bool invalid) {
    // The palette and tooltip change only when the flag flips, not on every keystroke.
    if (invalid != invalid_) {
        invalid_ = invalid;
        QPalette palette; // no colour of its own: the window's
        if (invalid_)
            palette.setColor(QPalette::Text, invalidTextColor);
        edit_->setPalette(palette);
        edit_->setToolTip(invalid_ ? QString::fromUtf8(invalidToolTip) : QString());
    }
    // An unchanged date emits nothing: for example, one invalid text followed by another, since
    // both are null.
    if (date == date_)
        return;
    date_ = date;
    Q_EMIT dateChanged(date_);
}

bool NullableDateEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched != edit_ || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is masked so that the numeric keypad's arrows count as the plain ones.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_F4 || (key->key() == Qt::Key_Down && modifiers == Qt::AltModifier)) {
        showCalendar();
        // Returning true consumes the key, so the line edit does not handle it as well.
        return true;
    }
    if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && modifiers == Qt::NoModifier) {
        // Up moves one day forward, Down one day back.
        stepDays(key->key() == Qt::Key_Up ? 1 : -1);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void NullableDateEdit::stepDays(int days) {
    if (invalid_)
        return; // the user's text stays until they mend it
    // An empty editor jumps to today rather than stepping; setDate writes the new text, and
    // selectAll leaves it selected so that typing replaces it.
    setDate(date_.isNull() ? QDate::currentDate() : date_.addDays(days));
    edit_->selectAll();
}

void NullableDateEdit::showCalendar() {
    // A Qt::Popup closes when the user clicks outside it, and WA_DeleteOnClose frees the popup and
    // its calendar on every close.
    auto* popup = new QWidget(this, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto* calendar = new QCalendarWidget(popup);
    calendar->setObjectName(QStringLiteral("Calendar"));
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(calendar);
    // The calendar opens on the editor's date, or on today for an empty or invalid editor, since
    // date_ is null for both.
    calendar->setSelectedDate(date_.isNull() ? QDate::currentDate() : date_);
    const auto pick = [this, popup](const QDate& picked) {
        setDate(picked);
        popup->close();
        edit_->setFocus();
    };
    // Both connections use popup as their context, so they end when the popup is deleted.
    connect(calendar, &QCalendarWidget::clicked, popup, pick);   // a mouse click
    connect(calendar, &QCalendarWidget::activated, popup, pick); // Enter on a date
    // Placed just below the widget's bottom-left corner, in screen coordinates, because a popup is
    // a top-level window.
    popup->move(mapToGlobal(QPoint(0, height())));
    popup->show();
    calendar->setFocus();
}
