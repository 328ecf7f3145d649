// Our HTTP layer against our SAMO test server (its own thread, real sockets).
#include "SamoTestSupport.h"
#include "TinyProxy.h"
#include "samo/HttpClient.h"
#include "tests/support/HostCommand.h"
#include "tests/support/TestWaits.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <optional>

using namespace samotest;
using namespace std::chrono_literals;

namespace {

struct SamoHttp : ::testing::Test {
    TestServer samo;
    std::optional<HttpClient> client;
    QString base; // of the requests sent
    CountingWait wait;

    void SetUp() override {
        base = qs(samo.api());
        useClient(httpSettings(5s, 5s, 5s));
    }
    // A new client with these settings, as the program makes one per run.
    void useClient(HttpClientSettings settings) { client.emplace(std::move(settings)); }
    // One request built the way the SAMO client builds its requests.
    HttpRequest request(HttpMethod method, const char* resource, const std::optional<std::string>& body,
                        const std::string& authorization = {}) const {
        HttpRequest r;
        r.method = method;
        r.baseUrl = base;
        r.resource = resource;
        if (!authorization.empty())
            r.headers = {{"Authorization", authorization}};
        r.body = body;
        r.contentType = "application/json";
        return r;
    }
    HttpResponse send(HttpMethod method, const char* resource, const std::optional<std::string>& body,
                      const std::string& authorization = {}) {
        return client->execute(wait, request(method, resource, body, authorization));
    }
    HttpResponse sendWithoutBody(HttpMethod method, const char* resource,
                                 const std::string& authorization = {}) {
        return send(method, resource, std::nullopt, authorization);
    }
    void script(const std::string& path, Reply reply) {
        Scenario s;
        s.pathReplies[path] = std::move(reply);
        samo.server.setScenario(s);
    }
    static Reply redirect(int status, const std::string& location) {
        Reply r;
        r.status = status;
        r.body = "moved";
        r.headers = {{"Location", location}};
        return r;
    }
};

TEST_F(SamoHttp, RequestsCarryTheirMethodBodyAndHeaders) {
    const std::string authBody = R"({"username": "u", "password": "p"})";
    EXPECT_EQ(send(HttpMethod::Post, "auth", authBody).statusCode, 200);
    const std::string pageBody = R"({"page": 1, "pageSize": 10})";
    const HttpResponse& page = send(HttpMethod::Get, "GetAgencyInvoices", pageBody, "Bearer tok-demo-1");
    EXPECT_EQ(page.statusCode, 200);
    EXPECT_EQ(page.statusLine, "HTTP/1.1 200 OK");
    EXPECT_NE(page.content.find("\"listItemsCount\": 10"), std::string::npos) << page.content.substr(0, 200);

    const auto requests = samo.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const struct {
        const char* method;
        const char* target;
        const std::string& body;
    } expected[] = {{"POST", "/api/auth", authBody}, {"GET", "/api/GetAgencyInvoices", pageBody}};
    for (size_t i = 0; i < 2; ++i) {
        const RecordedRequest& r = requests[i];
        EXPECT_EQ(r.method, expected[i].method);
        EXPECT_EQ(r.target, expected[i].target);
        EXPECT_EQ(r.version, "HTTP/1.1");
        EXPECT_EQ(r.body, expected[i].body);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("Content-Length"), std::to_string(expected[i].body.size()));
        EXPECT_EQ(r.header("Accept"), "application/json, text/plain;q=0.9, */*;q=0.8");
        EXPECT_EQ(r.header("Accept-Charset"), "UTF-8, *;q=0.8");
        EXPECT_TRUE(r.header("User-Agent").starts_with("wImportFactCMarvo/")) << r.header("User-Agent");
        EXPECT_FALSE(r.hasHeader("Accept-Encoding"));
        EXPECT_FALSE(r.hasHeader("Expect"));
    }
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-demo-1");
}

TEST_F(SamoHttp, NothingOfARequestCarriesIntoTheNext) {
    const HttpRequest first = request(HttpMethod::Post, "auth", "{}", "Bearer x");
    client->execute(wait, first);
    client->execute(wait, first); // the same request value again
    client->execute(wait, request(HttpMethod::Post, "auth", std::nullopt));
    const auto requests = samo.server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (int i : {0, 1}) {
        EXPECT_EQ(requests[i].body, "{}");
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer x");
    }
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].body, "");
    EXPECT_FALSE(requests[2].hasHeader("Authorization"));
    EXPECT_FALSE(requests[2].hasHeader("Content-Type"));
}

TEST_F(SamoHttp, CookiesComeBackForTheRun) {
    Scenario s;
    s.cookie = "samo_sid=abc123";
    samo.server.setScenario(s);
    send(HttpMethod::Post, "auth", R"({"username": "u", "password": "p"})");
    send(HttpMethod::Get, "GetAgencyInvoices", R"({"page": 1, "pageSize": 10})");
    send(HttpMethod::Post, "auth", R"({"username": "u", "password": "p"})");
    const auto requests = samo.server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[0].hasHeader("Cookie"));
    EXPECT_EQ(requests[1].header("Cookie"), "samo_sid=abc123");
    EXPECT_EQ(requests[2].header("Cookie"), "samo_sid=abc123");
}

