// Waits that the user stops: a SAMO page held back, statements stuck behind a
// lock another session holds, a database server that never answers. The
// window keeps painting meanwhile, and "Anuleaza", Esc or closing the window
// ends the work at once, keeping what was stored. And a write whose session
// dies while it waits is not sent again.
#include "FaultReport.h"
#include "ProgramSession.h"

#include "data/pg/PgHandles.h"
#include "data/u_dmCon.h"
#include "import/u_fImportFactCIMarvo.h"
#include "login/u_frmLogin.h"
#include "tests/support/PgFixture.h"
#include "widgets/BusyLine.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <libpq-fe.h>
#include <string>

namespace {

using namespace std::chrono_literals;

// The user's ways to stop, pressed on the window that is busy.
enum class Stop { Anuleaza, Esc, CloseWindow };

void stop(QWidget* window, Stop how) {
    switch (how) {
    case Stop::Anuleaza:
        QTest::mouseClick(child<QPushButton>(window, "ButtonAnuleaza"), Qt::LeftButton);
        break;
    case Stop::Esc:
        QTest::keyClick(window, Qt::Key_Escape);
        break;
    case Stop::CloseWindow:
        window->close();
        break;
    }
}

const char* name(Stop how) {
    return how == Stop::Anuleaza ? "Anuleaza" : how == Stop::Esc ? "Esc" : "closing the window";
}

// A lock on the journal held by a session of another user, in an open
// transaction, until released.
class HeldLock {
public:
    explicit HeldLock(const std::string& mode) {
        const std::string conninfo =
            "host=127.0.0.1 port=" + std::to_string(pg().tlsPort) +
            " dbname=qor1 user=postgres sslmode=disable application_name=wimport_lock";
        session_.reset(PQconnectdb(conninfo.c_str()));
        exec("begin");
        exec("lock table log_samo_factc in " + mode + " mode");
    }
    ~HeldLock() { release(); }
    void release() { session_.reset(); }

private:
    void exec(const std::string& sql) {
        const db::ResultPtr result(PQexec(session_.get(), sql.c_str()));
        ASSERT_EQ(PQresultStatus(result.get()), PGRES_COMMAND_OK) << PQerrorMessage(session_.get());
    }
    db::SessionPtr session_;
};

// Statements of the program still running on the company server.
int statementsStillRunning() {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const int running =
            std::stoi(pg().scalar(pg().tlsPort, "qor1",
                                  "select count(*) from pg_stat_activity where application_name = "
                                  "'wimportfactcmarvo' and state = 'active'"));
        // The server takes the cancel a moment after it was asked.
        if (running == 0 || clock.elapsed() > 1000)
            return running;
        QTest::qWait(20);
    }
}

class Waits : public ProgramSession {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramSession::SetUp());
        ASSERT_TRUE(login(plainLogin)) << joined(boxes);
        window = importWindow();
        click("ButtonCauta");
        ASSERT_EQ(takeBoxes(), QStringList());
    }

    // Clicks `button` and runs `during` after `afterMs` while its work runs;
    // how long the work went on after `during` stopped it.
    qint64 clickAndStop(const QString& button, int afterMs, const std::function<void()>& during) {
        QElapsedTimer sinceStop;
        QTimer::singleShot(afterMs, window, [&] {
            during();
            sinceStop.start();
        });
        QTest::mouseClick(child<QAbstractButton>(window, button), Qt::LeftButton);
        EXPECT_TRUE(sinceStop.isValid()) << "the work ended before it was stopped";
        return sinceStop.isValid() ? sinceStop.elapsed() : 0;
    }

    // Page 2 of the SAMO list comes after `delayMs`.
    void holdBackPage2(int delayMs) {
        samotest::Reply slow;
        slow.delayMs = delayMs;
        slow.body = samotest::SamoServer::pageJson(scenario, 2);
        scenario.pageReplies[2] = slow;
        samo.setScenario(scenario);
    }

    static int samoRows() { return storedRows("id like 'SAMO-%'"); }

    QWidget* window = nullptr;
};

