#pragma once

#include "core/Waiting.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <functional>

class BusyLine;
class QWidget;

// The application's busy state while a handler's work runs on the user
// interface thread: a wait cursor, the window's busy line (what runs, for how
// long, "Anuleaza"), and no other user input taken anywhere (mouse, keys,
// wheel, touch, shortcuts) while the windows still repaint. The guard's wait
// hook repaints while the network or the database is waited for, and ends
// the wait with the error "Operatie anulata de utilizator" once the user asked
// to stop: "Anuleaza", Esc, or closing a window, which then closes when the
// work is over. Guards nest; the outermost one ends the state.
class BusyGuard {
public:
    // window: whose busy line shows `activity` (none when null).
    // beforePaint: see keepPainting().
    BusyGuard(QWidget* window, const QString& activity, std::function<void()> beforePaint = {});
    ~BusyGuard();
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

    static bool active();

    // Handles pending events (paints, the memo's new lines, the busy line's
    // clock, a cancel request) when the last paint is at least paintInterval
    // ago, so that a fast loop is not slowed down. Does nothing when not
    // busy. When a paint is due, beforePaint runs first: a caller hands its
    // gathered output to the widgets there.
    static void keepPainting(const std::function<void()>& beforePaint = {});

    // More about what runs, after the activity on the innermost busy line.
    static void setDetail(const QString& detail);

    // The user asked to stop: the next wait ends with the cancel error.
    static void requestCancel();

    // With the waits' hook at least every waitSlice, the windows paint at
    // least 20 times a second, and not so often that painting slows a fast
    // import down.
    static constexpr qint64 paintIntervalMs = 45;

private:
    QPointer<BusyLine> line_; // when this guard started it
    QMetaObject::Connection cancelButton_;
    WaitHook waitHook_;
};