TEST_F(SamoHttp, InvalidBaseUrlsAreRefusedBeforeSending) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "URL using bad/illegal format or missing URL"},
        {" \t ", "URL using bad/illegal format or missing URL"},
        {"http://", "URL using bad/illegal format or missing URL: http://"},
        {" https:/// ", "URL using bad/illegal format or missing URL: https:///"},
        {"http://samo example/api", "URL using bad/illegal format or missing URL: http://samo example/api"},
        {"ftp://127.0.0.1/api", "Unsupported protocol: ftp://127.0.0.1/api"},
    };
    for (const auto& [given, error] : cases) {
        base = given;
        EXPECT_EQ(errorOf([&] { send(HttpMethod::Post, "auth", "{}"); }), error) << given;
    }
    EXPECT_TRUE(samo.server.requests().empty());
}

TEST_F(SamoHttp, BaseUrlWithAndWithoutSlashOrScheme) {
    const std::string hostPort = samo.origin().substr(std::string("http://").size());
    for (const std::string& given : {samo.api(), samo.api() + "/", "  " + hostPort + "/api/ "}) {
        base = qs(given);
        EXPECT_EQ(send(HttpMethod::Post, "auth", R"({"username": "u", "password": "p"})").statusCode, 200)
            << given;
    }
    for (const RecordedRequest& r : samo.server.requests())
        EXPECT_EQ(r.target, "/api/auth");
}

TEST_F(SamoHttp, RedirectsKeepOrDropMethodAndBody) {
    const struct {
        int status;
        HttpMethod method;
        const char* resource;
        const char* nextMethod;
        bool keepsBody;
    } cases[] = {
        {301, HttpMethod::Post, "auth", "GET", false},
        {302, HttpMethod::Post, "auth", "GET", false},
        {303, HttpMethod::Post, "auth", "GET", false},
        {307, HttpMethod::Post, "auth", "POST", true},
        {308, HttpMethod::Post, "auth", "POST", true},
        {302, HttpMethod::Get, "GetAgencyInvoices", "GET", true},
        {303, HttpMethod::Get, "GetAgencyInvoices", "GET", true},
    };
    const std::string body = R"({"page": 1, "pageSize": 10})";
    for (const auto& c : cases) {
        script("/moved", redirect(c.status, std::string("/api/") + c.resource));
        samo.server.clearRequests();
        base = qs(samo.origin());
        send(c.method, "moved", body, "Bearer tok-demo-1");
        const auto requests = samo.server.requests();
        ASSERT_EQ(requests.size(), 2u) << c.status;
        EXPECT_EQ(requests[1].target, std::string("/api/") + c.resource);
        EXPECT_EQ(requests[1].method, c.nextMethod) << c.status;
        EXPECT_EQ(requests[1].body, c.keepsBody ? body : "") << c.status;
        EXPECT_EQ(requests[1].hasHeader("Content-Type"), c.keepsBody) << c.status;
        EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-demo-1") << c.status; // same origin
    }
}

TEST_F(SamoHttp, RedirectToAnotherOriginDropsTheToken) {
    TestServer other;
    script("/api/GetAgencyInvoices", redirect(307, other.api() + "/GetAgencyInvoices"));
    Scenario open;
    open.requireToken = false;
    other.server.setScenario(open);
    // Without a body the request follows, without the token: the other server wants a page body.
    EXPECT_EQ(sendWithoutBody(HttpMethod::Get, "GetAgencyInvoices", "Bearer tok-demo-1").statusCode, 400);
    const auto there = other.server.requests();
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0].method, "GET");
    EXPECT_FALSE(there[0].hasHeader("Authorization"));
    // With its page request as the body it does not follow at all.
    EXPECT_EQ(errorOf([&] {
                  send(HttpMethod::Get, "GetAgencyInvoices", R"({"page": 1, "pageSize": 10})",
                       "Bearer tok-demo-1");
              }),
              "Redirectionare refuzata catre alta origine: " + other.api() + "/GetAgencyInvoices");
    EXPECT_EQ(other.server.requests().size(), 1u);
}

