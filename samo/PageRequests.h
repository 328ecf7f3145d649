#pragma once

#include "core/Wait.h"
#include "samo/HttpClient.h"

#include <QDateTime>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>

// How many page requests an import keeps under way ahead of the page being
// stored. It starts small and doubles while the pages stored per second
// rise by a fifth (measured once the pages asked for under the limit before
// are in), up to a ceiling; a server that refuses a request for being busy
// drops it to one, and it grows again only up to half of what it was.
class InFlightLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int startingLimit = 2;
    static constexpr int ceiling = 8;

    int current() const { return limit_; }

    // A page was stored at `when`.
    void pageStored(Clock::time_point when);
    // The server answered 429 or 503.
    void refused();

private:
    // How much faster a larger limit must store pages to be kept growing.
    static constexpr double risingRate = 1.2;

    int limit_ = startingLimit;
    int ceiling_ = ceiling;
    bool growing_ = true;
    int storedSinceChange_ = 0;
    Clock::time_point windowStart_; // the store that began the measurement
    double previousRate_ = 0;       // pages a second under the limit before
};

// How long a server's Retry-After asks for (seconds, or a date given
// against `now`), bounded to what a person waits for: a second when the
// header is missing, unreadable or in the past, at most maxRetryDelay.
inline constexpr std::chrono::seconds maxRetryDelay{30};
std::chrono::seconds retryDelay(std::string_view retryAfter, const QDateTime& now);

// The list requests of one import: up to the limit under way ahead of the
// page being stored (fewer while the answers held pass heldBytesBudget),
// the answers taken strictly in page order. A page refused with 429 or 503
// is asked once more after the server's Retry-After. Dropping it aborts
// every request still under way.
class PageRequests {
public:
    // What a refused page waits for, counting down by the second.
    using RetryNotice = std::function<void(std::chrono::seconds left)>;
    // The answers held beyond which no further request starts; the page
    // being taken always goes on, however large.
    static constexpr std::size_t heldBytesBudget = std::size_t{16} << 20;

    PageRequests(HttpClient& client, std::function<HttpRequest(int page)> requestFor);

    // Starts requests for the pages after `page`, as far as the limit and
    // the budget allow.
    void requestAfter(int page);
    // The answer to `page`, the next one in order, requested now unless it
    // is under way. Throws as HttpClient::finish does; a refusal is
    // retried once first.
    HttpResponse take(Wait& wait, int page, const RetryNotice& notice);
    // `page` was stored: the limit learns how fast pages go.
    void stored() { limit_.pageStored(InFlightLimit::Clock::now()); }

    int limit() const { return limit_.current(); }
    // The highest page requested so far.
    int lastRequested() const { return lastRequested_; }

private:
    struct Requested {
        int page;
        HttpTransfer transfer;
    };
    std::size_t bytesHeld() const;

    HttpClient& client_;
    std::function<HttpRequest(int page)> requestFor_;
    InFlightLimit limit_;
    std::deque<Requested> underWay_; // in page order
    int lastRequested_ = 0;
};
