/*
 * Releases libpq results and sessions through libpq's own clear and finish calls.
 */
#include "data/pg/PgHandles.h"

#include <libpq-fe.h>

namespace db {

void ResultDeleter::operator()(PGresult* result) const noexcept {
    PQclear(result);
}

void SessionDeleter::operator()(PGconn* session) const noexcept {
    PQfinish(session);
}

} // namespace db