// A body (the SAMO password, a page request) stays with its origin: scheme,
// host and port. What may follow arrives without the token.
TEST_F(SamoHttp, RedirectsCarryBodiesOnlyWithinTheirOrigin) {
    TestServer other;
    const std::string port = samo.origin().substr(samo.origin().rfind(':') + 1);
    const std::string otherPort = other.origin().substr(other.origin().rfind(':') + 1);
    enum class To { SameOrigin, OtherPort, OtherHost, OtherScheme, OtherPortWithCredentials };
    const auto target = [&](To to) {
        switch (to) {
        case To::SameOrigin:
            return samo.origin() + "/api/auth";
        case To::OtherPort:
            return other.origin() + "/api/auth";
        case To::OtherHost:
            return "http://localhost:" + port + "/api/auth";
        case To::OtherScheme:
            return "https://127.0.0.1:" + port + "/api/auth";
        case To::OtherPortWithCredentials:
            return "http://ion:Parola2026@127.0.0.1:" + otherPort + "/api/auth";
        }
        return std::string();
    };
    const struct {
        const char* name;
        HttpMethod method;
        bool withBody;
        int status;
        To to;
        const char* arrivesAs; // the method the target sees; nullptr: refused, nothing sent there
    } cases[] = {
        {"auth 307 to its origin", HttpMethod::Post, true, 307, To::SameOrigin, "POST"},
        {"auth 308 to its origin", HttpMethod::Post, true, 308, To::SameOrigin, "POST"},
        {"auth 307 to another port", HttpMethod::Post, true, 307, To::OtherPort, nullptr},
        {"auth 308 to another port", HttpMethod::Post, true, 308, To::OtherPort, nullptr},
        {"auth 307 to another host name of the same server", HttpMethod::Post, true, 307, To::OtherHost,
         nullptr},
        {"auth 308 to https", HttpMethod::Post, true, 308, To::OtherScheme, nullptr},
        {"auth 307 to a Location with credentials", HttpMethod::Post, true, 307, To::OtherPortWithCredentials,
         nullptr},
        {"auth 301 to another port", HttpMethod::Post, true, 301, To::OtherPort, "GET"},
        {"auth 302 to another port", HttpMethod::Post, true, 302, To::OtherPort, "GET"},
        {"auth 303 to another port", HttpMethod::Post, true, 303, To::OtherPort, "GET"},
        {"page 307 to another port", HttpMethod::Get, true, 307, To::OtherPort, nullptr},
        {"page 302 to another port", HttpMethod::Get, true, 302, To::OtherPort, nullptr},
        {"GET without body 307 to another port", HttpMethod::Get, false, 307, To::OtherPort, "GET"},
        {"GET without body 308 to another host name", HttpMethod::Get, false, 308, To::OtherHost, "GET"},
    };
    const std::string body = R"({"username": "ion", "password": "Parola2026"})";
    base = qs(samo.origin());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script("/moved", redirect(c.status, target(c.to)));
        samo.server.clearRequests();
        other.server.clearRequests();
        const std::string error = errorOf([&] {
            if (c.withBody)
                send(c.method, "moved", body, "Bearer tok-demo-1");
            else
                sendWithoutBody(c.method, "moved", "Bearer tok-demo-1");
        });
        const bool toOther = c.to == To::OtherPort || c.to == To::OtherPortWithCredentials;
        const auto here = samo.server.requests();
        const auto there = other.server.requests();
        if (c.arrivesAs == nullptr) {
            const std::string shown =
                c.to == To::OtherPortWithCredentials ? other.origin() + "/api/auth" : target(c.to);
            EXPECT_EQ(error, "Redirectionare refuzata catre alta origine: " + shown);
            EXPECT_EQ(here.size(), 1u);
            EXPECT_TRUE(there.empty());
            continue;
        }
        EXPECT_EQ(error, "<no error>");
        const std::vector<RecordedRequest> arrived =
            toOther ? there : std::vector<RecordedRequest>(here.begin() + (here.empty() ? 0 : 1), here.end());
        ASSERT_EQ(arrived.size(), 1u);
        EXPECT_EQ(arrived[0].target, "/api/auth");
        EXPECT_EQ(arrived[0].method, c.arrivesAs);
        const bool keepsBody = c.withBody && std::string(c.arrivesAs) == "POST";
        EXPECT_EQ(arrived[0].body, keepsBody ? body : "");
        EXPECT_EQ(arrived[0].hasHeader("Content-Type"), keepsBody);
        EXPECT_EQ(arrived[0].hasHeader("Authorization"), c.to == To::SameOrigin);
    }
}

