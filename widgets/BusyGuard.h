#pragma once

#include "core/Waiting.h"

#include <functional>

// The application's busy state while an import or a listing runs on the user
// interface thread: a wait cursor, and no user input is taken anywhere (mouse,
// keys, wheel, touch, shortcuts, closing a window) while the windows still
// repaint whenever keepPainting() is called, which the guard's wait hook does
// while the network or the database is waited for. Guards nest; the
// outermost one ends the state.
class BusyGuard {
public:
    // beforePaint: see keepPainting().
    explicit BusyGuard(std::function<void()> beforePaint = {});
    ~BusyGuard();
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

    static bool active();

    // Handles pending events (paints, the memo's new lines), at most about
    // every 100 ms so that a fast loop is not slowed down. Does nothing when
    // not busy. When a paint is due, beforePaint runs first: a caller hands
    // its gathered output to the widgets there.
    static void keepPainting(const std::function<void()>& beforePaint = {});

private:
    WaitHook waitHook_;
};
