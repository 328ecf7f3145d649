#pragma once

#include <memory>

// libpq's objects, declared as libpq declares them, so that only the files
// that implement this layer include libpq's header.
struct pg_conn;
struct pg_result;
using PGconn = pg_conn;
using PGresult = pg_result;

// libpq objects owned by smart pointers whose deleters release them, so that
// no path (errors included) leaks a result or a session.
namespace db {

struct ResultDeleter {
    void operator()(PGresult* result) const noexcept;
};
struct SessionDeleter {
    void operator()(PGconn* session) const noexcept;
};

using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;
// Results are shared: an open query and the views over it read the same rows.
using SharedResult = std::shared_ptr<const PGresult>;
using SessionPtr = std::unique_ptr<PGconn, SessionDeleter>;

inline SharedResult share(ResultPtr result) {
    return SharedResult(result.release(), ResultDeleter{});
}

} // namespace db
