#pragma once

#include <string>
#include <string_view>

// Which proxy a SAMO request goes through, by the rules of the system the
// program runs on, so that the client knows the proxy it took and an error
// can name it.

// What the proxy rules look at in a request's URL.
struct ProxyTarget {
    std::string scheme; // lower case
    std::string host;   // as the URL writes it, an IPv6 address in brackets
    std::string port;   // the scheme's default when the URL names none
};

// Proxy settings as Windows reports them for the current user. The proxy
// list is "host:port" for every scheme or "http=host:port;https=..." per
// scheme (a scheme without an item goes direct); the bypass list holds host
// patterns with "*", optionally with a scheme in front or a port after,
// "<local>" (names without a dot) and "<-loopback>" (loopback goes through
// too; otherwise it never does).
struct WindowsProxyLists {
    std::string proxyList;
    std::string bypassList;
};

// The proxy of a request by Windows' rules, empty for none.
std::string windowsProxy(const ProxyTarget& target, const WindowsProxyLists& lists);

// libcurl's no_proxy rules: "*" alone names every host; otherwise each item
// (separated by commas or blanks) names a host and the hosts under it, a
// leading or trailing dot ignored, or for an IP address that address or a
// range written address/bits.
bool namedByNoProxy(const std::string& host, std::string_view list);

// The proxy libcurl would take from the environment: <scheme>_proxy (for
// https also HTTPS_PROXY; never HTTP_PROXY, which a web server's CGI
// environment fills from a request header), else all_proxy, none for a host
// that no_proxy names.
std::string environmentProxy(const ProxyTarget& target);

// The proxy the system names for a request: on Windows the proxy and bypass
// list the current user set by hand (the automatic configuration, a PAC file
// or WPAD, is evaluated once per import by AutomaticProxy.h, whose answer
// goes first), elsewhere the environment's. Empty for none.
std::string systemProxy(const ProxyTarget& target);

// What an error text adds about the proxy a request went through: the
// proxy's URL without its user and password, "http://" when it names no
// scheme; empty for none.
std::string proxyNote(const std::string& proxy);
