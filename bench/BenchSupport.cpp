/*
 * Helpers for the benchmark programs. They parse "--name value" arguments, exiting with status 2
 * on bad input. They point a db::Connection or a bare libpq session at the benchmark database and
 * run statements that throw on failure. They read timing and memory figures and gather key/value
 * text that Report prints on one line.
 */
#include "bench/BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <libpq-fe.h>
#include <malloc.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace bench {

Options::Options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // rfind at 0 tests for the prefix. "--pages 500" stores values_["pages"] = "500", a
        // repeated name keeps its last value, and a trailing "--pages" with no value fails.
        if (arg.rfind("--", 0) != 0 || i + 1 >= argc)
            fail("expected --name value, got '" + arg + "'");
        values_[arg.substr(2)] = argv[++i];
    }
}

std::string Options::text(const std::string& name, const std::string& fallback) const {
    const auto found = values_.find(name);
    return found == values_.end() ? fallback : found->second;
}

int Options::integer(const std::string& name, int fallback) const {
    const auto found = values_.find(name);
    if (found == values_.end())
        return fallback;
    try {
        // std::stoi takes a leading number, so "12abc" gives 12. Non-numbers and out-of-range
        // values throw and end in fail().
        return std::stoi(found->second);
    } catch (const std::exception&) {
        fail("--" + name + " needs a number, got '" + found->second + "'");
    }
}

void Options::fail(const std::string& message) {
    std::cerr << "bench: " << message << '\n';
    // Status 2 tells a usage error apart from a failed run, which the mains end with 1.
    std::exit(2);
}

Database::Database(const Options& options)
    : host(options.text("host", "127.0.0.1")), port(options.integer("port", 5432)),
      name(options.text("database", "qor1")), user(options.text("user", "qor")),
      password(options.text("password")) {}

void Database::pointAt(db::Connection& conQor) const {
    conQor.setServer(host);
    conQor.setPort(port);
    conQor.setDatabase(name);
    conQor.setUser(user);
    conQor.setPassword(password);
    conQor.setSslMode(db::SslMode::Prefer);
}

db::SessionPtr Database::connect() const {
    // values points into portText, so it must outlive the connect call.
    const std::string portText = std::to_string(port);
    // The settings db::Connection gives every session, so both sides talk
    // to the server the same way (TLS included).
    const char* keywords[] = {
        "host",     "port",       "dbname",  "user", "password", "sslmode", "client_encoding",
        "passfile", "gssencmode", "options", nullptr};
    // passfile /dev/null keeps libpq from reading a password file, and DateStyle ISO,YMD makes
    // dates arrive as YYYY-MM-DD text.
    const char* values[] = {
        host.c_str(), portText.c_str(), name.c_str(), user.c_str(),           password.c_str(), "prefer",
        "UTF8",       "/dev/null",      "disable",    "-c DateStyle=ISO,YMD", nullptr};
    // With expand_dbname 0, dbname is taken literally rather than parsed as a connection string.
    db::SessionPtr session(PQconnectdbParams(keywords, values, 0));
    if (!session || PQstatus(session.get()) != CONNECTION_OK)
        throw std::runtime_error("connect: " +
                                 std::string(session ? PQerrorMessage(session.get()) : "no memory"));
    return session;
}

void Database::exec(const std::string& sql) const {
    // Opens a fresh session, which closes when it goes out of scope.
    const db::SessionPtr session = connect();
    run(session.get(), sql);
}

db::ResultPtr run(PGconn* session, const std::string& sql, const std::vector<const char*>& params) {
    // Parameters are sent as text with server-inferred types, and results come back as text.
    db::ResultPtr result(PQexecParams(session, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                      params.data(), nullptr, nullptr, 0));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(std::string(PQerrorMessage(session)) + "in: " + sql.substr(0, 200));
    return result;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    // statm counts pages, and its second field is the resident set. If the file cannot be read,
    // resident stays 0 and the result is 0.
    statm >> size >> resident;
    // For example, 3000 pages × 4096 bytes = 12,288,000 bytes.
    return resident * sysconf(_SC_PAGESIZE);
}

std::int64_t heapInUseBytes() {
    const struct mallinfo2 info = mallinfo2();
    // uordblks counts arena bytes in use, and hblkhd counts mmap'ed chunks.
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

std::int64_t rawBytes(const PGresult* result) {
    std::int64_t bytes = 0;
    const int rows = PQntuples(result), columns = PQnfields(result);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            bytes += PQgetlength(result, r, c);
    return bytes;
}

void Report::add(const std::string& key, double value) {
    char text[64];
    // Always six decimals, e.g. 0.5 prints as "0.500000".
    std::snprintf(text, sizeof text, "%.6f", value);
    // Keys keep the order they were added in, and a repeated key is printed twice.
    items_.emplace_back(key, text);
}

void Report::add(const std::string& key, std::int64_t value) {
    items_.emplace_back(key, std::to_string(value));
}

void Report::add(const std::string& key, const std::string& value) {
    items_.emplace_back(key, value);
}

void Report::print() const {
    std::ostringstream line;
    line << "result";
    for (const auto& [key, value] : items_)
        line << ' ' << key << '=' << value;
    // std::endl flushes, so a script reading the pipe gets the line at once.
    std::cout << line.str() << std::endl;
}

} // namespace bench
