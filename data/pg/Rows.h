#pragma once

#include "data/pg/PgHandles.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace db {

// A result's rows as a query keeps them: every column's name and type, and
// the values of the columns kept, end to end in one buffer per column. Rows
// are appended from libpq's results one after the other, so that a large
// result never sits in memory whole, and a column nobody reads (a JSON
// document of kilobytes a row) costs nothing once its row has passed.
class Rows {
public:
    // The columns as `shape` has them; those named in `notKept` keep no values.
    Rows(const PGresult* shape, const std::vector<std::string>& notKept);

    // Appends every row of a result of the same shape.
    void append(const PGresult* result);
    // Gives back what the buffers took beyond the rows, once all are in.
    void finish();

    int rowCount() const { return rows_; }
    int columnCount() const { return static_cast<int>(columns_.size()); }
    // The column of that name (case-insensitive), -1 when there is none.
    int column(std::string_view name) const;
    const std::string& name(int column) const { return columns_[static_cast<size_t>(column)].name; }
    unsigned int typeOid(int column) const { return columns_[static_cast<size_t>(column)].typeOid; }
    bool isKept(int column) const { return columns_[static_cast<size_t>(column)].kept; }

    // A kept column's value; a column not kept reads as NULL.
    bool isNull(int row, int column) const;
    std::string_view raw(int row, int column) const;

    // The bytes of every value received, the columns not kept included.
    std::size_t receivedBytes() const { return receivedBytes_; }

private:
    struct Column {
        std::string name;
        unsigned int typeOid = 0;
        bool kept = true;
        std::string values;
        std::vector<std::size_t> ends; // row r is values[ends[r - 1], ends[r]), ends[-1] being 0
        std::vector<bool> nulls;
    };
    std::vector<Column> columns_;
    int rows_ = 0;
    std::size_t receivedBytes_ = 0;
};

} // namespace db
