/*
 * Waits on several sockets at once, through select() on Windows and poll() elsewhere, and reports
 * per socket what it found. Wait::forSockets calls back first, then polls for at most one wait
 * slice and never past the deadline. WaitWithWork puts its caller's sockets and those of the
 * ongoing work into one poll through the outer wait, advances the work after each slice, and
 * copies the results back to its caller.
 */
#include "core/Wait.h"

#include <algorithm>
#include <vector>

#ifdef _WIN32
// Winsock before windows.h, which would bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>
#else
#include <poll.h>
#endif

bool pollSockets(std::span<WatchedSocket> sockets, std::chrono::milliseconds timeout) {
    // Cleared first, so an early return on a time-out, an error or no sockets leaves no socket
    // marked ready.
    for (WatchedSocket& watched : sockets)
        watched.readable = watched.writable = watched.failed = false;
    // A negative time-out becomes 0, a poll that returns at once.
    const int timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0));
#ifdef _WIN32
    // select(), not WSAPoll(): older Windows 10 builds never report a failed
    // connect through WSAPoll(). select() refuses an empty set: then sleep.
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    bool any = false;
    for (const WatchedSocket& watched : sockets) {
        // Sockets that are invalid or ask for nothing stay out of every set. Each one that does
        // ask also goes into the failed set, which is where a failed connect shows.
        if (watched.socket < 0 || (!watched.forRead && !watched.forWrite))
            continue;
        const auto handle = static_cast<SOCKET>(watched.socket);
        if (watched.forRead)
            FD_SET(handle, &readable);
        if (watched.forWrite)
            FD_SET(handle, &writable);
        FD_SET(handle, &failed);
        any = true;
    }
    if (!any) {
        Sleep(static_cast<DWORD>(timeoutMs));
        return false;
    }
    // 1500 ms gives {1 s, 500000 µs}.
    timeval time{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // An error (-1) and a time-out (0) both count as nothing ready.
    if (select(0, &readable, &writable, &failed, &time) <= 0)
        return false;
    bool ready = false;
    for (WatchedSocket& watched : sockets) {
        if (watched.socket < 0)
            continue;
        const auto handle = static_cast<SOCKET>(watched.socket);
        watched.readable = watched.forRead && FD_ISSET(handle, &readable);
        watched.writable = watched.forWrite && FD_ISSET(handle, &writable);
        watched.failed = FD_ISSET(handle, &failed);
        ready = ready || watched.ready();
    }
    return ready;
#else
    std::vector<pollfd> polled;
    polled.reserve(sockets.size());
    for (const WatchedSocket& watched : sockets) {
        // A negative descriptor is ignored by poll(), which keeps the indexes aligned.
        const short events =
            static_cast<short>((watched.forRead ? POLLIN : 0) | (watched.forWrite ? POLLOUT : 0));
        // One pollfd per socket, in the same order, so polled[i] belongs to sockets[i].
        polled.push_back({static_cast<int>(watched.socket), events, 0});
    }
    if (poll(polled.data(), polled.size(), timeoutMs) <= 0)
        return false;
    bool ready = false;
    for (std::size_t i = 0; i < polled.size(); ++i) {
        const short found = polled[i].revents;
        sockets[i].readable = (found & POLLIN) != 0;
        sockets[i].writable = (found & POLLOUT) != 0;
        // poll() reports these even when they were not asked for.
        sockets[i].failed = (found & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        ready = ready || sockets[i].ready();
    }
    return ready;
#endif
}

bool Wait::forSockets(std::span<WatchedSocket> sockets, Clock::time_point deadline) {
    whileWaiting();
    const Clock::time_point now = Clock::now();
    // The slice is cut to the deadline and rounded up: 3.2 ms left waits 4 ms, not a busy 0, and a
    // deadline already past gives 0.
    auto timeout = std::chrono::milliseconds(waitSlice);
    if (deadline != Clock::time_point::max())
        timeout = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(deadline - now),
                             std::chrono::milliseconds(0), timeout);
    return pollSockets(sockets, timeout);
}

bool WaitWithWork::forSockets(std::span<WatchedSocket> sockets, Clock::time_point deadline) {
    // The caller's sockets come first, so the first sockets.size() entries of merged_ are theirs.
    merged_.assign(sockets.begin(), sockets.end());
    const Clock::time_point workDeadline = work_.addSockets(merged_);
    // The earlier deadline lets the work run on time even while the caller's sockets stay quiet.
    const bool anyReady = outer_.forSockets(merged_, std::min(deadline, workDeadline));
    work_.advance();
    bool ownReady = false;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        sockets[i] = merged_[i];
        ownReady = ownReady || sockets[i].ready();
    }
    // When only the work's sockets are ready, this is false, so the caller goes on waiting.
    return anyReady && ownReady;
}

// Reached through pause(): the outer wait still paints and takes a stop, then the work moves on.
void WaitWithWork::whileWaiting() {
    outer_.pause();
    work_.advance();
}
