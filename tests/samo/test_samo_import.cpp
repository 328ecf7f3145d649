// The SAMO client end to end: our test server, the test run's PostgreSQL
// (qor1, its real o_samo_log_factc_ins) and the client's progress lines.
#include "SamoTestSupport.h"
#include "TinyProxy.h"
#include "samo/PageRequests.h"
#include "samo/SamoBodies.h"
#include "samo/u_fProc_Samo.h"
#include "tests/support/PgFixture.h"
#include "tests/support/TestWaits.h"

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace samotest;
using namespace std::chrono_literals;

namespace {

// Settings for the fixture's own connection to the qor1 database on the TLS port, with SslMode
// Prefer and pooling switched on.
db::ConnectionSettings companySettings() {
    db::ConnectionSettings settings = pg().qorSettings(pg().tlsPort, "qor1", db::SslMode::Prefer);
    settings.pooling = true;
    return settings;
}

// Wraps a value in PostgreSQL dollar quoting with the tag samo, so quotes and backslashes in
// credentials reach config_samo unchanged, without escaping. A value must not itself contain
// "$samo$", which would end the literal early.
std::string sqlText(const std::string& text) {
    return "$samo$" + text + "$samo$";
}

// The progress lines the client is expected to write, "pagina=1" up to "pagina=N". For example,
// pageLines(4) is the three pages with items plus the fourth, whose count of zero ends the
// listing. pageLines(0) is empty.
QStringList pageLines(int pages) {
    QStringList lines;
    for (int i = 1; i <= pages; ++i)
        lines << QStringLiteral("pagina=%1").arg(i);
    return lines;
}

// A reply with the given body, labelled as UTF-8 JSON unless told otherwise. Status and mode keep
// Reply's defaults.
Reply body(std::string text, std::string contentType = "application/json; charset=utf-8") {
    Reply r;
    r.body = std::move(text);
    r.contentType = std::move(contentType);
    return r;
}

// A plain-text reply with the given HTTP status. Its text is what the tests expect to see echoed
// after "Content = " in the error.
Reply status(int code, std::string text = {}) {
    Reply r = body(std::move(text), "text/plain; charset=utf-8");
    r.status = code;
    return r;
}

// A reply whose delivery mode changes how the server answers (close, never answer, cut the body).
// The text is only for modes that send a body, as CutBody does with page2.
Reply mode(Reply::Mode m, std::string text = {}) {
    Reply r = body(std::move(text));
    r.mode = m;
    return r;
}

// Each test gets its own test server, a pooled connection and a client with 5-second timeouts.
// SetUp empties the data first, so every count below covers only that test's rows.
struct SamoImport : ::testing::Test {
    TestServer samo;
    // Must stay declared before proc. Members are built in declaration order, and proc is
    // constructed with a reference to this connection.
    db::Connection conQor{"conQor", companySettings()};
    TfProc_Samo proc{conQor, httpSettings(5s, 5s, 5s)};
    // The wait passed to getInvoices. It is called back while the client waits for answers, and
    // CountingWait counts those calls.
    CountingWait wait;
    // The progress lines collected by import(), compared against pageLines.
    QStringList lines;

