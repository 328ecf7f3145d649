#include "samo/UrlRedaction.h"

#include <algorithm>
#include <string_view>

namespace {

// Whether an authority's text up to the first "/", "?" or "#" is a host with
// an optional port, rather than the start of a user and password that hold
// one of those characters unencoded ("ion:Pa/rola@host").
bool hostAndPort(std::string_view authority) {
    if (authority.starts_with('['))
        return true; // an IPv6 address
    const std::size_t colon = authority.rfind(':');
    return colon == std::string_view::npos ||
           std::all_of(authority.begin() + std::ptrdiff_t(colon) + 1, authority.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Removes the "user:password@" of the URL whose authority starts at `start`
// and which ends at `urlEnd`; returns where the URL ends now. The user and
// password end at the last "@" before the path, the path starting at the
// first "/", "?" or "#" after it: a password may hold any of these, "@"
// included, unencoded. When what stands before the first of those cannot be
// a host, everything up to the URL's last "@" goes, since it may be a password.
std::size_t dropUserinfo(std::string& text, std::size_t start, std::size_t urlEnd) {
    const std::string_view url = std::string_view(text).substr(start, urlEnd - start);
    const std::size_t authorityEnd = std::min(url.find_first_of("/?#"), url.size());
    std::size_t at = url.substr(0, authorityEnd).rfind('@');
    if (at == std::string_view::npos && !hostAndPort(url.substr(0, authorityEnd)))
        at = url.rfind('@');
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
