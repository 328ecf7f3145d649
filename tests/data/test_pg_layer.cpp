/*
 * Runs the db layer against a live PostgreSQL test cluster reached through pg(), which supplies a
 * TLS port, a plain port, the qor user's settings and helpers that run SQL directly. Each test
 * builds a db::Connection, then a db::Query from a QueryDef (named dsTest, with its SQL and
 * declared fields), and opens it through a wait object. It then checks rows, error texts, or what
 * the server reports in pg_stat_activity and pg_stat_ssl. Tests that change server or process
 * state restore it with scope guards. A minimal fake server at the end checks what the client
 * sends when asked for SSPI or GSS-API.
 */
#include "core/AppError.h"
#include "data/QueryCatalogue.h"
#include "data/pg/Query.h"
#include "data/u_dmCon.h"
#include "tests/support/PgFixture.h"
#include "tests/support/TestWaits.h"

#include "tests/support/Errors.h"
#include "tests/support/HostCommand.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <QScopeGuard>
#include <cstdint>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using db::FieldDef;
using db::FieldType;
using db::SslMode;

namespace {

// Our backends, as the server sees them.
int ourBackends(const std::string& database) {
    // The count runs on a separate connection to the postgres database and is filtered by the
    // program's application name and the database, so the counting session itself is not included
    // unless database is postgres.
    return std::stoi(pg().scalar(pg().tlsPort, "postgres",
                                 "select count(*) from pg_stat_activity where application_name = "
                                 "'wimportfactcmarvo' and datname = '" +
                                     database + "'"));
}

// Backends end shortly after the client says goodbye.
bool settlesTo(const std::string& database, int expected) {
    // Polls up to 100 times at 20 ms intervals, about two seconds in all, since a backend stays in
    // pg_stat_activity until the server has handled the client's goodbye.
    for (int i = 0; i < 100; ++i) {
        if (ourBackends(database) == expected)
            return true;
        QThread::msleep(20);
    }
    return false;
}

FieldDef field(std::string name, FieldType type, std::string label = {}) {
    FieldDef f;
    f.name = std::move(name);
    f.type = type;
    f.label = std::move(label);
    return f;
}

// Every query here is named dsTest, which is why the expected error texts begin with that name.
db::QueryDef def(std::string sql, std::vector<FieldDef> fields = {}) {
    return db::QueryDef{"dsTest", std::move(sql), std::move(fields), {}};
}

TEST(PgLayer, DisconnectedModeLeavesNoBackendAndKeepsRows) {
    CountingWait wait;
    db::Connection directory("conQorMob", pg().qorSettings(pg().tlsPort, "qor_mob", SslMode::Require));
    db::Query query(def("select g as n, 'r' || g as t from generate_series(1, 3) g"), directory);
    query.open(wait);
    // Once the rows have arrived the session is closed: the server's count drops to zero, yet the
    // three rows stay readable and nothing is pooled.
    EXPECT_TRUE(settlesTo("qor_mob", 0));
    ASSERT_TRUE(query.isOpen());
    EXPECT_EQ(query.rowCount(), 3);
    query.setCurrentRow(2);
    EXPECT_EQ(query.integer("n"), 3);
    // Field names match without regard to case, so T finds the column t.
    EXPECT_EQ(query.text("T"), "r3");
    EXPECT_EQ(directory.pooledSessions(), 0u);
}

// A column the query does not keep (the journal's JSON documents) is read
// and let go row by row: its declared type is still checked, it reads as
// absent, and only the bytes that arrived count it. Empty results keep
// their columns.
TEST(PgLayer, ColumnsNotKeptAreCheckedAndLetGo) {
    CountingWait wait;
    db::Connection connection("conTest", pg().qorSettings(pg().tlsPort, "qor1", SslMode::Require));
    db::QueryDef definition = def("select g as n, repeat('x', 1000) as doc from generate_series(1, 50) g",
                                  {field("doc", FieldType::LongText)});
    // The upper-case DOC still names the column doc, because names match without regard to case.
    definition.notKept = {"DOC"};
    db::Query query(definition, connection);
    query.open(wait);
    ASSERT_EQ(query.rowCount(), 50);
    query.setCurrentRow(49);
    EXPECT_EQ(query.integer("n"), 50);
    // A column that is not kept reads as absent, so column() gives -1 for it.
    EXPECT_EQ(query.column("doc"), -1);
    // The count is the text bytes of every value received. That is 50 docs of 1000 bytes, then n:
    // 1 to 9 at one digit each (9 bytes) and 10 to 50, 41 values of two digits each (82 bytes).
    // The total is 50091.
    EXPECT_EQ(query.rows()->receivedBytes(), 50u * 1000 + 9 + 41 * 2);

    // Declaring the column that is let go as Integer still fails at open, so the declared type is
    // enforced on it.
    definition.fields = {field("doc", FieldType::Integer)};
    db::Query mistyped(definition, connection);
    EXPECT_EQ(errorOf([&] { mistyped.open(wait); }),
              "dsTest: Type mismatch for field 'doc', expecting: integer actual: text");

    db::Query none(def("select 1 as n where false"), connection);
    none.open(wait);
    EXPECT_EQ(none.rowCount(), 0);
    // An empty result keeps its columns, so n is found at index 0.
    EXPECT_EQ(none.column("n"), 0);
}

TEST(PgLayer, PoolReusesTheSessionUntilRetargeted) {
    CountingWait wait;
    db::ConnectionSettings settings = pg().qorSettings(pg().tlsPort, "qor1", SslMode::Require);
    // With pooling, a refresh reuses the same backend: the pid is unchanged, and one session is
    // pooled.
    settings.pooling = true;
    db::Connection company("conQor", settings);
    db::Query pid(def("select pg_backend_pid()::text as pid"), company);
    pid.open(wait);
    const QString first = pid.text("pid");
    pid.refresh(wait);
    EXPECT_EQ(pid.text("pid"), first);
    EXPECT_EQ(company.pooledSessions(), 1u);
    EXPECT_EQ(ourBackends("qor1"), 1);

    // After retargeting, the next refresh gets a new backend while the first pooled session stays,
    // making two. clearPool then closes them, and qor1's backend count returns to zero.
    company.setDatabase("qor_mob");
    pid.refresh(wait);
    EXPECT_NE(pid.text("pid"), first);
    EXPECT_EQ(company.pooledSessions(), 2u) << "each target keeps its own pooled session";
    company.clearPool();
    EXPECT_TRUE(settlesTo("qor1", 0));
}

TEST(PgLayer, RequireNeedsTlsWhilePreferFallsBack) {
    CountingWait wait;
    // Require against the plain port fails with an error mentioning SSL and leaves the query
    // closed; Prefer on the same port then connects without TLS.
    db::Connection required("c", pg().qorSettings(pg().plainPort, "qor2", SslMode::Require));
    db::Query probe(def("select ssl from pg_stat_ssl where pid = pg_backend_pid()"), required);
    EXPECT_NE(errorOf([&] { probe.open(wait); }).find("SSL"), std::string::npos);
    EXPECT_FALSE(probe.isOpen());

    required.setSslMode(SslMode::Prefer);
    probe.open(wait);
    EXPECT_FALSE(probe.boolean("ssl"));

    // Port and database changes on the Connection take effect at the next refresh of a query that
    // is already open.
    required.setPort(pg().tlsPort);
    required.setDatabase("qor1");
    probe.refresh(wait);
    EXPECT_TRUE(probe.boolean("ssl")) << "prefer uses TLS where the server offers it";
}

TEST(PgLayer, DeclaredFieldsAreChecked) {
    CountingWait wait;
    db::Connection c("c", pg().qorSettings(pg().tlsPort, "qor1", SslMode::Require));
    // All cases share one SQL. A declared field must exist as a column, and the error names the
    // label when one is given. The declared type must match exactly, so bigint is refused for
    // Integer. Undeclared columns such as extra are allowed.
    struct Case {
        std::vector<FieldDef> fields;
        std::string error;
    } cases[] = {
        {{field("a", FieldType::Integer), field("b", FieldType::Text)}, "dsTest: Field 'b' not found"},
        {{field("client", FieldType::LongText, "json_client")}, "dsTest: Field 'json_client' not found"},
        {{field("a", FieldType::Text)},
         "dsTest: Type mismatch for field 'a', expecting: text actual: integer"},
        {{field("c", FieldType::Integer)},
         "dsTest: Type mismatch for field 'c', expecting: integer actual: bigint"},
    };
    for (const Case& test : cases) {
        db::Query q(def("select 1 as a, 2::bigint as c, 'x' as extra", test.fields), c);
        EXPECT_EQ(errorOf([&] { q.open(wait); }), test.error);
        EXPECT_FALSE(q.isOpen());
    }
    // Integer accepts int2, Float accepts numeric, and Timestamp and Date accept now() and
    // current_date.
    db::Query fine(
        def("select 1::int2 as a, 1.5::numeric as f, now() as ts, current_date as d, 'x' as t",
            {field("a", FieldType::Integer), field("f", FieldType::Float), field("ts", FieldType::Timestamp),
             field("d", FieldType::Date), field("t", FieldType::Text)}),
        c);
    fine.open(wait);
    EXPECT_EQ(fine.date("d"), QDate::currentDate());
}

TEST(PgLayer, ParametersAreBoundUntypedAsText) {
    CountingWait wait;
    db::Connection c("c", pg().qorSettings(pg().tlsPort, "qor1", SslMode::Require));
    db::Query q(def("select :p::json->>'a' as v, ':notparam' as q, jsonb_typeof(:j) as jt, "
                    "pg_typeof(:p)::text as pt, (date '2026-01-01' between :d and current_date) as inside"),
                c);
    // The value is bound as text, so its quotes, semicolon and comment marks stay data; the quoted
    // ':notparam' is not a parameter at all.
    q.setParam("p", std::string(R"({"a": "ăș: 'x'; --"})"));
    q.setParam("j", QString("[1]"));
    q.setParam("d", QDate(2025, 12, 31));
    q.open(wait);
    EXPECT_EQ(q.text("v"), QString::fromUtf8("ăș: 'x'; --"));
    EXPECT_EQ(q.text("q"), ":notparam");
    // Untyped parameters take their type from context: jsonb from jsonb_typeof, and json for :p
    // because the same $n is cast to json elsewhere in the statement.
    EXPECT_EQ(q.text("jt"), "array") << "the server inferred jsonb from the function";
    EXPECT_EQ(q.text("pt"), "json");
    EXPECT_TRUE(q.boolean("inside")) << "the date parameter compared as a date";
    // A QDate parameter is held as yyyy-MM-dd text, and parameter names match without regard to
    // case.
    EXPECT_EQ(q.param("D"), "2025-12-31");
    // Setting a name the SQL does not contain throws instead of being ignored.
    EXPECT_EQ(errorOf([&] { q.setParam("nope", std::string("1")); }), "dsTest: Parameter 'nope' not found");
}

TEST(PgLayer, ErrorsCarryTheServerTextAndAFailedRefreshKeepsRows) {
    CountingWait wait;
    db::Connection c("c", pg().qorSettings(pg().tlsPort, "qor1", SslMode::Require));
    db::Query missing(def("select * from no_such_table"), c);
    try {
        missing.open(wait);
        FAIL() << "opened a missing table";
    } catch (const AppError& e) {
        // The message is the server's own text with no prefix, and the SQLSTATE travels with it.
        EXPECT_STREQ(e.what(), "relation \"no_such_table\" does not exist");
        EXPECT_EQ(e.sqlState(), "42P01");
    }

    db::Query q(def("select 10 / :d as r"), c);
    q.setParam("d", std::string("5"));
    q.open(wait);
    q.setParam("d", std::string("0"));
    // The failed refresh throws but keeps the earlier result: the query stays open with r = 10 / 5
    // = 2.
    EXPECT_EQ(errorOf([&] { q.refresh(wait); }), "division by zero");
    ASSERT_TRUE(q.isOpen());
    EXPECT_EQ(q.integer("r"), 2);

    db::Connection wrong("c", pg().qorSettings(pg().tlsPort, "qor1", SslMode::Require));
    wrong.setPassword("not-the-password");
    db::Query w(def("select 1"), wrong);
    EXPECT_NE(errorOf([&] { w.open(wait); }).find("password authentication failed for user \"qor\""),
              std::string::npos);
}

TEST(PgLayer, ClosedAndEmptyQueries) {
    CountingWait wait;
    db::Connection c("c", pg().qorSettings(pg().tlsPort, "qor1", SslMode::Require));
    db::Query q(def("select 'a'::text as t, null::int as n where :keep::boolean"), c);
    // Reading a field before open throws an error naming the query.
    EXPECT_EQ(errorOf([&] { q.text("t"); }), "dsTest: Cannot perform this operation on a closed dataset");
    q.setParam("keep", std::string("false"));
    q.open(wait);
    EXPECT_EQ(q.rowCount(), 0);
    // With no rows, a field reads as empty text and as null instead of throwing, while an unknown
    // field still throws.
    EXPECT_EQ(q.text("t"), "");
    EXPECT_TRUE(q.isNull("n"));
    EXPECT_EQ(errorOf([&] { q.text("zz"); }), "dsTest: Field 'zz' not found");
    int changes = 0;
    // Subscribing after open means the open is not counted; the refresh and the close make the two
    // calls.
    q.subscribe([&] { ++changes; });
    q.setParam("keep", std::string("true"));
    q.refresh(wait);
    q.close();
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(q.isOpen());
}

// Dates come back as yyyy-MM-dd whatever DateStyle the database gives its
// sessions; a date's text that is not one is an error naming the query and
// the field, never a missing date.
TEST(PgLayer, DatesReadRightWhateverTheDateStyleAndUnreadableOnesAreErrors) {
    CountingWait wait;
    db::Connection c("c", pg().qorSettings(pg().tlsPort, "qor1", SslMode::Require));
    // Setting the style on the database would make every new session start in SQL, DMY; the guard
    // resets it however the test ends.
    pg().exec(pg().tlsPort, "postgres", "alter database qor1 set datestyle = 'SQL, DMY'");
    const auto restore =
        qScopeGuard([] { pg().exec(pg().tlsPort, "postgres", "alter database qor1 reset datestyle"); });
    db::Query q(def("select date '2026-12-08' as d, timestamp '2026-12-08 10:20:30' as ts, null::date as n, "
                    "current_setting('DateStyle') as style, 'infinity'::date as far, '08/12/2026' as dmy, "
                    "date '0044-03-15 BC' as bc, timestamp '0044-03-15 10:20:30 BC' as bcts"),
                c);
    q.open(wait);
    // The query's session reports ISO, YMD despite the database setting, so the connection chooses
    // its own DateStyle.
    EXPECT_EQ(q.text("style"), "ISO, YMD");
    EXPECT_EQ(q.text("d"), "2026-12-08");
    EXPECT_EQ(q.date("d"), QDate(2026, 12, 8));
    // A timestamp yields its date part, and a null date reads as an invalid QDate rather than an
    // error.
    EXPECT_EQ(q.date("ts"), QDate(2026, 12, 8));
    EXPECT_FALSE(q.date("n").isValid());
    // Text that is not a plain yyyy-MM-dd date (infinity, another field order, a BC date) throws
    // an error naming the query, the field and the raw text.
    EXPECT_EQ(errorOf([&] { q.date("far"); }), "dsTest: campul far nu contine o data valida: 'infinity'");
    EXPECT_EQ(errorOf([&] { q.date("dmy"); }), "dsTest: campul dmy nu contine o data valida: '08/12/2026'");
    EXPECT_EQ(errorOf([&] { q.date("bc"); }), "dsTest: campul bc nu contine o data valida: '0044-03-15 BC'");
    EXPECT_EQ(errorOf([&] { q.date("bcts"); }),
              "dsTest: campul bcts nu contine o data valida: '0044-03-15 10:20:30 BC'");
}

// libpq takes what it is not given from PG* variables (PGHOSTADDR even over
// the host given); none of them changes where or how the program connects.
TEST(PgLayer, NoEnvironmentVariableRedirectsAConnection) {
    CountingWait wait;
    // Each variable, if libpq took it, would change the host, port, database, user, password, TLS
    // checks, session settings, timeout or application name.
    const std::pair<const char*, const char*> hostile[] = {
        {"PGHOSTADDR", "192.0.2.1"},
        {"PGHOST", "/nu/exista"},
        {"PGPORT", "1"},
        {"PGDATABASE", "nu_exista"},
        {"PGUSER", "nimeni"},
        {"PGPASSWORD", "gresita"},
        {"PGSERVICE", "nu_exista"},
        {"PGSERVICEFILE", "/nu/exista"},
        {"PGSYSCONFDIR", "/nu/exista"},
        {"PGSSLMODE", "verify-full"},
        {"PGSSLROOTCERT", "/nu/exista"},
        {"PGOPTIONS", "-c search_path=nu_exista"},
        {"PGDATESTYLE", "SQL, DMY"},
        {"PGTZ", "Pacific/Kiritimati"},
        {"PGCLIENTENCODING", "LATIN2"},
        {"PGCONNECT_TIMEOUT", "1"},
        {"PGAPPNAME", "altceva"},
        {"PGTARGETSESSIONATTRS", "standby"},
    };
    // What a session gets when nothing interferes, read before the variables are set.
    const std::string settings =
        "current_setting('DateStyle') || ' ' || current_setting('TimeZone') || ' ' || "
        "current_setting('search_path')";
    const std::string plain = pg().scalar(pg().tlsPort, "qor1", "select " + settings);
    for (const auto& [name, value] : hostile)
        qputenv(name, value);
    // The guard unsets every variable however the test ends.
    const auto restore = qScopeGuard([&] {
        for (const auto& [name, value] : hostile)
            qunsetenv(name);
    });
    db::Connection c("c", pg().qorSettings(pg().tlsPort, "qor1", SslMode::Require));
    db::Query q(
        def("select current_database() as db, current_user as u, " + settings +
            " as settings, "
            "current_setting('client_encoding') as enc, current_setting('application_name') as app, "
            "(select ssl from pg_stat_ssl where pid = pg_backend_pid()) as tls, date '2026-12-08' as d"),
        c);
    // errorOf gives "<no error>" when the call does not throw, so a failed connect shows its
    // message here.
    ASSERT_EQ(errorOf([&] { q.open(wait); }), "<no error>");
    EXPECT_EQ(q.text("db"), "qor1");
    EXPECT_EQ(q.text("u"), "qor");
    // Every value equals what a session gets with no variables set, including the UTF8 encoding,
    // the program's own application name and TLS in use.
    EXPECT_EQ(q.text("settings").toStdString(), plain);
    EXPECT_EQ(q.text("enc"), "UTF8");
    EXPECT_EQ(q.text("app"), "wimportfactcmarvo");
    EXPECT_EQ(q.text("tls"), "t");
    EXPECT_EQ(q.date("d"), QDate(2026, 12, 8));
}

// A build given a CA file verifies the server: its certificate must chain to
// that CA and name the host. With channel binding required only SCRAM bound
// to the TLS channel passes. (The test cluster's certificate is its own CA,
// issued to localhost.)
TEST(PgLayer, VerifiedTlsAndChannelBinding) {
    CountingWait wait;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A fresh self-signed certificate for localhost acts as a CA that the cluster's certificate
    // does not chain to.
    const HostRun otherCa =
        runOnHost("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                              "/CN=localhost", "-keyout", hostPath(dir.filePath("other.key")), "-out",
                              hostPath(dir.filePath("other.crt"))});
    ASSERT_TRUE(otherCa.ok()) << otherCa.output.toStdString();
#ifdef _WIN32
    const std::string rightCa = "Z:" + pg().root + "/tls/server.crt"; // the cluster's file, seen from Wine
#else
    const std::string rightCa = pg().root + "/tls/server.crt";
#endif
    const std::string wrongCa = dir.filePath("other.crt").toStdString();
    const struct {
        std::string host, ca;
        bool channelBinding;
        int port;
        std::string database, error; // empty: connects
    } cases[] = {
        {"localhost", rightCa, false, pg().tlsPort, "qor1", ""},
        {"localhost", rightCa, true, pg().tlsPort, "qor1", ""},
        {"127.0.0.1", "", true, pg().tlsPort, "qor1", ""},
        {"localhost", wrongCa, false, pg().tlsPort, "qor1", "certificate verify failed"},
        {"127.0.0.1", rightCa, false, pg().tlsPort, "qor1", "does not match host name \"127.0.0.1\""},
        {"127.0.0.1", "", true, pg().plainPort, "qor2", "channel binding"},
    };
    for (const auto& c : cases) {
        db::ConnectionSettings settings = pg().qorSettings(c.port, c.database, SslMode::Prefer);
        settings.server = c.host;
        settings.sslRootCert = c.ca;
        settings.requireChannelBinding = c.channelBinding;
        db::Connection connection("c", settings);
        db::Query q(def("select ssl from pg_stat_ssl where pid = pg_backend_pid()"), connection);
        const std::string error = errorOf([&] { q.open(wait); });
        if (c.error.empty()) {
            EXPECT_EQ(error, "<no error>") << c.host << " " << c.ca;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

#ifndef _WIN32
// A server that asks for the password in clear text gets none when channel
// binding is required; without it the same login passes.
TEST(PgLayer, ChannelBindingRefusesACleartextPasswordExchange) {
    CountingWait wait;
    const std::string hbaPath = pg().root + "/tls/pg_hba.conf";
    QFile hba(QString::fromStdString(hbaPath));
    ASSERT_TRUE(hba.open(QIODevice::ReadOnly));
    const QByteArray original = hba.readAll();
    hba.close();
    const auto write = [&](const QByteArray& content) {
        QFile file(QString::fromStdString(hbaPath));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        pg().exec(pg().tlsPort, "postgres", "select pg_reload_conf()");
    };
    pg().exec(pg().tlsPort, "postgres",
              "drop role if exists qor_clear; create role qor_clear login password 'clar-1'");
    // The new line comes first because pg_hba.conf applies the first line that matches, making the
    // server ask qor_clear for a clear-text password over 127.0.0.1.
    write("host all qor_clear 127.0.0.1/32 password\n" + original);
    // The guard restores the original file, reloads it and drops the role however the test ends.
    const auto restore = qScopeGuard([&] {
        write(original);
        pg().exec(pg().tlsPort, "postgres", "drop role if exists qor_clear");
    });
    QThread::msleep(200); // the reload reaches the postmaster

    for (const bool channelBinding : {false, true}) {
        db::ConnectionSettings settings = pg().qorSettings(pg().tlsPort, "qor1", SslMode::Require);
        settings.user = "qor_clear";
        settings.password = "clar-1";
        settings.requireChannelBinding = channelBinding;
        db::Connection connection("c", settings);
        db::Query q(def("select current_user as u"), connection);
        const std::string error = errorOf([&] { q.open(wait); });
        if (channelBinding)
            EXPECT_NE(error.find("channel binding"), std::string::npos) << error;
        else
            EXPECT_EQ(error, "<no error>");
    }
}
#endif

// The schema files and the declared fields agree: every query of the
// catalogue opens on an empty company database, and the function journals a page.
// The connect and the statement wait through the caller's wait: it is called
// back while the server works, and a stop it raises ends the statement on
// the server at once, as Cancelled.
TEST(PgLayer, StatementsWaitThroughTheirWaitAndAStopEndsThemOnTheServer) {
    db::Connection connection("conTest", pg().qorSettings(pg().tlsPort, "qor1", SslMode::Require));
    db::Query sleep(def("select pg_sleep(0.3)"), connection);
    CountingWait counting;
    // CountingWait counts its calls while the statement runs; a 0.3 s sleep must call it back at
    // least five times.
    sleep.open(counting);
    // Every waitSlice when the machine is idle; a loaded one stretches each
    // slice, so only the waiting itself is asserted here.
    EXPECT_GE(counting.calls, 5) << "called back while the server works";

    db::Query longSleep(def("select pg_sleep(30) /* stopped */"), connection);
    // The stop must end the open with Cancelled well before the 30 s sleep could finish on its
    // own.
    StoppingWait stopping(100);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_THROW(longSleep.open(stopping), Cancelled);
    EXPECT_LT(elapsed.elapsed(), 5000);
    EXPECT_FALSE(longSleep.isOpen());
    bool gone = false;
    // The SQL's marker comment lets the poll find the statement, and pid <> pg_backend_pid()
    // leaves out the polling session itself. Waiting up to two seconds for the statement to leave
    // the active state shows that the server, not only the client, ended it.
    for (int i = 0; i < 100 && !gone; ++i, QThread::msleep(20))
        gone = pg().scalar(pg().tlsPort, "postgres",
                           "select count(*) from pg_stat_activity where query like '%/* stopped */' "
                           "and state = 'active' and pid <> pg_backend_pid()") == "0";
    EXPECT_TRUE(gone) << "the statement is cancelled on the server";
}

TEST(PgLayer, SchemaMatchesTheDeclaredFields) {
    CountingWait wait;
    // resetData gives the empty company database that every catalogue query must open on.
    pg().resetData();
    TdmCon dm;
    // The counts pin how many fields dsEmitent and dsEu declare.
    EXPECT_EQ(dm.dsEmitent.fields().size(), 65u);
    EXPECT_EQ(dm.dsEu.fields().size(), 122u);
    dm.conQor.setServer("127.0.0.1");
    dm.conQor.setPort(pg().tlsPort);
    dm.conQor.setPassword(pg().qorPassword);
    for (db::Query* q : {&dm.dsEmitent, &dm.dsAplicatieMob, &dm.dsAplicatieMobEmitent, &dm.dsEu}) {
        EXPECT_NO_THROW(q->open(wait)) << q->name();
        EXPECT_TRUE(q->isOpen()) << q->name();
    }
    db::Connection directory("conQorMob", pg().qorSettings(pg().tlsPort, "qor_mob", SslMode::Require));
    db::Query dsQorMobil(db::catalogueQuery("dsQorMobil"), directory);
    EXPECT_NO_THROW(dsQorMobil.open(wait));

    db::Query insert(db::catalogueQuery("o_samo_log_factc_ins"), dm.conQor);
    insert.setParam("pjson", sourceFile("tests/data/samo_page.json"));
    insert.execute(wait);
    insert.execute(wait); // the same page again journals nothing twice
    db::Query journal(db::catalogueQuery("dsLogSamoFactc"), dm.conQor);
    // A start date of year 1 takes every journal row; the sample page yields three of them.
    journal.setParam("pDataIncep", QDate(1, 1, 1));
    journal.open(wait);
    EXPECT_EQ(journal.rowCount(), 3);
    EXPECT_FALSE(journal.text("client").isEmpty());
    db::Query one(db::catalogueQuery("dsLogSamoFactcUnu"), dm.conQor);
    // The id comes from the current row, so the single-row query must find exactly that one.
    one.setParam("id", journal.text("id"));
    one.open(wait);
    EXPECT_EQ(one.rowCount(), 1);
    db::Query config(db::catalogueQuery("dsConfigSamo"), dm.conQor);
    EXPECT_NO_THROW(config.open(wait));
}

} // namespace

// A server that speaks PostgreSQL's protocol only as far as asking for a
// login method: it declines TLS and GSS encryption ("N"), takes the startup
// message, asks for `method` and keeps whatever the client sends after.
class LoginAskingServer {
public:
    // The promise lives on the constructor's stack, and the thread uses it only for set_value,
    // which happens before port.get() returns. The port is 0 when listening failed.
    explicit LoginAskingServer(std::int32_t method) {
        std::promise<quint16> listening;
        std::future<quint16> port = listening.get_future();
        thread_ = std::thread([this, method, &listening] { serve(method, listening); });
        port_ = port.get();
    }
    ~LoginAskingServer() {
        if (thread_.joinable())
            thread_.join();
    }
    quint16 port() const { return port_; }
    // What the client sent after the request, once it has closed.
    QByteArray sentAfterTheRequest() {
        thread_.join();
        return after_;
    }

private:
    // Each packet before startup is an 8-byte header of length and code. TLS and GSS encryption
    // requests get a single N and the loop reads on. Any other code is the startup message, whose
    // remaining bytes are read and dropped.
    void serve(std::int32_t method, std::promise<quint16>& listening) {
        QTcpServer listener;
        listening.set_value(listener.listen(QHostAddress::LocalHost) ? listener.serverPort() : 0);
        if (!listener.waitForNewConnection(15000))
            return;
        const std::unique_ptr<QTcpSocket> client(listener.nextPendingConnection());
        // Reads exactly size bytes unless the client stays silent for 5 s, in which case fewer
        // come back.
        const auto read = [&client](qint64 size) {
            QByteArray bytes;
            while (bytes.size() < size && (client->bytesAvailable() > 0 || client->waitForReadyRead(5000)))
                bytes += client->read(size - bytes.size());
            return bytes;
        };
        const auto number = [](const QByteArray& bytes, int at) {
            return qFromBigEndian<std::int32_t>(bytes.constData() + at);
        };
        for (;;) {
            const QByteArray head = read(8);
            if (head.size() < 8)
                return;
            // The length counts its own 4 bytes and the code, so length - 8 bytes remain; for an
            // 8-byte encryption request that is 0.
            read(number(head, 0) - 8);
            constexpr std::int32_t sslRequest = 80877103, gssEncryptionRequest = 80877104;
            if (number(head, 4) != sslRequest && number(head, 4) != gssEncryptionRequest)
                break; // the startup message
            client->write("N");
            client->waitForBytesWritten(5000);
        }
        // The request is R, then a length of 8 (counting itself and the method), then the method
        // code, both numbers big-endian.
        QByteArray ask("R");
        for (const std::int32_t field : {8, method}) {
            char bytes[4];
            qToBigEndian(field, bytes);
            ask.append(bytes, 4);
        }
        client->write(ask);
        client->waitForBytesWritten(5000);
        // Everything sent until the client closes or stays silent for 5 s is kept; the final
        // readAll takes bytes that arrived with the disconnect.
        while (client->state() == QAbstractSocket::ConnectedState && client->waitForReadyRead(5000))
            after_ += client->readAll();
        after_ += client->readAll();
    }

    std::thread thread_;
    quint16 port_ = 0;
    QByteArray after_;
};

// The program logs in with passwords only. A server (one a directory row
// names, or one in the middle of a link) that asks for the Windows login
// (SSPI) or Kerberos (GSS-API) gets an error and no token of the user's.
TEST(PgLayer, AServerAskingForTheUsersOwnLoginGetsNoToken) {
    const struct {
        std::int32_t method; // libpq's AUTH_REQ_*
        const char* error;
    } cases[] = {
        {9, "SSPI authentication not supported"},
        {7, "GSSAPI authentication not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        LoginAskingServer server(c.method);
        // Port 0 means the fake server could not listen.
        ASSERT_NE(server.port(), 0);
        db::ConnectionSettings settings = pg().qorSettings(server.port(), "qor1", SslMode::Prefer);
        CountingWait wait;
        db::Connection connection("c", settings);
        db::Query probe(def("select 1 as n"), connection);
        const std::string error = errorOf([&] { probe.open(wait); });
#ifdef _WIN32
        // The Windows build's libpq has neither SSPI nor GSS-API.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
#else
        // Debian's libpq has GSS-API and asks Kerberos for a ticket for the
        // server; this machine has none (docs/reliability.md says what a
        // Linux user with one risks).
        EXPECT_NE(error.find("GSSAPI"), std::string::npos) << error;
#endif
        const QByteArray after = server.sentAfterTheRequest();
        // A password or token message starts with p, so its absence shows the client sent no
        // credential in answer to the request.
        EXPECT_FALSE(after.startsWith('p')) << "a login token was sent: " << after.toHex().toStdString();
    }
}
