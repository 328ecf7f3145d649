/*
 * Reaches the test run's PostgreSQL clusters as the superuser. PgFixture::get reads ports, root
 * and qor's password once from the state file the fixture script wrote. exec and scalar each open
 * their own superuser connection for one statement, and qorSettings builds the settings the
 * program's own layer uses. Also locates and reads files of the source tree.
 */
#include "tests/support/PgFixture.h"

#include "data/pg/PgHandles.h"

#include <QByteArray>
#include <fstream>
#include <libpq-fe.h>
#include <map>
#include <stdexcept>

namespace {

db::SessionPtr superuser(int port, const std::string& database) {
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port) + " dbname=" + database +
                                 " user=postgres sslmode=disable application_name=wimport_tests";
    db::SessionPtr session(PQconnectdb(conninfo.c_str()));
    if (PQstatus(session.get()) != CONNECTION_OK)
        throw std::runtime_error("test superuser connect: " + std::string(PQerrorMessage(session.get())));
    return session;
}

db::ResultPtr run(int port, const std::string& database, const std::string& sql) {
    db::SessionPtr session = superuser(port, database);
    db::ResultPtr result(PQexec(session.get(), sql.c_str()));
    const ExecStatusType status = PQresultStatus(result.get());
    // Both statements without rows and queries with rows count as success; any other status throws
    // with the server's message and the SQL.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error("test SQL failed: " + std::string(PQerrorMessage(session.get())) + "\n" +
                                 sql);
    return result;
}

} // namespace

const PgFixture& PgFixture::get() {
    // A function-local static is built on the first call only. If reading the file throws, the
    // static stays unbuilt and the next call tries again.
    static const PgFixture fixture = [] {
        // A test program with clusters of its own names their state file.
        const QByteArray own = qgetenv("WIMPORT_TEST_PG_STATE");
        // WIMPORT_TEST_PG_STATE in the environment overrides the path compiled in.
        const char* path = own.isEmpty() ? WIMPORT_TEST_PG_STATE : own.constData();
        std::ifstream in(path);
        if (!in)
            throw std::runtime_error(std::string("cannot read ") + path + ": is the pg fixture running?");
        std::map<std::string, std::string> values;
        // Each line is KEY=VALUE split at its first '=', so values may contain '='. Lines without
        // '=' are ignored, and a repeated key keeps its last value.
        for (std::string line; std::getline(in, line);)
            if (const auto eq = line.find('='); eq != std::string::npos)
                values[line.substr(0, eq)] = line.substr(eq + 1);
        PgFixture f;
        // A missing key throws from at(), and a non-numeric port throws from stoi.
        f.root = values.at("ROOT");
        f.tlsPort = std::stoi(values.at("TLS_PORT"));
        f.plainPort = std::stoi(values.at("PLAIN_PORT"));
        f.qorPassword = values.at("QOR_PASSWORD");
        return f;
    }();
    return fixture;
}

void PgFixture::exec(int port, const std::string& database, const std::string& sql) const {
    run(port, database, sql);
}

std::string PgFixture::scalar(int port, const std::string& database, const std::string& sql) const {
    db::ResultPtr result = run(port, database, sql);
    // Gives the first column of the first row, and an empty string both for no rows and for NULL.
    if (PQntuples(result.get()) == 0 || PQgetisnull(result.get(), 0, 0))
        return {};
    return PQgetvalue(result.get(), 0, 0);
}

db::ConnectionSettings PgFixture::qorSettings(int port, const std::string& database, db::SslMode mode) const {
    db::ConnectionSettings s;
    s.server = "127.0.0.1";
    s.port = port;
    s.database = database;
    s.user = "qor";
    s.password = qorPassword;
    s.sslMode = mode;
    return s;
}

void PgFixture::resetData() const {
    const std::string company = "truncate emitent, eu, aplicatie_mob, aplicatie_mob_emitent, config_samo, "
                                "log_samo_factc";
    // qor_mob and qor1 live on the TLS cluster and qor2 on the plain one. Both company databases
    // lose the same set of tables.
    exec(tlsPort, "qor_mob", "truncate m_firma");
    exec(tlsPort, "qor1", company);
    exec(plainPort, "qor2", company);
}

std::string sourcePath(const std::string& relativePath) {
    return std::string(WIMPORT_SOURCE_DIR) + "/" + relativePath;
}

std::string sourceFile(const std::string& relativePath) {
    std::ifstream in(sourcePath(relativePath), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + relativePath);
    // Reads the file in binary mode, so the bytes come back unchanged.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
