#include "samo/HttpClient.h"

#include "core/AppError.h"
#include "core/BuildSettings.h"
#include "core/LinkWatch.h"
#include "core/NameLookup.h"
#include "core/Text.h"
#include "samo/AutomaticProxy.h"
#include "samo/Charsets.h"
#include "samo/UrlRedaction.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <curl/curl.h>
#ifdef _WIN32
// Winsock before windows.h, which would bring in the old winsock.h.
#include <ws2tcpip.h>

#include <windows.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#endif
#include <memory>
#include <vector>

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
using SharePtr = std::unique_ptr<CURLSH, Releaser<curl_share_cleanup>>;

// Data sent and not acknowledged for the link watch's limit ends the link,
// as it does for the database connections.
int onSocketOpened(void* settings, curl_socket_t socket, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN)
        setUnacknowledgedLimit(
            static_cast<std::intptr_t>(socket),
            static_cast<const HttpClientSettings*>(settings)->linkWatch.unacknowledgedLimit);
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

// The host and port libcurl connects to for `url`: the proxy's (its own
// port, or libcurl's default for a proxy: 443 for https://, else 1080),
// else the URL's.
std::pair<std::string, std::string> connectedTo(const std::string& url, const std::string& proxy) {
    if (proxy.empty()) {
        const ProxyTarget target = proxyTargetOf(url);
        return {target.host, target.port};
    }
    const std::string full = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
    UrlPtr parsed(curl_url());
    // socks5:// and the like are proxies libcurl speaks, though no URLs it fetches.
    if (!parsed ||
        curl_url_set(parsed.get(), CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return {};
    std::string port = urlPart(parsed.get(), CURLUPART_PORT);
    if (port.empty())
        port = asciiIEquals(urlPart(parsed.get(), CURLUPART_SCHEME), "https") ? "443" : "1080";
    return {urlPart(parsed.get(), CURLUPART_HOST), port};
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

// The sockets the multi handle waits on now, for a Wait to poll together
// with others. libcurl reports them as select() sets; a socket beyond what
// a set holds is left out and driven by the next slice.
std::vector<WatchedSocket> socketsOf(CURLM* multi) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    int highest = -1;
    if (const CURLMcode code = curl_multi_fdset(multi, &readable, &writable, &failed, &highest);
        code != CURLM_OK)
        throw AppError(curl_multi_strerror(code));
    std::vector<WatchedSocket> sockets;
#ifdef _WIN32
    // Windows' sets are lists of sockets, not bit maps.
    const auto add = [&sockets](SOCKET socket, bool forRead, bool forWrite) {
        for (WatchedSocket& known : sockets)
            if (known.socket == static_cast<std::intptr_t>(socket)) {
                known.forRead = known.forRead || forRead;
                known.forWrite = known.forWrite || forWrite;
                return;
            }
        sockets.push_back({static_cast<std::intptr_t>(socket), forRead, forWrite});
    };
    for (u_int i = 0; i < readable.fd_count; ++i)
        add(readable.fd_array[i], true, false);
    for (u_int i = 0; i < writable.fd_count; ++i)
        add(writable.fd_array[i], false, true);
#else
    for (int socket = 0; socket <= highest; ++socket) {
        const bool forRead = FD_ISSET(socket, &readable);
        const bool forWrite = FD_ISSET(socket, &writable);
        if (forRead || forWrite || FD_ISSET(socket, &failed))
            sockets.push_back({socket, forRead, forWrite});
    }
#endif
    return sockets;
}

// How long libcurl may be left alone: until its next time-out, at most the
// slice a Wait waits anyway.
Wait::Clock::time_point nextDeadline(CURLM* multi) {
    long timeoutMs = -1;
    curl_multi_timeout(multi, &timeoutMs);
    return timeoutMs < 0 ? Wait::Clock::time_point::max()
                         : Wait::Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Where one request stands: the hop it is on and the rules for the next.
struct Hop {
    std::string url;
    HttpMethod method;
    bool withBody;
    bool withAuthorization;
};

// What one hop's transfer gathers, and the watch on its silences.
struct Exchange {
    using Clock = std::chrono::steady_clock;

    explicit Exchange(const HttpClientSettings& settings, CURL* easy) : settings(settings), easy(easy) {}

    const HttpClientSettings& settings;
    CURL* easy;
    HttpResponse response;
    std::string rawBody;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The hop in progress.
    bool connected = false;
    bool sending = false;
    curl_off_t lastUp = 0;
    curl_off_t lastDown = 0;
    Clock::time_point lastActivity;
    Clock::time_point hopStarted;
    std::string abortMessage; // why our own callbacks ended the transfer
    std::string proxy;        // the hop's proxy, empty for none

    void startHop();
    [[noreturn]] void raiseError(CURLcode code) const;

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                          curl_off_t ulnow);
    static int onConnected(void* self, char*, char*, int, int);
};

void Exchange::startHop() {
    response.statusLine.clear();
    response.headers.clear();
    rawBody.clear();
    errorBuffer[0] = '\0';
    connected = false;
    sending = false;
    lastUp = lastDown = 0;
    lastActivity = hopStarted = Clock::now();
    abortMessage.clear();
}

void Exchange::raiseError(CURLcode code) const {
    if (!abortMessage.empty())
        throw AppError(abortMessage + proxyNote(proxy));
    std::string message = curl_easy_strerror(code);
    const std::string detail(trimmed(errorBuffer));
    if (!detail.empty() && detail != message)
        message += ": " + detail;
    throw AppError(message + proxyNote(proxy));
}

size_t Exchange::onHeader(char* data, size_t size, size_t count, void* self) {
    auto& exchange = *static_cast<Exchange*>(self);
    const size_t bytes = size * count;
    exchange.lastActivity = Clock::now();
    const std::string_view line = trimmed(std::string_view(data, bytes));
    if (line.starts_with("HTTP/")) {
        // A new response begins (an interim 1xx comes before the final one).
        exchange.response.statusLine = std::string(line);
        exchange.response.headers.clear();
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
        exchange.response.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                               std::string(trimmed(line.substr(colon + 1))));
    }
    return bytes;
}

size_t Exchange::onBody(char* data, size_t size, size_t count, void* self) {
    auto& exchange = *static_cast<Exchange*>(self);
    const size_t bytes = size * count;
    const std::size_t cap = exchange.settings.maxResponseBytes;
    exchange.lastActivity = Clock::now();
    if (bytes > cap - exchange.rawBody.size()) {
        exchange.abortMessage = "Raspunsul depaseste limita de " + std::to_string(cap) + " octeti";
        return 0;
    }
    if (exchange.rawBody.empty()) {
        // Pages run to megabytes: one allocation when the length is announced.
        curl_off_t announced = -1;
        curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0 && static_cast<std::size_t>(announced) <= cap)
            exchange.rawBody.reserve(static_cast<std::size_t>(announced));
    }
    exchange.rawBody.append(data, bytes);
    return bytes;
}

