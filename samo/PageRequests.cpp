#include "samo/PageRequests.h"

#include <QString>
#include <algorithm>
#include <charconv>

void InFlightLimit::pageStored(Clock::time_point when) {
    if (!growing_)
        return;
    // The pages asked for under the limit before arrive at its pace: they
    // settle the flow first, then as many pages as may be under way (about
    // one round trip) measure it.
    const int settling = limit_;
    if (++storedSinceChange_ == settling)
        windowStart_ = when;
    if (storedSinceChange_ - settling < std::max(limit_, 2))
        return;
    const double seconds = std::chrono::duration<double>(when - windowStart_).count();
    const double rate = seconds > 0 ? (storedSinceChange_ - settling) / seconds : 0;
    if (previousRate_ > 0 && rate < previousRate_ * risingRate) {
        growing_ = false; // the link or the database is the limit now, not the requests
        return;
    }
    previousRate_ = rate;
    limit_ = std::min(limit_ * 2, ceiling_);
    growing_ = limit_ < ceiling_;
    storedSinceChange_ = 0;
}

void InFlightLimit::refused() {
    ceiling_ = std::max(1, limit_ / 2);
    limit_ = 1;
    growing_ = ceiling_ > 1;
    storedSinceChange_ = 0;
    previousRate_ = 0;
}
std::chrono::seconds retryDelay(std::string_view retryAfter, const QDateTime& now) {
    const std::chrono::seconds fallback{1};
    const QString text =
        QString::fromUtf8(retryAfter.data(), static_cast<qsizetype>(retryAfter.size())).trimmed();
    if (text.isEmpty())
        return fallback;
    long long seconds = -1;
    const QByteArray digits = text.toLatin1();
    if (const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
        error == std::errc::result_out_of_range && end == digits.data() + digits.size())
        return maxRetryDelay; // more digits than a number holds: a long time
    else if (error != std::errc() || end != digits.data() + digits.size())
        seconds = -1;
    if (seconds < 0) {
        // An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") is RFC 2822's form,
        // with the zone written as a name Qt does not read.
        QString date = text;
        if (date.endsWith(QLatin1String(" GMT")))
            date = date.chopped(3) + QLatin1String("+0000");
        const QDateTime when = QDateTime::fromString(date, Qt::RFC2822Date);
        if (!when.isValid())
            return fallback;
        seconds = now.secsTo(when);
        if (seconds <= 0)
            return fallback;
    }
    return std::min(std::chrono::seconds(seconds), maxRetryDelay);
}

PageRequests::PageRequests(HttpClient& client, std::function<HttpRequest(int page)> requestFor)
    : client_(client), requestFor_(std::move(requestFor)) {}

std::size_t PageRequests::bytesHeld() const {
    std::size_t bytes = 0;
    for (const Requested& requested : underWay_)
        bytes += requested.transfer.bytesHeld();
    return bytes;
}

void PageRequests::requestAfter(int page) {
    while (lastRequested_ < page + limit_.current() && bytesHeld() < heldBytesBudget) {
        const int next = std::max(lastRequested_, page) + 1;
        underWay_.push_back({next, client_.start(requestFor_(next))});
        lastRequested_ = next;
    }
}

HttpResponse PageRequests::take(Wait& wait, int page, const RetryNotice& notice) {
    // Answers are taken in order, so whatever comes before `page` is gone.
    while (!underWay_.empty() && underWay_.front().page < page)
        underWay_.pop_front();
    if (underWay_.empty() || underWay_.front().page != page) {
        underWay_.push_front({page, client_.start(requestFor_(page))});
        lastRequested_ = std::max(lastRequested_, page);
    }
    HttpTransfer* transfer = &underWay_.front().transfer;
    client_.waitFor(wait, *transfer);
    if (const long status = transfer->statusCode(); status == 429 || status == 503) {
        limit_.refused();
        const auto resume =
            Wait::Clock::now() + retryDelay(transfer->header("Retry-After"), QDateTime::currentDateTimeUtc());
        underWay_.pop_front(); // asked again once the delay is over; the pages after it go on meanwhile
        for (auto left = resume - Wait::Clock::now(); left > Wait::Clock::duration::zero();
             left = resume - Wait::Clock::now()) {
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(left);
            if (notice)
                notice(seconds);
            client_.waitUntil(wait, std::min(resume, resume - seconds + std::chrono::seconds(1)));
        }
        underWay_.push_front({page, client_.start(requestFor_(page))});
        transfer = &underWay_.front().transfer;
    }
    HttpResponse response = client_.finish(wait, *transfer);
    underWay_.pop_front();
    return response;
}
