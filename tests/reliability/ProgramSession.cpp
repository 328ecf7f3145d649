/*
 * This sets up the reliability tests that break the program's surroundings. seedCompany writes a
 * company's directory row and its operator, application, eu and config_samo rows.
 * ProgramSession::SetUp starts both clusters and the SAMO test server with three pages, seeds two
 * companies and a journal row, then starts the program with shorter time-outs. ClusterOutage, Undo
 * and ReadOnly each change something for a test and put it back in their destructors.
 */
#include "ProgramSession.h"

#include "data/u_dmCon.h"
#include "import/JournalGrid.h"
#include "import/u_fImportFactCIMarvo.h"
#include "login/LoginSequence.h"
#include "samo/u_fProc_Samo.h"
#include "tests/support/HostCommand.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#ifndef _WIN32
#include <unistd.h>
#endif

using namespace std::chrono_literals;

// plainLogin is seeded on the TLS cluster in qor1. hashedLogin is seeded on the plain cluster in
// qor2 and is stored hashed.
const Credentials plainLogin{"FIRMA", "ion", "parola1"};
const Credentials hashedLogin{"Firma Hash", "ana", QString::fromUtf8("Parolă-2")};

std::string joined(const QStringList& texts) {
    return texts.join(" | ").toStdString();
}

namespace {

// A text as an SQL literal that no test value can end early.
std::string literal(const QString& value) {
    const std::string text = value.toStdString();
    EXPECT_EQ(text.find("$v$"), std::string::npos);
    return "$v$" + text + "$v$";
}

// Runs one of the project's scripts; its output when it fails.
bool runScript(const QString& script, const QStringList& arguments, QString* output = nullptr) {
    const HostRun run =
        runOnHost(QString::fromStdString(sourcePath("scripts/" + script.toStdString())), arguments);
    if (output)
        *output = run.output;
    return run.ok();
}

QStringList clusterArguments(ClusterOutage::Cluster cluster) {
    const bool tls = cluster == ClusterOutage::Cluster::Tls;
    // The arguments are the cluster's data folder, then its port. stop passes only the folder.
    QStringList args{QString::fromStdString(pg().root) + (tls ? "/tls" : "/plain"),
                     QString::number(tls ? pg().tlsPort : pg().plainPort)};
    if (!tls)
        args << "--no-tls"; // without it the cluster would come back with TLS
    return args;
}

} // namespace

void seedCompany(const Credentials& c, int port, const std::string& database, bool hashed,
                 const std::string& samoApi) {
    // A hashed company stores the sha256Hex of the password and names HashSHA2 in its directory
    // row.
    const std::string password = literal(hashed ? sha256Hex(c.password) : c.password);
    pg().exec(pg().tlsPort, "qor_mob",
              "insert into m_firma values (" + literal(c.company) + ", '127.0.0.1', " + std::to_string(port) +
                  ", '" + database + "', true, false, " + (hashed ? "'HashSHA2'" : "null") + ")");
    pg().exec(port, database,
              "insert into emitent (emitent, operator_parola, eu_punct_lucru) values (" + literal(c.user) +
                  ", " + password +
                  ", 'PL 1');"
                  "insert into aplicatie_mob values ('wImportFactCMarvo', true, null);"
                  "insert into aplicatie_mob_emitent values ('wimportfactcmarvo', " +
                  literal(c.user) +
                  ", 'operator');"
                  "insert into eu (cod_cci, tara, localit, adresa, jas_ip) values ('RO 1', 'RO', 'Cluj', "
                  "'Str. 1', 'rapoarte:8443');"
                  "insert into config_samo values (" +
                  literal(QString::fromStdString(samoApi)) + ", 'samo.user', 'samo-pass-1')");
}

ClusterOutage::ClusterOutage(Cluster cluster) : cluster_(cluster) {}

// A cluster left stopped is restarted here, so a test that fails between stop and start does not
// leave the following tests without that cluster.
ClusterOutage::~ClusterOutage() {
    if (stopped_)
        start();
}

void ClusterOutage::stop() {
    QString output;
    if (!runScript("pg-cluster", {"stop", clusterArguments(cluster_).at(0)}, &output))
        ADD_FAILURE() << "pg-cluster stop: " << output.toStdString();
    // The cluster is marked stopped even when the script failed, so the destructor still tries a
    // start.
    stopped_ = true;
}

void ClusterOutage::start() {
    ensureRunning(cluster_);
    stopped_ = false;
}

void ClusterOutage::ensureRunning(Cluster cluster) {
    QString output;
    if (!runScript("pg-cluster", QStringList{"start"} + clusterArguments(cluster), &output))
        ADD_FAILURE() << "pg-cluster start: " << output.toStdString();
}

