// Dead links and vanished servers under every wait: the test program runs in
// a network namespace of its own, with its own PostgreSQL clusters and our
// SAMO test server behind loopback, and cuts one port at a time with
// nftables (packets dropped, no reset). The waits use short link figures so
// that a dead link ends them in seconds; with WIMPORT_DEAD_LINK_PROGRAM_FIGURES
// set they use the program's own and print what they measured.
#include "DeadLink.h"
#include "tests/samo/SamoTestSupport.h"
#include "tests/support/PgFixture.h"
#include "tests/support/TestProcessEnd.h"

#include "data/QueryCatalogue.h"
#include "data/pg/Query.h"
#include "samo/u_fProc_Samo.h"

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <libpq-fe.h>
#include <unistd.h>

using namespace samotest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string& unavailable() {
    static std::string why;
    return why;
}

bool programFigures() {
    return qEnvironmentVariableIsSet("WIMPORT_DEAD_LINK_PROGRAM_FIGURES");
}

// The figures of the waits: the program's, or short ones for the test run.
struct Figures {
    LinkWatch watch;
    std::chrono::seconds pgConnect{15};
    HttpClientSettings http;

    static Figures chosen() {
        Figures f;
        if (programFigures())
            return f;
        f.watch.keepAliveIdle = 1s;
        f.watch.keepAliveInterval = 1s;
        f.watch.keepAliveProbes = 2;
        f.watch.unacknowledgedLimit = 3s;
        f.pgConnect = 2s;
        f.http = httpSettings(2s, 3s, 3s);
        f.http.linkWatch = f.watch;
        return f;
    }
};

