#pragma once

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
    std::chrono::milliseconds connectTimeout{30000}; // name resolution included
    std::chrono::milliseconds receiveTimeout{30000}; // longest silence while receiving
    std::chrono::milliseconds sendTimeout{60000};    // longest stall while sending
    std::size_t maxResponseBytes = std::size_t{256} << 20;
    std::string caFile; // empty: the system's own trust
    // Proxy settings taken with Windows' rules in place of the system's.
    std::optional<WindowsProxyLists> windowsProxy;
};

// Our HTTP client over libcurl, one handle for the object's life, so cookies
// and open connections carry over between requests; nothing else does. Used
// from the user-interface thread only: libcurl's multi interface drives the
// transfer and `wait` waits on its sockets.
//
// Requests go through the proxy the system names for them (systemProxy). A
// proxy that asks for NTLM or Negotiate gets the logged-in user's own login
// where libcurl can give it (SSPI: both; GSS-API: Negotiate); a user and
// password in the proxy's URL answer any method.
class HttpClient {
public:
    static constexpr int maxRedirects = 5; // in a row

    explicit HttpClient(HttpClientSettings settings = {});
    ~HttpClient();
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

private:
    struct Hop {
        std::string url;
        HttpMethod method;
        bool withBody;
        bool withAuthorization;
    };
    // libcurl's handles, made with the first request: the client is created
    // at start-up but used only by an import.
    struct Handles;
    // What one request's transfers gather.
    struct Exchange;

    HttpResponse sendAndFollow(Wait& wait, const HttpRequest& request);
    void perform(Wait& wait, const HttpRequest& request, const Hop& hop, Exchange& exchange);
    std::string proxyFor(const std::string& url) const;
    Handles& handles();

    HttpClientSettings settings_;
    std::unique_ptr<Handles> handles_;
};
