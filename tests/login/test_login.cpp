/*
 * Drives the login dialog, and the login from the main window, against two seeded PostgreSQL
 * clusters: one with TLS and one without. The Login fixture starts the program through
 * ProgramDriver and reseeds the directory database qor_mob and the company databases qor1 and
 * qor2. It then points the program's directory connection at the test cluster. Each test types
 * credentials through login(), which the tests expect to return true on success. They then read
 * the message texts gathered in boxes, the session fields of dmCon() and the remembered-login file
 * in the test's home folder. MainWindowLogin repeats the flow from the main window's menu.
 */
#include "app/u_fMenuImportFactCMarvo.h"
#include "data/u_dmCon.h"
#include "login/LoginSequence.h"
#include "login/u_frmLogin.h"
#include "tests/support/GuiTest.h"
#include "tests/support/PgFixture.h"
#include "tests/support/ProgramDriver.h"
#include "widgets/ErrorBox.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// This is the password Mărie types, while seed stores only its sha256Hex in qor2. Her login can
// therefore succeed only if the typed text is hashed before the comparison, as the HashSHA2 type
// in her company's directory row asks.
const QString hashedPassword = QString::fromUtf8("Parolă-ș\"1");

class Login : public ProgramDriver {
protected:
    // The test stops at once if ProgramDriver's own setup failed. The data is reseeded before the
    // program starts, and the directory connection is redirected afterwards, on the program's
    // dmCon().
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramDriver::SetUp());
        seed();
        startProgram();
        pointDirectoryAtTestCluster(*dmCon());
    }

    // This clears both clusters and writes the fixture rows. Because resetData runs first, the
    // failure cases can call it again between attempts to undo their setupSql. The directory rows
    // are: FIRMA on the TLS cluster, Firma Hash on the plain cluster with HashSHA2, HASH LOWER
    // with that type in lower case, and NO DB, which names a database that does not exist.
    static void seed() {
        pg().resetData();
        const std::string tls = std::to_string(pg().tlsPort), plain = std::to_string(pg().plainPort);
        pg().exec(pg().tlsPort, "qor_mob",
                  "insert into m_firma values "
                  "('FIRMA', '127.0.0.1', " +
                      tls +
                      ", 'qor1', true, false, null),"
                      "('Firma Hash', '127.0.0.1', " +
                      plain +
                      ", 'qor2', false, false, 'HashSHA2'),"
                      "('HASH LOWER', '127.0.0.1', " +
                      tls +
                      ", 'qor1', true, false, 'hashsha2'),"
                      "('NO DB', '127.0.0.1', " +
                      tls + ", 'nu_exista', true, false, null)");
        // This is a shared tail for both companies. It registers the application and opens an eu
        // insert whose last value, jas_ip, each exec below completes: a host and port in qor1,
        // null in qor2. The tests then expect glJasProtocol to be http and https respectively.
        const std::string company = "insert into aplicatie_mob values ('WImportFactCMARVO', true, null);"
                                    "insert into eu (cod_cci, tara, localit, adresa, jas_ip) values ('RO "
                                    "12.345', 'RO', 'Cluj', 'Str. 1', ";
        // In qor1, ion is assigned as operator. Ana exists with her password but has no
        // assignment, which yields the per-user refusal case.
        pg().exec(pg().tlsPort, "qor1",
                  "insert into emitent (emitent, operator_parola, eu_punct_lucru) values "
                  "('ion', 'parola1', 'PL Cluj'), ('ana', 'x', 'PL2');" +
                      company +
                      "'rapoarte.firma.ro:18080');"
                      "insert into aplicatie_mob_emitent values ('wimportfactcmarvo', 'ion', 'operator')");
        // In qor2, on the plain cluster, Mărie is stored with the hash and the role sef. The
        // application name is in upper case here, yet the login is expected to match it.
        pg().exec(
            pg().plainPort, "qor2",
            "insert into emitent (emitent, operator_parola, eu_punct_lucru) values ('Mărie', '" +
                sha256Hex(hashedPassword).toStdString() + "', 'PL Iasi');" + company +
                "null); insert into aplicatie_mob_emitent values ('WIMPORTFACTCMARVO', 'Mărie', 'sef')");
    }
};