TEST_F(Waits, HeldBackPageKeepsThePaintingWindowAndStopsAtOnceKeepingEarlierPages) {
    for (const Stop how : {Stop::Anuleaza, Stop::Esc, Stop::CloseWindow}) {
        SCOPED_TRACE(name(how));
        pg().exec(pg().tlsPort, "qor1", "delete from log_samo_factc where id like 'SAMO-%'");
        holdBackPage2(20000);
        click("Button2"); // an empty memo for each case
        window = importWindow();

        QImage firstGrab, secondGrab;
        QString firstLine, secondLine;
        QTimer::singleShot(1200, window, [&] {
            firstGrab = window->grab().toImage();
            firstLine = BusyLine::of(window)->text();
        });
        QTimer::singleShot(2300, window, [&] {
            secondGrab = window->grab().toImage();
            secondLine = BusyLine::of(window)->text();
        });
        const qint64 after = clickAndStop("Button1", 2400, [&] { stop(window, how); });

        EXPECT_LT(after, 1000) << "the import went on after it was stopped";
        EXPECT_EQ(firstLine, "Import tranzactii: pagina 2, 10 tranzactii salvate 0:01");
        EXPECT_EQ(secondLine, "Import tranzactii: pagina 2, 10 tranzactii salvate 0:02");
        EXPECT_NE(firstGrab, secondGrab) << "the window did not paint while it waited";
        EXPECT_EQ(takeBoxes(), QStringList{"Operatie anulata de utilizator."});
        QTest::qWait(50); // a close asked for while busy happens once the work is over
        EXPECT_EQ(window->isVisible(), how != Stop::CloseWindow);
        EXPECT_EQ(memoLines(), (QStringList{"pagina=1", "pagina=2"}));
        EXPECT_EQ(samoRows(), 10) << "page 1 stays stored";

        scenario.pageReplies.clear();
        samo.setScenario(scenario);
        click("Button1");
        EXPECT_EQ(takeBoxes(), QStringList());
        EXPECT_EQ(samoRows(), 30) << "the next import stores every page once";
        reportFault(
            {"waits",
             QStringLiteral("SAMO holds page 2 back; the user stops the import with %1").arg(name(how)),
             "the busy line counting the time (Import tranzactii: pagina 2, 10 tranzactii salvate 0:01, "
             "0:02 ...); within a second of the stop: Operatie anulata de utilizator.",
             "page 1 (10 transactions); the memo's lines",
             how == Stop::CloseWindow ? "nothing: the window closes once the work has stopped"
                                      : "nothing: the next import stores every page once"},
            home.path());
    }
}

TEST_F(Waits, CautaBehindALockStopsAndLeavesNoStatementRunning) {
    HeldLock lock("access exclusive");
    const qint64 after = clickAndStop("ButtonCauta", 1000, [&] { stop(window, Stop::Anuleaza); });
    EXPECT_LT(after, 1000);
    EXPECT_EQ(takeBoxes(), QStringList{"Operatie anulata de utilizator."});
    EXPECT_EQ(statementsStillRunning(), 0);

    lock.release();
    click("ButtonCauta");
    EXPECT_EQ(takeBoxes(), QStringList());
    EXPECT_EQ(gridRows(), 1);
    reportFault({"waits",
                 "\"Cauta\" waits for a lock another session holds on the journal; the user presses Anuleaza",
                 "Operatie anulata de utilizator. within a second; the statement is cancelled on the server",
                 "the grid's rows", "nothing: \"Cauta\" lists once the lock is gone"},
                home.path());
}