int Exchange::onConnected(void* self, char*, char*, int, int) {
    auto& exchange = *static_cast<Exchange*>(self);
    exchange.connected = true; // the connect time-out ends here, the transfer watch begins
    exchange.lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int Exchange::onProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto& exchange = *static_cast<Exchange*>(self);
    const Clock::time_point now = Clock::now();
    if (ulnow != exchange.lastUp || dlnow != exchange.lastDown) {
        exchange.lastUp = ulnow;
        exchange.lastDown = dlnow;
        exchange.lastActivity = now;
    }
    if (now - exchange.hopStarted >= exchange.settings.requestLimit) {
        exchange.abortMessage = std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                                ": not finished within " + milliseconds(exchange.settings.requestLimit);
        return 1;
    }
    if (exchange.connected) {
        const bool sending = ultotal > 0 && ulnow < ultotal;
        if (sending != exchange.sending) {
            exchange.sending = sending;
            exchange.lastActivity = now;
        }
        const std::chrono::milliseconds limit =
            sending ? exchange.settings.sendTimeout : exchange.settings.receiveTimeout;
        if (now - exchange.lastActivity >= limit) {
            exchange.abortMessage = std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                                    (sending ? ": nothing sent for " : ": nothing received for ") +
                                    milliseconds(limit);
            return 1;
        }
    }
    return 0;
}

