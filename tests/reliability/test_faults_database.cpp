// Database faults made for real: clusters stopped and restarted, a server
// that never answers, the role's password changed, a declared column renamed.
// After each one the program goes on, and what was stored stays.
#include "FaultReport.h"
#include "ProgramSession.h"

#include "data/u_dmCon.h"
#include "login/u_frmLogin.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPlainTextEdit>
#include <QTcpServer>

namespace {

using Cluster = ClusterOutage::Cluster;

// A TCP port that takes connections and never says a word: a server that hangs.
class SilentServer {
public:
    // Listening on port 0 lets the system choose a free port. The kernel completes a client's TCP
    // handshake from the listen backlog, but nothing here ever reads or writes, so the client
    // waits for the server's first reply. A failed listen is only recorded with ADD_FAILURE and
    // construction goes on; port() then returns 0.
    SilentServer() {
        if (!server_.listen(QHostAddress::LocalHost, 0))
            ADD_FAILURE() << "no silent server: " << server_.errorString().toStdString();
    }
    int port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};

// Matches libpq's wording for a refused connection on the loopback address. The port number is not
// checked, so the same test fits a stop of either cluster.
bool refused(const QString& box) {
    return box.startsWith("connection to server at \"127.0.0.1\", port ") &&
           box.contains("Connection refused");
}

class DatabaseFaults : public ProgramSession {};

// Each case stops one cluster, checks that the login fails with a single message, then starts the
// cluster again and logs in with the same dialog. The second case keeps the directory up, so the
// failure comes from the company connection alone.
TEST_F(DatabaseFaults, ServerDownAtLogin) {
    const struct {
        const char* fault;
        Cluster cluster;
        const Credentials& credentials;
    } cases[] = {
        {"directory server (qor_mob) stopped at login", Cluster::Tls, plainLogin},
        {"company server (qor2) stopped at login, directory up", Cluster::Plain, hashedLogin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // A successful login is final for a run, so each case needs a fresh program, whatever the
        // case before it did.
        restartProgram();
        // The outage lives in the loop body: if an ASSERT leaves early, its destructor still
        // starts the cluster before the next case or test.
        ClusterOutage outage(c.cluster);
        outage.stop();
        EXPECT_FALSE(login(c.credentials));
        const QStringList shown = takeBoxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(refused(shown[0])) << shown[0].toStdString();
        EXPECT_TRUE(frmLogin()->isVisible()) << "the dialog stays open";
        // The company name is already in the remembered-login file although the login failed, so
        // the file is written before any database lookup.
        EXPECT_TRUE(rememberedFile().contains(c.credentials.company.toUtf8())) << "stored before the lookup";

        outage.start();
        EXPECT_TRUE(login(c.credentials)) << joined(boxes);
        EXPECT_EQ(dmCon()->glUser, c.credentials.user);
        // One row: the seeded J-1, untouched by the outage.
        EXPECT_EQ(storedRows(), 1) << "the journal is intact";
        reportFault({"database", c.fault, shown[0], "the journal; the remembered company and user name",
                     "nothing: pressing Login again once the server is back logs in"},
                    home.path());
    }
}

// The directory connection is pointed at a port that accepts and stays silent, with a 2 s connect
// time-out. The 10 s bound is well above the 2 s and well below the program's own 15 s, so the
// check shows that the time-out is what ends the wait.
TEST_F(DatabaseFaults, DirectoryServerThatNeverAnswersTimesOut) {
    SilentServer silent;
    dmCon()->conQorMob.setPort(silent.port());
    dmCon()->conQorMob.setConnectTimeout(2);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(login(plainLogin));
    EXPECT_LT(clock.elapsed(), 10000) << "the connect time-out ends the wait";
    const QStringList shown = takeBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains("timeout expired")) << shown[0].toStdString();

    // Only the port goes back to the TLS cluster's. The same program object then logs in, with no
    // restart.
    dmCon()->conQorMob.setPort(pg().tlsPort);
    EXPECT_TRUE(login(plainLogin)) << joined(boxes);
    reportFault({"database", "directory server accepts the connection and never answers (connect time-out)",
                 shown[0], "the journal; the remembered company and user name",
                 "the wait: the connect time-out (15 s in the program) before the message"},
                home.path());
}

// Page 2's reply is delayed by 1500 ms, and the cluster is stopped from the memo's textChanged
// handler when the line for page 2 appears. The server is therefore already gone when page 2 would
// be stored.
TEST_F(DatabaseFaults, CompanyServerStoppedBetweenTwoPagesOfAnImport) {
    ASSERT_TRUE(login(plainLogin)) << joined(boxes);
    click("ButtonCauta");
    ASSERT_EQ(gridRows(), 1);

    // The server goes away while page 2 is being fetched: page 1 is stored.
    // Page 2 comes late; the window paints meanwhile, its memo naming page 2.
    samotest::Reply latePage2;
    latePage2.body = samotest::SamoServer::pageJson(scenario, 2);
    latePage2.delayMs = 1500;
    scenario.pageReplies[2] = latePage2;
    samo.setScenario(scenario);
    // This is declared before the connection so the lambda's reference outlives it; on an early
    // exit, its destructor starts the cluster again.
    ClusterOutage outage(Cluster::Tls);
    auto* memo = child<QPlainTextEdit>(importWindow(), "Memo1");
    const auto stopAtPage2 = QObject::connect(memo, &QPlainTextEdit::textChanged, [&] {
        // textChanged fires on every memo change; the stopped() guard makes the stop happen once.
        if (!outage.stopped() && memo->toPlainText().endsWith("pagina=2"))
            outage.stop();
    });
    click("Button1");
    // Disconnected before the retry, which would otherwise stop the restarted cluster again when
    // the retry reaches page 2.
    QObject::disconnect(stopAtPage2);
    const QStringList shown = takeBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("(getInvoices) - Eroare = connection to server at"))
        << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains("Connection refused")) << shown[0].toStdString();
    // Only two lines: page 2 failed, so page 3 is never asked for.
    EXPECT_EQ(memoLines(), (QStringList{"pagina=1", "pagina=2"})) << "the last line names the failed page";
    EXPECT_EQ(gridRows(), 1) << "the listing keeps its rows";

    outage.start();
    // 1 + 10 is the seeded J-1 plus page 1's ten transactions. Counting needs the server, so the
    // cluster is started first.
    EXPECT_EQ(storedRows(), 1 + 10) << "page 1 stayed stored";
    scenario.pageReplies.clear();
    samo.setScenario(scenario);
    // The retry imports from page 1 again and ends at 1 + 30, not 1 + 40, so page 1's ten rows are
    // not stored a second time.
    click("Button1");
    EXPECT_TRUE(boxes.isEmpty()) << joined(boxes);
    // mid(2) skips the failed run's two lines; the retry appends four.
    EXPECT_EQ(memoLines().mid(2), (QStringList{"pagina=1", "pagina=2", "pagina=3", "pagina=4"}));
    EXPECT_EQ(storedRows(), 1 + 30);
    EXPECT_EQ(gridRows(), 1 + 30) << "refreshed after the import";
    reportFault({"database", "company server stopped between page 1 and page 2 of an import", shown[0],
                 "page 1 (10 transactions); the memo's last line names page 2",
                 "nothing: the next import after the restart stores every page"},
                home.path());
}

