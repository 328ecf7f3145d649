/*
 * A bar laid across the bottom edge of a window, showing what runs, for how long, and a cancel
 * button whose click is passed on as cancelRequested. of() reuses the window's direct child bar or
 * creates a hidden one. start() resets the text and clock and shows it; each tick() refreshes the
 * text, and stop() hides it. The bar filters its window's events so it can move back to the bottom
 * edge, full width, whenever the window is resized.
 */
#include "widgets/BusyLine.h"

#include "ui_BusyLine.h"

#include <QEvent>
#include <QPushButton>

// Minutes and two-digit seconds with no hours: 75,500 ms gives "1:15" and 3,723,000 ms gives
// "62:03".
QString elapsedText(qint64 milliseconds) {
    const qint64 seconds = milliseconds / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Only direct children are searched, so a bar belonging to a nested window is never reused for
// this one.
BusyLine* BusyLine::of(QWidget* window) {
    if (auto* line = window->findChild<BusyLine*>(QString(), Qt::FindDirectChildrenOnly))
        return line;
    return new BusyLine(window);
}

BusyLine::BusyLine(QWidget* window) : QFrame(window), ui_(std::make_unique<Ui::BusyLine>()) {
    ui_->setupUi(this);
    hide();
    connect(ui_->ButtonAnuleaza, &QPushButton::clicked, this, &BusyLine::cancelRequested);
    window->installEventFilter(this);
}

BusyLine::~BusyLine() = default;

void BusyLine::start(const QString& activity) {
    activity_ = activity;
    detail_.clear();
    clock_.start();
    // The value -1 matches no elapsed second, so the tick below always writes the time, starting
    // from "0:00".
    shownSeconds_ = -1;
    tick();
    placeOverWindow();
    show();
    raise();
}

void BusyLine::setDetail(const QString& detail) {
    // Shown by the next tick: an import sets it twice a page, far more often
    // than the window paints.
    detail_ = detail;
}

void BusyLine::tick() {
    showActivity();
    const qint64 elapsed = clock_.elapsed();
    // The clock label is rewritten only when the whole second changes, while the activity text is
    // checked on every tick.
    if (elapsed / 1000 == shownSeconds_)
        return;
    shownSeconds_ = elapsed / 1000;
    ui_->BusyElapsed->setText(elapsedText(elapsed));
}

void BusyLine::stop() {
    hide();
}

QString BusyLine::text() const {
    return ui_->BusyActivity->text() + u' ' + ui_->BusyElapsed->text();
}

void BusyLine::showActivity() {
    const QString text = detail_.isEmpty() ? activity_ : activity_ + QStringLiteral(": ") + detail_;
    if (ui_->BusyActivity->text() != text)
        ui_->BusyActivity->setText(text);
}

void BusyLine::placeOverWindow() {
    const QWidget* window = parentWidget();
    const int height = sizeHint().height();
    // The height comes from sizeHint and the width is the window's full width; the eventFilter
    // below calls this again on each resize.
    setGeometry(0, window->height() - height, window->width(), height);
}

bool BusyLine::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        placeOverWindow();
    return QFrame::eventFilter(watched, event);
}
