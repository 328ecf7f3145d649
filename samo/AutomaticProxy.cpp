/*
 * Finds the proxy that Windows' automatic settings give for one URL. firstProxyOf reduces a PAC or
 * WinHTTP answer to its first usable entry. On Windows, evaluate reads the current user's proxy
 * settings, has WinHTTP run the configured or detected PAC file, and passes its answer to
 * firstProxyOf. automaticProxy runs evaluate off the calling thread, bounded by the caller's
 * deadline. On other systems it returns nothing.
 */
#include "samo/AutomaticProxy.h"

#include "core/Text.h"

#ifdef _WIN32
#include "core/OffThreadCall.h"
#include "samo/WinHttpText.h"

#include <QString>
#include <windows.h>
#include <winhttp.h>
#endif

std::string firstProxyOf(std::string_view list) {
    while (!list.empty()) {
        // find gives npos when no ';' is left, and min clamps it so the last entry is taken whole.
        const std::size_t end = std::min(list.find(';'), list.size());
        std::string_view entry = list.substr(0, end);
        // The clamp keeps the last entry from removing past the end of the list.
        list.remove_prefix(std::min(end + 1, list.size()));
        // An all-blank entry, such as the one after a trailing ';', becomes empty and is skipped.
        entry.remove_prefix(std::min(entry.find_first_not_of(" \t\r\n"), entry.size()));
        if (entry.empty())
            continue;
        const std::string_view word = entry.substr(0, std::min(entry.find_first_of(" \t"), entry.size()));
        if (asciiIEquals(word, "DIRECT"))
            return {};
        // "PROXY host:port" in a PAC answer; "host:port", alone or in a list
        // separated by blanks, in WinHTTP's; another kind ("SOCKS host:port")
        // is not one the client speaks.
        const bool keyword =
            word.size() < entry.size() && word.find_first_of(":.[") == std::string_view::npos;
        // For example, "PROXY a:1" has a short word without ':', '.' or '[', so it counts as a
        // keyword. "a:1 b:2" starts with "a:1" and is taken as an address. "SOCKS a:1" is a
        // keyword other than PROXY and is skipped.
        if (keyword) {
            if (!asciiIEquals(word, "PROXY"))
                continue;
            entry.remove_prefix(word.size());
            entry.remove_prefix(std::min(entry.find_first_not_of(" \t"), entry.size()));
        }
        // Text after the first blank is dropped, so "a:1 b:2" gives "a:1".
        return std::string(entry.substr(0, std::min(entry.find_first_of(" \t"), entry.size())));
    }
    // An empty list, or one with only skipped entries, gives "", the same as DIRECT.
    return {};
}

#ifdef _WIN32
namespace {

std::optional<std::string> evaluate(const std::wstring& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings))
        return std::nullopt;
    const GlobalText pacUrl(settings.lpszAutoConfigUrl), proxyList(settings.lpszProxy),
        bypassList(settings.lpszProxyBypass);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    // A PAC address set by hand is taken before detection, as Windows does.
    if (settings.lpszAutoConfigUrl != nullptr && *settings.lpszAutoConfigUrl != L'\0') {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = settings.lpszAutoConfigUrl;
    } else if (settings.fAutoDetect) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        // Detection tries both DHCP and DNS.
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
        // Neither a PAC address nor detection is set, so no automatic configuration applies.
        return std::nullopt;
    }
    options.fAutoLogonIfChallenged = TRUE; // a PAC server of the company may ask who we are
    // This session goes without a proxy itself and serves only this one lookup.
    const HINTERNET session = WinHttpOpen(L"wImportFactCMarvo", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr)
        return std::nullopt;
    WINHTTP_PROXY_INFO info{};
    const BOOL found = WinHttpGetProxyForUrl(session, url.c_str(), &options, &info);
    WinHttpCloseHandle(session);
    if (!found)
        return std::nullopt;
    const GlobalText proxies(info.lpszProxy), bypass(info.lpszProxyBypass);
    // WinHTTP answered without naming a proxy: the empty string means DIRECT, unlike nullopt,
    // which means no usable answer.
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxies.text == nullptr)
        return std::string(); // DIRECT
    return firstProxyOf(utf8(proxies.text));
}

} // namespace

std::optional<std::string> automaticProxy(Wait& wait, const std::string& url,
                                          std::chrono::milliseconds bound) {
    // The outer optional is empty when the call did not finish in time. Both that case and
    // evaluate's own nullopt end as nullopt.
    const std::optional<std::optional<std::string>> answer = callOffThread<std::optional<std::string>>(
        wait, Wait::Clock::now() + bound,
        [wide = QString::fromStdString(url).toStdWString()] { return evaluate(wide); });
    return answer ? *answer : std::nullopt;
}
#else
std::optional<std::string> automaticProxy(Wait&, const std::string&, std::chrono::milliseconds) {
    // Always nothing here, so callers use their own proxy settings.
    return std::nullopt; // elsewhere the environment names the proxy
}
#endif