TEST_F(DatabaseFaults, ServerRestartedWhileTheListingIsOpen) {
    ASSERT_TRUE(login(plainLogin)) << joined(boxes);
    // generate_series(2, 3) adds J-2 and J-3, dated today, so the listing shows three rows.
    pg().exec(pg().tlsPort, "qor1",
              "insert into log_samo_factc (id, json_factc, json_factc_date, json_factc_nr) "
              "select 'J-' || g, '{}', current_date, 'FC ' || g from generate_series(2, 3) g");
    click("ButtonCauta");
    ASSERT_EQ(gridRows(), 3);
    ClusterOutage outage(Cluster::Tls);

    // Restarted behind the program's back: the pooled session is dead, the next "Cauta" works.
    outage.stop();
    // The cluster is stopped and started with no action from the program, which leaves its pooled
    // session dead.
    outage.start();
    // This reads the rows already in the grid; no query runs.
    EXPECT_EQ(gridRows(), 3) << "the rows stay in the grid";
    click("ButtonCauta");
    EXPECT_TRUE(boxes.isEmpty()) << joined(boxes);
    EXPECT_EQ(gridRows(), 3);

    // Down while the user presses "Cauta": the message, the rows stay.
    outage.stop();
    click("ButtonCauta");
    const QStringList shown = takeBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(refused(shown[0])) << shown[0].toStdString();
    EXPECT_EQ(gridRows(), 3) << "a failed refresh keeps the rows";
    // One box and no URL opened: the export reads from the server and stops there.
    click("ButtonVeziJson");
    EXPECT_EQ(takeBoxes().size(), 1) << "the export needs the server too";
    EXPECT_TRUE(opened.urls.isEmpty());

    outage.start();
    click("ButtonCauta");
    click("ButtonVeziJson");
    click("Button1");
    EXPECT_TRUE(boxes.isEmpty()) << joined(boxes);
    EXPECT_EQ(opened.urls.size(), 1);
    // 3 + 30: the grid is refreshed after the import of the scenario's 30 transactions.
    EXPECT_EQ(gridRows(), 3 + 30);
    reportFault({"database", "company server restarted while the journal listing is open", "nothing",
                 "the grid's rows", "nothing: the pool retries a dead session once, \"Cauta\" just works"});
    reportFault({"database", "company server down when \"Cauta\" or \"Vezi Json factura\" is pressed",
                 shown[0], "the grid's rows; no file written",
                 "nothing: the same button works once the server is back"},
                home.path());
}

