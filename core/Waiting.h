#pragma once

#include <chrono>
#include <functional>

// The error of a wait the user stopped.
inline constexpr const char* cancelledByUser = "Operatie anulata de utilizator";

// The longest a wait goes without calling the hook, so the windows paint
// often and a request to stop is taken at once.
inline constexpr std::chrono::milliseconds waitSlice{5};

// While the HTTP or PostgreSQL layer waits for the other side, it calls
// WaitHook::whileWaiting() at least every waitSlice. The windows install what that does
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
