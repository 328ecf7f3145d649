#pragma once

#include "core/Wait.h"

#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class BusyLine;
class QWidget;

// The application's busy state while a handler's work runs on the user
// interface thread: a wait cursor, the window's busy line (what runs, for how
// long, "Anuleaza"), and no other user input taken anywhere (mouse, keys,
// wheel, touch, shortcuts) while the windows still repaint. One object, made
// by the program and handed to every window; a BusyGuard holds it for one
// handler. A stop the user asks for ("Anuleaza", Esc, or closing a window,
// which then closes when the work is over) ends the next wait with Cancelled.
class BusyState {
public:
    BusyState();
    ~BusyState();
    BusyState(const BusyState&) = delete;
    BusyState& operator=(const BusyState&) = delete;

    bool active() const { return depth_ > 0; }

    // Handles pending events (paints, the memo's new lines, the busy line's
    // clock, a stop request) when the last paint is at least paintInterval
    // ago, so that a fast loop is not slowed down. Does nothing when not
    // busy. When a paint is due, beforePaint runs first: a caller hands its
    // gathered output to the widgets there.
    void keepPainting(const std::function<void()>& beforePaint = {});

    // More about what runs, after the activity on the innermost busy line.
    void setDetail(const QString& detail);

    // The user asked to stop: the next wait ends with Cancelled.
    void requestCancel();

    // With a call back at least every waitSlice, the windows paint at least
    // 20 times a second, and not so often that painting slows a fast import
    // down.
    static constexpr qint64 paintIntervalMs = 45;

private:
    friend class BusyGuard;
    class InputBlocker;

    void enter();
    void leave();
    // Throws Cancelled once for a stop asked for: the clean-up after the
    // error may wait again.
    void throwIfCancelled();

    int depth_ = 0;
    std::unique_ptr<InputBlocker> blocker_;
    QElapsedTimer sinceLastPaint_;
    bool cancelRequested_ = false;
    QList<QPointer<BusyLine>> activeLines_; // innermost last
};

// Holds the busy state for one handler's work and is the wait that work's
// calls receive: while they wait, the windows repaint and a stop is taken.
// Guards nest; the outermost one ends the state.
class BusyGuard : public Wait {
public:
    // window: whose busy line shows `activity` (none when null).
    // beforePaint: see BusyState::keepPainting().
    BusyGuard(BusyState& state, QWidget* window, const QString& activity,
              std::function<void()> beforePaint = {});
    ~BusyGuard() override;

protected:
    void whileWaiting() override;

private:
    BusyState& state_;
    std::function<void()> beforePaint_;
    QPointer<BusyLine> line_; // when this guard started it
    QMetaObject::Connection cancelButton_;
};