    void SetUp() override { pg().resetData(); }
    // Inserts one config_samo row. The default credentials are those a default Scenario accepts;
    // the "auth credentials refused" case changes the scenario's user to get a 401. Skipping this
    // call leaves the table empty, which the client reports as an error.
    void configure(const std::string& baseUrl, const std::string& user = "ion.popescu",
                   const std::string& password = "Parola#2026") {
        pg().exec(pg().tlsPort, "qor1",
                  "insert into config_samo (base_url, user_name, pass) values (" + sqlText(baseUrl) + ", " +
                      sqlText(user) + ", " + sqlText(password) + ")");
    }
    // Runs a full import with the fixture's client and wait, appending each progress line. Nothing
    // catches an error here, so a thrown failure ends the test.
    void import() {
        proc.getInvoices(wait, [this](const QString& line) { lines << line; });
    }
    int storedRows() const {
        // Every stored transaction is one row of log_samo_factc.
        return std::stoi(pg().scalar(pg().tlsPort, "qor1", "select count(*) from log_samo_factc"));
    }
    // The ids stored, in the order their pages were stored.
    std::string idsInStoringOrder() const {
        // xmin is the id of the transaction that inserted a row, so rows group by the transaction
        // that stored their page, in that order, and by id within it. Casting through bigint
        // compares the ids as numbers, keeping e.g. 99 before 100, which a text sort would not.
        return pg().scalar(pg().tlsPort, "qor1",
                           "select string_agg(id, ',' order by xmin::text::bigint, id) from log_samo_factc");
    }
};

// The page a list request asks for; 0 for another request.
int pageAsked(const RecordedRequest& request) {
    // std::stoi reads the leading digits after the prefix and stops at the first other character,
    // so a body like {"page": 12, ...} gives 12. The auth request fails the target check and gives
    // 0.
    const std::string prefix = "{\"page\": ";
    if (!request.target.ends_with("/GetAgencyInvoices") || !request.body.starts_with(prefix))
        return 0;
    return std::stoi(request.body.substr(prefix.size()));
}

// The pages up to `lastPage` (the one that ended the listing) asked for
// once each, and no more than the requests under way beside it after it.
void expectPagesAsked(const std::vector<RecordedRequest>& requests, int lastPage) {
    // How many times each page was asked for, keyed by page number.
    std::map<int, int> asked;
    for (const RecordedRequest& r : requests)
        if (const int page = pageAsked(r); page > 0)
            ++asked[page];
    // Pages past the last one can only be requests already under way when the ending page came
    // back. The last page took one of the in-flight slots, so at most ceiling - 1 of them are
    // expected.
    int beyond = 0;
    for (const auto& [page, times] : asked) {
        EXPECT_EQ(times, 1) << "page " << page;
        beyond += page > lastPage;
    }
    // No page up to the one that ended the listing may be skipped.
    for (int page = 1; page <= lastPage; ++page)
        EXPECT_TRUE(asked.contains(page)) << "page " << page;
    EXPECT_LE(beyond, InFlightLimit::ceiling - 1);
}

// The most list requests the server held unanswered at once.
int mostUnderWay(const std::vector<RecordedRequest>& requests) {
    // othersUnanswered counts the other requests the server held when this one arrived, so adding
    // 1 includes the request itself. For example, two others held means three under way. Auth
    // requests are left out.
    int most = 0;
    for (const RecordedRequest& r : requests)
        if (pageAsked(r) > 0)
            most = std::max(most, r.othersUnanswered + 1);
    return most;
}

// Three pages whose third holds lastPageItems, then a fourth with a count of zero.
TEST_F(SamoImport, EveryPageUntilACountOfZero) {
    Scenario s;
    s.token = "tok-123";
    s.user = "ion.popescu";
    s.password = "Parola#2026";
    s.cookie = "samo_sid=s1";
    s.pages = 3;
    s.lastPageItems = 4; // a short page does not end the listing
    samo.server.setScenario(s);
    configure(samo.api() + "/");

    import();
    // Every page asked gets a line, including the fourth, empty one that ends the listing.
    EXPECT_EQ(lines, pageLines(4));
    EXPECT_EQ(proc.vToken, "tok-123");
    EXPECT_EQ(proc.vBaseUrl, qs(samo.api() + "/"));
    // The configuration dataset must be closed again once the import ends.
    EXPECT_FALSE(proc.dsConfigSamo.isOpen());
    // 24 = 10 + 10 + 4: two full pages of ten items and the short third page.
    EXPECT_EQ(storedRows(), 24);
    // The pages' transactions, as the function journaled them.
    EXPECT_EQ(
        pg().scalar(
            pg().tlsPort, "qor1",
            "select count(*) from log_samo_factc where json_factc::json->'clientData'->>'cui' like 'RO%'"),
        "24");

    auto requests = samo.server.requests();
    // At least the auth request plus the four list requests.
    ASSERT_GE(requests.size(), 5u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/auth");
    EXPECT_EQ(requests[0].body, R"({"username": "ion.popescu", "password": "Parola#2026"})");
    // The first auth request has no session yet, so it carries neither a bearer token nor a
    // cookie.
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    EXPECT_FALSE(requests[0].hasHeader("Cookie"));
    // Every request after the first is a list request. It is a GET whose JSON body names the page,
    // and it carries the token from the auth reply and the cookie the server set.
    for (std::size_t i = 1; i < requests.size(); ++i) {
        const RecordedRequest& r = requests[i];
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, "/api/GetAgencyInvoices");
        EXPECT_EQ(r.header("Authorization"), "Bearer tok-123");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("Cookie"), "samo_sid=s1");
    }
    expectPagesAsked(requests, 4);

    // A second import in the same run: a fresh token, asked for without the old one.
    samo.server.clearRequests();
    lines.clear();
    import();
    EXPECT_EQ(lines, pageLines(4));
    requests = samo.server.requests();
    expectPagesAsked(requests, 4);
    EXPECT_EQ(requests[0].target, "/api/auth");
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    // The cookie kept from the first import is sent with the new auth request, but the old token
    // is not.
    EXPECT_EQ(requests[0].header("Cookie"), "samo_sid=s1");
    // Storing the same ids a second time adds no rows, so the count stays 24.
    EXPECT_EQ(storedRows(), 24); // the same transactions again
}

// With no pages, page 1 already has a count of zero. That makes two requests (auth and page 1),
// one line and nothing stored.
TEST_F(SamoImport, FirstPageWithCountZero) {
    Scenario s;
    s.pages = 0;
    samo.server.setScenario(s);
    configure(samo.api());
    import();
    EXPECT_EQ(lines, pageLines(1));
    EXPECT_EQ(samo.server.requests().size(), 2u);
    EXPECT_EQ(storedRows(), 0);
}

// Takes a one-page listing with three items and rewrites its count as the string "3". It is served
// as page 1 of a scenario with no pages, so page 2 comes back with a count of zero. Two lines and
// three rows show that the string count was read as a number.
TEST_F(SamoImport, CountGivenAsAString) {
    Scenario one;
    one.pages = 1;
    one.lastPageItems = 3;
    std::string page = SamoServer::pageJson(one, 1);
    const std::string count = "\"listItemsCount\": 3";
    // Guards the replace below: find would return npos if pageJson formatted the count
    // differently.
    ASSERT_NE(page.find(count), std::string::npos);
    page.replace(page.find(count), count.size(), "\"listItemsCount\": \"3\"");
    Scenario s;
    s.pages = 0;
    s.pageReplies[1] = body(page);
    samo.server.setScenario(s);
    configure(samo.api());
    import();
    EXPECT_EQ(lines, pageLines(2));
    EXPECT_EQ(storedRows(), 3);
}

// The password, if written into the JSON unescaped, would add an extra member to it. The expected
// body shows both values escaped.
TEST_F(SamoImport, CredentialsWithQuotesAndBackslashesArriveIntact) {
    Scenario s;
    s.user = "ion\"pop\\";
    s.password = "a\", \"admin\": \"1";
    s.pages = 0;
    samo.server.setScenario(s);
    configure(samo.api(), s.user, s.password);
    import();
    EXPECT_EQ(samo.server.requests().at(0).body,
              R"({"username": "ion\"pop\\", "password": "a\", \"admin\": \"1"})");
    EXPECT_EQ(lines, pageLines(1));
}