TEST_F(DatabaseFaults, WrongDatabasePassword) {
    const struct {
        const char* fault;
        int port;
        const Credentials& credentials;
    } cases[] = {
        {"role qor's password changed on the directory server", pg().tlsPort, plainLogin},
        {"role qor's password changed on the company server only", pg().plainPort, hashedLogin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        restartProgram();
        // Roles are cluster-wide, so altering qor from the postgres database is enough. In the
        // second case, only the company cluster's password differs, so the directory lookup
        // succeeds and the company connection fails.
        Undo changed(c.port, "postgres", "alter role qor password 'not-the-built-in-one'",
                     "alter role qor password '" + pg().qorPassword + "'");
        EXPECT_FALSE(login(c.credentials));
        const QStringList shown = takeBoxes();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].contains("password authentication failed for user \"qor\""))
            << shown[0].toStdString();
        // An empty glUser means the failed login left no user behind.
        EXPECT_TRUE(dmCon()->glUser.isEmpty());
        // The password is restored before the retry; the Undo's destructor then does nothing more.
        changed.now();
        EXPECT_TRUE(login(c.credentials)) << joined(boxes);
        reportFault({"database", c.fault, shown[0], "everything",
                     "nothing once the password matches the build's again (it is a build-time setting)"},
                    home.path());
    }
}

// dsEmitent declares a field lang, so renaming the column makes the login fail as soon as that
// dataset opens. The inner block ends its Undo before a second one of the same name is used for
// log_samo_factc.
TEST_F(DatabaseFaults, DeclaredFieldMissingFromTheTable) {
    {
        Undo renamed(pg().tlsPort, "qor1", "alter table emitent rename column lang to lang_old",
                     "alter table emitent rename column lang_old to lang");
        EXPECT_FALSE(login(plainLogin));
        const QStringList shown = takeBoxes();
        EXPECT_EQ(shown, QStringList{"dsEmitent: Field 'lang' not found."});
        renamed.now();
        EXPECT_TRUE(login(plainLogin)) << joined(boxes);
        reportFault({"database", "column emitent.lang renamed (a declared field of dsEmitent)",
                     shown.value(0), "everything", "nothing: the login works once the column is back"});
    }

    click("ButtonCauta");
    ASSERT_EQ(gridRows(), 1);
    Undo renamed(pg().tlsPort, "qor1",
                 "alter table log_samo_factc rename column err_ins_qor to err_ins_qor_old",
                 "alter table log_samo_factc rename column err_ins_qor_old to err_ins_qor");
    // Both buttons run with err_ins_qor renamed. "Cauta" fails at the dataset's declared field,
    // and the import fails at the statement that stores page 1, giving one box per button.
    click("ButtonCauta");
    click("Button1");
    const QStringList shown = takeBoxes();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], "dsLogSamoFactc: Field 'err_ins_qor' not found.");
    EXPECT_TRUE(shown[1].startsWith("(getInvoices) - Eroare = column \"err_ins_qor\" of relation"))
        << shown[1].toStdString();
    EXPECT_EQ(gridRows(), 1) << "the listing keeps its rows";
    // Only page 1 is asked for; its failure ends the import.
    EXPECT_EQ(memoLines(), QStringList{"pagina=1"});
    // Still only J-1: none of page 1's ten rows were stored, so the page goes in as one statement.
    EXPECT_EQ(storedRows(), 1) << "the page's statement failed as a whole";

    renamed.now();
    click("ButtonCauta");
    click("Button1");
    EXPECT_TRUE(boxes.isEmpty()) << joined(boxes);
    // 1 + 30: with the column back, one import stores every page and refreshes the grid.
    EXPECT_EQ(gridRows(), 1 + 30);
    reportFault({"database", "column log_samo_factc.err_ins_qor renamed, then \"Cauta\"", shown[0],
                 "the grid's rows", "nothing: \"Cauta\" works once the column is back"});
    reportFault({"database", "column log_samo_factc.err_ins_qor renamed, then \"Import tranzactii\"",
                 shown[1], "the journal as it was (the page is stored in one statement or not at all)",
                 "nothing: the import works once the column is back"});
}

} // namespace
