#include "data/pg/Connection.h"

#include "core/AppError.h"
#include "core/NameLookup.h"
#include "core/Text.h"
#include "core/Wait.h"

#include <libpq-fe.h>

#include <QProcessEnvironment>
#include <chrono>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// Calls back, then waits at most one wait slice (and not past `deadline`) for
// the session's socket to become readable, or writable when asked; whether
// it did.
bool waitForSession(Wait& wait, PGconn* session, bool forWrite,
                    Clock::time_point deadline = Clock::time_point::max()) {
    WatchedSocket watched{PQsocket(session), !forWrite, forWrite};
    if (watched.socket < 0) {
        wait.pause();
        return true; // nothing to wait for: libpq reports the state itself
    }
    return wait.forSocket(watched, deadline);
}

// An idle session has nothing to read: one that has was told why its server
// is closing it, or was closed.
bool hasUnreadInput(PGconn* session) {
    WatchedSocket watched{PQsocket(session), true, false};
    return watched.socket >= 0 && pollSockets(std::span(&watched, 1), std::chrono::milliseconds(0));
}

struct CancelDeleter {
    void operator()(PGcancel* cancel) const noexcept { PQfreeCancel(cancel); }
};

// Asks the server to stop the statement running on the session, so it does
// not go on working (or holding locks) for a caller that is gone. libpq's
// cancel request opens a connection of its own and blocks until the server
// takes it, which on a dead link lasts as long as the system tries to
// connect (minutes): it runs on a short-lived thread of its own and the
// caller goes on at once. The request needs nothing of the session, which
// may be finished meanwhile.
void cancelOnServer(PGconn* session) noexcept {
    std::unique_ptr<PGcancel, CancelDeleter> cancel(PQgetCancel(session));
    if (!cancel)
        return;
    try {
        std::thread([request = std::move(cancel)] {
            char error[256];
            PQcancel(request.get(), error, sizeof error);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the server ends the statement when it finds
        // its client gone.
    }
}

// Runs one statement the way PQexecParams() does, without blocking the
// thread: sent, then every result read while `wait` waits. The last result
// comes back (null when the session broke). When the wait throws (a stop),
// the statement is cancelled on the server and the error goes on.
ResultPtr runStatement(Wait& wait, PGconn* session, const std::string& sql,
                       const std::vector<const char*>& values, const RowSink* eachRow = nullptr) {
    if (!PQsendQueryParams(session, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                           nullptr, nullptr, 0))
        return nullptr;
    if (eachRow)
        PQsetSingleRowMode(session); // rows one at a time: a large result never gathers whole
    try {
        for (;;) {
            const int flushed = PQflush(session);
            if (flushed < 0)
                return nullptr;
            if (flushed == 0)
                break;
            waitForSession(wait, session, true);
        }
        ResultPtr last;
        for (;;) {
            while (PQisBusy(session))
                if (waitForSession(wait, session, false) && !PQconsumeInput(session))
                    return nullptr;
            ResultPtr result(PQgetResult(session));
            if (!result)
                return last;
            if (eachRow && PQresultStatus(result.get()) == PGRES_SINGLE_TUPLE) {
                (*eachRow)(result.get());
                continue;
            }
            last = std::move(result);
        }
    } catch (...) {
        cancelOnServer(session);
        throw;
    }
}

// libpq's message for a connect that took too long, as its own blocking
// connect words it.
std::string connectTimedOut(const ConnectionSettings& settings) {
    return "connection to server at \"" + settings.server + "\", port " + std::to_string(settings.port) +
           " failed: timeout expired";
}

// Where a connect goes: libpq's host and hostaddr lists, in pairs.
struct ServerAddresses {
    std::string hosts;     // the server's name, once for each address
    std::string addresses; // empty: libpq takes the host as it is (an address, a socket folder)
};

// The server's addresses, looked up while `wait` waits: libpq would look
// the name up inside its connect call and hold the window for as long as the
// name servers take. The name stays as host, for TLS to check it, each of
// its addresses paired with it in hostaddr; libpq tries them in order, as
// it tries the addresses it looks up itself. The look-up has a bound of
// its own, the connect time-out, before the connect's own begins.
ServerAddresses lookUpServer(Wait& wait, const ConnectionSettings& settings) {
    const std::string& name = settings.server;
    if (name.empty() || name.front() == '/' || isNumericAddress(name))
        return {name, {}};
    const Clock::time_point deadline =
        settings.connectTimeoutSeconds > 0
            ? Clock::now() + std::chrono::seconds(settings.connectTimeoutSeconds)
            : Clock::time_point::max();
    const NameLookup found = lookUpName(wait, name, deadline);
    if (found.timedOut)
        throw AppError(connectTimedOut(settings));
    if (found.addresses.empty()) // libpq's own words
        throw AppError("could not translate host name \"" + name + "\" to address: " + found.error);
    ServerAddresses server;
    for (const std::string& address : found.addresses) {
        const char* separator = server.addresses.empty() ? "" : ",";
        server.hosts += separator + name;
        server.addresses += separator + address;
    }
    return server;
}

// Every connection setting libpq knows that matters, given: with the PG*
// variables gone (forgetLibpqEnvironment) and the password, service and
// certificate files named as none, nothing of the machine changes where or
// how we connect. Keepalive probes and a TCP user time-out (the settings'
// link watch) end a dead link within about a minute instead of the system's
// hours.
std::vector<std::pair<const char*, std::string>> connectOptions(const ConnectionSettings& settings,
                                                                const ServerAddresses& server) {
    return {
        {"host", server.hosts},
        {"hostaddr", server.addresses},
        {"port", std::to_string(settings.port)},
        {"dbname", settings.database},
        {"user", settings.user},
        {"password", settings.password},
        {"sslmode", sslModeName(settings)},
        {"connect_timeout", std::to_string(settings.connectTimeoutSeconds)},
        {"keepalives", "1"},
        {"keepalives_idle", std::to_string(settings.linkWatch.keepAliveIdle.count())},
        {"keepalives_interval", std::to_string(settings.linkWatch.keepAliveInterval.count())},
        {"keepalives_count", std::to_string(settings.linkWatch.keepAliveProbes)},
        {"tcp_user_timeout", std::to_string(settings.linkWatch.unacknowledgedLimit.count() * 1000)},
        {"client_encoding", "UTF8"},
        {"passfile", noFile},
        {"sslrootcert", settings.sslRootCert.empty() ? noFile : settings.sslRootCert},
        {"sslcert", noFile},
        {"sslkey", noFile},
        {"sslcrl", noFile},
        {"channel_binding", settings.requireChannelBinding ? "require" : "prefer"},
        {"gssencmode", "disable"},
        {"application_name", "wimportfactcmarvo"},
    };
}

// Starts a connect with the options, without waiting for it.
SessionPtr startConnect(const ConnectionSettings& settings, const ServerAddresses& server) {
    const auto options = connectOptions(settings, server);
    std::vector<const char*> keywords, values;
    for (const auto& [keyword, value] : options) {
        keywords.push_back(keyword);
        values.push_back(value.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    SessionPtr session(PQconnectStartParams(keywords.data(), values.data(), 0));
    if (!session)
        throw AppError("out of memory allocating a PostgreSQL connection");
    return session;
}

// Drives a started connect to its end while `wait` waits. libpq leaves the
// connect time-out of an asynchronous connect to us: it counts for each
// address tried, as libpq's own connect counts it, and is checked at every
// step too, so that a server answering every step slowly cannot keep the
// connect going past its time.
void finishConnect(Wait& wait, PGconn* session, const ConnectionSettings& settings) {
    const auto timeLimit = std::chrono::seconds(settings.connectTimeoutSeconds);
    const bool limited = settings.connectTimeoutSeconds > 0;
    auto socket = PQsocket(session);
    Clock::time_point deadline = Clock::now() + timeLimit;
    PostgresPollingStatusType polling =
        PQstatus(session) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (polling != PGRES_POLLING_OK) {
        if (polling == PGRES_POLLING_FAILED)
            throw AppError(sessionError(session));
        // May throw: the session is abandoned.
        const bool ready = waitForSession(wait, session, polling == PGRES_POLLING_WRITING,
                                          limited ? deadline : Clock::time_point::max());
        if (limited && Clock::now() >= deadline)
            throw AppError(connectTimedOut(settings));
        if (ready)
            polling = PQconnectPoll(session);
        if (PQsocket(session) != socket) {
            socket = PQsocket(session);
            deadline = Clock::now() + timeLimit;
        }
    }
}

// A new session as every statement expects it: sending returns at once
// (runStatement() flushes the rest), and dates read as ISO.
void prepareSession(Wait& wait, PGconn* session, const ConnectionSettings& settings) {
    if (PQsetnonblocking(session, 1) != 0)
        throw AppError(sessionError(session));
#ifdef _WIN32
    // libpq takes tcp_user_timeout on Linux only; Windows' own limit does the same.
    setUnacknowledgedLimit(PQsocket(session), settings.linkWatch.unacknowledgedLimit);
#else
    static_cast<void>(settings);
#endif
    const char* dateStyle = PQparameterStatus(session, "DateStyle");
    if (!dateStyle || std::string_view(dateStyle).substr(0, 3) != "ISO") {
        const ResultPtr set = runStatement(wait, session, isoDateStyle, {});
        if (!set || PQresultStatus(set.get()) != PGRES_COMMAND_OK)
            throw AppError(sessionError(session));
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

SessionPtr Connection::takePooled(const std::string& key) {
    const auto found = pool_.find(key);
    if (found == pool_.end())
        return nullptr;
    auto& sessions = found->second;
    while (!sessions.empty()) {
        SessionPtr session = std::move(sessions.back());
        sessions.pop_back();
        // A session with something to read is going away: no statement is sent into it.
        if (hasUnreadInput(session.get()))
            continue;
        if (PQstatus(session.get()) == CONNECTION_OK && PQtransactionStatus(session.get()) == PQTRANS_IDLE)
            return session;
    }
    return nullptr;
}

SessionPtr Connection::acquire(Wait& wait, const std::string& key, bool& fromPool) {
    SessionPtr session = takePooled(key);
    fromPool = session != nullptr;
    if (fromPool)
        return session;
    session = startConnect(settings_, lookUpServer(wait, settings_));
    finishConnect(wait, session.get(), settings_);
    prepareSession(wait, session.get(), settings_);
    return session;
}

void Connection::release(const std::string& key, SessionPtr session) {
    if (!settings_.pooling || PQstatus(session.get()) != CONNECTION_OK ||
        PQtransactionStatus(session.get()) != PQTRANS_IDLE || pooledSessions() >= maxPooledSessions)
        return; // the session ends here
    pool_[key].push_back(std::move(session));
}

ResultPtr Connection::execute(Wait& wait, const std::string& positionalSql, const ParamValues& params,
                              Resend resend) {
    return execute(wait, positionalSql, params, resend, RowSink());
}

ResultPtr Connection::execute(Wait& wait, const std::string& positionalSql, const ParamValues& params,
                              Resend resend, const RowSink& eachRow) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& value : params)
        values.push_back(value ? value->c_str() : nullptr);

    const std::string key = sessionKey();
    for (int attempt = 0;; ++attempt) {
        bool fromPool = false;
        SessionPtr session = acquire(wait, key, fromPool);
        bool handedOver = false;
        const RowSink counting = [&eachRow, &handedOver](const PGresult* row) {
            handedOver = true;
            eachRow(row);
        };
        ResultPtr result =
            runStatement(wait, session.get(), positionalSql, values, eachRow ? &counting : nullptr);
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            release(key, std::move(session));
            return result;
        }
        // A pooled session can have lost its server (a restart) while it
        // waited; a read is then sent once more on a new one. A write may
        // have run before the session died, so it fails instead: sent twice it
        // could be stored twice.
        if (resend == Resend::IfSessionDied && fromPool && attempt == 0 && !handedOver &&
            PQstatus(session.get()) == CONNECTION_BAD) {
            pool_.erase(key);
            continue;
        }
        const char* primary = result ? PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        const char* sqlState = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        std::string message = primary ? primary : sessionError(session.get());
        const bool sessionBroke = PQstatus(session.get()) == CONNECTION_BAD;
        release(key, std::move(session));
        if (sessionBroke && resend == Resend::Never)
            throw OutcomeUnknown(message, sqlState ? sqlState : "");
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