// The request's URL, checked before anything is sent.
std::string checkedUrl(const HttpRequest& request) {
    const std::string malformed = curl_easy_strerror(CURLE_URL_MALFORMAT);
    // Checked before the rule: an empty base would turn the resource into a host name.
    if (request.baseUrl.trimmed().isEmpty())
        throw AppError(malformed);
    // The base itself must name a host: "http://" would otherwise end as "http://auth".
    const std::string base = request.baseUrl.trimmed().toStdString();
    const std::string url = samoUrl(request.baseUrl, request.resource).toStdString();
    for (const std::string& candidate : {samoUrl(request.baseUrl, QString()).toStdString(), url}) {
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

// A line break would end a header and start another one.
void checkHeaders(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers)
        if (name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            throw AppError("Antet HTTP invalid: " + name);
}

// A new easy handle with what every request of the client has in common.
EasyPtr newEasyHandle(const HttpClientSettings& settings, CURLSH* share) {
    EasyPtr easy(curl_easy_init());
    if (!easy)
        throw AppError(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
    CURL* const curl = easy.get();
    const std::string userAgent = std::string("wImportFactCMarvo/") + buildSettings::version;
    curl_easy_setopt(curl, CURLOPT_SHARE, share);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, ""); // cookie engine on, kept in memory for the run
    // HTTP/1.1 always, so that a status line carries its reason phrase.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // startHop() sets each request's proxy (CURLOPT_PROXY, "" for none) by
    // the system's rules, so that an error can name it; libcurl must not
    // apply no_proxy once more.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L); // hopEnded() follows, with our method rules
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    // Probes on an idle link (libcurl leaves their count to the system).
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings.linkWatch.keepAliveIdle.count()));
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL,
                     static_cast<long>(settings.linkWatch.keepAliveInterval.count()));
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &onSocketOpened);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &settings);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
    if (!settings.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile.c_str());
#ifdef _WIN32
    // The Windows build's libcurl does TLS through Schannel: Windows builds and
    // checks the chain from its own store, with the roots it fetches on demand
    // and those IT pushes by policy. Revocation is checked where a revocation
    // point answers; where none can be reached (an internal CA without one,
    // a PC off the company network) the certificate still counts, as in
    // Windows' own programs. A certificate found revoked is refused.
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &Exchange::onConnected);
    return easy;
}

// Connections kept open between transfers: more than the most a client
// has under way at once.
constexpr long keptConnections = 16;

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

struct HttpClient::Handles {
    Handles();

    SharePtr share; // cookies, names and TLS sessions, common to every transfer
    MultiPtr multi; // drives the transfers, so waiting never blocks the thread
    // "host:port:addresses" looked up by prepareRoute, for the transfers
    // started after it (the last one). libcurl reads a list when a transfer
    // starts and does not copy it, so earlier ones are kept for the client's
    // life: one a few dozen bytes long per import.
    std::vector<SlistPtr> resolved;
    curl_slist* currentResolved = nullptr;
};

HttpClient::Handles::Handles() {
    initCurlOnce();
    share.reset(curl_share_init());
    multi.reset(curl_multi_init());
    if (!share || !multi)
        throw AppError(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
    // One thread uses them all: no locks.
    for (const curl_lock_data data : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, data);
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, keptConnections);
}

