#include "samo/UrlRedaction.h"

namespace {

// Removes the "user:password@" in front of the authority that starts at
// `start` and ends before `ends`; returns where the authority ends now.
std::size_t dropUserinfo(std::string& text, std::size_t start, const char* ends) {
    std::size_t end = text.find_first_of(ends, start);
    if (end == std::string::npos)
        end = text.size();
    // The last "@": a password may hold one that was not encoded.
    const std::size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start)
        return end;
    text.erase(start, at + 1 - start);
    return end - (at + 1 - start);
}

} // namespace

std::string urlWithoutUserinfo(std::string url) {
    const std::size_t scheme = url.find("://");
    dropUserinfo(url, scheme == std::string::npos ? 0 : scheme + 3, "/?#");
    return url;
}

std::string textWithoutUserinfo(std::string text) {
    for (std::size_t pos = text.find("://"); pos != std::string::npos; pos = text.find("://", pos))
        pos = dropUserinfo(text, pos + 3, "/?# \t\r\n");
    return text;
}
