#include "samo/HttpClient.h"

#include "core/AppError.h"
#include "core/BuildSettings.h"
#include "core/Text.h"
#include "core/Waiting.h"
#include "samo/Charsets.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <curl/curl.h>
#ifdef _WIN32
#include <ws2tcpip.h>
#include <windows.h>
#include <winhttp.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

constexpr const char* acceptHeader = "Accept: application/json, text/plain;q=0.9, */*;q=0.8";
constexpr const char* acceptCharsetHeader = "Accept-Charset: UTF-8, *;q=0.8";

void initCurlOnce() {
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK)
        throw AppError(std::string(curl_easy_strerror(init)));
}

// libcurl's handles owned by smart pointers that release them with libcurl's
// own function for each kind.
template <auto release> struct Releaser {
    template <class Handle> void operator()(Handle* handle) const { release(handle); }
};
using EasyPtr = std::unique_ptr<CURL, Releaser<curl_easy_cleanup>>;
using MultiPtr = std::unique_ptr<CURLM, Releaser<curl_multi_cleanup>>;
using UrlPtr = std::unique_ptr<CURLU, Releaser<curl_url_cleanup>>;
using SlistPtr = std::unique_ptr<curl_slist, Releaser<curl_slist_free_all>>;

// The easy handle in the multi handle for one transfer; taking it out on any
// path (a cancel included) aborts what is left of the transfer.
class Attached {
public:
    Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        if (const CURLMcode code = curl_multi_add_handle(multi, easy); code != CURLM_OK)
            throw AppError(curl_multi_strerror(code));
    }
    ~Attached() { curl_multi_remove_handle(multi_, easy_); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

// TCP keepalive probes on an idle link: a dead one is noticed within a minute.
constexpr long keepAliveIdleSeconds = 30;
constexpr long keepAliveIntervalSeconds = 10;
// Data sent and not acknowledged for this long ends the link, as it does for
// the database connections.
constexpr int tcpUserTimeoutSeconds = 60;

int onSocketOpened(void*, curl_socket_t socket, curlsocktype purpose) {
    if (purpose != CURLSOCKTYPE_IPCXN)
        return CURL_SOCKOPT_OK;
#if defined(TCP_USER_TIMEOUT)
    const int milliseconds = tcpUserTimeoutSeconds * 1000;
    setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &milliseconds, sizeof milliseconds);
#elif defined(TCP_MAXRT)
    const DWORD seconds = tcpUserTimeoutSeconds;
    setsockopt(socket, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&seconds), sizeof seconds);
#else
    static_cast<void>(socket);
#endif
    return CURL_SOCKOPT_OK; // best effort: a system without it keeps its own limit
}

// A part of a parsed URL, empty when it has none.
std::string urlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr)
        return {};
    std::string text(value);
    curl_free(value);
    return text;
}

// Scheme, host and port: a redirect to another origin must not take the token along.
std::string originOf(const std::string& url) {
    UrlPtr parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};
    std::string origin = urlPart(parsed.get(), CURLUPART_SCHEME) + "://" +
                         urlPart(parsed.get(), CURLUPART_HOST) + ":" +
                         urlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    for (char& c : origin)
        c = asciiLower(c);
    return origin;
}

std::string milliseconds(std::chrono::milliseconds ms) {
    return std::to_string(ms.count()) + " milliseconds";
}

// --- What an error text shows of a URL ---------------------------------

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

// A URL as an error text may show it: without its user and password. One
// without a scheme is read as samoUrl() reads a base URL, host first.
std::string urlWithoutUserinfo(std::string url) {
    const std::size_t scheme = url.find("://");
    dropUserinfo(url, scheme == std::string::npos ? 0 : scheme + 3, "/?#");
    return url;
}

// A message with the user and password of every URL in it removed
// (libcurl's own texts may quote a URL).
std::string textWithoutUserinfo(std::string text) {
    for (std::size_t pos = text.find("://"); pos != std::string::npos; pos = text.find("://", pos))
        pos = dropUserinfo(text, pos + 3, "/?# \t\r\n");
    return text;
}

// --- Proxies -------------------------------------------------------------

// What the proxy rules look at in a request's URL.
struct ProxyTarget {
    std::string scheme; // lower case
    std::string host;   // as the URL writes it, an IPv6 address in brackets
    std::string port;   // the scheme's default when the URL names none
};

