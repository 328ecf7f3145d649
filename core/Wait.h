#pragma once

#include "core/AppError.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The text of a wait the user stopped.
inline constexpr const char* cancelledByUser = "Operatie anulata de utilizator";

// A wait the user stopped: its own type, so that code tells a stop from a
// failure without reading the text, which is the one the user sees.
class Cancelled : public AppError {
public:
    Cancelled() : AppError(cancelledByUser) {}
    // The same stop reported with more context ("(getInvoices) - Eroare = ...").
    explicit Cancelled(const std::string& message) : AppError(message) {}
};

// The longest a wait goes without calling back, so that the windows paint
// often and a request to stop is taken at once.
inline constexpr std::chrono::milliseconds waitSlice{5};

// A socket to wait on, as its system numbers it (a SOCKET on Windows), with
// what to wait for; the wait fills in what it found.
struct WatchedSocket {
    std::intptr_t socket = -1;
    bool forRead = false;
    bool forWrite = false;
    bool readable = false;
    bool writable = false;
    bool failed = false; // an error or a hang-up: the owner's next call reports it

    bool ready() const { return readable || writable || failed; }
};

// Waits until a socket is ready or `timeout` passes, without calling back:
// whether any socket is ready. No sockets: sleeps for the time-out.
bool pollSockets(std::span<WatchedSocket> sockets, std::chrono::milliseconds timeout);

// What every call that can block receives: the HTTP client and the database
// layer wait through it, on their sockets together in one poll, and it calls
// back before each slice of waiting, so at least every waitSlice. The windows' busy state implements the call
// back (paint, take a stop); a test implements its own (count, stop after N).
// An exception the call back throws (Cancelled for a stop) ends the wait and
// leaves the call that was waiting, which cleans up on its way out.
class Wait {
public:
    using Clock = std::chrono::steady_clock;

    Wait() = default;
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    virtual ~Wait() = default;

    // Calls back, then waits until a socket is ready, `deadline` passes or
    // one wait slice is over, whichever comes first. Whether a socket is
    // ready. Calling back first means that what arrives during the slice is
    // taken by the caller before any stop: a statement that finished is
    // reported as finished.
    virtual bool forSockets(std::span<WatchedSocket> sockets,
                            Clock::time_point deadline = Clock::time_point::max());
    bool forSocket(WatchedSocket& socket, Clock::time_point deadline = Clock::time_point::max()) {
        return forSockets(std::span(&socket, 1), deadline);
    }

    // Calls back without waiting: for work that runs long without a socket.
    void pause() { whileWaiting(); }

protected:
    // Runs before every slice of a wait; throws to end the wait.
    virtual void whileWaiting() = 0;
};

// Work that goes on while its owner waits for something else, in the same
// poll: the page transfers that run while a page is being stored.
class OngoingWork {
public:
    virtual ~OngoingWork() = default;
    // Appends the sockets it waits on now; returns when it must run even if
    // none of them is ready.
    virtual Wait::Clock::time_point addSockets(std::vector<WatchedSocket>& sockets) = 0;
    // Does what its sockets and clock allow, without waiting. Keeps its own
    // failures for whoever takes its results: it throws only what cannot be
    // kept (memory).
    virtual void advance() = 0;
};

// A wait that keeps `work` going while its caller waits for its own sockets:
// both sets go to `outer` in one poll, so `outer` still calls back (paints,
// takes a stop) and nothing of either side waits for the other.
class WaitWithWork : public Wait {
public:
    WaitWithWork(Wait& outer, OngoingWork& work) : outer_(outer), work_(work) {}

    bool forSockets(std::span<WatchedSocket> sockets,
                    Clock::time_point deadline = Clock::time_point::max()) override;

protected:
    void whileWaiting() override;

private:
    Wait& outer_;
    OngoingWork& work_;
    std::vector<WatchedSocket> merged_; // kept between calls: no allocation per slice
};
