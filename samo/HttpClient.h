#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The SAMO URL of a resource: the base URL with surrounding blanks removed,
// "http://" put in front when it names no scheme, one trailing "/" removed,
// then "/" and the resource. Nothing else is added.
QString samoUrl(const QString& baseUrl, const QString& resource);

enum class HttpMethod { Get, Post }; // a GET carries a body too when one was added

struct HttpResponse {
    long statusCode = 0;
    std::string statusLine;                                   // "HTTP/1.1 200 OK", without CR LF
    std::vector<std::pair<std::string, std::string>> headers; // of the final response, in order
    std::string content;                                      // the body decoded to UTF-8

    // The first header of that name (case-insensitive), empty when absent.
    std::string header(std::string_view name) const;
};

// Our HTTP client over libcurl, one handle for the object's life, so cookies
// and open connections carry over between requests. Used from the
// user-interface thread only: libcurl's multi interface drives the transfer,
// and while it waits the client calls WaitHook::whileWaiting() at least every
// waitSlice; an exception the hook throws aborts the transfer and leaves
// execute().
//
// Requests go through the proxy the system names for them: on Windows the
// proxy and bypass list the current user set by hand (automatic
// configuration, WPAD or a PAC file, is not evaluated), elsewhere the variables libcurl reads
// (http_proxy, https_proxy, all_proxy, no_proxy). A proxy that asks for NTLM
// or Negotiate gets the logged-in user's own login where libcurl can give it
// (SSPI: both; GSS-API: Negotiate); a user and password in the proxy's URL
// answer any method.
//
// The client settings (base URL, content type) and the request's resource and
// method carry over between requests; its body and headers carry over until
// clearBody() / clearParams(), which callers run before building each request.
class HttpClient {
public:
    static constexpr std::chrono::milliseconds defaultConnectTimeout{30000}; // name resolution included
    static constexpr std::chrono::milliseconds defaultReceiveTimeout{
        30000};                                                           // longest silence while receiving
    static constexpr std::chrono::milliseconds defaultSendTimeout{60000}; // longest stall while sending
    static constexpr int maxRedirects = 5;                                // in a row
    static constexpr std::size_t defaultMaxResponseBytes = std::size_t{256} << 20;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void setBaseUrl(const QString& baseUrl) { baseUrl_ = baseUrl; }
    // The Content-Type of a body added without one.
    void setContentType(const std::string& contentType) { contentType_ = contentType; }

    void setResource(const QString& resource) { resource_ = resource; }
    void setMethod(HttpMethod method) { method_ = method; }

    void clearBody();
    void clearParams();
    // A header of this request only. A value with CR or LF is refused.
    void addHeader(const std::string& name, const std::string& value);
    void addBody(std::string body, const std::string& contentType = {});

    // Sends the request to samoUrl(baseUrl, resource) and follows redirects,
    // but none from https to http and none that would carry the body (the
    // SAMO password, a page request) to another origin; the Authorization
    // header stays with its origin. Throws AppError: for an empty or invalid
    // URL before anything is sent; with curl's message for a network failure
    // or time-out; with the status line for status 500 and above, and for a
    // proxy's 407; for a refused redirect; for a body that does not decode.
    // A failure on the way through a proxy names the proxy; no error text
    // shows the user and password of a URL.
    const HttpResponse& execute();

    // For tests only: shorter time-outs, an own CA file, a smaller cap.
    void setTimeoutsForTests(std::chrono::milliseconds connect, std::chrono::milliseconds receive,
                             std::chrono::milliseconds send);
    void setCaFileForTests(const std::string& path) { caFile_ = path; }
    void setMaxResponseBytesForTests(std::size_t bytes) { maxResponseBytes_ = bytes; }
    // For tests only: proxy settings as Windows reports them for the current
    // user, taken with Windows' rules in place of the system's settings. The
    // proxy list is "host:port" for every scheme or "http=host:port;https=..."
    // per scheme; the bypass list holds host patterns with "*", "<local>"
    // (names without a dot) and "<-loopback>" (loopback goes through too).
    void setWindowsProxyForTests(std::string proxyList, std::string bypassList);

private:
    struct Hop {
        std::string url;
        HttpMethod method;
        bool withBody;
        bool withAuthorization;
    };
    // libcurl's handle and the state of the transfer in progress.
    struct Transfer;

    std::string checkedUrl() const;
    const HttpResponse& sendAndFollow();
    // The proxy a request to this URL goes through as the settings give it,
    // empty for none.
    std::string proxyFor(const std::string& url);
    // libcurl and the handle start with the first transfer, not with the
    // program: the client is created at start-up but used only by an import.
    Transfer& transfer();
    void perform(const Hop& hop);

    std::unique_ptr<Transfer> transfer_;

    QString baseUrl_;
    std::string contentType_ = "application/json";
    QString resource_;
    HttpMethod method_ = HttpMethod::Get;
    std::vector<std::pair<std::string, std::string>> params_;
    std::string body_;
    std::string bodyContentType_;
    bool hasBody_ = false;

    HttpResponse response_;
    std::string rawBody_;

    std::chrono::milliseconds connectTimeout_ = defaultConnectTimeout;
    std::chrono::milliseconds receiveTimeout_ = defaultReceiveTimeout;
    std::chrono::milliseconds sendTimeout_ = defaultSendTimeout;
    std::string caFile_;
    std::size_t maxResponseBytes_ = defaultMaxResponseBytes;
    bool windowsProxyForTests_ = false;
    std::string proxyListForTests_;
    std::string bypassListForTests_;
};
