#include "samo/UrlRedaction.h"

#include <algorithm>
#include <string_view>

namespace {

// Removes the "user:password@" of the URL whose authority starts at `start`
// and which ends at `urlEnd`; returns where the URL ends now. The user and
// password end at the last "@" before the path, the path starting at the
// first "/", "?" or "#" after it: a password may hold any of these, "@"
// included, unencoded. So when an "@" stands only further on, everything up
// to the URL's last "@" goes whenever that stretch holds a ":", which a
// password would follow: "http://ion:2024/Pa@host" hides "2024/Pa", at the
// price of a path with an "@" after a port ("http://host:8443/a@b" shows "b").
std::size_t dropUserinfo(std::string& text, std::size_t start, std::size_t urlEnd) {
    const std::string_view url = std::string_view(text).substr(start, urlEnd - start);
    const std::size_t authorityEnd = std::min(url.find_first_of("/?#"), url.size());
    std::size_t at = url.rfind('@');
    if (at != std::string_view::npos && at > authorityEnd &&
        url.substr(0, at).find(':') == std::string_view::npos)
        at = url.substr(0, authorityEnd).rfind('@'); // "host/a@b": no password before that "@"
    if (at == std::string_view::npos)
        return urlEnd;
    text.erase(start, at + 1);
    return urlEnd - (at + 1);
}

} // namespace

std::string urlWithoutUserinfo(std::string url) {
    const std::size_t scheme = url.find("://");
    dropUserinfo(url, scheme == std::string::npos ? 0 : scheme + 3, url.size());
    return url;
}

std::string textWithoutUserinfo(std::string text) {
    for (std::size_t pos = text.find("://"); pos != std::string::npos; pos = text.find("://", pos)) {
        const std::size_t end = std::min(text.find_first_of(" \t\r\n", pos + 3), text.size());
        pos = dropUserinfo(text, pos + 3, end);
    }
    return text;
}