TEST_F(Waits, StoringAPageBehindALockStopsWithNothingOfThatPageStored) {
    holdBackPage2(1500);
    std::unique_ptr<HeldLock> lock;
    // Page 1 is stored before page 2 arrives; page 2's call then waits for the lock.
    QTimer::singleShot(700, window, [&] { lock = std::make_unique<HeldLock>("exclusive"); });
    const qint64 after = clickAndStop("Button1", 3000, [&] { stop(window, Stop::Esc); });
    EXPECT_LT(after, 1000);
    EXPECT_EQ(takeBoxes(), QStringList{"(getInvoices) - Eroare = Operatie anulata de utilizator."});
    EXPECT_EQ(statementsStillRunning(), 0);
    lock.reset();
    EXPECT_EQ(samoRows(), 10) << "page 1 only";
    reportFault(
        {"waits", "storing page 2 waits for a lock another session holds; the user presses Esc",
         "(getInvoices) - Eroare = Operatie anulata de utilizator. within a second; the call is cancelled "
         "on the server",
         "page 1; nothing of page 2", "nothing: the next import stores page 2"},
        home.path());
}

// The directory server accepts the connection and never answers.
TEST_F(Waits, LoginToAServerThatNeverAnswersStopsAndKeepsTheDialog) {
    restartProgram();
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    dmCon()->conQorMob.setPort(silent.serverPort());

    bool loggedIn = true;
    QElapsedTimer sinceStop;
    QTimer::singleShot(1000, frmLogin(), [&] {
        stop(frmLogin(), Stop::Anuleaza);
        sinceStop.start();
    });
    loggedIn = login(plainLogin);
    ASSERT_TRUE(sinceStop.isValid());
    EXPECT_LT(sinceStop.elapsed(), 1000) << "not the connect time-out";
    EXPECT_FALSE(loggedIn);
    EXPECT_EQ(takeBoxes(), QStringList{"Operatie anulata de utilizator."});
    EXPECT_TRUE(frmLogin()->isVisible());
    EXPECT_EQ(child<QLineEdit>(frmLogin(), "Edit1")->text(), plainLogin.company);
    EXPECT_EQ(child<QLineEdit>(frmLogin(), "Edit2")->text(), plainLogin.user);
    EXPECT_EQ(child<QLineEdit>(frmLogin(), "Edit3")->text(), plainLogin.password);

    dmCon()->conQorMob.setPort(pg().tlsPort);
    EXPECT_TRUE(login(plainLogin)) << joined(boxes);
    reportFault(
        {"waits", "the directory server accepts the connection and never answers; the user presses Anuleaza",
         "Operatie anulata de utilizator. within a second, not after the connect time-out; the dialog keeps "
         "its values",
         "the journal; the remembered company and user name", "nothing: Login again works"},
        home.path());
}

// The page's function call waits behind a lock when its session is ended on
// the server: whether it ran is unknown, so it fails and is not sent again on
// a new session (where it would wait behind the lock a second time).
TEST_F(Waits, AFunctionCallWhoseSessionDiesIsNotSentTwice) {
    HeldLock lock("exclusive");
    int ended = 0;
    QTimer::singleShot(1000, window, [&] {
        ended = std::stoi(pg().scalar(pg().tlsPort, "qor1",
                                      "select count(pg_terminate_backend(pid)) from pg_stat_activity where "
                                      "application_name = 'wimportfactcmarvo' and state = 'active'"));
    });
    bool lockStillHeld = false;
    // Ends the wait in any case, so a resent call cannot hang the test.
    QTimer::singleShot(6000, window, [&] { lock.release(); });
    QElapsedTimer clock;
    clock.start();
    click("Button1");
    lockStillHeld = clock.elapsed() < 6000;
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(lockStillHeld) << "the call was sent again and waited for the lock";
    const QStringList shown = takeBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("(getInvoices) - Eroare = FATAL:  terminating connection"))
        << shown[0].toStdString();
    lock.release();
    EXPECT_EQ(samoRows(), 0);
    click("Button1");
    EXPECT_EQ(takeBoxes(), QStringList());
    EXPECT_EQ(samoRows(), 30);
    reportFault(
        {"database",
         "the session of a page's function call is ended on the server while the call waits for a lock",
         shown[0], "the pages before; the call is not sent again, so nothing can be stored twice",
         "nothing: the next import stores the page"},
        home.path());
}

} // namespace
