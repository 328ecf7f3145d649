// The company database reached through PgBouncer with its default settings,
// in session and in transaction pooling, once with a database whose DateStyle
// is 'SQL, DMY': login, "Cauta", an import and an export work and every date
// reads right.
#include "FaultReport.h"
#include "ProgramSession.h"

#include "import/u_fImportFactCIMarvo.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <pwd.h>
#include <unistd.h>

namespace {

// A real PgBouncer on loopback in front of qor1 on the TLS cluster, with its
// own port, configuration and auth file; stopped when this goes away.
class PgBouncer {
public:
    explicit PgBouncer(const QString& poolMode) {
        if (!dir_.isValid())
            throw std::runtime_error("no folder for PgBouncer");
        // Group and others may list and enter the folder, but only the owner writes to it; the
        // files inside are made owner-only by write().
        QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                               QFileDevice::ExeGroup);
        {
            // Port 0 lets the system choose a free port; the listener closes when this block ends,
            // so pgbouncer can bind that port next.
            QTcpServer probe; // a free port, given back at once
            probe.listen(QHostAddress::LocalHost, 0);
            port_ = probe.serverPort();
        }
        // The auth file holds one line per user: the quoted user name, then the quoted password.
        write("userlist.txt",
              QStringLiteral("\"qor\" \"%1\"\n").arg(QString::fromStdString(pg().qorPassword)));
        // After the first two arg() calls only %3 and %4 remain; the two-argument arg() fills
        // every %3 with the folder and %4 with the pool mode. The empty unix_socket_dir means TCP
        // only, and the log lands in the folder so log() can read it.
        write("pgbouncer.ini", QStringLiteral("[databases]\n"
                                              "qor1 = host=127.0.0.1 port=%1 dbname=qor1\n"
                                              "[pgbouncer]\n"
                                              "listen_addr = 127.0.0.1\n"
                                              "listen_port = %2\n"
                                              "unix_socket_dir =\n"
                                              "auth_type = scram-sha-256\n"
                                              "auth_file = %3/userlist.txt\n"
                                              "pool_mode = %4\n"
                                              "logfile = %3/pgbouncer.log\n"
                                              "pidfile = %3/pgbouncer.pid\n")
                                   .arg(pg().tlsPort)
                                   .arg(port_)
                                   .arg(dir_.path(), poolMode));
        QStringList arguments{dir_.filePath("pgbouncer.ini")};
        // PgBouncer refuses to run as root; it then runs as the clusters' user.
        if (geteuid() == 0) {
            // Without a postgres user, the arguments stay as they are.
            if (const passwd* postgres = getpwnam("postgres")) {
                // The empty name is the folder itself, so the folder and both owner-only files
                // become postgres's and the process running as postgres can read them.
                for (const QString& file :
                     {QString(), QStringLiteral("userlist.txt"), QStringLiteral("pgbouncer.ini")})
                    chown(QFile::encodeName(dir_.filePath(file)).constData(), postgres->pw_uid,
                          postgres->pw_gid);
                // Prepended in reverse, so the list reads "-u postgres <ini>".
                arguments.prepend(QStringLiteral("postgres"));
                arguments.prepend(QStringLiteral("-u"));
            }
        }
        // Merged channels let readAll() in the error below carry both stdout and stderr.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("pgbouncer"), arguments);
        if (!process_.waitForStarted(10000))
            throw std::runtime_error("pgbouncer did not start: " + process_.errorString().toStdString());
        // Each try waits up to 100 ms to connect, then 50 ms, so 200 tries give up after about 30
        // s; a process that has exited ends the loop at once.
        for (int i = 0; i < 200; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port_);
            if (socket.waitForConnected(100))
                return;
            if (process_.state() != QProcess::Running)
                break;
            QTest::qWait(50);
        }
        throw std::runtime_error("pgbouncer is not listening: " + process_.readAll().toStdString() + log());
    }
    ~PgBouncer() {
        // SIGTERM first; kill only if the process has not exited within 5 s, and the last wait
        // reaps it.
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(5000);
    }

    int port() const { return port_; }
    std::string log() const {
        QFile file(dir_.filePath("pgbouncer.log"));
        // An empty string when pgbouncer has not written its log yet.
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

private:
    void write(const QString& name, const QString& text) {
        QFile file(dir_.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
            throw std::runtime_error("cannot write " + name.toStdString());
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // Declared before process_, so it is destroyed after process_ and the folder outlives the
    // running pooler.
    QTemporaryDir dir_;
    int port_ = 0;
    QProcess process_;
};

class ThroughPgBouncer : public ProgramSession {};

TEST_F(ThroughPgBouncer, LoginListingImportAndExportWithDatesRightInEveryPoolMode) {
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    // Four runs: each pool mode, with the default DateStyle and with 'SQL, DMY'.
    for (const char* poolMode : {"session", "transaction"}) {
        for (const char* dateStyle : {"", "SQL, DMY"}) {
            SCOPED_TRACE(std::string(poolMode) + " pooling, DateStyle '" + dateStyle + "'");
            // Fresh data and a fresh program each run, so no earlier run's connection skips the
            // pooler.
            seed();
            restartProgram();
            const PgBouncer bouncer(poolMode);
            // The company row's port now names the pooler, not the cluster.
            pg().exec(pg().tlsPort, "qor_mob",
                      "update m_firma set port = " + std::to_string(bouncer.port()) +
                          " where nume_firma = " + "'" + plainLogin.company.toStdString() + "'");
            // ALTER DATABASE SET reaches only sessions opened later, so it is set before login; an
            // empty style runs a plain select instead.
            const Undo style(pg().tlsPort, "postgres",
                             *dateStyle
                                 ? "alter database qor1 set datestyle = '" + std::string(dateStyle) + "'"
                                 : "select 1",
                             "alter database qor1 reset datestyle");

            ASSERT_TRUE(login(plainLogin)) << joined(boxes);
            click("ButtonCauta");
            EXPECT_EQ(takeBoxes(), QStringList());
            ASSERT_EQ(gridRows(), 1);
            // Under 'SQL, DMY' the server would send dates day-first, so this checks that the
            // listed date still equals today in ISO form.
            EXPECT_EQ(fImportFactCIMarvo()->dsLogSamoFactc.text("json_factc_date"), today);

            click("Button1");
            EXPECT_EQ(takeBoxes(), QStringList());
            // The one row already listed plus the 30 transactions the import stores.
            EXPECT_EQ(storedRows(), 1 + 30);

            selectRow(0);
            // Cleared so the one URL counted is this export's.
            opened.urls.clear();
            click("ButtonVeziJson");
            EXPECT_EQ(takeBoxes(), QStringList());
            ASSERT_EQ(opened.urls.size(), 1);
            // The export's file name must start with an ISO date followed by "_id_".
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}_id_"))
                            .match(QFileInfo(opened.urls[0].toLocalFile()).fileName())
                            .hasMatch())
                << opened.urls[0].toString().toStdString();
            // Proves the program's login went through this pooler.
            EXPECT_NE(bouncer.log().find("login attempt: db=qor1 user=qor"), std::string::npos)
                << bouncer.log();
            reportFault(
                {"database",
                 QStringLiteral("the company database behind PgBouncer 1.18 (default settings, %1 pooling)%2")
                     .arg(QString::fromUtf8(poolMode),
                          *dateStyle ? QStringLiteral(", the database's DateStyle 'SQL, DMY'") : QString()),
                 "nothing: login, \"Cauta\", import and export work; dates read as yyyy-MM-dd",
                 "every page; the export's file name with its date", "nothing"},
                home.path());
        }
    }
}

} // namespace
