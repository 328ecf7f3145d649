#pragma once

#include "core/LinkWatch.h"
#include "core/Wait.h"
#include "data/pg/PgHandles.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace db {

// libpq's own meanings: require demands TLS, prefer falls back to plain.
enum class SslMode { Require, Prefer };

struct ConnectionSettings {
    std::string server;
    int port = 5432;
    std::string database;
    std::string user;
    std::string password;
    SslMode sslMode = SslMode::Require;
    int connectTimeoutSeconds = 15;
    bool pooling = false;
    // A CA file: the server's certificate must chain to it and name the host
    // (libpq's verify-full), whatever sslMode says. Empty: no verification.
    std::string sslRootCert;
    // Only SCRAM bound to the TLS channel is accepted as a password exchange.
    bool requireChannelBinding = false;
    LinkWatch linkWatch;
};

using ParamValues = std::vector<std::optional<std::string>>; // std::nullopt is SQL NULL

// Takes a statement's rows one at a time, each as a result of one row.
using RowSink = std::function<void(const PGresult* row)>;

// A statement whose session broke before its answer came (a dead link, a
// server restarted): whether it ran, and a write took effect, is unknown.
class OutcomeUnknown : public AppError {
public:
    using AppError::AppError;
};

// Whether a statement may be sent a second time on a fresh session when its
// pooled session turns out dead: a read may; a write's outcome on a dead
// session is unknown, so it is never sent twice.
enum class Resend { IfSessionDied, Never };

// A PostgreSQL connection in disconnected mode: every statement connects
// implicitly (or takes a pooled session), runs, fetches all its rows and
// releases the session again. Callers never open or close it.
class Connection {
public:
    static constexpr size_t maxPooledSessions = 100;

    Connection(std::string name, ConnectionSettings settings);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& name() const { return name_; }
    const ConnectionSettings& settings() const { return settings_; }

    // Server, port and database take effect at the next implicit connect;
    // sessions pooled for the old target stay with that target.
    void setServer(const std::string& server) { settings_.server = server; }
    void setPort(int port) { settings_.port = port; }
    void setDatabase(const std::string& database) { settings_.database = database; }
    void setSslMode(SslMode mode) { settings_.sslMode = mode; }
    void setUser(const std::string& user) { settings_.user = user; }
    void setPassword(const std::string& password) { settings_.password = password; }
    void setConnectTimeout(int seconds) { settings_.connectTimeoutSeconds = seconds; }
    void setLinkWatch(const LinkWatch& watch) { settings_.linkWatch = watch; }

    // Runs one statement with its parameters bound as text of unspecified type
    // (the server infers each type). The connect and the statement wait for
    // the server through `wait`, which calls back at least every waitSlice;
    // when it throws (Cancelled for a stop), the statement is cancelled on
    // the server, the session dropped and the error goes on. Throws AppError
    // with libpq's message; OutcomeUnknown when a statement that may not be
    // sent twice lost its session before its answer came.
    ResultPtr execute(Wait& wait, const std::string& positionalSql, const ParamValues& params,
                      Resend resend = Resend::IfSessionDied);
    // The same, handing the rows to `eachRow` as they arrive (libpq's
    // single-row mode) instead of gathering them: the result that comes
    // back is the statement's last, without rows. A statement is sent once
    // more only while no row has been handed over.
    ResultPtr execute(Wait& wait, const std::string& positionalSql, const ParamValues& params, Resend resend,
                      const RowSink& eachRow);

    // Sessions waiting in the pool, over every target.
    size_t pooledSessions() const;
    // Finishes every pooled session.
    void clearPool();

private:
    std::string sessionKey() const;
    // A pooled session of the target that is still usable, else null.
    SessionPtr takePooled(const std::string& key);
    // A pooled session, else a new one connected and prepared.
    SessionPtr acquire(Wait& wait, const std::string& key, bool& fromPool);
    void release(const std::string& key, SessionPtr session);

    std::string name_;
    ConnectionSettings settings_;
    std::map<std::string, std::vector<SessionPtr>> pool_;
};

} // namespace db