// doSql runs at once. undoSql runs exactly once: through now(), or at the latest in the
// destructor.
Undo::Undo(int port, std::string database, const std::string& doSql, std::string undoSql)
    : port_(port), database_(std::move(database)), undoSql_(std::move(undoSql)) {
    pg().exec(port_, database_, doSql);
}

Undo::~Undo() {
    // Failures are turned into test failures here, because an exception leaving a destructor would
    // end the whole run.
    try {
        now();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "could not undo: " << e.what();
    }
}

void Undo::now() {
    if (done_)
        return;
    // The flag is set before running the undo, so an undo that throws is not retried by the
    // destructor.
    done_ = true;
    pg().exec(port_, database_, undoSql_);
}

namespace {
// Permissions do not stop root: the immutable flag does, set on the host.
bool hostIsRoot() {
#ifdef _WIN32
    static const bool root = underWine() && runOnHost("id", {"-u"}).output.trimmed() == "0";
    return root;
#else
    return geteuid() == 0;
#endif
}
} // namespace

ReadOnly::ReadOnly(QString path) : path_(std::move(path)) {
    if (hostIsRoot()) {
        // applied_ records whether the change took. undo then reverses only a change that was
        // made, and effective reports false otherwise.
        applied_ = runOnHost("chattr", {"+i", hostPath(path_)}).ok();
    } else {
        // A folder keeps execute, so it can still be entered and listed but not written to.
        const bool folder = QFileInfo(path_).isDir();
        applied_ =
            QFile::setPermissions(path_, folder ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner);
    }
}

ReadOnly::~ReadOnly() {
    undo();
}

void ReadOnly::undo() {
    if (!applied_)
        return;
    applied_ = false;
    if (hostIsRoot()) {
        runOnHost("chattr", {"-i", hostPath(path_)});
    } else {
        const bool folder = QFileInfo(path_).isDir();
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner |
                                         (folder ? QFile::ExeOwner : QFile::Permissions()));
    }
}

// Writability is checked by trying to write: creating a probe file in a folder, or appending to a
// file. If that write succeeds, the path is not read-only and the probe is removed.
bool ReadOnly::effective() const {
    if (!applied_)
        return false;
    if (QFileInfo(path_).isDir()) {
        QFile probe(QDir(path_).filePath("probe"));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            return false;
        }
        return true;
    }
    QFile file(path_);
    return !file.open(QIODevice::WriteOnly | QIODevice::Append);
}

void ProgramSession::SetUp() {
    ClusterOutage::ensureRunning(ClusterOutage::Cluster::Tls);
    ClusterOutage::ensureRunning(ClusterOutage::Cluster::Plain);
    ASSERT_NO_FATAL_FAILURE(ProgramDriver::SetUp());

    // The scenario is set before the server starts. samoApi must be known before seed, which
    // writes it into config_samo.
    scenario.pages = 3;
    samo.setScenario(scenario);
    samo.start();
    samoApi = samo.baseUrl() + "/api";
    seed();

    // Shorter time-outs, so that a hung server shows in seconds, yet long
    // enough for a sanitizer build on a busy machine.
    samoHttp.connectTimeout = samoHttp.receiveTimeout = samoHttp.sendTimeout = 10s;
    startProgram();
}

void ProgramSession::restartProgram() {
    endProgram();
    startProgram();
}

void ProgramSession::startProgram() {
    ProgramDriver::startProgram(samoHttp);
    pointDirectoryAtTestCluster(*dmCon());
    dmCon()->conQorMob.setConnectTimeout(10);
    dmCon()->conQor.setConnectTimeout(10);
}

void ProgramSession::seed() {
    pg().resetData();
    seedCompany(plainLogin, pg().tlsPort, "qor1", false, samoApi);
    seedCompany(hashedLogin, pg().plainPort, "qor2", true, samoApi);
    // This adds one journal row, J-1, dated today, for the import window to list.
    pg().exec(
        pg().tlsPort, "qor1",
        "insert into log_samo_factc (id, json_factc, json_factc_date, json_factc_nr) values ('J-1', "
        "'{\"id\": \"J-1\", \"clientData\": {\"client\": \"Alfa SRL\", \"cui\": \"RO1\"}}', current_date, "
        "'FC 1')");
}

int ProgramSession::gridRows() {
    return child<JournalGrid>(importWindow(), "cxGrid1")->visibleRowCount();
}

QString ProgramSession::currentId() {
    // The id is empty while the journal query is closed.
    return fImportFactCIMarvo()->dsLogSamoFactc.isOpen() ? fImportFactCIMarvo()->dsLogSamoFactc.text("id")
                                                         : QString();
}

void ProgramSession::selectRow(int row) {
    JournalGrid* grid = child<JournalGrid>(importWindow(), "cxGrid1");
    grid->view()->setCurrentIndex(grid->view()->model()->index(row, 0));
}
