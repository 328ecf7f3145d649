#include "samo/AutomaticProxy.h"

#include "core/Text.h"

#ifdef _WIN32
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <windows.h>
#include <winhttp.h>
#endif

std::string firstProxyOf(std::string_view list) {
    while (!list.empty()) {
        const std::size_t end = std::min(list.find(';'), list.size());
        std::string_view entry = list.substr(0, end);
        list.remove_prefix(std::min(end + 1, list.size()));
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
        if (keyword) {
            if (!asciiIEquals(word, "PROXY"))
                continue;
            entry.remove_prefix(word.size());
            entry.remove_prefix(std::min(entry.find_first_not_of(" \t"), entry.size()));
        }
        return std::string(entry.substr(0, std::min(entry.find_first_of(" \t"), entry.size())));
    }
    return {};
}

#ifdef _WIN32
namespace {

// Strings WinHTTP allocates for its caller.
struct GlobalStrings {
    ~GlobalStrings() {
        for (LPWSTR text : texts)
            if (text != nullptr)
                GlobalFree(text);
    }
    LPWSTR texts[3] = {};
};

// What the lookup thread leaves for the waiting one. Shared, because a wait
// that ends first (a stop, the bound) leaves the thread to finish on its own.
struct Lookup {
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::optional<std::string> proxy;
};

std::optional<std::string> evaluate(const std::wstring& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings))
        return std::nullopt;
    GlobalStrings owned;
    owned.texts[0] = settings.lpszAutoConfigUrl;
    owned.texts[1] = settings.lpszProxy;
    owned.texts[2] = settings.lpszProxyBypass;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    // A PAC address set by hand is taken before detection, as Windows does.
    if (settings.lpszAutoConfigUrl != nullptr && *settings.lpszAutoConfigUrl != L'\0') {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = settings.lpszAutoConfigUrl;
    } else if (settings.fAutoDetect) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
        return std::nullopt;
    }
    options.fAutoLogonIfChallenged = TRUE; // a PAC server of the company may ask who we are
    const HINTERNET session = WinHttpOpen(L"wImportFactCMarvo", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr)
        return std::nullopt;
    WINHTTP_PROXY_INFO info{};
    const BOOL found = WinHttpGetProxyForUrl(session, url.c_str(), &options, &info);
    WinHttpCloseHandle(session);
    if (!found)
        return std::nullopt;
    GlobalStrings answer;
    answer.texts[0] = info.lpszProxy;
    answer.texts[1] = info.lpszProxyBypass;
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || info.lpszProxy == nullptr)
        return std::string(); // DIRECT
    return firstProxyOf(QString::fromWCharArray(info.lpszProxy).toStdString());
}

} // namespace

std::optional<std::string> automaticProxy(Wait& wait, const std::string& url,
                                          std::chrono::milliseconds bound) {
    const auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, wide = QString::fromStdString(url).toStdWString()] {
        std::optional<std::string> proxy = evaluate(wide);
        const std::lock_guard lock(lookup->mutex);
        lookup->proxy = std::move(proxy);
        lookup->done = true;
    }).detach();
    const Wait::Clock::time_point deadline = Wait::Clock::now() + bound;
    // No socket to wait on: the wait sleeps a slice at a time and calls back.
    while (!lookup->done && Wait::Clock::now() < deadline)
        wait.forSockets({}, deadline);
    const std::lock_guard lock(lookup->mutex);
    return lookup->done ? lookup->proxy : std::nullopt;
}
#else
std::optional<std::string> automaticProxy(Wait&, const std::string&, std::chrono::milliseconds) {
    return std::nullopt; // elsewhere the environment names the proxy
}
#endif
