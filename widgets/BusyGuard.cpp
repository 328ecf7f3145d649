#include "widgets/BusyGuard.h"

#include "core/AppError.h"
#include "widgets/BusyLine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QList>
#include <QWidget>

// Installed on the application while busy: takes Esc, the busy line's
// "Anuleaza" and closing a window as a request to stop, and drops every
// other user input event.
class BusyState::InputBlocker : public QObject {
public:
    explicit InputBlocker(BusyState& state) : state_(state) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            // A native window hands its mouse events on to its widgets, which
            // are filtered one by one: only the busy line's button gets them.
            if (!watched->isWidgetType() || isCancelButton(watched))
                return false;
            event->accept();
            return true;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                state_.requestCancel();
            event->accept();
            return true;
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::Wheel:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::NativeGesture:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            event->accept();
            return true;
        case QEvent::Close:
            // A window's close button or close(): the native window hands the
            // close on to its widget, which refuses it; the work stops first,
            // and the window closes once it has.
            if (!watched->isWidgetType())
                return false;
            if (auto* window = static_cast<QWidget*>(watched); window->isWindow())
                closeWhenDone(window);
            event->ignore();
            return true;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

    static bool isCancelButton(QObject* watched) {
        auto* button = qobject_cast<QAbstractButton*>(watched);
        return button && qobject_cast<BusyLine*>(button->parentWidget());
    }

    void closeWhenDone(QWidget* window) {
        state_.requestCancel();
        if (!closing.contains(window))
            closing.append(window);
    }

    QList<QPointer<QWidget>> closing;

private:
    BusyState& state_;
};

BusyState::BusyState() = default;
BusyState::~BusyState() = default;

void BusyState::enter() {
    if (depth_++ > 0)
        return;
    cancelRequested_ = false;
    blocker_ = std::make_unique<InputBlocker>(*this);
    qApp->installEventFilter(blocker_.get());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    sinceLastPaint_.start();
}

void BusyState::leave() {
    activeLines_.removeAll(nullptr);
    if (--depth_ > 0)
        return;
    // Clicks and keys queued while the work blocked are dropped here, so none
    // of them acts (a second import, say) once the work is over.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(blocker_.get());
    const QList<QPointer<QWidget>> closing = blocker_->closing;
    blocker_.reset();
    cancelRequested_ = false;
    for (const QPointer<QWidget>& window : closing)
        if (window)
            QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
}

void BusyState::throwIfCancelled() {
    if (!cancelRequested_)
        return;
    cancelRequested_ = false;
    throw Cancelled();
}

void BusyState::keepPainting(const std::function<void()>& beforePaint) {
    if (depth_ == 0 || sinceLastPaint_.elapsed() < paintIntervalMs)
        return;
    for (const QPointer<BusyLine>& line : activeLines_)
        if (line)
            line->tick();
    if (beforePaint)
        beforePaint();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    sinceLastPaint_.restart();
}

void BusyState::setDetail(const QString& detail) {
    if (!activeLines_.isEmpty() && activeLines_.last())
        activeLines_.last()->setDetail(detail);
}

void BusyState::requestCancel() {
    if (depth_ > 0)
        cancelRequested_ = true;
}

BusyGuard::BusyGuard(BusyState& state, QWidget* window, const QString& activity,
                     std::function<void()> beforePaint)
    : state_(state), beforePaint_(std::move(beforePaint)) {
    state_.enter();
    if (window) {
        BusyLine* line = BusyLine::of(window);
        if (!state_.activeLines_.contains(line)) {
            line_ = line;
            line->start(activity);
            cancelButton_ =
                QObject::connect(line, &BusyLine::cancelRequested, line, [&state] { state.requestCancel(); });
            state_.activeLines_.append(line);
        }
    }
}

BusyGuard::~BusyGuard() {
    if (line_) {
        QObject::disconnect(cancelButton_);
        line_->stop();
    }
    state_.activeLines_.removeAll(line_);
    state_.leave();
}

void BusyGuard::whileWaiting() {
    state_.keepPainting(beforePaint_);
    state_.throwIfCancelled();
}