ProxyTarget proxyTargetOf(const std::string& url) {
    UrlPtr parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};
    ProxyTarget target{urlPart(parsed.get(), CURLUPART_SCHEME), urlPart(parsed.get(), CURLUPART_HOST),
                       urlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    for (char& c : target.scheme)
        c = asciiLower(c);
    return target;
}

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

#ifndef _WIN32
// libcurl's no_proxy rules, so that the program knows which proxy a request
// took and can name it: "*" alone names every host; otherwise each item
// (separated by commas or blanks) names a host and the hosts under it, a
// leading or trailing dot ignored, or for an IP address that address or a
// range written address/bits.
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

// A variable as libcurl reads it: the first of the names that is set and not empty.
std::string environment(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            return value;
    return {};
}

// The proxy libcurl would take from the environment: <scheme>_proxy (for
// https also HTTPS_PROXY; never HTTP_PROXY, which a web server's CGI
// environment fills from a request header), else all_proxy, none for a
// host that no_proxy names.
std::string environmentProxy(const ProxyTarget& target) {
    if (namedByNoProxy(target.host, environment({"no_proxy", "NO_PROXY"})))
        return {};
    std::string proxy =
        target.scheme == "https" ? environment({"https_proxy", "HTTPS_PROXY"}) : environment({"http_proxy"});
    return proxy.empty() ? environment({"all_proxy", "ALL_PROXY"}) : proxy;
}
#endif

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

std::string windowsProxy(const ProxyTarget& target, std::string_view proxyList, std::string_view bypassList) {
    return bypassedOnWindows(target, bypassList) ? std::string() : proxyOfScheme(proxyList, target.scheme);
}

// The proxy authentication methods libcurl can answer with the logged-in
// user's own login, none when it has neither SSPI nor GSS-API.
unsigned long singleSignOnMethods() {
    static const unsigned long methods = [] {
        const long features = curl_version_info(CURLVERSION_NOW)->features;
        if ((features & CURL_VERSION_SSPI) != 0)
            return CURLAUTH_NEGOTIATE | CURLAUTH_NTLM;
        return (features & CURL_VERSION_GSSAPI) != 0 && (features & CURL_VERSION_SPNEGO) != 0
                   ? CURLAUTH_NEGOTIATE
                   : 0UL;
    }();
    return methods;
}

// What an error text adds about the proxy a request went through: the
// proxy's URL without its user and password, "http://" when it names no scheme.
std::string proxyNote(const std::string& proxy) {
    if (proxy.empty())
        return {};
    const std::string shown = urlWithoutUserinfo(proxy);
    return " (proxy " + (shown.find("://") == std::string::npos ? "http://" + shown : shown) + ")";
}

#ifdef _WIN32
std::string utf8(const wchar_t* text) {
    return text == nullptr ? std::string() : QString::fromWCharArray(text).toStdString();
}

// A string WinHTTP allocated for its caller.
struct GlobalText {
    LPWSTR text;
    explicit GlobalText(LPWSTR allocated) : text(allocated) {}
    ~GlobalText() {
        if (text != nullptr)
            GlobalFree(text);
    }
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
};

#endif

} // namespace

QString samoUrl(const QString& baseUrl, const QString& resource) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    QString url = baseUrl.trimmed();
    if (!scheme.match(url).hasMatch())
        url.prepend(QStringLiteral("http://"));
    if (url.endsWith(u'/'))
        url.chop(1);
    return url + u'/' + resource;
}

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (asciiIEquals(key, name))
            return value;
    return {};
}

struct HttpClient::Transfer {
    explicit Transfer(HttpClient& client);
    [[noreturn]] void raiseError(CURLcode code);
    // Runs the transfer set up on the easy handle through the multi handle,
    // calling the wait hook at least every waitSlice.
    CURLcode run();

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                          curl_off_t ulnow);
    static int onConnected(void* self, char*, char*, int, int);

    using Clock = std::chrono::steady_clock;

    HttpClient& client;
    EasyPtr easy;
    MultiPtr multi; // drives the one easy handle, so waiting never blocks the thread
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // State of the transfer in progress.
    bool connected = false;
    bool sending = false;
    curl_off_t lastUp = 0;
    curl_off_t lastDown = 0;
    Clock::time_point lastActivity;
    std::string abortMessage; // why our own callbacks ended the transfer
    std::string proxy;        // the transfer's proxy, empty for none
};

