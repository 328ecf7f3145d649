#include "data/pg/Connection.h"

#include "core/AppError.h"
#include "core/Text.h"
#include "core/Waiting.h"

#include <libpq-fe.h>

#include <QProcessEnvironment>
#include <chrono>
#include <numeric>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace db {
namespace {

const char* sslModeName(const ConnectionSettings& settings) {
    if (!settings.sslRootCert.empty())
        return "verify-full";
    return settings.sslMode == SslMode::Require ? "require" : "prefer";
}

using Clock = std::chrono::steady_clock;

// A file name that names no file on any system: libpq then finds no password
// file, CA, client certificate or revocation list of the user's own.
#ifdef _WIN32
constexpr const char* noFile = "nul:\\none";
#else
constexpr const char* noFile = "/dev/null/none";
#endif

// libpq takes every connection setting it is not given (and some it is, such
// as PGHOSTADDR over the host) from PG* environment variables, and an empty
// value given counts as not given. The program reads no environment, so
// they are removed from the process when a connection is made, before any
// session; not at each connect, which would scan and change the environment
// while other code of the process may read it.
void forgetLibpqEnvironment() {
    for (const QString& name : QProcessEnvironment::systemEnvironment().keys())
        if (name.startsWith(QStringLiteral("PG"), Qt::CaseInsensitive))
            qunsetenv(name.toLocal8Bit().constData());
}

// The session's last error, without libpq's line break.
std::string sessionError(PGconn* session) {
    return std::string(trimmed(PQerrorMessage(session)));
}

// Dates come back as yyyy-MM-dd only under DateStyle ISO. The connect cannot
// ask for it (PgBouncer refuses start-up options), and a database, a role or
// PgBouncer may set another one, so every new session is checked and set.
constexpr const char* isoDateStyle = "SET DateStyle = ISO, YMD";

// Waits at most one wait slice (or `sliceMs`) for the session's socket to
// become readable, or writable when asked; whether it did.
bool socketReady(PGconn* session, bool forWrite, int sliceMs = static_cast<int>(waitSlice.count())) {
    const auto socket = PQsocket(session);
    if (socket < 0)
        return true; // nothing to wait for: libpq reports the state itself
#ifdef _WIN32
    // select(), not WSAPoll(): older Windows 10 builds never report a failed
    // connect through WSAPoll().
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    const auto handle = static_cast<SOCKET>(socket);
    FD_SET(handle, forWrite ? &writable : &readable);
    FD_SET(handle, &failed);
    timeval timeout{0, sliceMs * 1000};
    return select(0, &readable, &writable, &failed, &timeout) > 0;
#else
    pollfd watched{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    return poll(&watched, 1, sliceMs) > 0;
#endif
}

struct CancelDeleter {
    void operator()(PGcancel* cancel) const noexcept { PQfreeCancel(cancel); }
};

// Asks the server to stop the statement running on the session, so it does
// not go on working (or holding locks) for a caller that is gone.
void cancelOnServer(PGconn* session) noexcept {
    const std::unique_ptr<PGcancel, CancelDeleter> cancel(PQgetCancel(session));
    char error[256];
    if (cancel)
        PQcancel(cancel.get(), error, sizeof error);
}

// libpq's message for a connect that took too long, as its own blocking
// connect words it.
std::string connectTimedOut(const ConnectionSettings& settings) {
    return "connection to server at \"" + settings.server + "\", port " + std::to_string(settings.port) +
           " failed: timeout expired";
}

// Runs one statement the way PQexecParams() does, without blocking the
// thread: sent, then every result read while the wait hook runs. The last
// result comes back (null when the session broke). When the hook throws, the
// statement is cancelled on the server and the error goes on.
ResultPtr runStatement(PGconn* session, const std::string& sql, const std::vector<const char*>& values) {
    if (!PQsendQueryParams(session, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                           nullptr, nullptr, 0))
        return nullptr;
    try {
        for (;;) {
            const int flushed = PQflush(session);
            if (flushed < 0)
                return nullptr;
            if (flushed == 0)
                break;
            socketReady(session, true);
            WaitHook::whileWaiting();
        }
        ResultPtr last;
        for (;;) {
            while (PQisBusy(session)) {
                if (socketReady(session, false) && !PQconsumeInput(session))
                    return nullptr;
                if (PQisBusy(session))
                    WaitHook::whileWaiting();
            }
            ResultPtr result(PQgetResult(session));
            if (!result)
                return last;
            last = std::move(result);
        }
    } catch (...) {
        cancelOnServer(session);
        throw;
    }
}

} // namespace

Connection::Connection(std::string name, ConnectionSettings settings)
    : name_(std::move(name)), settings_(std::move(settings)) {
    forgetLibpqEnvironment();
}

std::string Connection::sessionKey() const {
    const ConnectionSettings& s = settings_;
    return s.server + '\x1f' + std::to_string(s.port) + '\x1f' + s.database + '\x1f' + s.user + '\x1f' +
           s.password + '\x1f' + sslModeName(s) + '\x1f' + s.sslRootCert + '\x1f' +
           (s.requireChannelBinding ? "bound" : "");
}

SessionPtr Connection::acquire(const std::string& key, bool& fromPool) {
    fromPool = false;
    if (auto found = pool_.find(key); found != pool_.end()) {
        auto& sessions = found->second;
        while (!sessions.empty()) {
            SessionPtr session = std::move(sessions.back());
            sessions.pop_back();
            // An idle session has nothing to read. One that has was told why
            // its server is closing it, or was closed: it is not used, so a
            // statement is not sent into a session that is going away.
            if (socketReady(session.get(), false, 0))
                continue;
            if (PQstatus(session.get()) == CONNECTION_OK &&
                PQtransactionStatus(session.get()) == PQTRANS_IDLE) {
                fromPool = true;
                return session;
            }
        }
    }
    const std::string port = std::to_string(settings_.port);
    const std::string timeout = std::to_string(settings_.connectTimeoutSeconds);
    // Every setting that matters is given, the PG* variables are gone
    // (forgetLibpqEnvironment), the password, service and certificate files
    // are none: nothing of the machine changes where or how we connect.
    // Keepalive probes and a TCP user time-out end a dead link within about a
    // minute instead of the system's hours.
    const char* keywords[] = {"host",
                              "port",
                              "dbname",
                              "user",
                              "password",
                              "sslmode",
                              "connect_timeout",
                              "keepalives",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "tcp_user_timeout",
                              "client_encoding",
                              "passfile",
                              "sslrootcert",
                              "sslcert",
                              "sslkey",
                              "sslcrl",
                              "channel_binding",
                              "gssencmode",
                              "application_name",
                              nullptr};
    const char* values[] = {settings_.server.c_str(),
                            port.c_str(),
                            settings_.database.c_str(),
                            settings_.user.c_str(),
                            settings_.password.c_str(),
                            sslModeName(settings_),
                            timeout.c_str(),
                            "1",
                            "30",
                            "10",
                            "3",
                            "60000",
                            "UTF8",
                            noFile,
                            settings_.sslRootCert.empty() ? noFile : settings_.sslRootCert.c_str(),
                            noFile,
                            noFile,
                            noFile,
                            settings_.requireChannelBinding ? "require" : "prefer",
                            "disable",
                            "wimportfactcmarvo",
                            nullptr};
    SessionPtr session(PQconnectStartParams(keywords, values, 0));
    if (!session)
        throw AppError("out of memory allocating a PostgreSQL connection");
    // libpq leaves the connect time-out of an asynchronous connect to us: it
    // counts for each address tried, as libpq's own connect counts it.
    const auto timeLimit = std::chrono::seconds(settings_.connectTimeoutSeconds);
    auto socket = PQsocket(session.get());
    Clock::time_point deadline = Clock::now() + timeLimit;
    PostgresPollingStatusType polling =
        PQstatus(session.get()) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (polling != PGRES_POLLING_OK) {
        if (polling == PGRES_POLLING_FAILED)
            throw AppError(sessionError(session.get()));
        const bool ready = socketReady(session.get(), polling == PGRES_POLLING_WRITING);
        WaitHook::whileWaiting(); // may throw: the session is abandoned
        // Checked at each step too: a server that answers every step slowly
        // must not keep the connect going past its time.
        if (settings_.connectTimeoutSeconds > 0 && Clock::now() >= deadline)
            throw AppError(connectTimedOut(settings_));
        if (ready)
            polling = PQconnectPoll(session.get());
        if (PQsocket(session.get()) != socket) {
            socket = PQsocket(session.get());
            deadline = Clock::now() + timeLimit;
        }
    }
    // Sending a statement returns at once too; runStatement() flushes the rest.
    if (PQsetnonblocking(session.get(), 1) != 0)
        throw AppError(sessionError(session.get()));
    const char* dateStyle = PQparameterStatus(session.get(), "DateStyle");
    if (!dateStyle || std::string_view(dateStyle).substr(0, 3) != "ISO") {
        const ResultPtr set = runStatement(session.get(), isoDateStyle, {});
        if (!set || PQresultStatus(set.get()) != PGRES_COMMAND_OK)
            throw AppError(sessionError(session.get()));
    }
    return session;
}

void Connection::release(const std::string& key, SessionPtr session) {
    if (!settings_.pooling || PQstatus(session.get()) != CONNECTION_OK ||
        PQtransactionStatus(session.get()) != PQTRANS_IDLE || pooledSessions() >= maxPooledSessions)
        return; // the session ends here
    pool_[key].push_back(std::move(session));
}

ResultPtr Connection::execute(const std::string& positionalSql, const ParamValues& params, Resend resend) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& value : params)
        values.push_back(value ? value->c_str() : nullptr);

    const std::string key = sessionKey();
    for (int attempt = 0;; ++attempt) {
        bool fromPool = false;
        SessionPtr session = acquire(key, fromPool);
        ResultPtr result = runStatement(session.get(), positionalSql, values);
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            release(key, std::move(session));
            return result;
        }
        // A pooled session can have lost its server (a restart) while it
        // waited; a read is then sent once more on a new one. A write may
        // have run before the session died, so it fails instead: sent twice it
        // could be stored twice.
        if (resend == Resend::IfSessionDied && fromPool && attempt == 0 &&
            PQstatus(session.get()) == CONNECTION_BAD) {
            pool_.erase(key);
            continue;
        }
        const char* primary = result ? PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        const char* sqlState = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        std::string message = primary ? primary : sessionError(session.get());
        release(key, std::move(session));
        throw AppError(message, sqlState ? sqlState : "");
    }
}

size_t Connection::pooledSessions() const {
    return std::accumulate(pool_.begin(), pool_.end(), size_t{0},
                           [](size_t sum, const auto& entry) { return sum + entry.second.size(); });
}

void Connection::clearPool() {
    pool_.clear();
}

} // namespace db