TEST_F(Login, DialogLayoutAndTabOrder) {
    guarded([this] { frmLogin()->FormShow(); });
    frmLogin()->show();
    EXPECT_EQ(frmLogin()->windowTitle(), "frmLogin");
    EXPECT_EQ(frmLogin()->size(), QSize(362, 158));
    EXPECT_EQ(child<QLineEdit>(frmLogin(), "Edit3")->echoMode(), QLineEdit::Password);
    // Three typed characters must display as three mask characters, so the echo mode is in effect
    // and not merely set.
    typeText(child<QLineEdit>(frmLogin(), "Edit3"), "abc");
    EXPECT_EQ(child<QLineEdit>(frmLogin(), "Edit3")->displayText(), "***");
    EXPECT_TRUE(child<QPushButton>(frmLogin(), "Button1")->isDefault());
    for (auto [label, caption] :
         {std::pair{"Label1", "Company"}, {"Label2", "UserName"}, {"Label3", "Password"}})
        EXPECT_EQ(child<QLabel>(frmLogin(), label)->text(), caption);
    QStringList chain;
    QWidget* w = child<QLineEdit>(frmLogin(), "Edit3");
    // The loop walks the focus chain from Edit3, skipping widgets without Tab focus such as
    // labels, and records four stops. The expected cycle is Edit3, Button1, Edit1, Edit2.
    for (int i = 0; i < 4; ++i) {
        chain << w->objectName();
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
    }
    EXPECT_EQ(chain, (QStringList{"Edit3", "Button1", "Edit1", "Edit2"}));
    EXPECT_EQ(child<QLineEdit>(frmLogin(), "Edit1")->text(), "") << "no remembered-login file yet";
}

TEST_F(Login, PlainPasswordFillsTheSession) {
    ASSERT_TRUE(login({"FIRMA", "ion", "parola1"})) << boxes.join("|").toStdString();
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(dmCon()->glNumeFirma, "FIRMA");
    EXPECT_EQ(dmCon()->glUser, "ion");
    EXPECT_EQ(dmCon()->glUserPass, "parola1");
    EXPECT_EQ(dmCon()->glDataBase, "qor1");
    EXPECT_EQ(dmCon()->glUserRol, "operator");
    EXPECT_EQ(dmCon()->glEuPL, "PL Cluj");
    EXPECT_EQ(dmCon()->glJasIP, "rapoarte.firma.ro:18080");
    EXPECT_EQ(dmCon()->glJasProtocol, "http");
    // After a success the password edit is cleared.
    EXPECT_EQ(child<QLineEdit>(frmLogin(), "Edit3")->text(), "");
    // Only the application-assignment and eu queries stay open after the login. The emitent,
    // application and directory queries are closed again.
    EXPECT_TRUE(dmCon()->dsAplicatieMobEmitent.isOpen());
    EXPECT_TRUE(dmCon()->dsEu.isOpen());
    EXPECT_FALSE(dmCon()->dsEmitent.isOpen());
    EXPECT_FALSE(dmCon()->dsAplicatieMob.isOpen());
    EXPECT_FALSE(frmLogin()->dsQorMobil.isOpen());
    // A directory row on the TLS cluster leads to a company connection with sslmode prefer.
    EXPECT_EQ(dmCon()->conQor.settings().sslMode, db::SslMode::Prefer);
}

// An inactive directory row, a hashed non-ASCII password, a company server
// without TLS (prefer falls back) and the application registered in upper case.
TEST_F(Login, HashedPasswordOnAServerWithoutTls) {
    ASSERT_TRUE(login({"Firma Hash", QString::fromUtf8("Mărie"), hashedPassword}))
        << boxes.join("|").toStdString();
    EXPECT_EQ(dmCon()->glDataBase, "qor2");
    EXPECT_EQ(dmCon()->glUserPass, hashedPassword) << "the session keeps the password as typed";
    EXPECT_EQ(dmCon()->glJasProtocol, "https");
    // The company connection uses the port named in the directory row, here the plain cluster's.
    EXPECT_EQ(dmCon()->conQor.settings().port, pg().plainPort);
    // The remembered-login file must hold neither the typed password nor its hash.
    const QByteArray remembered = rememberedFile();
    EXPECT_FALSE(remembered.contains(hashedPassword.toUtf8()));
    EXPECT_FALSE(remembered.contains(sha256Hex(hashedPassword).toUtf8()));
}