HttpClient::Transfer::Transfer(HttpClient& owner) : client(owner) {
    initCurlOnce();
    easy.reset(curl_easy_init());
    multi.reset(curl_multi_init());
    if (!easy || !multi)
        throw AppError(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
    CURL* const curl = easy.get();
    const std::string userAgent = std::string("wImportFactCMarvo/") + buildSettings::version;
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, ""); // cookie engine on, kept in memory for the run
    // HTTP/1.1 always, so that a status line carries its reason phrase.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // perform() sets each request's proxy (CURLOPT_PROXY, "" for none) by the
    // system's rules, so that an error can name it; libcurl must not apply
    // no_proxy once more.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L); // execute() follows, with our method rules
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, keepAliveIdleSeconds);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, keepAliveIntervalSeconds);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &onSocketOpened);
#ifdef _WIN32
    // Server certificates are checked against the Windows certificate store, so
    // a CA that IT installed there (the company's own, or a TLS-inspecting
    // proxy's) is trusted as it is by the rest of Windows. The Windows build's
    // libcurl carries no CA bundle of its own.
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
}

HttpClient::HttpClient() = default;
HttpClient::~HttpClient() = default;

HttpClient::Transfer& HttpClient::transfer() {
    if (!transfer_)
        transfer_ = std::make_unique<Transfer>(*this);
    return *transfer_;
}

void HttpClient::clearBody() {
    body_.clear();
    bodyContentType_.clear();
    hasBody_ = false;
}

void HttpClient::clearParams() {
    params_.clear();
}

void HttpClient::addHeader(const std::string& name, const std::string& value) {
    // A line break would end the header and start another one.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
        throw AppError("Antet HTTP invalid: " + name);
    params_.emplace_back(name, value);
}

void HttpClient::addBody(std::string body, const std::string& contentType) {
    body_ = std::move(body);
    bodyContentType_ = contentType;
    hasBody_ = true;
}

void HttpClient::setWindowsProxyForTests(std::string proxyList, std::string bypassList) {
    windowsProxyForTests_ = true;
    proxyListForTests_ = std::move(proxyList);
    bypassListForTests_ = std::move(bypassList);
}

std::string HttpClient::proxyFor(const std::string& url) {
    const ProxyTarget target = proxyTargetOf(url);
    if (windowsProxyForTests_)
        return windowsProxy(target, proxyListForTests_, bypassListForTests_);
#ifdef _WIN32
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return {}; // no settings: straight to the server
    // Every string WinHTTP returns is ours to free, the PAC address too.
    const GlobalText pacUrl(config.lpszAutoConfigUrl), proxyList(config.lpszProxy),
        bypassList(config.lpszProxyBypass);
    // The proxy and bypass list set by hand. Automatic configuration (WPAD, a
    // PAC file) is not evaluated: WinHTTP's lookup blocks for seconds, and
    // the program waits only on its own thread through libcurl and libpq.
    return windowsProxy(target, utf8(proxyList.text), utf8(bypassList.text));
#else
    return environmentProxy(target);
#endif
}

void HttpClient::setTimeoutsForTests(std::chrono::milliseconds connect, std::chrono::milliseconds receive,
                                     std::chrono::milliseconds send) {
    connectTimeout_ = connect;
    receiveTimeout_ = receive;
    sendTimeout_ = send;
}

std::string HttpClient::checkedUrl() const {
    const std::string malformed = curl_easy_strerror(CURLE_URL_MALFORMAT);
    // Checked before the rule: an empty base would turn the resource into a host name.
    if (baseUrl_.trimmed().isEmpty())
        throw AppError(malformed);
    // The base itself must name a host: "http://" would otherwise end as "http://auth".
    const std::string base = baseUrl_.trimmed().toStdString();
    const std::string url = samoUrl(baseUrl_, resource_).toStdString();
    for (const std::string& candidate : {samoUrl(baseUrl_, QString()).toStdString(), url}) {
        UrlPtr parsed(curl_url());
        if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, candidate.c_str(), 0) != CURLUE_OK ||
            urlPart(parsed.get(), CURLUPART_HOST).empty())
            throw AppError(malformed + ": " + urlWithoutUserinfo(candidate == url ? url : base));
        const std::string scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
        if (!asciiIEquals(scheme, "http") && !asciiIEquals(scheme, "https"))
            throw AppError(std::string(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)) + ": " +
                           urlWithoutUserinfo(base));
    }
    return url;
}