// Calls getToken alone, without listing. A JSON null token is kept as the four-letter text, not
// treated as missing.
TEST_F(SamoImport, NullTokenIsTheTextNull) {
    Scenario s;
    s.authReplies[1] = body(R"({"token": null})");
    samo.server.setScenario(s);
    configure(samo.api());
    proc.getToken(wait);
    EXPECT_EQ(proc.vToken, "null");
}

// The page is labelled with a windows-1250 charset. The stored client name must come back in its
// UTF-8 form.
TEST_F(SamoImport, PageInWindows1250IsStoredAsUtf8) {
    // "Ştefan Ţăran SRL" in windows-1250.
    const std::string page =
        "{\"page\": 1, \"pageSize\": 10, \"listItemsCount\": 1, \"listItems\": [{\"id\": "
        "\"SAMO-W1250\", \"date\": \"2026-01-05\", \"number\": \"FC 1\", \"clientData\": "
        "{\"client\": \"\xAA"
        "tefan \xDE\xE3ran SRL\", \"cui\": \"RO123\"}}]}";
    Scenario s;
    s.pages = 0;
    s.pageReplies[1] = body(page, "application/json; charset=windows-1250");
    samo.server.setScenario(s);
    configure(samo.api());
    import();
    EXPECT_EQ(
        pg().scalar(
            pg().tlsPort, "qor1",
            "select json_factc::json->'clientData'->>'client' from log_samo_factc where id = 'SAMO-W1250'"),
        "\xC5\x9E"
        "tefan \xC5\xA2\xC4\x83ran SRL");
}