// Each case is one refusal. Company names must match exactly, so lower case and a leading blank
// fail. User names and passwords are case-sensitive. A typed hash is refused under HASH LOWER. The
// other cases are an inactive application, a user with no assignment and a missing database.
TEST_F(Login, FailuresGiveTheirMessagesAndLeaveTheDialogUsable) {
    struct Case {
        const char* setupSql; // on qor1, before the attempt
        const char* company;
        const char* user;
        QString password;
        const char* message;
        bool assignmentQueryOpen; // and empty, after a failed assignment check
    } cases[] = {
        {"", "firma", "ion", "parola1", "Companie inexistenta.", false},
        {"", " FIRMA", "ion", "parola1", "Companie inexistenta.", false},
        {"", "FIRMA", "ion", "Parola1", "User, Password eronate.", false},
        {"", "FIRMA", "Ion", "parola1", "User, Password eronate.", false},
        {"", "HASH LOWER", "ion", sha256Hex("parola1"), "User, Password eronate.", false},
        {"update aplicatie_mob set activ = false", "FIRMA", "ion", "parola1",
         "Aplicatia wimportfactcmarvo nu este disponibila.", false},
        {"", "FIRMA", "ana", "x", "Aplicatia wimportfactcmarvo nu este disponibila pentru user-ul ana.",
         true},
        {"", "NO DB", "ion", "parola1", "FATAL:  database \"nu_exista\" does not exist.", false},
    };
    for (const Case& c : cases) {
        // Reseeding per case undoes the previous case's setupSql, so every attempt starts from the
        // same data.
        seed();
        if (*c.setupSql)
            pg().exec(pg().tlsPort, "qor1", c.setupSql);
        boxes.clear();
        EXPECT_FALSE(login({c.company, c.user, c.password})) << c.message;
        // Each refusal must show exactly one message, not a chain of boxes.
        ASSERT_EQ(boxes.size(), 1) << c.message;
        // a database client's text starts with where it failed; ours are exact
        EXPECT_TRUE(boxes[0] == c.message ||
                    (boxes[0].endsWith(c.message) && boxes[0].startsWith("connection")))
            << boxes[0].toStdString();
        EXPECT_TRUE(frmLogin()->isVisible());
        // The typed company stays in glNumeFirma even when refused, while glUser must stay empty,
        // so no half-filled session remains.
        EXPECT_EQ(dmCon()->glNumeFirma, c.company);
        EXPECT_FALSE(frmLogin()->dsQorMobil.isOpen()) << c.message;
        EXPECT_FALSE(dmCon()->dsEmitent.isOpen()) << c.message;
        EXPECT_FALSE(dmCon()->dsAplicatieMob.isOpen()) << c.message;
        // The assignment query is expected open and empty only in ana's case, where it ran and
        // found no row.
        if (c.assignmentQueryOpen) {
            EXPECT_TRUE(dmCon()->dsAplicatieMobEmitent.isOpen() &&
                        dmCon()->dsAplicatieMobEmitent.rowCount() == 0);
        }
        EXPECT_TRUE(dmCon()->glUser.isEmpty());
    }
    // With pw_hash_type in another letter case the password travels as typed.
    EXPECT_TRUE(login({"HASH LOWER", "ion", "parola1"})) << boxes.join("|").toStdString();
}