const HttpResponse& HttpClient::execute() {
    try {
        return sendAndFollow();
    } catch (const AppError& error) {
        // The base URL, a Location header and libcurl's texts may hold a password.
        throw AppError(textWithoutUserinfo(error.what()));
    }
}

const HttpResponse& HttpClient::sendAndFollow() {
    const std::string url = checkedUrl();
    response_ = {};
    Hop hop{url, method_, hasBody_, true};
    long code = 0;
    for (int redirects = 0;; ++redirects) {
        perform(hop);
        CURL* const curl = transfer_->easy.get();
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        char* location = nullptr; // absolute, resolved by curl from the Location header
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        const bool redirect =
            location != nullptr && ((code >= 300 && code <= 303) || code == 307 || code == 308);
        if (!redirect)
            break;
        if (redirects == maxRedirects)
            throw AppError(std::string(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)) + ": Maximum (" +
                           std::to_string(maxRedirects) + ") redirects followed");
        const std::string next = location;
        const std::string from = originOf(hop.url);
        if (from.starts_with("https:") && originOf(next).starts_with("http:"))
            throw AppError("Redirectionare refuzata de la https la http: " + urlWithoutUserinfo(next));
        if (hop.method == HttpMethod::Post && code >= 301 && code <= 303) {
            hop.method = HttpMethod::Get;
            hop.withBody = false;
        }
        if (from.empty() || originOf(next) != from) {
            // The body holds the SAMO password or a page request: it stays with its server.
            if (hop.withBody)
                throw AppError("Redirectionare refuzata catre alta origine: " + urlWithoutUserinfo(next));
            hop.withAuthorization = false;
        }
        hop.url = next;
    }
    response_.statusCode = code;
    const std::string& proxy = transfer_->proxy;
    // A 407 comes from the proxy, never from SAMO.
    if (code >= 500 || (code == 407 && !proxy.empty()))
        throw AppError(
            (response_.statusLine.empty() ? "HTTP " + std::to_string(code) : response_.statusLine) +
            proxyNote(proxy));
    response_.content = charsets::decodeToUtf8(
        std::move(rawBody_), charsets::charsetOfContentType(response_.header("Content-Type")));
    rawBody_ = {};
    return response_;
}

void HttpClient::perform(const Hop& hop) {
    Transfer& state = transfer();
    CURL* const curl = state.easy.get();
    response_.statusLine.clear();
    response_.headers.clear();
    rawBody_.clear();
    state.errorBuffer[0] = '\0';

    SlistPtr headerList;
    const auto add = [&headerList](const std::string& line) {
        curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
        if (grown == nullptr)
            throw AppError(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
        static_cast<void>(headerList.release()); // the list grew in place: its head stays
        headerList.reset(grown);
    };
    add(acceptHeader);
    add(acceptCharsetHeader);
    add("Expect:"); // no "100-continue" round trip before the body
    // Without a body no Content-Type, not even curl's form default for a POST.
    add(hop.withBody ? "Content-Type: " + (bodyContentType_.empty() ? contentType_ : bodyContentType_)
                     : std::string("Content-Type:"));
    for (const auto& [name, value] : params_)
        if (hop.withAuthorization || !asciiIEquals(name, "Authorization"))
            add(name + ": " + value);

    state.proxy = proxyFor(hop.url);
    curl_easy_setopt(curl, CURLOPT_PROXY, state.proxy.c_str());
    // A user and password in the proxy's URL answer whatever the proxy asks
    // for. Without them, the logged-in user (":") answers the methods that
    // can use that login: NTLM and Negotiate through SSPI, Negotiate through
    // GSS-API (Kerberos). An empty Basic login would only earn a 401.
    const bool ownLogin = urlWithoutUserinfo(state.proxy) == state.proxy && singleSignOnMethods() != 0;
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, ownLogin ? singleSignOnMethods() : CURLAUTH_ANY);
    curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, ownLogin ? ":" : nullptr);
    curl_easy_setopt(curl, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
    if (hop.withBody) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body_.data());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method == HttpMethod::Get ? "GET" : nullptr);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
        if (hop.method == HttpMethod::Post) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout_.count()));
    if (!caFile_.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());

    state.connected = false;
    state.sending = false;
    state.lastUp = state.lastDown = 0;
    state.lastActivity = Transfer::Clock::now();
    state.abortMessage.clear();

    const auto forgetsHeaders = qScopeGuard([curl] { curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr); });
    const CURLcode result = state.run();
    if (result != CURLE_OK)
        state.raiseError(result);
}