// Nothing leaves TLS for plain HTTP, with or without a body; https to another
// https origin follows the rules above.
TEST_F(SamoHttp, RedirectsFromHttpsToHttpAreRefused) {
    WITH_TEST_CERTIFICATE(certificate);
    SamoServer tls, otherTls;
    const quint16 port = tls.startTls(certificate.certPem, certificate.keyPem);
    otherTls.startTls(certificate.certPem, certificate.keyPem);
    TestServer plain;
    const TrustedCa trusted(certificate.certFile);
    useClient(httpSettings(5s, 5s, 5s, trusted.caFile()));
    base = qs(tls.baseUrl());
    const std::string samePortPlain = "http://127.0.0.1:" + std::to_string(port) + "/api/auth";
    const struct {
        const char* name;
        HttpMethod method;
        bool withBody;
        int status;
        std::string location;
        std::string error; // empty: followed to otherTls as a GET
    } cases[] = {
        {"auth 302 to http", HttpMethod::Post, true, 302, plain.origin() + "/api/auth",
         "Redirectionare refuzata de la https la http: " + plain.origin() + "/api/auth"},
        {"auth 307 to http on the same port", HttpMethod::Post, true, 307, samePortPlain,
         "Redirectionare refuzata de la https la http: " + samePortPlain},
        {"GET without body 301 to http", HttpMethod::Get, false, 301, plain.origin() + "/api/auth",
         "Redirectionare refuzata de la https la http: " + plain.origin() + "/api/auth"},
        {"auth 307 to another https origin", HttpMethod::Post, true, 307, otherTls.baseUrl() + "/api/auth",
         "Redirectionare refuzata catre alta origine: " + otherTls.baseUrl() + "/api/auth"},
        {"auth 303 to another https origin", HttpMethod::Post, true, 303, otherTls.baseUrl() + "/api/auth",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        s.pathReplies["/moved"] = redirect(c.status, c.location);
        tls.setScenario(s);
        plain.server.clearRequests();
        otherTls.clearRequests();
        const std::string error = errorOf([&] {
            if (c.withBody)
                send(c.method, "moved", "{}", "Bearer tok-demo-1");
            else
                sendWithoutBody(c.method, "moved", "Bearer tok-demo-1");
        });
        EXPECT_TRUE(plain.server.requests().empty());
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
            EXPECT_TRUE(otherTls.requests().empty());
            continue;
        }
        EXPECT_EQ(error, "<no error>");
        const auto there = otherTls.requests();
        ASSERT_EQ(there.size(), 1u);
        EXPECT_EQ(there[0].method, "GET");
        EXPECT_EQ(there[0].body, "");
        EXPECT_FALSE(there[0].hasHeader("Authorization"));
    }
}