// A directory row whose server is not exactly one host and port is refused
// before the password goes anywhere: a listener on the row's port sees no
// connection.
TEST_F(Login, DirectoryRowsNamingNoSingleServerAreRefusedBeforeAnyConnection) {
    // Port 0 lets the system pick a free port. Nothing should ever connect to it.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const std::string port = std::to_string(listener.serverPort());
    // The rows name a list of hosts, a socket folder, a user@host form, a trailing blank, an empty
    // or null host, or a port of 0, 65536 or null. A null shows as an empty quoted value in the
    // message.
    const struct {
        std::string ip, port;
        QString message;
    } cases[] = {
        {"'127.0.0.1,127.0.0.1'", port,
         "Adresa serverului companiei ROW este invalida: '127.0.0.1,127.0.0.1'"},
        {"'/tmp'", port, "Adresa serverului companiei ROW este invalida: '/tmp'"},
        {"'qor@127.0.0.1'", port, "Adresa serverului companiei ROW este invalida: 'qor@127.0.0.1'"},
        {"'127.0.0.1 '", port, "Adresa serverului companiei ROW este invalida: '127.0.0.1 '"},
        {"''", port, "Adresa serverului companiei ROW este invalida: ''"},
        {"null", port, "Adresa serverului companiei ROW este invalida: ''"},
        {"'127.0.0.1'", "0", "Portul serverului companiei ROW este invalid: '0'"},
        {"'127.0.0.1'", "65536", "Portul serverului companiei ROW este invalid: '65536'"},
        {"'127.0.0.1'", "null", "Portul serverului companiei ROW este invalid: ''"},
    };
    for (const auto& c : cases) {
        // Deleting first lets each case replace the previous ROW row instead of adding a duplicate
        // company.
        pg().exec(pg().tlsPort, "qor_mob", "delete from m_firma where nume_firma = 'ROW'");
        pg().exec(pg().tlsPort, "qor_mob",
                  "insert into m_firma values ('ROW', " + c.ip + ", " + c.port +
                      ", 'qor1', true, false, null)");
        boxes.clear();
        EXPECT_FALSE(login({"ROW", "ion", "parola1"})) << c.message.toStdString();
        EXPECT_EQ(boxes, QStringList{c.message});
        // If no connection reaches the listener within 50 ms, the login stopped before contacting
        // the row's server.
        EXPECT_FALSE(listener.waitForNewConnection(50)) << c.message.toStdString();
    }
}

// Host names (with hyphen or underscore inside), IPv4 and IPv6 addresses are accepted. Empty text,
// comma lists, socket paths, user@host, blanks or tabs, a leading hyphen, semicolons and slashes
// are rejected.
TEST(LoginRulesHost, OneHostNameOrAddressOnly) {
    for (const char* host : {"db.firma.ro", "127.0.0.1", "::1", "fe80::1", "srv_pg-2", "localhost"})
        EXPECT_TRUE(isSingleHost(host)) << host;
    for (const char* host : {"", "a,b", "/var/run/postgresql", "u@h", "h ", "h\tx", "-h", "h;x", "h/x"})
        EXPECT_FALSE(isSingleHost(host)) << host;
}

TEST_F(Login, DirectoryServerDownAndFileErrorsComeBeforeAnyQuery) {
    dmCon()->conQorMob.setPort(1); // nothing listens there
    EXPECT_FALSE(login({"FIRMA", "ion", "parola1"}));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains("Connection refused")) << boxes[0].toStdString();
    EXPECT_TRUE(rememberedFile().contains("FIRMA")) << "stored before any check";

    // The remembered-login file cannot be written: the file error, no query.
    boxes.clear();
    // The directory port is restored, so the only failure left for the second attempt is the file.
    dmCon()->conQorMob.setPort(pg().tlsPort);
    QFile::remove(home.filePath("QorNelvo.json"));
    // A folder under the remembered file's name makes writing that file fail.
    ASSERT_TRUE(QDir(home.path()).mkdir("QorNelvo.json"));
    // A new company name shows whether the sequence began, since glNumeFirma would then have
    // changed from FIRMA.
    EXPECT_FALSE(login({"FIRMA 2", "ion", "parola1"}));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains("QorNelvo.json")) << boxes[0].toStdString();
    EXPECT_EQ(dmCon()->glNumeFirma, "FIRMA") << "the sequence did not start";
}

