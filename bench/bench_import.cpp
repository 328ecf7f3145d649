// One import of every page the SAMO test server holds, timed.
//
//   bench_import --mode program|client|baseline --port P --password X [--pages N]
//
// program:  the import window's "Import tranzactii" (getInvoices of the SAMO
//           client, its memo lines, the journal refresh over an empty range).
// client:   getInvoices alone, without the window's memo and painting.
// Both report the most page requests the import let be under way at once,
// and from 200 pages on the process's resident memory after the first 200
// and its growth after them.
// baseline: the same requests on one bare libcurl handle and the same
//           function call on one persistent libpq session.
// Both start from an empty log_samo_factc and read config_samo for the
// SAMO address and credentials; both check afterwards that every
// transaction was stored.
#include "bench/BenchSupport.h"
#include "data/QueryCatalogue.h"
#include "data/pg/NamedParams.h"
#include "data/u_dmCon.h"
#include "import/u_fImportFactCIMarvo.h"
#include "samo/HttpClient.h"
#include "samo/SamoBodies.h"
#include "samo/u_fProc_Samo.h"
#include "tests/support/TestWaits.h"
#include "widgets/BusyGuard.h"
#include "widgets/ErrorBox.h"
#include "widgets/NullableDateEdit.h"

#include "SamoServer.h"

#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <curl/curl.h>
#include <iostream>
#include <libpq-fe.h>
#include <stdexcept>

namespace {

using bench::Clock;

std::int64_t storedRows(const bench::Database& database) {
    const db::SessionPtr session = database.connect();
    const db::ResultPtr result = bench::run(session.get(), "select count(*) from log_samo_factc");
    return std::stoll(PQgetvalue(result.get(), 0, 0));
}

// Counts the window's paint passes: one update request per pass, whatever
// part of the window it repaints.
class PaintCounter : public QObject {
public:
    int passes = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest)
            ++passes;
        return QObject::eventFilter(watched, event);
    }
};

struct ProgramRun {
    double seconds = 0;
    int paints = 0;
    int requestsAhead = 0;                // the most page requests the import let be under way at once
    std::int64_t residentAfterWarmUp = 0; // bytes, once the first pages are stored
    std::int64_t residentMost = 0;        // bytes, the most seen after that
};

// Passes an import on and watches it: the most page requests it let be
// under way, and the process's resident memory once the first pages are
// stored and at most after that.
class ImportWatch : public InvoiceImporter {
public:
    // Pages after which the memory counts as warmed up: buffers, pooled
    // sessions and caches are made by then.
    static constexpr int warmUpPages = 200;

    explicit ImportWatch(InvoiceImporter& importer) : importer_(importer) {}
    ProgramRun seen;

    void getInvoices(Wait& wait, const ProgressSink& progress, const ImportStatusSink& status) override {
        importer_.getInvoices(wait, progress, [this, &status](const ImportStatus& where) {
            seen.requestsAhead = std::max(seen.requestsAhead, where.requestsAhead);
            if (where.page >= warmUpPages && where.page % 50 == 0) {
                const std::int64_t resident = bench::residentBytes();
                if (seen.residentAfterWarmUp == 0)
                    seen.residentAfterWarmUp = resident;
                seen.residentMost = std::max(seen.residentMost, resident);
            }
            if (status)
                status(where);
        });
    }

private:
    InvoiceImporter& importer_;
};

// windowed: through the import window's button; else getInvoices of the
// SAMO client alone, to tell the window's share from the client's.
ProgramRun runProgram(const bench::Database& database, bool windowed) {
    TdmCon dm;
    database.pointAt(dm.conQor);
    BusyState busy;
    TfImportFactCIMarvo window(dm, busy);
    TfProc_Samo client(dm.conQor);
    ImportWatch samo(client);
    window.setInvoiceImporter(&samo);
    QString error;
    errorBox::setPresenter(
        [&error](QWidget*, const QString&, const QString& text, errorBox::Kind) { error = text; });

    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        throw std::runtime_error("the import window was not shown");
    // A listing from tomorrow holds nothing, so the refresh that ends the
    // import costs next to nothing and the run times the import itself.
    // "Cauta" also leaves a session in the pool, as the login would.
    window.findChild<NullableDateEdit*>("cxDateEditDataIncep")->setDate(QDate::currentDate().addDays(1));
    window.findChild<QPushButton*>("ButtonCauta")->click();
    QApplication::processEvents();

    PaintCounter painted;
    window.installEventFilter(&painted);
    const Clock::time_point start = Clock::now();
    CountingWait wait;
    if (windowed)
        window.findChild<QPushButton*>("Button1")->click();
    else
        samo.getInvoices(wait, {}, {});
    const double seconds = bench::secondsSince(start);
    window.removeEventFilter(&painted);

    errorBox::setPresenter({});
    if (!error.isEmpty())
        throw std::runtime_error("the import failed: " + error.toStdString());
    ProgramRun run = samo.seen;
    run.seconds = seconds;
    run.paints = painted.passes;
    return run;
}

// The header lines our HTTP client sends with a list request and with the
// auth request, as a server receives them; the baseline sends the same set.
struct RecordedHeaders {
    std::vector<std::string> auth, list;
};

