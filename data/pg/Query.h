#pragma once

#include "core/Wait.h"
#include "data/pg/Connection.h"
#include "data/pg/Fields.h"
#include "data/pg/NamedParams.h"
#include "data/pg/Rows.h"

#include <QDate>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

namespace db {

// A statement with named parameters on a connection, holding its rows while
// the connection is released: read a row at a time, the columns its
// definition does not keep left out as they pass. Fields declared for the
// query are checked against every result it opens.
class Query {
public:
    Query(QueryDef def, Connection& connection);
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    const std::string& name() const { return def_.name; }
    const std::vector<FieldDef>& fields() const { return def_.fields; }

    // Parameters are bound as text; a date as yyyy-mm-dd, an invalid date as NULL.
    void setParam(std::string_view name, const std::string& value);
    void setParam(std::string_view name, const QString& value);
    void setParam(std::string_view name, const QDate& value);
    void setParamNull(std::string_view name);
    std::optional<std::string> param(std::string_view name) const;

    // The calls that run the statement wait for the server through `wait`
    // (see Connection::execute): they may throw Cancelled.

    // Runs the statement unless the query is open already.
    void open(Wait& wait);
    void close();
    // Runs the statement again with the current parameters, opening a closed
    // query. When that fails the query keeps its earlier rows.
    void refresh(Wait& wait);
    // Runs the statement; its rows are fetched and not kept.
    void execute(Wait& wait);

    bool isOpen() const { return rows_ != nullptr; }
    int rowCount() const;
    int currentRow() const { return currentRow_; }
    void setCurrentRow(int row);

    // Fields of the current row, by column name (case-insensitive).
    // A query without a current row reads as empty/NULL.
    QString text(std::string_view field) const;
    QDate date(std::string_view field) const;
    int integer(std::string_view field) const;
    bool boolean(std::string_view field) const;
    bool isNull(std::string_view field) const;

    // Row-wise access for views: the column of a field (-1 when absent) and raw values.
    int column(std::string_view field) const;
    bool isNull(int row, int column) const;
    std::string_view raw(int row, int column) const;
    // The rows, null while the query is closed.
    const Rows* rows() const { return rows_.get(); }

    // Called after the rows changed (open, refresh, close).
    int subscribe(std::function<void()> onRowsChanged);
    void unsubscribe(int subscription);

private:
    std::shared_ptr<const Rows> read(Wait& wait) const;
    void adopt(std::shared_ptr<const Rows> rows);
    void checkDeclaredFields(const Rows& rows) const;
    size_t paramIndex(std::string_view name) const;
    int requireColumn(std::string_view field) const;
    void requireOpen() const;
    void notify();

    QueryDef def_;
    Connection& connection_;
    PositionalSql positional_;
    ParamValues params_;
    std::shared_ptr<const Rows> rows_;
    int currentRow_ = -1;
    std::map<int, std::function<void()>> subscribers_;
    int nextSubscription_ = 1;
};

} // namespace db
