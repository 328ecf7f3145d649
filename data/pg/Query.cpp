/*
 * Runs a declared SQL query through a Connection and holds its result rows, read one current row
 * at a time. The SQL is turned into positional form once, at construction, and the named
 * parameters fill a vector that is sent with every run. open and refresh read all the rows, check
 * them against the declared fields and adopt them, moving to the first row and telling
 * subscribers. The field readers then convert the text values of the current row. execute runs the
 * statement without keeping any rows.
 */
#include "data/pg/Query.h"

#include "core/AppError.h"
#include "core/Text.h"
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>

namespace db {

// Every parameter starts as std::nullopt, so a parameter that is never set is sent as SQL NULL.
Query::Query(QueryDef def, Connection& connection)
    : def_(std::move(def)), connection_(connection), positional_(toPositional(def_.sql)),
      params_(positional_.names.size()) {}

// The match is case-insensitive, the same way toPositional merges names. An unknown name throws
// instead of being ignored.
size_t Query::paramIndex(std::string_view name) const {
    for (size_t i = 0; i < positional_.names.size(); ++i)
        if (asciiIEquals(positional_.names[i], name))
            return i;
    throw AppError(def_.name + ": Parameter '" + std::string(name) + "' not found");
}

void Query::setParam(std::string_view name, const std::string& value) {
    params_[paramIndex(name)] = value;
}
void Query::setParam(std::string_view name, const QString& value) {
    setParam(name, value.toStdString());
}
void Query::setParam(std::string_view name, const QDate& value) {
    if (!value.isValid())
        return setParamNull(name);
    setParam(name, value.toString(Qt::ISODate));
}
void Query::setParamNull(std::string_view name) {
    params_[paramIndex(name)].reset();
}
std::optional<std::string> Query::param(std::string_view name) const {
    return params_[paramIndex(name)];
}

std::shared_ptr<const Rows> Query::read(Wait& wait) const {
    std::shared_ptr<Rows> rows;
    const ResultPtr last =
        connection_.execute(wait, positional_.text, params_, Resend::IfSessionDied, [&](const PGresult* row) {
            // The result of the first row also carries the column descriptions, so it shapes the
            // Rows before any row is appended.
            if (!rows)
                rows = std::make_shared<Rows>(row, def_.notKept);
            rows->append(row);
        });
    if (!rows) // no row: the last result still has the columns
        rows = std::make_shared<Rows>(last.get(), def_.notKept);
    rows->finish();
    return rows;
}

void Query::checkDeclaredFields(const Rows& rows) const {
    for (const FieldDef& field : def_.fields) {
        const int column = rows.column(field.name);
        if (column < 0)
            throw AppError(def_.name + ": Field '" + field.displayName() + "' not found");
        const unsigned int oid = rows.typeOid(column);
        if (!fieldTypeAccepts(field.type, oid))
            throw AppError(def_.name + ": Type mismatch for field '" + field.displayName() +
                           "', expecting: " + fieldTypeName(field.type) + " actual: " + pgTypeName(oid));
    }
}

void Query::adopt(std::shared_ptr<const Rows> rows) {
    checkDeclaredFields(*rows);
    rows_ = std::move(rows);
    // A result with no rows leaves no current row (-1). The field readers then return empty, zero,
    // false or an invalid date.
    currentRow_ = rows_->rowCount() > 0 ? 0 : -1;
    notify();
}

void Query::open(Wait& wait) {
    if (!isOpen())
        adopt(read(wait));
}

void Query::close() {
    if (!isOpen())
        return;
    rows_.reset();
    currentRow_ = -1;
    notify();
}

void Query::refresh(Wait& wait) {
    std::shared_ptr<const Rows> fresh = read(wait); // on failure the earlier rows stay
    // A fresh set that fails the field check throws inside adopt before rows_ is replaced, so the
    // earlier rows stay in that case too.
    adopt(std::move(fresh));
}

void Query::execute(Wait& wait) {
    // A stored function writes: never sent twice. Its rows are not kept.
    connection_.execute(wait, positional_.text, params_, Resend::Never);
}

int Query::rowCount() const {
    return rows_ ? rows_->rowCount() : 0;
}

void Query::setCurrentRow(int row) {
    requireOpen();
    // With 5 rows, 7 clamps to 4 and -3 clamps to 0. With no rows both bounds are -1, so the
    // current row stays -1.
    currentRow_ = std::clamp(row, rowCount() > 0 ? 0 : -1, rowCount() - 1);
}

void Query::requireOpen() const {
    if (!isOpen())
        throw AppError(def_.name + ": Cannot perform this operation on a closed dataset");
}

int Query::column(std::string_view field) const {
    if (!rows_)
        return -1;
    const int c = rows_->column(field);
    // Columns listed in notKept exist in the result but report -1 here, so reading one of them by
    // name says not found.
    return c >= 0 && rows_->isKept(c) ? c : -1;
}

int Query::requireColumn(std::string_view field) const {
    requireOpen();
    const int c = column(field);
    if (c < 0)
        throw AppError(def_.name + ": Field '" + std::string(field) + "' not found");
    return c;
}

// These readers need an open query and a row and column in range. The named readers make sure of
// the open query through requireColumn first.
bool Query::isNull(int row, int column) const {
    return rows_->isNull(row, column);
}

std::string_view Query::raw(int row, int column) const {
    return rows_->raw(row, column);
}

bool Query::isNull(std::string_view field) const {
    const int c = requireColumn(field);
    return currentRow_ < 0 || isNull(currentRow_, c);
}

QString Query::text(std::string_view field) const {
    const int c = requireColumn(field);
    if (currentRow_ < 0)
        return {};
    const std::string_view value = raw(currentRow_, c);
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QDate Query::date(std::string_view field) const {
    const int c = requireColumn(field);
    if (currentRow_ < 0 || isNull(currentRow_, c))
        return {};
    // Sessions run with DateStyle ISO; anything else is read as an error,
    // never as a missing date.
    const std::string_view value = raw(currentRow_, c);
    const QDate date = QDate::fromString(QString::fromUtf8(value.substr(0, 10)), Qt::ISODate);
    // A date, or a timestamp ("2026-12-08 10:20:30"); not a date before Christ
    // ("0044-03-15 BC"), which would otherwise read as a year after.
    const bool isoText =
        value.size() == 10 || (value.size() > 10 && value[10] == ' ' && !value.ends_with(" BC"));
    if (!date.isValid() || !isoText)
        throw AppError(def_.name + ": campul " + std::string(field) + " nu contine o data valida: '" +
                       std::string(value) + "'");
    return date;
}

int Query::integer(std::string_view field) const {
    const int c = requireColumn(field);
    if (currentRow_ < 0 || isNull(currentRow_, c))
        return 0;
    const std::string_view value = raw(currentRow_, c);
    int number = 0;
    // Trailing characters and values outside int are rejected: "12a" and "3000000000" both throw.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size())
        throw AppError("'" + std::string(value) + "' is not a valid integer value");
    return number;
}

bool Query::boolean(std::string_view field) const {
    const int c = requireColumn(field);
    // libpq sends a boolean as the text "t" or "f". Any other value, a null, or having no current
    // row reads as false.
    return currentRow_ >= 0 && !isNull(currentRow_, c) && raw(currentRow_, c) == "t";
}

int Query::subscribe(std::function<void()> onRowsChanged) {
    subscribers_.emplace(nextSubscription_, std::move(onRowsChanged));
    // Each subscription gets the next id, and that id is what unsubscribe takes.
    return nextSubscription_++;
}

void Query::unsubscribe(int subscription) {
    subscribers_.erase(subscription);
}

void Query::notify() {
    for (const auto& [id, callback] : subscribers_)
        callback();
}

} // namespace db