RecordedHeaders recordClientHeaders() {
    samotest::SamoServer recorder;
    recorder.start();
    HttpClient client;
    CountingWait wait;
    HttpRequest auth{HttpMethod::Post,         QString::fromStdString(recorder.baseUrl()),
                     QStringLiteral("auth"),   {},
                     samo::authBody("u", "p"), "application/json"};
    client.execute(wait, auth);
    HttpRequest list{HttpMethod::Get,
                     auth.baseUrl,
                     QStringLiteral("GetAgencyInvoices"),
                     {{"Authorization", "Bearer x"}},
                     samo::pageBody(1),
                     "application/json"};
    client.execute(wait, list);
    const std::vector<samotest::RecordedRequest> requests = recorder.requests();
    recorder.stop();
    if (requests.size() != 2)
        throw std::runtime_error("recording the client's headers failed");

    // curl writes Host and Content-Length itself; Authorization comes per request.
    const auto lines = [](const samotest::RecordedRequest& request) {
        std::vector<std::string> out;
        for (const auto& [name, value] : request.headers) {
            const QString key = QString::fromStdString(name).toLower();
            if (key != "host" && key != "content-length" && key != "authorization")
                out.push_back(name + ": " + value);
        }
        return out;
    };
    return {lines(requests[0]), lines(requests[1])};
}

size_t appendBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

struct CurlList {
    curl_slist* list = nullptr;
    explicit CurlList(const std::vector<std::string>& lines, const std::string& extra = {}) {
        for (const std::string& line : lines)
            list = curl_slist_append(list, line.c_str());
        if (!extra.empty())
            list = curl_slist_append(list, extra.c_str());
        list = curl_slist_append(list, "Expect:");
    }
    ~CurlList() { curl_slist_free_all(list); }
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;
};

// Sends one request with a body; returns the status, the body in `content`.
long send(CURL* curl, const std::string& url, const char* method, const std::string& body,
          const CurlList& headers, std::string& content) {
    content.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK)
        throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// The text of a top-level string or number member, found the cheap way: the
// test server writes `"name": value`.
std::string member(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\": ";
    const size_t at = json.find(key);
    if (at == std::string::npos)
        throw std::runtime_error("no member " + name + " in " + json.substr(0, 200));
    size_t begin = at + key.size();
    if (json[begin] == '"')
        return json.substr(begin + 1, json.find('"', begin + 1) - begin - 1);
    size_t end = begin;
    while (end < json.size() && (std::isdigit(static_cast<unsigned char>(json[end])) || json[end] == '-'))
        ++end;
    return json.substr(begin, end - begin);
}

double runBaseline(const bench::Database& database) {
    const RecordedHeaders recorded = recordClientHeaders();
    const std::string configSql = db::catalogueQuery("dsConfigSamo").sql;
    const std::string insertSql = db::toPositional(db::catalogueQuery("o_samo_log_factc_ins").sql).text;

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendBody);
    std::string content;
    content.reserve(1 << 20);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &content);
    const db::SessionPtr session = database.connect();
    bench::run(session.get(), "select 1"); // the program's pooled session has run a statement too

    const Clock::time_point start = Clock::now();
    const db::ResultPtr config = bench::run(session.get(), configSql);
    if (PQntuples(config.get()) == 0)
        throw std::runtime_error("config_samo is empty");
    std::string base = PQgetvalue(config.get(), 0, PQfnumber(config.get(), "base_url"));
    if (!base.empty() && base.back() == '/')
        base.pop_back();
    const std::string authBody =
        samo::authBody(PQgetvalue(config.get(), 0, PQfnumber(config.get(), "user_name")),
                       PQgetvalue(config.get(), 0, PQfnumber(config.get(), "pass")));
    const CurlList authHeaders(recorded.auth);
    if (send(curl, base + "/auth", "POST", authBody, authHeaders, content) != 200)
        throw std::runtime_error("auth failed: " + content);
    const CurlList listHeaders(recorded.list, "Authorization: Bearer " + member(content, "token"));
    const std::string listUrl = base + "/GetAgencyInvoices";
    for (int page = 1;; ++page) {
        if (send(curl, listUrl, "GET", samo::pageBody(page), listHeaders, content) != 200)
            throw std::runtime_error("page " + std::to_string(page) + " failed: " + content.substr(0, 200));
        if (std::stoi(member(content, "listItemsCount")) <= 0)
            break;
        bench::run(session.get(), insertSql, {content.c_str()});
    }
    const double seconds = bench::secondsSince(start);
    curl_easy_cleanup(curl);
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const bench::Options options(argc, argv);
    const std::string mode = options.text("mode");
    const int pages = options.integer("pages", 1000);
    const bench::Database database(options);
    try {
        database.exec("truncate log_samo_factc");
        double seconds = 0;
        int paints = 0;
        ProgramRun run;
        run.requestsAhead = 1;
        if (mode == "program" || mode == "client") {
            run = runProgram(database, mode == "program");
            seconds = run.seconds;
            paints = run.paints;
        } else if (mode == "baseline")
            seconds = runBaseline(database);
        else
            bench::Options::fail("--mode program|client|baseline");
        const std::int64_t stored = storedRows(database);
        if (stored != std::int64_t{pages} * 10)
            throw std::runtime_error("expected " + std::to_string(pages * 10) + " journal rows, found " +
                                     std::to_string(stored));
        bench::Report report;
        report.add("mode", mode);
        report.add("pages", std::int64_t{pages});
        report.add("seconds", seconds);
        report.add("pages_per_s", pages / seconds);
        report.add("requests_ahead", std::int64_t{run.requestsAhead});
        if (run.residentAfterWarmUp > 0) {
            report.add("rss_after_warm_up_bytes", run.residentAfterWarmUp);
            report.add("rss_growth_after_warm_up_bytes", run.residentMost - run.residentAfterWarmUp);
        }
        if (mode == "program")
            report.add("paints_per_s", paints / seconds);
        report.print();
    } catch (const std::exception& e) {
        std::cerr << "bench_import: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
