#pragma once

#include "core/LinkWatch.h"
#include "core/Wait.h"
#include "samo/ProxyRules.h"

#include <QString>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The SAMO URL of a resource: the base URL with surrounding blanks removed,
// "http://" put in front when it names no scheme, one trailing "/" removed,
// then "/" and the resource. Nothing else is added.
QString samoUrl(const QString& baseUrl, const QString& resource);

enum class HttpMethod { Get, Post }; // a GET carries a body too when it has one

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One request, whole: nothing of an earlier request carries into it.
struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    QString baseUrl; // sent to samoUrl(baseUrl, resource)
    QString resource;
    HttpHeaders headers; // a name or value with CR or LF is refused
    std::optional<std::string> body;
    std::string contentType; // of the body; none sent when empty
};

struct HttpResponse {
    long statusCode = 0;
    std::string statusLine; // "HTTP/1.1 200 OK", without CR LF
    HttpHeaders headers;    // of the final response, in order
    std::string content;    // the body decoded to UTF-8

    // The first header of that name (case-insensitive), empty when absent.
    std::string header(std::string_view name) const;
};

// How a client waits, what it trusts and takes; the defaults are the
// program's, tests give shorter time-outs, their own CA, a smaller cap.
struct HttpClientSettings {
    // Name resolution included; a name prepareRoute looks up has a bound of its own, as long.
    std::chrono::milliseconds connectTimeout{30000};
    std::chrono::milliseconds receiveTimeout{30000}; // longest silence while receiving
    std::chrono::milliseconds sendTimeout{60000};    // longest stall while sending
    // The longest one request (each hop of it) takes from its start to its
    // last byte, however steadily bytes trickle in. A SAMO page (about 15 KB,
    // a few MB at most) takes seconds even on a poor link; this is far beyond.
    std::chrono::milliseconds requestLimit{300000};
    std::size_t maxResponseBytes = std::size_t{256} << 20;
    std::string caFile; // empty: the system's own trust
    // Proxy settings taken with Windows' rules in place of the system's.
    std::optional<WindowsProxyLists> windowsProxy;
    LinkWatch linkWatch; // a transfer in progress also ends after receiveTimeout of silence
    // The longest an import waits for Windows' automatic proxy configuration
    // (a PAC file, WPAD) before it goes by the settings made by hand.
    std::chrono::milliseconds automaticProxyBound{5000};
};

class HttpClient;

// One request under way beside others on a client: made by start(), moved
// forward by every wait on the client, its outcome taken by finish().
// Dropping it aborts whatever is left of it. It must not outlive its client.
class HttpTransfer {
public:
    HttpTransfer(HttpTransfer&&) noexcept;
    HttpTransfer& operator=(HttpTransfer&&) noexcept;
    ~HttpTransfer();

    // Whether it has ended, with an answer or with a failure.
    bool done() const;
    // The final answer's status once done; 0 before or without one.
    long statusCode() const;
    // A header of the final answer (case-insensitive), empty when absent.
    std::string header(std::string_view name) const;
    // The bytes of the answer received so far.
    std::size_t bytesHeld() const;

private:
    friend class HttpClient;
    struct State;
    explicit HttpTransfer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Our HTTP client over libcurl, used from the user-interface thread only:
// libcurl's multi interface drives every transfer and a Wait waits on their
// sockets. Cookies, open connections and TLS sessions carry over between
// requests for the client's life; nothing else does. Several requests may
// be under way at once (start), each on a connection of its own.
//
// Requests go through the proxy the system names for them (systemProxy, or
// on Windows the automatic configuration's answer, prepareRoute). A
// proxy that asks for NTLM or Negotiate gets the logged-in user's own login
// where libcurl can give it (SSPI: both; GSS-API: Negotiate); a user and
// password in the proxy's URL answer any method.
//
// As OngoingWork it moves its transfers forward while its owner waits for
// something else (WaitWithWork).
class HttpClient : public OngoingWork {
public:
    static constexpr int maxRedirects = 5; // in a row

    explicit HttpClient(HttpClientSettings settings = {});
    ~HttpClient() override;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const HttpClientSettings& settings() const { return settings_; }

    // Sends the request and follows redirects, but none from https to http
    // and none that would carry the body (the SAMO password, a page request)
    // to another origin; the Authorization header stays with its origin.
    // Waits through `wait`, which calls back at least every waitSlice; when
    // it throws (Cancelled for a stop) the transfer is aborted and the error
    // goes on. Throws AppError: for an empty or invalid URL or header before
    // anything is sent; with curl's message for a network failure or
    // time-out; with the status line for status 500 and above, and for a
    // proxy's 407; for a refused redirect; for a body that does not decode.
    // A failure on the way through a proxy names the proxy; no error text
    // shows the user and password of a URL.
    HttpResponse execute(Wait& wait, const HttpRequest& request);

    // execute() in parts, for requests under way together: start() checks
    // the request (throwing as execute does before anything is sent) and
    // sends it; waitFor() waits until it is done; finish() waits as well
    // and gives its answer or throws its failure, as execute would.
    HttpTransfer start(const HttpRequest& request);

    // Settles, once per import, the way to the origin of `request`, waiting
    // through `wait` (the window paints, a stop is taken) and never inside
    // libcurl: the system's automatic proxy configuration (Windows: a PAC
    // file or WPAD, for at most settings().automaticProxyBound), whose answer
    // the requests to that origin take until the next call; and the addresses
    // of the host the connections go to (the proxy's, else the server's),
    // for at most the connect time-out. libcurl would look names up on a
    // thread of its own, but waits for that thread when a transfer ends
    // before it (a stop, a time-out), for as long as the name servers take.
    // Throws AppError, with libcurl's words, when the name is not found or
    // the look-up takes too long.
    void prepareRoute(Wait& wait, const HttpRequest& request);
    void waitFor(Wait& wait, const HttpTransfer& transfer);
    HttpResponse finish(Wait& wait, HttpTransfer& transfer);
    // Moves every transfer forward until `deadline`.
    void waitUntil(Wait& wait, Wait::Clock::time_point deadline);

    Wait::Clock::time_point addSockets(std::vector<WatchedSocket>& sockets) override;
    void advance() override;

private:
    // libcurl's shared handles, made with the first request: the client is
    // created at start-up but used only by an import.
    struct Handles;

    void startHop(HttpTransfer::State& transfer);
    void hopEnded(HttpTransfer::State& transfer, int result);
    std::string proxyFor(const std::string& url) const;
    Handles& handles();

    HttpClientSettings settings_;
    std::unique_ptr<Handles> handles_;
    // The automatic configuration's answer for one origin, "" for DIRECT.
    std::string automaticOrigin_;
    std::optional<std::string> automaticProxy_;
};