struct HttpTransfer::State {
    State(const HttpClientSettings& settings, CURLM* multi, CURLSH* share, HttpRequest request,
          std::string url)
        : multi(multi), easy(newEasyHandle(settings, share)),
          request(std::move(request)), hop{std::move(url), this->request.method,
                                           this->request.body.has_value(), true},
          exchange(settings, easy.get()) {}
    ~State() {
        if (attached)
            curl_multi_remove_handle(multi, easy.get()); // aborts what is left
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    CURLM* multi;
    EasyPtr easy;
    HttpRequest request;
    Hop hop;
    int redirects = 0;
    SlistPtr headerList; // the hop's, in use by libcurl until it ends
    Exchange exchange;
    bool attached = false;
    bool done = false;
    long statusCode = 0;
    std::optional<std::string> failure; // the error text when it failed
};

HttpTransfer::HttpTransfer(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpTransfer::HttpTransfer(HttpTransfer&&) noexcept = default;
HttpTransfer& HttpTransfer::operator=(HttpTransfer&&) noexcept = default;
HttpTransfer::~HttpTransfer() = default;

bool HttpTransfer::done() const {
    return state_->done;
}

long HttpTransfer::statusCode() const {
    return state_->done && !state_->failure ? state_->statusCode : 0;
}

std::string HttpTransfer::header(std::string_view name) const {
    return state_->done ? state_->exchange.response.header(name) : std::string();
}

std::size_t HttpTransfer::bytesHeld() const {
    return state_->exchange.rawBody.size();
}

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {}
HttpClient::~HttpClient() = default;

HttpClient::Handles& HttpClient::handles() {
    if (!handles_)
        handles_ = std::make_unique<Handles>();
    return *handles_;
}

void HttpClient::prepareRoute(Wait& wait, const HttpRequest& request) {
    automaticProxy_.reset();
    if (handles_)
        handles_->currentResolved = nullptr;
    const std::string url = checkedUrl(request); // throws as start() would
    if (!settings_.windowsProxy) {               // else the test's own settings stand in for the user's
        automaticOrigin_ = originOf(url);
        automaticProxy_ = automaticProxy(wait, url, settings_.automaticProxyBound);
    }

    // The host the connections go to: the proxy's, else the server's.
    const std::string proxy = proxyFor(url);
    const auto [host, port] = connectedTo(url, proxy);
    if (host.empty() || host.front() == '[' || isNumericAddress(host) || asciiIEquals(host, "localhost"))
        return; // an address, or a name libcurl knows without asking
    const NameLookup found = lookUpName(wait, host, Wait::Clock::now() + settings_.connectTimeout);
    if (found.timedOut)
        throw AppError(std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                       ": Resolving timed out after " + milliseconds(settings_.connectTimeout) +
                       proxyNote(proxy));
    if (found.addresses.empty())
        throw AppError(proxy.empty() ? std::string(curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST)) +
                                           ": Could not resolve host: " + host
                                     : std::string(curl_easy_strerror(CURLE_COULDNT_RESOLVE_PROXY)) +
                                           ": Could not resolve proxy: " + host + proxyNote(proxy));
    std::string addresses;
    for (const std::string& address : found.addresses) {
        if (address.find('%') != std::string::npos)
            continue; // a link-local address with its scope, which libcurl's list cannot carry
        addresses += (addresses.empty() ? "" : ",") +
                     (address.find(':') != std::string::npos ? "[" + address + "]" : address);
    }
    if (addresses.empty())
        return; // libcurl looks the name up itself
    curl_slist* list = curl_slist_append(nullptr, (host + ":" + port + ":" + addresses).c_str());
    if (list == nullptr)
        throw AppError(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    Handles& h = handles();
    h.resolved.emplace_back(list);
    h.currentResolved = list;
}

std::string HttpClient::proxyFor(const std::string& url) const {
    if (automaticProxy_ && originOf(url) == automaticOrigin_)
        return *automaticProxy_;
    const ProxyTarget target = proxyTargetOf(url);
    return settings_.windowsProxy ? windowsProxy(target, *settings_.windowsProxy) : systemProxy(target);
}

HttpResponse HttpClient::execute(Wait& wait, const HttpRequest& request) {
    HttpTransfer transfer = start(request);
    return finish(wait, transfer);
}

HttpTransfer HttpClient::start(const HttpRequest& request) {
    try {
        checkHeaders(request.headers);
        std::string url = checkedUrl(request);
        Handles& curlHandles = handles();
        HttpTransfer transfer(std::make_unique<HttpTransfer::State>(
            settings_, curlHandles.multi.get(), curlHandles.share.get(), request, std::move(url)));
        startHop(*transfer.state_);
        return transfer;
    } catch (const AppError& error) {
        // The base URL may hold a password.
        throw AppError(textWithoutUserinfo(error.what()));
    }
}

void HttpClient::waitFor(Wait& wait, const HttpTransfer& transfer) {
    advance();
    while (!transfer.done()) {
        std::vector<WatchedSocket> sockets;
        const Wait::Clock::time_point deadline = addSockets(sockets);
        wait.forSockets(sockets, deadline); // may throw: the transfer's owner drops it on the way out
        advance();
    }
}

void HttpClient::waitUntil(Wait& wait, Wait::Clock::time_point deadline) {
    advance();
    while (Wait::Clock::now() < deadline) {
        std::vector<WatchedSocket> sockets;
        wait.forSockets(sockets, std::min(deadline, addSockets(sockets)));
        advance();
    }
}

HttpResponse HttpClient::finish(Wait& wait, HttpTransfer& transfer) {
    waitFor(wait, transfer);
    HttpTransfer::State& state = *transfer.state_;
    const Exchange& exchange = state.exchange;
    try {
        if (state.failure)
            throw AppError(*state.failure);
        HttpResponse response = exchange.response;
        response.statusCode = state.statusCode;
        // A 407 comes from the proxy, never from SAMO.
        if (state.statusCode >= 500 || (state.statusCode == 407 && !exchange.proxy.empty()))
            throw AppError((response.statusLine.empty() ? "HTTP " + std::to_string(state.statusCode)
                                                        : response.statusLine) +
                           proxyNote(exchange.proxy));
        response.content =
            charsets::decodeToUtf8(std::move(state.exchange.rawBody),
                                   charsets::charsetOfContentType(response.header("Content-Type")));
        return response;
    } catch (const AppError& error) {
        // The base URL, a Location header and libcurl's texts may hold a password.
        throw AppError(textWithoutUserinfo(error.what()));
    }
}

Wait::Clock::time_point HttpClient::addSockets(std::vector<WatchedSocket>& sockets) {
    if (!handles_)
        return Wait::Clock::time_point::max();
    const std::vector<WatchedSocket> own = socketsOf(handles_->multi.get());
    sockets.insert(sockets.end(), own.begin(), own.end());
    return nextDeadline(handles_->multi.get());
}

void HttpClient::advance() {
    if (!handles_)
        return;
    CURLM* const multi = handles_->multi.get();
    int running = 0;
    if (const CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK)
        throw AppError(curl_multi_strerror(code));
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        HttpTransfer::State* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        if (transfer != nullptr)
            hopEnded(*transfer, message->data.result);
    }
}

void HttpClient::hopEnded(HttpTransfer::State& transfer, int result) {
    CURL* const curl = transfer.easy.get();
    curl_multi_remove_handle(transfer.multi, curl);
    transfer.attached = false;
    try {
        if (result != CURLE_OK)
            transfer.exchange.raiseError(static_cast<CURLcode>(result));
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        char* location = nullptr; // absolute, resolved by curl from the Location header
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        const bool redirect =
            location != nullptr && ((code >= 300 && code <= 303) || code == 307 || code == 308);
        if (!redirect) {
            transfer.statusCode = code;
            transfer.done = true;
            return;
        }
        Hop& hop = transfer.hop;
        if (transfer.redirects == maxRedirects)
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
        ++transfer.redirects;
        startHop(transfer);
    } catch (const AppError& error) {
        transfer.failure = error.what();
        transfer.done = true;
    }
}

void HttpClient::startHop(HttpTransfer::State& transfer) {
    CURL* const curl = transfer.easy.get();
    const HttpRequest& request = transfer.request;
    const Hop& hop = transfer.hop;
    Exchange& exchange = transfer.exchange;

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
    add(hop.withBody && !request.contentType.empty() ? "Content-Type: " + request.contentType
                                                     : std::string("Content-Type:"));
    for (const auto& [name, value] : request.headers)
        if (hop.withAuthorization || !asciiIEquals(name, "Authorization"))
            add(name + ": " + value);

    exchange.startHop();
    exchange.proxy = proxyFor(hop.url);
    // The names prepareRoute looked up: libcurl's own resolver thread would
    // hold the window when a transfer ends before its look-up does.
    curl_easy_setopt(curl, CURLOPT_RESOLVE, handles().currentResolved);
    curl_easy_setopt(curl, CURLOPT_PROXY, exchange.proxy.c_str());
    // A user and password in the proxy's URL answer whatever the proxy asks
    // for. Without them, the logged-in user (":") answers the methods that
    // can use that login: NTLM and Negotiate through SSPI, Negotiate through
    // GSS-API (Kerberos). An empty Basic login would only earn a 401.
    const bool ownLogin = urlWithoutUserinfo(exchange.proxy) == exchange.proxy && singleSignOnMethods() != 0;
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, ownLogin ? singleSignOnMethods() : CURLAUTH_ANY);
    curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, ownLogin ? ":" : nullptr);
    curl_easy_setopt(curl, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
    if (hop.withBody) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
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
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, exchange.errorBuffer);
    for (const CURLoption data :
         {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_XFERINFODATA, CURLOPT_PREREQDATA})
        curl_easy_setopt(curl, data, &exchange);
    curl_easy_setopt(curl, CURLOPT_PRIVATE, &transfer);
    transfer.headerList = std::move(headerList);

    if (const CURLMcode code = curl_multi_add_handle(transfer.multi, curl); code != CURLM_OK)
        throw AppError(curl_multi_strerror(code));
    transfer.attached = true;
}
