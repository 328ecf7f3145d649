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

namespace {

// Installed on the application while busy: takes Esc, the busy line's
// "Anuleaza" and closing a window as a request to stop, and drops every
// other user input event.
class InputBlocker : public QObject {
public:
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
                BusyGuard::requestCancel();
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
        BusyGuard::requestCancel();
        if (!closing.contains(window))
            closing.append(window);
    }

    QList<QPointer<QWidget>> closing;
};

int depth = 0;
InputBlocker* blocker = nullptr;
QElapsedTimer sinceLastPaint;
bool cancelRequested = false;
QList<QPointer<BusyLine>> activeLines; // innermost last

void throwIfCancelled() {
    if (!cancelRequested)
        return;
    cancelRequested = false; // once: the clean-up after the error may wait again
    throw AppError(cancelledByUser);
}

} // namespace

BusyGuard::BusyGuard(QWidget* window, const QString& activity, std::function<void()> beforePaint)
    : waitHook_([beforePaint = std::move(beforePaint)] {
          keepPainting(beforePaint);
          throwIfCancelled();
      }) {
    if (depth++ == 0) {
        cancelRequested = false;
        blocker = new InputBlocker;
        qApp->installEventFilter(blocker);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        sinceLastPaint.start();
    }
    if (window) {
        BusyLine* line = BusyLine::of(window);
        if (!activeLines.contains(line)) {
            line_ = line;
            line->start(activity);
            cancelButton_ =
                QObject::connect(line, &BusyLine::cancelRequested, line, &BusyGuard::requestCancel);
            activeLines.append(line);
        }
    }
}

BusyGuard::~BusyGuard() {
    if (line_) {
        QObject::disconnect(cancelButton_);
        line_->stop();
    }
    activeLines.removeAll(line_);
    activeLines.removeAll(nullptr);
    if (--depth > 0)
        return;
    // Clicks and keys queued while the work blocked are dropped here, so none
    // of them acts (a second import, say) once the work is over.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(blocker);
    const QList<QPointer<QWidget>> closing = blocker->closing;
    delete blocker;
    blocker = nullptr;
    cancelRequested = false;
    for (const QPointer<QWidget>& window : closing)
        if (window)
            QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
}

bool BusyGuard::active() {
    return depth > 0;
}

void BusyGuard::keepPainting(const std::function<void()>& beforePaint) {
    if (depth == 0 || sinceLastPaint.elapsed() < paintIntervalMs)
        return;
    for (const QPointer<BusyLine>& line : activeLines)
        if (line)
            line->tick();
    if (beforePaint)
        beforePaint();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    sinceLastPaint.restart();
}

void BusyGuard::setDetail(const QString& detail) {
    if (!activeLines.isEmpty() && activeLines.last())
        activeLines.last()->setDetail(detail);
}

void BusyGuard::requestCancel() {
    if (depth > 0)
        cancelRequested = true;
}