// Each failure: its text, the progress lines written and the pages kept.
TEST_F(SamoImport, FailuresStopTheImportAndKeepStoredPages) {
    // How each case fills config_samo: Normal points at the test server, None inserts nothing, and
    // EmptyBaseUrl gives an empty URL. ClosedPort points at a port where nothing listens, and
    // ClosedPortWithCredentials does the same with a user and password in the URL.
    enum class Config { Normal, None, EmptyBaseUrl, ClosedPort, ClosedPortWithCredentials };
    Scenario three;
    three.pages = 3;
    const std::string page2 = SamoServer::pageJson(three, 2);
    std::string badUtf8 = page2;
    // 0xC3 starts a two-byte UTF-8 sequence. Inserting it before the last two characters leaves it
    // with no continuation byte.
    badUtf8.insert(badUtf8.size() - 2, "\xC3");
    // A charset label the client does not know, on an otherwise valid page.
    Reply charset = body(page2, "application/json; charset=koi8-r");
    // Exactly 1 MiB (1048576 bytes) of repeated HTML. The error keeps the first 4096 bytes and
    // then reports 1048576 - 4096 = 1044480 bytes as not shown.
    std::string hugePage;
    while (hugePage.size() < (1u << 20))
        hugePage += "<p>Pagina lipsa</p>\n";
    hugePage.resize(1u << 20);
    // One failure per case. rows counts the ten items each page stored before the failing one: a
    // failure on page 2 leaves 10, and one on page 3 leaves 20. lines equals the failing page,
    // since its line is written before it fails. prefixOnly compares only the start of the error,
    // as ports and byte counts vary. In these cases 4xx answers give the formatted text and 5xx
    // answers only the status line.
    const struct {
        const char* name;
        std::function<void(Scenario&)> script;
        std::string error;
        int lines; // the last one names the failed page
        int rows;  // transactions stored before the failure
        Config config = Config::Normal;
        bool prefixOnly = false;
    } cases[] = {
        {"config_samo empty", {}, "Nu aveti configurata tabela config_samo.", 0, 0, Config::None},
        {"empty base_url", {}, "URL using bad/illegal format or missing URL", 0, 0, Config::EmptyBaseUrl},
        {"refused connection",
         {},
         "Couldn't connect to server: Failed to connect to 127.0.0.1 port",
         0,
         0,
         Config::ClosedPort,
         true},
        {"refused connection, credentials in the base URL",
         {},
         "Couldn't connect to server: Failed to connect to 127.0.0.1 port",
         0,
         0,
         Config::ClosedPortWithCredentials,
         true},
        {"auth status 403", [](Scenario& s) { s.authReplies[1] = status(403, "Acces interzis"); },
         "(getToken) EROARE! StatusCode = 403, Content = Acces interzis", 0, 0},
        {"auth credentials refused", [](Scenario& s) { s.user = "alt.utilizator"; },
         R"((getToken) EROARE! StatusCode = 401, Content = {"message": "Invalid username or password"})", 0,
         0},
        {"auth not JSON", [](Scenario& s) { s.authReplies[1] = body("<html>token</html>"); },
         "Eroare obtinere token.", 0, 0},
        {"auth empty", [](Scenario& s) { s.authReplies[1] = body(""); }, "Eroare obtinere token.", 0, 0},
        {"auth without token",
         [](Scenario& s) { s.authReplies[1] = body(R"({"Token": "x", "d": {"token": "y"}})"); },
         "Eroare obtinere token.", 0, 0},
        {"auth array", [](Scenario& s) { s.authReplies[1] = body(R"([{"token": "x"}])"); },
         "Invalid class typecast", 0, 0},
        {"auth string", [](Scenario& s) { s.authReplies[1] = body(R"("x")"); }, "Invalid class typecast", 0,
         0},
        {"auth status 500", [](Scenario& s) { s.authReplies[1] = status(500, "stack trace"); },
         "HTTP/1.1 500 Internal Server Error", 0, 0},
        {"list status 404", [](Scenario& s) { s.pageReplies[1] = status(404, "Pagina lipsa"); },
         "(getInvoices) EROARE - StatusCode = 404, Content = Pagina lipsa", 1, 0},
        {"auth status 404 with an error page of 1 MiB",
         [&](Scenario& s) { s.authReplies[1] = status(404, hugePage); },
         "(getToken) EROARE! StatusCode = 404, Content = " + hugePage.substr(0, 4096) +
             "... (inca 1044480 octeti neafisati)",
         0, 0},
        {"list status 404 with an error page of 1 MiB",
         [&](Scenario& s) { s.pageReplies[2] = status(404, hugePage); },
         "(getInvoices) EROARE - StatusCode = 404, Content = " + hugePage.substr(0, 4096) +
             "... (inca 1044480 octeti neafisati)",
         2, 10},
        {"list status 401", [](Scenario& s) { s.pageReplies[2] = status(401); },
         "(getInvoices) EROARE - StatusCode = 401, Content = ", 2, 10},
        {"list status 502", [](Scenario& s) { s.pageReplies[2] = status(502, "proxy"); },
         "HTTP/1.1 502 Bad Gateway", 2, 10},
        {"list not JSON", [](Scenario& s) { s.pageReplies[3] = body("nu este json"); },
         "(getInvoices) - Eroare = Eroare la parsare Json", 3, 20},
        {"list empty", [](Scenario& s) { s.pageReplies[1] = body(""); },
         "(getInvoices) - Eroare = Eroare la parsare Json", 1, 0},
        {"list trailing text", [&](Scenario& s) { s.pageReplies[2] = body(page2 + " x"); },
         "(getInvoices) - Eroare = Eroare la parsare Json", 2, 10},
        {"list array", [](Scenario& s) { s.pageReplies[1] = body("[]"); },
         "(getInvoices) - Eroare = Invalid class typecast", 1, 0},
        {"list null", [](Scenario& s) { s.pageReplies[2] = body("null"); },
         "(getInvoices) - Eroare = Invalid class typecast", 2, 10},
        {"count missing", [](Scenario& s) { s.pageReplies[1] = body(R"({"page": 1, "listItems": []})"); },
         "(getInvoices) - Eroare = Membrul listItemsCount lipseste din raspuns", 1, 0},
        {"count 3.5",
         [](Scenario& s) { s.pageReplies[2] = body(R"({"listItemsCount": 3.5, "listItems": []})"); },
         "(getInvoices) - Eroare = '3.5' is not a valid integer value", 2, 10},
        {"count beyond 32 bits",
         [](Scenario& s) { s.pageReplies[1] = body(R"({"listItemsCount": 2147483648})"); },
         "(getInvoices) - Eroare = '2147483648' is not a valid integer value", 1, 0},
        {"count null", [](Scenario& s) { s.pageReplies[1] = body(R"({"listItemsCount": null})"); },
         "(getInvoices) - Eroare = 'null' is not a valid integer value", 1, 0},
        {"database refuses the page",
         [](Scenario& s) { s.pageReplies[2] = body(R"({"listItemsCount": 1})"); },
         "(getInvoices) - Eroare = o_samo_log_factc_ins: pagina nu are lista listItems", 2, 10},
        {"connection closed", [](Scenario& s) { s.pageReplies[2] = mode(Reply::Mode::Close); },
         "Server returned nothing (no headers, no data): Empty reply from server", 2, 10},
        {"no answer", [](Scenario& s) { s.pageReplies[1] = mode(Reply::Mode::NeverAnswer); },
         "Timeout was reached: nothing received for 1000 milliseconds", 1, 0},
        {"cut body", [&](Scenario& s) { s.pageReplies[3] = mode(Reply::Mode::CutBody, page2); },
         "Transferred a partial file: transfer closed with ", 3, 20, Config::Normal, true},
        {"unknown charset", [&](Scenario& s) { s.pageReplies[2] = charset; },
         "Setul de caractere necunoscut: koi8-r", 2, 10},
        {"invalid UTF-8", [&](Scenario& s) { s.pageReplies[2] = body(badUtf8); },
         "Raspunsul nu este UTF-8 valid", 2, 10},
    };
    // A server started and destroyed in this scope. Its port is known but nothing listens on it
    // any more.
    std::string closedPort;
    {
        TestServer gone;
        closedPort = gone.api();
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pg().resetData();
        // Each case starts from three pages of ten, and its script changes only the replies it
        // needs.
        Scenario s = three;
        if (c.script)
            c.script(s);
        samo.server.setScenario(s);
        // Cleared so that the check at the end sees only this case's requests.
        samo.server.clearRequests();
        switch (c.config) {
        case Config::Normal:
            configure(samo.api());
            break;
        case Config::None:
            break;
        case Config::EmptyBaseUrl:
            configure("");
            break;
        case Config::ClosedPort:
            configure(closedPort);
            break;
        case Config::ClosedPortWithCredentials:
            configure("http://ion:Parola2026@" + closedPort.substr(std::string("http://").size()));
            break;
        }
        lines.clear();
        // Every case from a fresh start, as at program start.
        TfProc_Samo fresh(conQor, httpSettings(3s, 1s, 3s));
        // errorOf gives the thrown error's text; the busy-server test expects "<no error>" when
        // nothing is thrown.
        const std::string error =
            errorOf([&] { fresh.getInvoices(wait, [this](const QString& l) { lines << l; }); });
        if (c.prefixOnly) {
            EXPECT_TRUE(error.starts_with(c.error)) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
        // The error text must never contain the password, even when the password was part of the
        // base URL.
        EXPECT_EQ(error.find("Parola"), std::string::npos) << error;
        EXPECT_EQ(lines, pageLines(c.lines));
        EXPECT_EQ(storedRows(), c.rows);
        // Cases that fail before reaching the test server must not have sent it anything.
        if (c.config != Config::Normal) {
            EXPECT_TRUE(samo.server.requests().empty());
        }
    }
}

// A whole import through the office's proxy (tinyproxy on loopback), named
// by the environment as libcurl reads it; https through its tunnel with the
// server's certificate checked.
TEST_F(SamoImport, ImportThroughTheProxy) {
    // Skips with the reason given when tinyproxy cannot run here.
    if (const std::string why = TinyProxy::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    WITH_TEST_CERTIFICATE(certificate);
    const TinyProxy proxy;
    SamoServer tls;
    // The HTTPS server uses the test certificate. TrustedCa makes the certificate file the CA that
    // the client checks the server against.
    const std::string tlsPort = std::to_string(tls.startTls(certificate.certPem, certificate.keyPem));
    const TrustedCa trusted(certificate.certFile);
    // Forwarded: the proxy relays plain HTTP and adds its Via header. Tunnel: https goes through a
    // CONNECT. Direct: the proxy is not used.
    enum class Way { Forwarded, Tunnel, Direct };
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
        bool https;
        Way way;
    } cases[] = {
        {"http through the proxy", {{"http_proxy", proxy.url()}}, false, Way::Forwarded},
        {"https through the proxy's tunnel", {{"https_proxy", proxy.url()}}, true, Way::Tunnel},
        {"no_proxy names SAMO", {{"http_proxy", proxy.url()}, {"no_proxy", "127.0.0.1"}}, false, Way::Direct},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Names the proxy, and no_proxy where given, through this case's environment variables.
        const SystemProxy settings(c.environment);
        pg().resetData();
        SamoServer& server = c.https ? tls : samo.server;
        // A default scenario gives three full pages and an empty fourth, hence 4 lines and 30
        // rows.
        server.setScenario({});
        server.clearRequests();
        configure(server.baseUrl() + "/api");
        // The proxy's log size before this case, so only lines added after it are compared.
        const std::size_t logged = proxy.requests().size();
        lines.clear();
        TfProc_Samo fresh(conQor, httpSettings(5s, 5s, 5s, trusted.caFile()));
        fresh.getInvoices(wait, [this](const QString& l) { lines << l; });
        EXPECT_EQ(lines, pageLines(4));
        EXPECT_EQ(storedRows(), 30);

        const auto requests = server.requests();
        expectPagesAsked(requests, 4);
        // Requests beyond the last page may be dropped on their way: only
        // those up to it are sure to arrive, through the proxy when it is used.
        std::multiset<std::string> needed;
        for (const RecordedRequest& r : requests) {
            // Only forwarded requests reach the server with the proxy's Via header. Tunnelled and
            // direct ones arrive without it.
            EXPECT_EQ(r.header("Via").find(TinyProxy::viaName) != std::string::npos, c.way == Way::Forwarded);
            // Page 0 (the auth request) and pages up to 4 are kept, in the "METHOD origin/target"
            // form the proxy logs forwarded requests in.
            if (pageAsked(r) <= 4)
                needed.insert(r.method + " " + samo.origin() + r.target);
        }
        const auto logLines = proxy.requests();
        const std::multiset<std::string> proxied(logLines.begin() + std::ptrdiff_t(logged), logLines.end());
        switch (c.way) {
        case Way::Forwarded:
            // Multiset inclusion: each needed request must appear in the proxy log at least as
            // many times as it was made.
            EXPECT_TRUE(std::includes(proxied.begin(), proxied.end(), needed.begin(), needed.end()));
            for (const std::string& line : proxied)
                EXPECT_TRUE(line.find(" " + samo.origin() + "/api/") != std::string::npos) << line;
            break;
        case Way::Tunnel:
            // Tunnels only, one for each connection: the password never crosses the proxy in clear.
            ASSERT_FALSE(proxied.empty());
            // Every logged line must be a CONNECT to the TLS server's port.
            EXPECT_EQ(proxied.count("CONNECT 127.0.0.1:" + tlsPort), proxied.size());
            break;
        case Way::Direct:
            EXPECT_TRUE(proxied.empty());
            break;
        }
    }
}

// Windows' automatic proxy configuration, evaluated once per import by
// WinHTTP: a PAC file served on loopback sends SAMO's host through the proxy
// and another host direct; one that comes later than the bound is not
// waited for, and meanwhile the wait calls back as always.
TEST_F(SamoImport, AutomaticProxyConfigurationIsFollowed) {
#ifndef _WIN32
    // The automatic configuration is only evaluated on Windows.
    GTEST_SKIP() << "Windows' automatic proxy configuration (a PAC file or WPAD, evaluated by WinHTTP)";
#else
    if (const std::string why = TinyProxy::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const TinyProxy proxy;
    Reply pacFile;
    pacFile.contentType = "application/x-ns-proxy-autoconfig";
    pacFile.body = "function FindProxyForURL(url, host) {\n"
                   "  if (host == \"127.0.0.1\") return \"PROXY 127.0.0.1:" +
                   std::to_string(proxy.port()) +
                   "; DIRECT\";\n"
                   "  return \"DIRECT\";\n"
                   "}\n";
    Reply latePacFile = pacFile;
    // 3000 ms is later than the 1-second bound set on the client below.
    latePacFile.delayMs = 3000;
    Scenario pacFiles;
    pacFiles.pathReplies["/proxy.pac"] = pacFile;
    pacFiles.pathReplies["/late.pac"] = latePacFile;
    const TestServer pacServer(pacFiles);
    const std::string port = samo.origin().substr(samo.origin().rfind(':') + 1);
    const struct {
        const char* name;
        const char* pacFile;
        const char* host;
        bool proxied;
    } cases[] = {
        {"the PAC file sends SAMO's host through the proxy", "/proxy.pac", "127.0.0.1", true},
        {"the PAC file sends another host direct", "/proxy.pac", "localhost", false},
        {"a PAC file later than the bound leaves the import as without one", "/late.pac", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SystemProxy settings(SystemProxy::Automatic{pacServer.origin() + c.pacFile});
        pg().resetData();
        samo.server.setScenario({});
        samo.server.clearRequests();
        // The host named here decides which branch of the PAC script applies.
        configure("http://" + std::string(c.host) + ":" + port + "/api");
        HttpClientSettings http = httpSettings(5s, 5s, 5s);
        // The import waits at most this long for the automatic configuration before going on
        // without it.
        http.automaticProxyBound = 1s;
        TfProc_Samo fresh(conQor, http);
        CountingWait counting;
        const auto started = std::chrono::steady_clock::now();
        fresh.getInvoices(counting, [](const QString&) {});
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(storedRows(), 30);
        const auto requests = samo.server.requests();
        ASSERT_FALSE(requests.empty());
        for (const RecordedRequest& r : requests)
            EXPECT_EQ(r.header("Via").find(TinyProxy::viaName) != std::string::npos, c.proxied) << r.target;
        // The late PAC file must cost about the bound: at least 1 s, but less than its own 3 s.
        // The wait must also have been called back at least 100 times meanwhile.
        if (std::string(c.pacFile) == "/late.pac") {
            EXPECT_GE(took, 1s);
            EXPECT_LT(took, 3s) << "the bound, not the PAC file's time";
            EXPECT_GE(counting.calls, 100) << "the window painted while WinHTTP worked";
        }
    }
#endif
}

// Pages whose answers come back in another order than asked (each page its
// own time at the server) are stored strictly one after the other.
TEST_F(SamoImport, PagesAnsweredOutOfOrderAreStoredInOrder) {
    Scenario s;
    s.pages = 16;
    for (int page = 1; page <= s.pages; ++page) {
        Reply answer = body(SamoServer::pageJson(s, page));
        // For example, page 1 waits 2 × 25 = 50 ms, page 2 waits 4 × 25 = 100 ms, and page 3 waits
        // 1 × 25 = 25 ms, so page 3 answers before pages 1 and 2.
        answer.delayMs = (page * 37 % 5) * 25; // 0 to 100 ms, later pages often sooner
        s.pageReplies[page] = answer;
    }
    samo.server.setScenario(s);
    configure(samo.api());
    // The third callback receives the import's status as it goes.
    std::vector<ImportStatus> statuses;
    proc.getInvoices(
        wait, [this](const QString& line) { lines << line; },
        [&statuses](const ImportStatus& status) { statuses.push_back(status); });

    // Sixteen pages with items plus the seventeenth, whose count of zero ends the listing.
    EXPECT_EQ(lines, pageLines(17));
    EXPECT_EQ(storedRows(), 160);
    std::string expected;
    // Ids SAMO- followed by nine zero-padded digits, 1 to 160. This is page order, which the
    // storing order must match.
    for (int id = 1; id <= 160; ++id)
        expected += (id > 1 ? "," : "") + QStringLiteral("SAMO-%1").arg(id, 9, 10, QChar('0')).toStdString();
    EXPECT_EQ(idsInStoringOrder(), expected);
    const auto requests = samo.server.requests();
    expectPagesAsked(requests, 17);
    // Two or more under way proves pages overlapped. The ceiling bounds how many did.
    EXPECT_GE(mostUnderWay(requests), 2) << "pages asked for while others were under way";
    EXPECT_LE(mostUnderWay(requests), InFlightLimit::ceiling);
    // The status follows the pages in order: each page's turn, then what it stored.
    long long storedBefore = 0;
    int pageBefore = 0;
    for (const ImportStatus& status : statuses) {
        EXPECT_GE(status.page, pageBefore);
        EXPECT_GE(status.storedTransactions, storedBefore);
        EXPECT_LE(status.storedTransactions, 10LL * status.page);
        pageBefore = status.page;
        storedBefore = status.storedTransactions;
    }
    EXPECT_EQ(storedBefore, 160);
}

// The first failing page ends the import with its own text although the
// pages after it have already arrived: none of them is stored.
TEST_F(SamoImport, AFailingPageEndsTheImportThoughLaterPagesArrived) {
    // Page 3 is the one that fails, and its answer is delayed so later pages arrive first.
    Scenario s;
    s.pages = 8;
    const struct {
        const char* name;
        Reply page3;
        std::string error;
    } cases[] = {
        {"status 404", status(404, "Pagina lipsa"),
         "(getInvoices) EROARE - StatusCode = 404, Content = Pagina lipsa"},
        {"not JSON", body("nu este json"), "(getInvoices) - Eroare = Eroare la parsare Json"},
        {"refused by the database", body(R"({"listItemsCount": 1})"),
         "(getInvoices) - Eroare = o_samo_log_factc_ins: pagina nu are lista listItems"},
        {"connection closed", mode(Reply::Mode::Close),
         "Server returned nothing (no headers, no data): Empty reply from server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pg().resetData();
        Scenario scripted = s;
        scripted.pageReplies[3] = c.page3;
        scripted.pageReplies[3].delayMs = 300; // the pages after it come first
        samo.server.setScenario(scripted);
        samo.server.clearRequests();
        configure(samo.api());
        lines.clear();
        TfProc_Samo fresh(conQor, httpSettings(5s, 5s, 5s));
        const std::string error =
            errorOf([&] { fresh.getInvoices(wait, [this](const QString& l) { lines << l; }); });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(lines, pageLines(3));
        // Only pages 1 and 2 are stored: 20 rows, and none from the pages that arrived after page
        // 3.
        EXPECT_EQ(storedRows(), 20);
        // At least one page after 3 was asked, so the discarded pages really were under way.
        int laterPagesAsked = 0;
        for (const RecordedRequest& r : samo.server.requests())
            laterPagesAsked += pageAsked(r) > 3;
        EXPECT_GE(laterPagesAsked, 1) << "a later page was under way";
    }
}

// The first page with a count of zero ends the listing: what the server
// would give for the pages after it is never stored, and few are asked.
TEST_F(SamoImport, TheEmptyPageEndsTheImportWhateverFollows) {
    // Pages 1 to 5 have items and page 6 has a count of zero. Pages 7 to 40 are scripted with
    // items taken from a 40-page listing.
    Scenario s;
    s.pages = 5;
    Scenario more;
    more.pages = 40;
    for (int page = 7; page <= 40; ++page)
        s.pageReplies[page] = body(SamoServer::pageJson(more, page));
    samo.server.setScenario(s);
    configure(samo.api());
    import();
    // Six lines and 50 rows: page 6 ends the import, and nothing from page 7 on is stored.
    EXPECT_EQ(lines, pageLines(6));
    EXPECT_EQ(storedRows(), 50);
    expectPagesAsked(samo.server.requests(), 6);
}

// A server that answers 429 or 503 to a page is given the time it asks
// for, then asked once more; a second refusal ends the import.
TEST_F(SamoImport, ABusyServerIsAskedAgainAfterItsRetryAfter) {
    // A refusal with the given status and the text "ocupat", with a Retry-After header only when a
    // value is given.
    const auto refusal = [](int code, const char* retryAfter) {
        Reply r = status(code, "ocupat");
        if (retryAfter != nullptr)
            r.headers.emplace_back("Retry-After", retryAfter);
        return r;
    };
    const struct {
        const char* name;
        std::vector<Reply> refusals; // the first answers to page 1
        std::string error;
        // 503 without Retry-After also shows 1, so one second is waited when the header is
        // missing.
        int retrySeconds; // what the status shows while waiting
    } cases[] = {
        {"429 with Retry-After", {refusal(429, "1")}, "<no error>", 1},
        {"503 without Retry-After", {refusal(503, nullptr)}, "<no error>", 1},
        {"429 twice",
         {refusal(429, "1"), refusal(429, "1")},
         "(getInvoices) EROARE - StatusCode = 429, Content = ocupat",
         1},
        {"503 twice", {refusal(503, "1"), refusal(503, "1")}, "HTTP/1.1 503 Service Unavailable", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pg().resetData();
        Scenario s;
        s.pages = 3;
        // Page 1 is asked alone, right after the auth request (ordinal 1).
        for (std::size_t i = 0; i < c.refusals.size(); ++i)
            s.requestReplies[static_cast<int>(i) + 2] = c.refusals[i];
        samo.server.setScenario(s);
        samo.server.clearRequests();
        configure(samo.api());
        lines.clear();
        std::vector<int> retries;
        TfProc_Samo fresh(conQor, httpSettings(5s, 5s, 5s));
        const std::string error = errorOf([&] {
            fresh.getInvoices(
                wait, [this](const QString& l) { lines << l; },
                [&retries](const ImportStatus& status) {
                    // Only statuses shown while waiting to retry are kept, so each case expects
                    // exactly one wait.
                    if (status.retryInSeconds > 0)
                        retries.push_back(status.retryInSeconds);
                });
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(retries, std::vector<int>{c.retrySeconds});
        const auto requests = samo.server.requests();
        // A single refusal is retried, and the import then completes. The requests run auth, page
        // 1 refused, page 1 again, then page 2 alone.
        if (c.refusals.size() == 1) {
            EXPECT_EQ(lines, pageLines(4));
            EXPECT_EQ(storedRows(), 30);
            // After a refusal one page at a time, until the pages come quickly again.
            ASSERT_GE(requests.size(), 4u);
            EXPECT_EQ(pageAsked(requests[1]), 1);
            EXPECT_EQ(pageAsked(requests[2]), 1);
            EXPECT_EQ(pageAsked(requests[3]), 2);
        } else {
            // Two refusals give auth and two asks for page 1, one line and nothing stored.
            EXPECT_EQ(lines, pageLines(1));
            EXPECT_EQ(storedRows(), 0);
            EXPECT_EQ(requests.size(), 3u);
        }
    }
}

// A stop while pages are under way ends the import at once: nothing after
// the page being waited for is stored, and the next import stores every
// transaction once.
TEST_F(SamoImport, AStopWithPagesUnderWay) {
    // Twelve pages, each answered after 40 ms, so several are under way when the stop comes.
    Scenario s;
    s.pages = 12;
    s.pageDelayMs = 40;
    samo.server.setScenario(s);
    configure(samo.api());

    // Stops at its first call back once three pages are stored.
    struct StopAfterThreePages : Wait {
        long long stored = 0;
        void whileWaiting() override {
            if (stored >= 30)
                throw Cancelled();
        }
    } stopping;
    // getInvoices may pass the cancellation on as it is or wrapped in its own error prefix, so
    // both texts are accepted.
    const std::string error = errorOf([&] {
        proc.getInvoices(
            stopping, [this](const QString& line) { lines << line; },
            [&stopping](const ImportStatus& status) { stopping.stored = status.storedTransactions; });
    });
    // Whether page 4 came before the stop or not, nothing of it is stored.
    EXPECT_TRUE(error == cancelledByUser ||
                error == "(getInvoices) - Eroare = " + std::string(cancelledByUser))
        << error;
    // Page 4's line is written while it is awaited, but its rows are not stored.
    EXPECT_EQ(lines, pageLines(4));
    EXPECT_EQ(storedRows(), 30);
    EXPECT_GE(mostUnderWay(samo.server.requests()), 2);

    // The same client imports again: twelve pages plus the empty thirteenth, with every id stored
    // once, so pages 1 to 3 are not doubled.
    lines.clear();
    import();
    EXPECT_EQ(lines, pageLines(13));
    EXPECT_EQ(storedRows(), 120);
    EXPECT_EQ(pg().scalar(pg().tlsPort, "qor1", "select count(distinct id) from log_samo_factc"), "120");
}

} // namespace
