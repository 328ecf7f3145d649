// The whole program as start-up creates it, against the test run's PostgreSQL
// and our SAMO test server, driven through its windows offscreen; and the
// means to break its surroundings for real.
#pragma once

#include "tests/support/PgFixture.h"
#include "tests/support/ProgramDriver.h"

#include "SamoServer.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <string>

// A company on the TLS cluster (qor1), its password stored as typed.
extern const Credentials plainLogin;
// A company on the cluster without TLS (qor2), its password stored as a SHA-256 digest.
extern const Credentials hashedLogin;

// A company of the directory whose database is `database` on `port`: its
// user (password as typed, or its SHA-256 digest when `hashed`), the
// application registered and assigned, its own record, config_samo.
void seedCompany(const Credentials& credentials, int port, const std::string& database, bool hashed,
                 const std::string& samoApi);

// One of the test run's two clusters, stopped for real (pg-cluster stop) and
// started again on its own port; started again in any case when this goes
// away, so a failing test leaves no cluster down for the next one.
class ClusterOutage {
public:
    enum class Cluster { Tls, Plain };
    explicit ClusterOutage(Cluster cluster);
    ~ClusterOutage();
    ClusterOutage(const ClusterOutage&) = delete;
    ClusterOutage& operator=(const ClusterOutage&) = delete;

    void stop();
    void start();
    bool stopped() const { return stopped_; }

    // pg-cluster start is a no-op for a running cluster.
    static void ensureRunning(Cluster cluster);

private:
    Cluster cluster_;
    bool stopped_ = false;
};

// Runs statements as the superuser now and others when this goes away
// (a renamed column renamed back, a changed password restored).
class Undo {
public:
    Undo(int port, std::string database, const std::string& doSql, std::string undoSql);
    ~Undo();
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    void now(); // undoes at once, once

private:
    int port_;
    std::string database_, undoSql_;
    bool done_ = false;
};

// A file or folder that refuses writes for real. Root ignores permission bits,
// so as root it gets the immutable attribute (chattr +i), otherwise it loses
// its write permission. effective() says whether writes are refused now (a
// file system without attributes, say, cannot do it as root).
class ReadOnly {
public:
    explicit ReadOnly(QString path);
    ~ReadOnly();
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;
    bool effective() const;
    void undo();

private:
    QString path_;
    bool applied_ = false;
};

class ProgramSession : public ProgramDriver {
protected:
    void SetUp() override;

    // Seeds both companies (login rows, config_samo pointing at our SAMO
    // server) and one journal row "J-1" dated today in qor1.
    void seed();

    // Ends the program's objects and creates them again, as a new run would
    // (a successful login is final for a run).
    void restartProgram();
    // The SAMO client's settings at the next start.
    HttpClientSettings samoHttp;

    int gridRows();
    // The grid's current row as the query sees it.
    QString currentId();
    void selectRow(int row);

    samotest::SamoServer samo;
    samotest::Scenario scenario;
    std::string samoApi;

private:
    void startProgram();
};

// Text of a box list for failure messages.
std::string joined(const QStringList& texts);