// A wait that notes the longest time between its call backs (the window
// would not paint for that long) and stops once its time has come.
class WatchingWait : public Wait {
public:
    Clock::time_point stopAt = Clock::time_point::max();
    Clock::duration longestGap{};

protected:
    void whileWaiting() override {
        const Clock::time_point now = Clock::now();
        longestGap = std::max(longestGap, now - last_);
        last_ = now;
        if (now >= stopAt)
            throw Cancelled();
    }

private:
    Clock::time_point last_ = Clock::now();
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct DeadLinks : ::testing::Test {
    Figures figures = Figures::chosen();
    DeadLink link;
    TestServer samo;
    db::Connection conQor{"conQor", settings("qor1", true)};
    db::Connection conQorMob{"conQorMob", settings("qor_mob", false)};
    WatchingWait wait;

    void SetUp() override {
        if (!unavailable().empty())
            GTEST_SKIP() << unavailable();
        pg().resetData();
        pg().exec(pg().tlsPort, "qor_mob",
                  "insert into m_firma (nume_firma, ip, port, db_name) values ('ACME', '127.0.0.1', " +
                      std::to_string(pg().tlsPort) + ", 'qor1')");
        pg().exec(pg().tlsPort, "qor1",
                  "insert into config_samo (base_url, user_name, pass) values ('" + samo.api() +
                      "', 'u', 'p')");
    }

    db::ConnectionSettings settings(const std::string& database, bool pooling) const {
        if (!unavailable().empty())
            return {}; // the test skips
        db::ConnectionSettings s = pg().qorSettings(pg().tlsPort, database, db::SslMode::Require);
        s.pooling = pooling;
        s.connectTimeoutSeconds = static_cast<int>(figures.pgConnect.count());
        s.linkWatch = figures.watch;
        return s;
    }
    int samoPort() const { return std::stoi(samo.origin().substr(samo.origin().rfind(':') + 1)); }
    int storedRows(const std::string& where = "true") const {
        return std::stoi(
            pg().scalar(pg().tlsPort, "qor1", "select count(*) from log_samo_factc where " + where));
    }
    // What a listing of the company's journal runs: "Cauta".
    void cauta(Wait& w) {
        db::Query dsLogSamoFactc(db::catalogueQuery("dsLogSamoFactc"), conQor);
        dsLogSamoFactc.setParamNull("pDataIncep");
        dsLogSamoFactc.refresh(w);
    }
    void lookUpCompany(Wait& w) {
        db::Query dsQorMobil(db::catalogueQuery("dsQorMobil"), conQorMob);
        dsQorMobil.setParam("pNumeFirma", std::string("ACME"));
        dsQorMobil.refresh(w);
        ASSERT_EQ(dsQorMobil.rowCount(), 1);
    }
};

// Where each wait is cut, what it then says and the bound it keeps.
struct DeadWait {
    const char* name;
    // Runs the work; calls cutNow() at the moment the link is to die.
    std::function<void(DeadLinks&, Wait&, const std::function<void()>& cutNow)> work;
    bool samoPort; // else the database's
    std::function<Clock::duration(const Figures&)> bound;
    std::string errorStart;
    std::string errorEnd;
};

std::vector<DeadWait> deadWaits() {
    const auto import = [](DeadLinks& t, Wait& w, const std::function<void()>& cutNow, int cutAfterPage) {
        TfProc_Samo proc(t.conQor, t.figures.http);
        bool cut = false;
        proc.getInvoices(w, {}, [&](const ImportStatus& status) {
            if (!cut && status.storedTransactions >= 10 * cutAfterPage) {
                cut = true;
                cutNow();
            }
        });
    };
    return {
        {"directory lookup: the connect",
         [](DeadLinks& t, Wait& w, const auto& cutNow) {
             cutNow();
             t.lookUpCompany(w);
         },
         false, [](const Figures& f) -> Clock::duration { return f.pgConnect; }, "connection to server at",
         "failed: timeout expired"},
        {"Cauta on a pooled session, then its new connect",
         [](DeadLinks& t, Wait& w, const auto& cutNow) {
             t.cauta(w);
             cutNow();
             t.cauta(w);
         },
         false, [](const Figures& f) -> Clock::duration { return f.watch.unacknowledgedLimit + f.pgConnect; },
         "connection to server at", "failed: timeout expired"},
        {"the auth request",
         [](DeadLinks& t, Wait& w, const auto& cutNow) {
             cutNow();
             TfProc_Samo proc(t.conQor, t.figures.http);
             proc.getToken(w);
         },
         true, [](const Figures& f) -> Clock::duration { return f.http.connectTimeout; },
         "Timeout was reached", ""},
        {"a page transfer", [import](DeadLinks& t, Wait& w, const auto& cutNow) { import(t, w, cutNow, 1); },
         true,
         [](const Figures& f) -> Clock::duration {
             return std::max<Clock::duration>(f.http.connectTimeout, f.http.receiveTimeout);
         },
         "Timeout was reached", ""},
        {"the stored-function call",
         [import](DeadLinks& t, Wait& w, const auto& cutNow) { import(t, w, cutNow, 1); }, false,
         [](const Figures& f) -> Clock::duration { return f.watch.unacknowledgedLimit; },
         "(getInvoices) - Eroare = ", " - nu se stie daca pagina 2 a fost salvata"},
    };
}

// Every wait ends on a dead link with its error within its bound, calling
// back all the while; the work is whole again once the link is back.
TEST_F(DeadLinks, EveryWaitEndsWithinItsBound) {
    Scenario s;
    s.pages = 3;
    s.pageDelayMs = 300; // the pages after the first are under way when the link dies
    samo.server.setScenario(s);
    for (const DeadWait& c : deadWaits()) {
        SCOPED_TRACE(c.name);
        pg().exec(pg().tlsPort, "qor1", "truncate log_samo_factc");
        conQor.clearPool();
        WatchingWait watching;
        Clock::time_point cutAt{};
        const std::string error = errorOf([&] {
            c.work(*this, watching, [&] {
                link.cut(c.samoPort ? samoPort() : pg().tlsPort);
                cutAt = Clock::now();
            });
        });
        const Clock::duration took = Clock::now() - cutAt;
        link.mend();
        EXPECT_TRUE(error.starts_with(c.errorStart) && error.ends_with(c.errorEnd)) << error;
        EXPECT_LE(took, c.bound(figures) + 3s) << seconds(took) << " s";
        EXPECT_LT(watching.longestGap, 500ms) << seconds(watching.longestGap) << " s without a call back";
        if (programFigures())
            std::cout << "measured: " << c.name << ": " << seconds(took) << " s (bound "
                      << seconds(c.bound(figures)) << " s): " << error << '\n';

        // The link back: the same work goes through, every transaction stored once.
        conQor.clearPool();
        TfProc_Samo again(conQor, figures.http);
        again.getInvoices(wait, {});
        EXPECT_EQ(storedRows(), 30);
        EXPECT_EQ(pg().scalar(pg().tlsPort, "qor1", "select count(distinct id) from log_samo_factc"), "30");
    }
}

// A stop is taken at once in every dead wait, whatever its own bound: the
// cancel request to a server that cannot be reached does not hold it.
TEST_F(DeadLinks, AStopIsInstant) {
    Scenario s;
    s.pages = 3;
    s.pageDelayMs = 300;
    samo.server.setScenario(s);
    // The program's own figures: a minute and more unless the stop cuts it short.
    const Figures program;
    conQor.setLinkWatch(program.watch);
    conQor.setConnectTimeout(static_cast<int>(program.pgConnect.count()));
    conQorMob.setLinkWatch(program.watch);
    conQorMob.setConnectTimeout(static_cast<int>(program.pgConnect.count()));
    figures.http = httpSettings(30s, 30s, 60s);
    for (const DeadWait& c : deadWaits()) {
        SCOPED_TRACE(c.name);
        pg().exec(pg().tlsPort, "qor1", "truncate log_samo_factc");
        conQor.clearPool();
        WatchingWait stopping;
        const std::string error = errorOf([&] {
            c.work(*this, stopping, [&] {
                link.cut(c.samoPort ? samoPort() : pg().tlsPort);
                stopping.stopAt = Clock::now() + 500ms;
            });
        });
        const Clock::duration afterStop = Clock::now() - stopping.stopAt;
        link.mend();
        EXPECT_TRUE(error.ends_with(cancelledByUser)) << error;
        EXPECT_LE(afterStop, 1s) << seconds(afterStop) << " s after the stop";
        if (programFigures())
            std::cout << "measured: a stop in " << c.name << ": " << seconds(afterStop) << " s\n";
    }
}

// A company server restarted while a page is being stored: the page's fate
// is unknown and said so, it is not sent again on its own, and the next
// import stores every transaction once. A directory server restarted
// between two lookups: the second one works.
TEST_F(DeadLinks, RestartedServersLoseNothing) {
    Scenario s;
    s.pages = 3;
    samo.server.setScenario(s);
    const std::string cluster = sourcePath("scripts/pg-cluster");
    const auto restart = [&] {
        ASSERT_EQ(std::system((cluster + " restart '" + pg().root + "/tls'").c_str()), 0);
    };

    // Page 2's store waits for a lock held elsewhere; once it waits, the
    // server restarts.
    struct RestartWhileStoring : WatchingWait {
        std::function<void()> onTime;
        bool armed = false;
        void whileWaiting() override {
            if (armed && pg().scalar(pg().tlsPort, "qor1",
                                     "select count(*) from pg_stat_activity where wait_event_type = 'Lock' "
                                     "and query like '%o_samo_log_factc_ins%'") == "1") {
                armed = false;
                onTime();
            }
        }
    } restarting;
    restarting.onTime = restart;
    db::SessionPtr locker;
    TfProc_Samo proc(conQor, figures.http);
    const std::string error = errorOf([&] {
        proc.getInvoices(restarting, {}, [&](const ImportStatus& status) {
            if (status.storedTransactions == 10 && !locker) {
                const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(pg().tlsPort) +
                                             " dbname=qor1 user=postgres sslmode=disable";
                locker.reset(PQconnectdb(conninfo.c_str()));
                const db::ResultPtr locked(
                    PQexec(locker.get(), "begin; lock table log_samo_factc in access exclusive mode"));
                ASSERT_EQ(PQresultStatus(locked.get()), PGRES_COMMAND_OK) << PQerrorMessage(locker.get());
                restarting.armed = true;
            }
        });
    });
    // The server ends every session at once; the store's backend may still
    // take the lock its holder leaves and commit before its own end comes.
    // Either way nothing is sent twice: the page is stored or said unknown.
    if (error != "<no error>") {
        EXPECT_TRUE(error.starts_with("(getInvoices) - Eroare = ")) << error;
        EXPECT_TRUE(error.ends_with(" - nu se stie daca pagina 2 a fost salvata")) << error;
        EXPECT_EQ(storedRows(), 10);
    }
    EXPECT_EQ(pg().scalar(pg().tlsPort, "qor1", "select count(distinct id) from log_samo_factc"),
              std::to_string(storedRows()));

    TfProc_Samo again(conQor, figures.http);
    again.getInvoices(wait, {});
    EXPECT_EQ(storedRows(), 30);
    EXPECT_EQ(pg().scalar(pg().tlsPort, "qor1", "select count(distinct id) from log_samo_factc"), "30");

    conQorMob.setLinkWatch(figures.watch);
    lookUpCompany(wait);
    restart();
    lookUpCompany(wait);
}

// A name server that never answers: the look-up of the directory's, the
// company's or SAMO's host waits as every other wait does, the window
// painting, and ends by the connect time-out; a stop is taken at once.
TEST_F(DeadLinks, ASilentNameServerHoldsNothing) {
    const std::string name = unanswerableName;
    const struct {
        const char* what;
        std::function<void(DeadLinks&, Wait&)> work;
        std::function<Clock::duration(const Figures&)> bound;
        std::string error;
    } cases[] = {
        {"a database server's name",
         [name](DeadLinks& t, Wait& w) {
             t.conQorMob.setServer(name);
             t.lookUpCompany(w);
         },
         [](const Figures& f) -> Clock::duration { return f.pgConnect; },
         "connection to server at \"" + name + "\", port " + std::to_string(pg().tlsPort) +
             " failed: timeout expired"},
        {"SAMO's host name",
         [name](DeadLinks& t, Wait& w) {
             pg().exec(pg().tlsPort, "qor1",
                       "update config_samo set base_url = 'http://" + name + ":" +
                           std::to_string(t.samoPort()) + "/api'");
             TfProc_Samo proc(t.conQor, t.figures.http);
             proc.getToken(w);
         },
         [](const Figures& f) -> Clock::duration { return f.http.connectTimeout; },
         "Timeout was reached: Resolving timed out after "},
    };
    for (const auto& c : cases) {
        for (const bool stop : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (stop ? ", stopped" : ""));
            WatchingWait watching;
            const Clock::time_point started = Clock::now();
            if (stop)
                watching.stopAt = started + 500ms;
            const std::string error = errorOf([&] { c.work(*this, watching); });
            const Clock::duration took = Clock::now() - started;
            EXPECT_LT(watching.longestGap, 500ms)
                << "no call back for " << seconds(watching.longestGap) << " s";
            if (stop) {
                EXPECT_EQ(error, cancelledByUser);
                EXPECT_LT(took, 1500ms);
            } else {
                EXPECT_TRUE(error.starts_with(c.error)) << error;
                EXPECT_LT(took, c.bound(figures) + 3s) << seconds(took) << " s";
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread: a namespace is entered by the calling thread only.
    unavailable() = enterOwnNetwork();
    if (unavailable().empty())
        unavailable() = silenceNameServer();
    std::string stateFile;
    const std::string fixture = sourcePath("tests/pg-fixture");
    if (unavailable().empty()) {
        // Clusters of the program's own, started inside the namespace.
        stateFile = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                    "/wimport-dead-link-" + std::to_string(::getpid()) + ".state";
        if (std::system((fixture + " start " + stateFile).c_str()) != 0)
            unavailable() = "the clusters did not start in the namespace";
        qputenv("WIMPORT_TEST_PG_STATE", QByteArray::fromStdString(stateFile));
    }
    int result = 0;
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (!stateFile.empty())
        std::system((fixture + " stop " + stateFile).c_str());
    return endTestProcess(result);
}
