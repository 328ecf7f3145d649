#include "samo/ProxyRules.h"

#include "core/Text.h"
#include "samo/UrlRedaction.h"

#ifdef _WIN32
// Winsock before windows.h, which would bring in the old winsock.h.
#include <ws2tcpip.h>

#include <windows.h>
#include <winhttp.h>

// After the Winsock headers, since it brings windows.h in.
#include "samo/WinHttpText.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// The non-empty items of a list, split at any of the separators.
std::vector<std::string_view> listItems(std::string_view list, std::string_view separators) {
    std::vector<std::string_view> items;
    while (!list.empty()) {
        const std::size_t end = std::min(list.find_first_of(separators), list.size());
        if (end > 0)
            items.push_back(list.substr(0, end));
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return items;
}

// An IP address in binary, with the number of its bytes (4 or 16); 0 when
// the text is no address.
std::size_t parseAddress(std::string_view text, unsigned char (&address)[16]) {
    const std::string plain(text);
    if (inet_pton(AF_INET, plain.c_str(), address) == 1)
        return 4;
    if (inet_pton(AF_INET6, plain.c_str(), address) == 1)
        return 16;
    return 0;
}

// A URL's host without the brackets of an IPv6 address.
std::string_view unbracketed(std::string_view host) {
    return host.size() >= 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2)
                                                                         : host;
}

bool isLoopback(const std::string& host) {
    unsigned char address[16];
    const std::size_t size = parseAddress(unbracketed(host), address);
    static const unsigned char v6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return asciiIEquals(host, "localhost") || (size == 4 && address[0] == 127) ||
           (size == 16 && std::memcmp(address, v6Loopback, 16) == 0);
}

// A variable as libcurl reads it: the first of the names that is set and not empty.
std::string environment(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            return value;
    return {};
}

// Windows' pattern match of a bypass entry: "*" stands for any run of
// characters, letters in either case.
bool wildcardMatches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && asciiLower(pattern[p]) == asciiLower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Windows' bypass rules: an entry is a host pattern, optionally with a
// scheme in front or a port after it; "<local>" names hosts without a dot;
// loopback never goes through a proxy unless "<-loopback>" is listed.
bool bypassedOnWindows(const ProxyTarget& target, std::string_view bypassList) {
    bool loopbackDirect = true;
    bool listed = false;
    for (std::string_view entry : listItems(bypassList, "; \t\r\n,")) {
        if (asciiIEquals(entry, "<-loopback>")) {
            loopbackDirect = false;
        } else if (asciiIEquals(entry, "<local>")) {
            listed = listed || target.host.find_first_of(".:") == std::string::npos;
        } else {
            if (const std::size_t scheme = entry.find("://"); scheme != std::string_view::npos) {
                if (!asciiIEquals(entry.substr(0, scheme), target.scheme))
                    continue;
                entry.remove_prefix(scheme + 3);
            }
            const std::size_t colon = entry.rfind(':');
            const std::size_t bracket = entry.rfind(']');
            const bool withPort =
                colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
            listed =
                listed || wildcardMatches(entry, withPort ? target.host + ":" + target.port : target.host);
        }
    }
    return listed || (loopbackDirect && isLoopback(target.host));
}

// The proxy of a scheme in a list as Windows gives it: one proxy for every
// scheme ("host:port"), or "scheme=host:port" items, where a scheme without
// an item goes straight to its server.
std::string proxyOfScheme(std::string_view proxyList, std::string_view scheme) {
    std::string_view forEveryScheme;
    for (std::string_view item : listItems(proxyList, "; \t\r\n")) {
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos || item.find("://") < equals) {
            if (forEveryScheme.empty())
                forEveryScheme = item;
        } else if (asciiIEquals(item.substr(0, equals), scheme)) {
            return std::string(item.substr(equals + 1));
        }
    }
    return std::string(forEveryScheme);
}

} // namespace

bool namedByNoProxy(const std::string& host, std::string_view list) {
    if (host.empty() || list.empty())
        return false;
    if (list == "*")
        return true;
    unsigned char address[16];
    const std::size_t addressSize = parseAddress(unbracketed(host), address);
    std::string_view name = host;
    if (addressSize == 0 && name.ends_with('.'))
        name.remove_suffix(1);
    for (std::string_view item : listItems(list, " \t,")) {
        if (addressSize == 0) {
            if (item.ends_with('.'))
                item.remove_suffix(1);
            if (item.starts_with('.'))
                item.remove_prefix(1);
            if (item.empty() || item.size() > name.size())
                continue;
            const std::string_view tail = name.substr(name.size() - item.size());
            if (asciiIEquals(tail, item) &&
                (tail.size() == name.size() || name[name.size() - item.size() - 1] == '.'))
                return true;
            continue;
        }
        const std::size_t slash = std::min(item.find('/'), item.size());
        unsigned char network[16];
        if (parseAddress(item.substr(0, slash), network) != addressSize)
            continue;
        unsigned int bits = 0;
        if (slash < item.size())
            std::from_chars(item.data() + slash + 1, item.data() + item.size(), bits);
        if (bits == 0)
            bits = static_cast<unsigned int>(addressSize) * 8; // no range: the address alone
        if (bits > addressSize * 8)
            continue;
        const std::size_t whole = bits / 8;
        const unsigned int rest = bits % 8;
        if (std::memcmp(address, network, whole) != 0)
            continue;
        if (rest == 0 || ((address[whole] ^ network[whole]) & (0xFF << (8 - rest)) & 0xFF) == 0)
            return true;
    }
    return false;
}

std::string environmentProxy(const ProxyTarget& target) {
    if (namedByNoProxy(target.host, environment({"no_proxy", "NO_PROXY"})))
        return {};
    std::string proxy =
        target.scheme == "https" ? environment({"https_proxy", "HTTPS_PROXY"}) : environment({"http_proxy"});
    return proxy.empty() ? environment({"all_proxy", "ALL_PROXY"}) : proxy;
}

std::string windowsProxy(const ProxyTarget& target, const WindowsProxyLists& lists) {
    return bypassedOnWindows(target, lists.bypassList) ? std::string()
                                                       : proxyOfScheme(lists.proxyList, target.scheme);
}

std::string systemProxy(const ProxyTarget& target) {
#ifdef _WIN32
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return {}; // no settings: straight to the server
    // Every string WinHTTP returns is ours to free, the PAC address too.
    const GlobalText pacUrl(config.lpszAutoConfigUrl), proxyList(config.lpszProxy),
        bypassList(config.lpszProxyBypass);
    return windowsProxy(target, {utf8(proxyList.text), utf8(bypassList.text)});
#else
    return environmentProxy(target);
#endif
}

std::string proxyNote(const std::string& proxy) {
    if (proxy.empty())
        return {};
    const std::string shown = urlWithoutUserinfo(proxy);
    return " (proxy " + (shown.find("://") == std::string::npos ? "http://" + shown : shown) + ")";
}
