#pragma once

#include "core/Wait.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

// Runs `call`, which blocks and cannot wait through a Wait (the system's name
// resolver, WinHTTP's proxy script), on a short-lived thread of its own while
// the caller waits through `wait` (the windows paint, a stop is taken) until
// it returns or `deadline` passes. Its result; nothing when the deadline came
// first. A wait that ends first (the deadline, a stop) leaves the thread to
// finish on its own: it owns everything it uses.
template <class Result, class Call>
std::optional<Result> callOffThread(Wait& wait, Wait::Clock::time_point deadline, Call call) {
    struct Shared {
        std::atomic<bool> done{false};
        std::mutex mutex;
        std::optional<Result> result;
    };
    const auto shared = std::make_shared<Shared>();
    std::thread([shared, call = std::move(call)]() mutable {
        Result result = call();
        const std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->done = true;
    }).detach();
    // No socket to wait on: the wait sleeps a slice at a time and calls back.
    while (!shared->done && Wait::Clock::now() < deadline)
        wait.forSockets({}, deadline);
    const std::lock_guard lock(shared->mutex);
    return shared->result;
}