// The base URL may carry a user and password; no error text shows them.
TEST_F(SamoHttp, ErrorTextsShowNoCredentials) {
    std::string closed;
    {
        TestServer gone;
        closed = gone.origin().substr(std::string("http://").size());
    }
    const struct {
        std::string base;
        std::string error; // exact, or the start of it when prefix
        bool prefix = false;
    } cases[] = {
        {"http://ion:Parola2026@samo example/api",
         "URL using bad/illegal format or missing URL: http://samo example/api"},
        {"ion:Parola2026@samo example/api", "URL using bad/illegal format or missing URL: samo example/api"},
        {"http://ion:Parola@2026@samo example/api",
         "URL using bad/illegal format or missing URL: http://samo example/api"},
        {"ftp://ion:Parola2026@127.0.0.1/api", "Unsupported protocol: ftp://127.0.0.1/api"},
        {"http://ion:Parola2026@" + closed + "/api",
         "Couldn't connect to server: Failed to connect to 127.0.0.1 port", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        base = qs(c.base);
        const std::string error = errorOf([&] { send(HttpMethod::Post, "auth", "{}"); });
        if (c.prefix)
            EXPECT_TRUE(error.starts_with(c.error)) << error;
        else
            EXPECT_EQ(error, c.error);
        EXPECT_EQ(error.find("Parola"), std::string::npos) << error;
    }
}

TEST_F(SamoHttp, FiveRedirectsInARowAtMost) {
    Scenario s;
    for (int i = 1; i <= 5; ++i)
        s.pathReplies["/r" + std::to_string(i)] =
            redirect(302, i < 5 ? "/r" + std::to_string(i + 1) : "/api/auth");
    s.pathReplies["/loop"] = redirect(302, "/loop");
    samo.server.setScenario(s);
    base = qs(samo.origin());
    EXPECT_EQ(send(HttpMethod::Post, "r1", "{}").statusCode, 405); // the POST arrived as a GET
    EXPECT_EQ(samo.server.requests().size(), 6u);
    samo.server.clearRequests();
    EXPECT_EQ(errorOf([&] { send(HttpMethod::Post, "loop", "{}"); }),
              "Number of redirects hit maximum amount: Maximum (5) redirects followed");
    EXPECT_EQ(samo.server.requests().size(), 6u);
}

TEST_F(SamoHttp, StatusLineOfServerErrors) {
    Reply plain;
    plain.status = 500;
    plain.body = "boom";
    Reply named;
    named.status = 503;
    named.reason = "Mentenanta SAMO";
    const std::pair<Reply, const char*> cases[] = {
        {plain, "HTTP/1.1 500 Internal Server Error"},
        {named, "HTTP/1.1 503 Mentenanta SAMO"},
    };
    for (const auto& [reply, error] : cases) {
        script("/api/auth", reply);
        EXPECT_EQ(errorOf([&] { send(HttpMethod::Post, "auth", "{}"); }), error);
    }
    Reply notFound;
    notFound.status = 404;
    notFound.body = "lipsa";
    script("/api/auth", notFound);
    const HttpResponse& response = send(HttpMethod::Post, "auth", "{}");
    EXPECT_EQ(response.statusCode, 404);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(response.content, "lipsa");
}

TEST_F(SamoHttp, BodiesDecodeByTheirCharset) {
    const struct {
        std::string contentType;
        std::string body;
        std::string result; // content, or the error
    } cases[] = {
        {"application/json; charset=windows-1250", "{\"client\": \"\xAA\x74\x65\x66\x61\x6E \xDE\xE3ran\"}",
         "{\"client\": \"\xC5\x9E"
         "tefan \xC5\xA2\xC4\x83ran\"}"},
        {"application/json; charset=\"ISO-8859-2\"", "\xE3\xBA", "\xC4\x83\xC5\x9F"},
        {"application/json", "\xC4\x83", "\xC4\x83"},
        {"", "\xEF\xBB\xBF{}", "{}"},
        {"application/json; charset=koi8-r", "{}", "Setul de caractere necunoscut: koi8-r"},
        {"application/json; charset=utf-8", "{\"a\": \"\xE3\"}", "Raspunsul nu este UTF-8 valid"},
    };
    for (const auto& c : cases) {
        Reply r;
        r.contentType = c.contentType;
        r.body = c.body;
        script("/api/auth", r);
        std::string result;
        try {
            result = send(HttpMethod::Post, "auth", "{}").content;
        } catch (const AppError& e) {
            result = e.what();
        }
        EXPECT_EQ(result, c.result) << c.contentType;
    }
}

TEST_F(SamoHttp, LargeBodiesArriveWhole) {
    Reply r;
    r.contentType = "text/plain";
    r.body = std::string(20 << 20, 'x');
    r.body.back() = 'y';
    script("/api/auth", r);
    const HttpResponse& response = send(HttpMethod::Post, "auth", "{}");
    EXPECT_EQ(response.content.size(), r.body.size());
    EXPECT_EQ(response.content.back(), 'y');
    HttpClientSettings capped = client->settings();
    capped.maxResponseBytes = 1 << 20;
    useClient(capped);
    EXPECT_EQ(errorOf([&] { send(HttpMethod::Post, "auth", "{}"); }),
              "Raspunsul depaseste limita de 1048576 octeti");
}

TEST_F(SamoHttp, BrokenTransfers) {
    HttpClientSettings settings = httpSettings(2s, 700ms, 2s);
    settings.requestLimit = 2500ms;
    useClient(settings);
    Reply trickle; // a byte every 300 ms never leaves 700 ms of silence
    trickle.mode = Reply::Mode::Trickle;
    trickle.trickleMs = 300;
    trickle.body = std::string(100, 't');
    Reply silent;
    silent.mode = Reply::Mode::NeverAnswer;
    Reply cut;
    cut.mode = Reply::Mode::CutBody;
    cut.body = std::string(4000, 'z');
    Reply closed;
    closed.mode = Reply::Mode::Close;
    const std::pair<Reply, std::string> cases[] = {
        {silent, "Timeout was reached: nothing received for 700 milliseconds"},
        {cut, "Transferred a partial file: transfer closed with 2000 bytes remaining to read"},
        {closed, "Server returned nothing (no headers, no data): Empty reply from server"},
        {trickle, "Timeout was reached: not finished within 2500 milliseconds"},
    };
    for (const auto& [reply, error] : cases) {
        script("/api/auth", reply);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(errorOf([&] { send(HttpMethod::Post, "auth", "{}"); }), error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    }
    // The handle stays usable after a failed transfer.
    samo.server.setScenario({});
    EXPECT_EQ(send(HttpMethod::Post, "auth", R"({"username": "u", "password": "p"})").statusCode, 200);
}

TEST_F(SamoHttp, ConnectionRefused) {
    std::string url;
    {
        TestServer gone;
        url = gone.api();
    } // its port is free again
    base = qs(url);
    const std::string error = errorOf([&] { send(HttpMethod::Post, "auth", "{}"); });
    EXPECT_TRUE(error.starts_with("Couldn't connect to server: Failed to connect to 127.0.0.1 port"))
        << error;
}

TEST_F(SamoHttp, TransfersWaitThroughTheirWaitAndAStopEndsThem) {
    Reply slow;
    slow.delayMs = 1200;
    slow.body = R"({"token": "t"})";
    script("/api/auth", slow);
    CountingWait counting;
    EXPECT_EQ(client->execute(counting, request(HttpMethod::Post, "auth", "{}")).content,
              R"({"token": "t"})");
    EXPECT_GE(counting.calls, 2); // at once, and again while the server is silent

    StoppingWait stopping(2);
    const auto start = std::chrono::steady_clock::now();
    try {
        client->execute(stopping, request(HttpMethod::Post, "auth", "{}"));
        ADD_FAILURE() << "no error";
    } catch (const Cancelled& stop) {
        EXPECT_STREQ(stop.what(), "Operatie anulata de utilizator"); // the stop itself, by its type
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    slow.delayMs = 0;
    script("/api/auth", slow);
    EXPECT_EQ(send(HttpMethod::Post, "auth", "{}").content, R"({"token": "t"})");
}

// TLS: certificates are checked; tests add their own CA.
TEST_F(SamoHttp, TlsVerifiesTheCertificate) {
    WITH_TEST_CERTIFICATE(certificate);
    SamoServer tls;
    tls.startTls(certificate.certPem, certificate.keyPem);
    base = qs(tls.baseUrl() + "/api");
    if (certificateRefusalsUnchecked().empty()) {
        const std::string error = errorOf([&] { send(HttpMethod::Post, "auth", "{}"); });
        EXPECT_TRUE(error.starts_with("SSL peer certificate or SSH remote key was not OK: ")) << error;
        EXPECT_TRUE(tls.requests().empty());
    }

    const TrustedCa trusted(certificate.certFile);
    useClient(httpSettings(5s, 5s, 5s, trusted.caFile()));
    EXPECT_EQ(send(HttpMethod::Post, "auth", R"({"username": "u", "password": "p"})").statusCode, 200);
    ASSERT_EQ(tls.requests().size(), 1u);
}

// Through a real proxy (tinyproxy on loopback). A request the proxy forwards
// arrives with its Via header and stands in its log.
struct SamoHttpProxy : SamoHttp {
    void SetUp() override {
        SamoHttp::SetUp();
        if (const std::string why = TinyProxy::unavailable(); !why.empty())
            GTEST_SKIP() << why;
    }
    static bool viaProxy(const RecordedRequest& r) {
        return r.header("Via").find(TinyProxy::viaName) != std::string::npos;
    }
    std::string port() const { return samo.origin().substr(samo.origin().rfind(':') + 1); }
    static std::string closedPort() {
        TestServer gone;
        return gone.origin().substr(gone.origin().rfind(':') + 1);
    }
    // One request to `host`: it must reach the server through `proxy` exactly
    // when `proxied`, as the server saw it and in the proxy's log.
    void expectRoute(const TinyProxy& proxy, const std::string& host, bool proxied) {
        samo.server.clearRequests();
        const std::size_t logged = proxy.requests().size();
        base = qs("http://" + host + ":" + port() + "/api");
        EXPECT_EQ(send(HttpMethod::Post, "auth", R"({"username": "u", "password": "p"})").statusCode, 200);
        const auto requests = samo.server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(viaProxy(requests[0]), proxied);
        const auto lines = proxy.requests();
        ASSERT_EQ(lines.size(), logged + (proxied ? 1 : 0));
        if (proxied) {
            EXPECT_EQ(lines.back(), "POST http://" + host + ":" + port() + "/api/auth");
        }
    }
};

TEST_F(SamoHttpProxy, EnvironmentChoosesTheProxyAsLibcurlDoes) {
#ifdef _WIN32
    GTEST_SKIP() << "libcurl's environment rules: on Windows the program takes the user's proxy settings "
                    "(WindowsSettingsChooseTheProxyAsWindowsDoes)";
#endif
    const TinyProxy proxy;
    const std::string p = proxy.url();
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
        const char* host;
        bool proxied;
    } cases[] = {
        {"http_proxy", {{"http_proxy", p}}, "127.0.0.1", true},
        {"loopback names are proxied too", {{"http_proxy", p}}, "localhost", true},
        {"a proxy without a scheme",
         {{"http_proxy", "127.0.0.1:" + std::to_string(proxy.port())}},
         "127.0.0.1",
         true},
        {"all_proxy", {{"all_proxy", p}}, "127.0.0.1", true},
        {"ALL_PROXY", {{"ALL_PROXY", p}}, "127.0.0.1", true},
        {"an empty http_proxy counts as unset", {{"http_proxy", ""}, {"all_proxy", p}}, "127.0.0.1", true},
        {"HTTP_PROXY is never read", {{"HTTP_PROXY", p}}, "127.0.0.1", false},
        {"https_proxy is for https only", {{"https_proxy", p}, {"HTTPS_PROXY", p}}, "127.0.0.1", false},
        {"no_proxy names the host", {{"http_proxy", p}, {"no_proxy", "127.0.0.1"}}, "127.0.0.1", false},
        {"no_proxy names another host", {{"http_proxy", p}, {"no_proxy", "localhost"}}, "127.0.0.1", true},
        {"no_proxy names localhost", {{"http_proxy", p}, {"no_proxy", "localhost"}}, "localhost", false},
        {"no_proxy with a leading dot", {{"http_proxy", p}, {"no_proxy", ".localhost"}}, "localhost", false},
        {"no_proxy matches at a dot only", {{"http_proxy", p}, {"no_proxy", "host"}}, "localhost", true},
        {"NO_PROXY list with a range",
         {{"http_proxy", p}, {"NO_PROXY", "samo.example, 127.0.0.0/8"}},
         "127.0.0.1",
         false},
        {"no_proxy range without the host",
         {{"http_proxy", p}, {"no_proxy", "127.0.1.0/24"}},
         "127.0.0.1",
         true},
        {"no_proxy *", {{"http_proxy", p}, {"no_proxy", "*"}}, "localhost", false},
        {"no_proxy before NO_PROXY",
         {{"http_proxy", p}, {"no_proxy", "localhost"}, {"NO_PROXY", "127.0.0.1"}},
         "127.0.0.1",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyEnvironment environment(c.environment);
        expectRoute(proxy, c.host, c.proxied);
    }
}

// https goes through the proxy's tunnel (CONNECT); the client still checks
// the server's certificate itself.
TEST_F(SamoHttpProxy, HttpsThroughTheProxyStillChecksTheCertificate) {
    WITH_TEST_CERTIFICATE(certificate);
    const TinyProxy proxy;
    SamoServer tls;
    const std::string tunnel =
        "CONNECT 127.0.0.1:" + std::to_string(tls.startTls(certificate.certPem, certificate.keyPem));
    base = qs(tls.baseUrl() + "/api");
    {
        const SystemProxy settings(std::map<std::string, std::string>{{"https_proxy", proxy.url()}});
        if (certificateRefusalsUnchecked().empty()) {
            const std::string error = errorOf([&] { send(HttpMethod::Post, "auth", "{}"); });
            EXPECT_TRUE(error.starts_with("SSL peer certificate or SSH remote key was not OK: ")) << error;
            EXPECT_TRUE(error.ends_with(" (proxy " + proxy.url() + ")")) << error;
            EXPECT_TRUE(tls.requests().empty());
            EXPECT_EQ(proxy.requests(), std::vector<std::string>{tunnel});
        }
    }
    const TrustedCa trusted(certificate.certFile);
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
        bool proxied;
    } cases[] = {
        {"https_proxy", {{"https_proxy", proxy.url()}}, true},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", proxy.url()}}, true},
        {"all_proxy", {{"all_proxy", proxy.url()}}, true},
        {"http_proxy is for http only", {{"http_proxy", proxy.url()}}, false},
        {"no_proxy names the host", {{"https_proxy", proxy.url()}, {"no_proxy", "127.0.0.1"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SystemProxy settings(c.environment);
        tls.clearRequests();
        const std::size_t logged = proxy.requests().size();
        // A connection of its own: a tunnel would carry on otherwise.
        useClient(httpSettings(5s, 5s, 5s, trusted.caFile()));
        base = qs(tls.baseUrl() + "/api");
        for (const auto& [method, resource, body] :
             {std::tuple(HttpMethod::Post, "auth", R"({"username": "u", "password": "p"})"),
              std::tuple(HttpMethod::Get, "GetAgencyInvoices", R"({"page": 1, "pageSize": 10})")})
            EXPECT_EQ(send(method, resource, body, "Bearer tok-demo-1").statusCode, 200) << resource;
        const auto requests = tls.requests();
        ASSERT_EQ(requests.size(), 2u);
        for (const RecordedRequest& r : requests)
            EXPECT_FALSE(viaProxy(r)); // a tunnel: the proxy sees no request inside it
        const auto lines = proxy.requests();
        // One tunnel for both requests, or none.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + std::ptrdiff_t(logged), lines.end()),
                  c.proxied ? std::vector<std::string>{tunnel} : std::vector<std::string>{});
    }
}

// A failure on the way names the proxy, without its user and password.
TEST_F(SamoHttpProxy, ErrorsNameTheProxy) {
    const TinyProxy proxy;
    const std::string closed = closedPort();
    const std::string down = "http://127.0.0.1:" + closed;
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
        std::string base;
        std::string start, end;
        Reply reply;
        bool withBody = true; // tinyproxy resets a connection whose body it left unread
    } cases[] = {
        {"the proxy refuses the connection",
         {{"http_proxy", down}},
         samo.api(),
         "Couldn't connect to server: Failed to connect to 127.0.0.1 port " + closed,
         " (proxy " + down + ")",
         {}},
        {"a proxy with a user and password",
         {{"http_proxy", "http://ion:Parola2026@127.0.0.1:" + closed}},
         samo.api(),
         "Couldn't connect to server: Failed to connect to 127.0.0.1 port " + closed,
         " (proxy " + down + ")",
         {}},
        {"a proxy without a scheme",
         {{"all_proxy", "127.0.0.1:" + closed}},
         samo.api(),
         "Couldn't connect to server: ",
         " (proxy " + down + ")",
         {}},
        {"the server is gone behind the proxy",
         {{"http_proxy", proxy.url()}},
         "http://127.0.0.1:" + closed + "/api",
         "HTTP/1.1 500 Unable to connect",
         " (proxy " + proxy.url() + ")",
         {},
         false},
        {"the server is gone behind the proxy's tunnel",
         {{"https_proxy", proxy.url()}},
         "https://127.0.0.1:" + closed + "/api",
         "Failure when receiving data from the peer: CONNECT tunnel failed, response 500",
         " (proxy " + proxy.url() + ")",
         {}},
        {"the server falls silent behind the proxy",
         {{"http_proxy", proxy.url()}},
         samo.api(),
         "Timeout was reached: nothing received for 700 milliseconds",
         " (proxy " + proxy.url() + ")",
         [] {
             Reply r;
             r.mode = Reply::Mode::NeverAnswer;
             return r;
         }()},
    };
    useClient(httpSettings(2s, 700ms, 2s));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SystemProxy settings(c.environment);
        script("/api/auth", c.reply);
        base = qs(c.base);
        const std::string error = errorOf([&] {
            if (c.withBody)
                send(HttpMethod::Post, "auth", "{}");
            else
                sendWithoutBody(HttpMethod::Post, "auth");
        });
        EXPECT_TRUE(error.starts_with(c.start)) << error;
        EXPECT_TRUE(error.ends_with(c.end)) << error;
        EXPECT_EQ(error.find("Parola"), std::string::npos) << error;
    }
}

// A user and password in the proxy's URL answer its authentication.
TEST_F(SamoHttpProxy, ProxyCredentialsComeFromItsUrl) {
    WITH_TEST_CERTIFICATE(certificate);
    const TinyProxy proxy({"ion", "Parola2026"});
    SamoServer tls;
    tls.startTls(certificate.certPem, certificate.keyPem);
    const TrustedCa trusted(certificate.certFile);
    useClient(httpSettings(5s, 5s, 5s, trusted.caFile()));
    const std::string right = "http://ion:Parola2026@127.0.0.1:" + std::to_string(proxy.port());
    const std::string wrong = "http://ion:gresita@127.0.0.1:" + std::to_string(proxy.port());
    const std::string shown = " (proxy " + proxy.url() + ")";
    const struct {
        const char* name;
        std::string variable, proxyUrl, base;
        bool withBody;      // tinyproxy resets a connection whose body it left unread
        std::string answer; // the status, or the error
    } cases[] = {
        {"http", "http_proxy", right, samo.api(), true, "200"},
        {"https", "https_proxy", right, tls.baseUrl() + "/api", true, "200"},
        // tinyproxy answers a wrong password with 401.
        {"https, wrong password", "https_proxy", wrong, tls.baseUrl() + "/api", true,
         "Failure when receiving data from the peer: CONNECT tunnel failed, response 401" + shown},
        {"https, no credentials", "https_proxy", proxy.url(), tls.baseUrl() + "/api", true,
         "Failure when receiving data from the peer: CONNECT tunnel failed, response 407" + shown},
        {"http, no credentials", "http_proxy", proxy.url(), samo.api(), false,
         "HTTP/1.0 407 Proxy Authentication Required" + shown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SystemProxy settings(std::map<std::string, std::string>{{c.variable, c.proxyUrl}});
        base = qs(c.base);
        std::string answer;
        try {
            answer = std::to_string(
                (c.withBody ? send(HttpMethod::Post, "auth", R"({"username": "u", "password": "p"})")
                            : sendWithoutBody(HttpMethod::Post, "auth"))
                    .statusCode);
        } catch (const AppError& e) {
            answer = e.what();
        }
        EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(samo.server.requests().size(), 1u);
    EXPECT_EQ(tls.requests().size(), 1u);
}

// Windows' proxy settings, taken with Windows' rules: on Windows the user's
// own settings, read back through WinHTTP; elsewhere given to the client in
// their place.
TEST_F(SamoHttpProxy, WindowsSettingsChooseTheProxyAsWindowsDoes) {
    const TinyProxy proxy;
    const ProxyEnvironment noVariables(std::map<std::string, std::string>{});
    const std::string p = "127.0.0.1:" + std::to_string(proxy.port());
    const struct {
        std::string proxyList, bypassList;
        const char* host;
        bool proxied;
    } cases[] = {
        {p, "<-loopback>", "127.0.0.1", true},
        {p, "", "127.0.0.1", false}, // loopback goes straight
        {p, "", "localhost", false},
        {"http://" + p, "<-loopback>", "localhost", true},
        {"http=" + p + ";https=127.0.0.1:1", "<-loopback>", "127.0.0.1", true},
        {"ftp=127.0.0.1:1 http=" + p, "<-loopback>", "127.0.0.1", true},
        {"https=" + p, "<-loopback>", "127.0.0.1", false}, // no proxy for http
        {p, "<-loopback>;127.0.0.*", "127.0.0.1", false},
        {p, "<-loopback>;127.0.0.10", "127.0.0.1", true},
        {p, "<-loopback>; *.example.com; <local>", "localhost", false},
        {p, "<-loopback>;<local>", "127.0.0.1", true},
        {p, "<-loopback>;LOCALHOST", "localhost", false},
        {p, "<-loopback>;127.0.0.1:" + port(), "127.0.0.1", false},
        {p, "<-loopback>;127.0.0.1:1", "127.0.0.1", true},
        {p, "<-loopback>;https://127.0.0.1", "127.0.0.1", true},
        {p, "<-loopback>;http://127.*", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxyList + " | " + c.bypassList + " | " + c.host);
        const WindowsProxyLists lists{c.proxyList, c.bypassList};
        HttpClientSettings windows = httpSettings(5s, 5s, 5s);
#ifdef _WIN32
        const SystemProxy settings(lists);
#else
        windows.windowsProxy = lists;
#endif
        useClient(windows);
        expectRoute(proxy, c.host, c.proxied);
    }
}

} // namespace
