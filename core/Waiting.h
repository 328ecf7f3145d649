#pragma once

#include <functional>

// While the HTTP or PostgreSQL layer waits for the other side, it calls
// WaitHook::whileWaiting() now and then. The windows install what that does
// (repaint, gather output), so the layers below need no window. Hooks nest:
// the newest one is called, and the one before it comes back when it goes
// away. An exception the hook throws ends the wait and leaves the call that
// was waiting.
class WaitHook {
public:
    explicit WaitHook(std::function<void()> hook);
    ~WaitHook();
    WaitHook(const WaitHook&) = delete;
    WaitHook& operator=(const WaitHook&) = delete;

    // Runs the installed hook; nothing when none is installed.
    static void whileWaiting();

private:
    std::function<void()> previous_;
};