TEST_F(Login, RemembersCompanyAndUserOfEveryAttempt) {
    // A refused attempt with non-ASCII names is still remembered.
    EXPECT_FALSE(login({QString::fromUtf8("Firmă Ş"), QString::fromUtf8("Ţuică"), "secret-pw"}));
    const QByteArray stored = rememberedFile();
    EXPECT_FALSE(stored.contains("secret-pw"));
    // Hiding and reshowing runs FormShow again, which reads the file back into Edit1 and Edit2.
    frmLogin()->hide();
    guarded([this] { frmLogin()->FormShow(); });
    EXPECT_EQ(child<QLineEdit>(frmLogin(), "Edit1")->text(), QString::fromUtf8("Firmă Ş"));
    EXPECT_EQ(child<QLineEdit>(frmLogin(), "Edit2")->text(), QString::fromUtf8("Ţuică"));
}

TEST_F(Login, UnreadableRememberedFileIsReportedAndReplaced) {
    // The contents are truncated JSON, text that is not JSON, a JSON array instead of an object,
    // and an empty file.
    const QByteArray bad[] = {"{\"company\": \"FIR", "not json", "[1, 2]", ""};
    for (const QByteArray& content : bad) {
        QFile file(home.filePath("QorNelvo.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        boxes.clear();
        guarded([this] { frmLogin()->FormShow(); });
        ASSERT_EQ(boxes.size(), 1) << content.toStdString();
        EXPECT_TRUE(boxes[0].startsWith("Fisierul ")) << boxes[0].toStdString();
        EXPECT_EQ(child<QLineEdit>(frmLogin(), "Edit1")->text(), "");
    }
    // A successful login writes the file anew, so the next FormShow reports nothing and restores
    // FIRMA.
    frmLogin()->show();
    EXPECT_TRUE(login({"FIRMA", "ion", "parola1"}));
    frmLogin()->hide();
    boxes.clear();
    guarded([this] { frmLogin()->FormShow(); });
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(child<QLineEdit>(frmLogin(), "Edit1")->text(), "FIRMA");
}

class MainWindowLogin : public Login {
protected:
    // Logged in means that the menu panel is visible.
    bool loggedIn() { return child<QFrame>(fMenuImportFactCMarvo(), "PanelMenu")->isVisible(); }
};

TEST_F(MainWindowLogin, ClosingTheDialogLeavesTheWindowLoggedOut) {
    fMenuImportFactCMarvo()->show();
    // The callback runs while the dialog opened by the menu's login is shown. That dialog must be
    // modal, with the focus on the password edit.
    pressMenuLogin([this] {
        EXPECT_TRUE(frmLogin()->isModal());
        EXPECT_EQ(frmLogin()->focusWidget(), child<QLineEdit>(frmLogin(), "Edit3"));
        frmLogin()->close();
    });
    EXPECT_FALSE(loggedIn());
    EXPECT_TRUE(child<QFrame>(fMenuImportFactCMarvo(), "PanelLogin")->isVisible());
}

TEST_F(MainWindowLogin, FailedThenSuccessfulAttemptShowsTheMenu) {
    fMenuImportFactCMarvo()->show();
    pressMenuLogin([this] {
        EXPECT_FALSE(login({"FIRMA", "ana", "x"}));
        // Enter in the password edit presses Login.
        child<QLineEdit>(frmLogin(), "Edit2")->setText("ion");
        child<QLineEdit>(frmLogin(), "Edit3")->clear();
        QTest::keyClicks(child<QLineEdit>(frmLogin(), "Edit3"), "parola1");
        QTest::keyClick(child<QLineEdit>(frmLogin(), "Edit3"), Qt::Key_Return);
        if (frmLogin()->isVisible())
            frmLogin()->reject(); // Enter did not log in: end the modal loop instead of hanging
    });
    ASSERT_TRUE(loggedIn()) << boxes.join("|").toStdString();
    EXPECT_FALSE(child<QFrame>(fMenuImportFactCMarvo(), "PanelLogin")->isVisible());
    EXPECT_EQ(child<QLabel>(fMenuImportFactCMarvo(), "LabelDataBase")->text(), "qor1");
    EXPECT_EQ(child<QLabel>(fMenuImportFactCMarvo(), "LabelUser")->text(), "User ion");
    // The single box comes from ana's refusal; the login made with Enter added none.
    EXPECT_EQ(boxes.size(), 1);
}

} // namespace