CURLcode HttpClient::Transfer::run() {
    const Attached attached(multi.get(), easy.get());
    for (;;) {
        int running = 0;
        if (const CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK)
            throw AppError(curl_multi_strerror(code));
        if (running == 0)
            break;
        if (const CURLMcode code =
                curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(waitSlice.count()), nullptr);
            code != CURLM_OK)
            throw AppError(curl_multi_strerror(code));
        WaitHook::whileWaiting(); // may throw: the transfer ends with it
    }
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get())
            return message->data.result;
    return CURLE_OK;
}

void HttpClient::Transfer::raiseError(CURLcode code) {
    if (!abortMessage.empty())
        throw AppError(abortMessage + proxyNote(proxy));
    std::string message = curl_easy_strerror(code);
    const std::string detail(trimmed(errorBuffer));
    if (!detail.empty() && detail != message)
        message += ": " + detail;
    throw AppError(message + proxyNote(proxy));
}

size_t HttpClient::Transfer::onHeader(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    HttpClient& client = transfer.client;
    const size_t bytes = size * count;
    transfer.lastActivity = Transfer::Clock::now();
    const std::string_view line = trimmed(std::string_view(data, bytes));
    if (line.starts_with("HTTP/")) {
        // A new response begins (an interim 1xx comes before the final one).
        client.response_.statusLine = std::string(line);
        client.response_.headers.clear();
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
        client.response_.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                              std::string(trimmed(line.substr(colon + 1))));
    }
    return bytes;
}

size_t HttpClient::Transfer::onBody(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    HttpClient& client = transfer.client;
    const size_t bytes = size * count;
    transfer.lastActivity = Transfer::Clock::now();
    if (bytes > client.maxResponseBytes_ - client.rawBody_.size()) {
        transfer.abortMessage =
            "Raspunsul depaseste limita de " + std::to_string(client.maxResponseBytes_) + " octeti";
        return 0;
    }
    if (client.rawBody_.empty()) {
        // Pages run to megabytes: one allocation when the length is announced.
        curl_off_t announced = -1;
        curl_easy_getinfo(transfer.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0 && static_cast<std::size_t>(announced) <= client.maxResponseBytes_)
            client.rawBody_.reserve(static_cast<std::size_t>(announced));
    }
    client.rawBody_.append(data, bytes);
    return bytes;
}

int HttpClient::Transfer::onConnected(void* self, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(self);
    transfer.connected = true; // the connect time-out ends here, the transfer watch begins
    transfer.lastActivity = Transfer::Clock::now();
    return CURL_PREREQFUNC_OK;
}

int HttpClient::Transfer::onProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t ultotal,
                                     curl_off_t ulnow) {
    auto& transfer = *static_cast<Transfer*>(self);
    HttpClient& client = transfer.client;
    const Transfer::Clock::time_point now = Transfer::Clock::now();
    if (ulnow != transfer.lastUp || dlnow != transfer.lastDown) {
        transfer.lastUp = ulnow;
        transfer.lastDown = dlnow;
        transfer.lastActivity = now;
    }
    if (transfer.connected) {
        const bool sending = ultotal > 0 && ulnow < ultotal;
        if (sending != transfer.sending) {
            transfer.sending = sending;
            transfer.lastActivity = now;
        }
        const std::chrono::milliseconds limit = sending ? client.sendTimeout_ : client.receiveTimeout_;
        if (now - transfer.lastActivity >= limit) {
            transfer.abortMessage = std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                                    (sending ? ": nothing sent for " : ": nothing received for ") +
                                    milliseconds(limit);
            return 1;
        }
    }
    return 0;
}
