#include "core/Waiting.h"

#include <utility>

namespace {
// The user-interface thread is the only one that waits.
std::function<void()> installed;
} // namespace

WaitHook::WaitHook(std::function<void()> hook) : previous_(std::exchange(installed, std::move(hook))) {}

WaitHook::~WaitHook() {
    installed = std::move(previous_);
}

void WaitHook::whileWaiting() {
    if (installed)
        installed();
}
