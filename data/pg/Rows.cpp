/*
 * Keeps a libpq result column by column rather than row by row. The constructor takes the column
 * names and type OIDs from a first result and marks the columns named in `notKept`. `append`
 * copies each later result's values into one buffer per column and records where each value ends.
 * `finish` trims spare capacity. Values are read back by row and column index.
 */
#include "data/pg/Rows.h"

#include "core/Text.h"

#include <algorithm>
#include <libpq-fe.h>

namespace db {

Rows::Rows(const PGresult* shape, const std::vector<std::string>& notKept) {
    const int count = PQnfields(shape);
    columns_.resize(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) {
        Column& column = columns_[static_cast<size_t>(c)];
        column.name = PQfname(shape, c);
        column.typeOid = PQftype(shape, c);
        // A column is kept when no name in `notKept` matches it ignoring ASCII case, so a repeated
        // name in `notKept` changes nothing.
        column.kept = std::none_of(notKept.begin(), notKept.end(), [&column](const std::string& name) {
            return asciiIEquals(name, column.name);
        });
    }
}

void Rows::append(const PGresult* result) {
    const int rows = PQntuples(result);
    for (size_t c = 0; c < columns_.size(); ++c) {
        Column& column = columns_[c];
        const int field = static_cast<int>(c);
        for (int r = 0; r < rows; ++r) {
            const std::size_t length = static_cast<std::size_t>(PQgetlength(result, r, field));
            // Counted before the kept check, so the byte count also covers columns whose values
            // are dropped.
            receivedBytes_ += length;
            if (!column.kept)
                continue;
            // For kept columns, `nulls` and `ends` grow by one entry per row, so index r matches
            // row r. A NULL has length 0 and adds no bytes.
            column.nulls.push_back(PQgetisnull(result, r, field) != 0);
            column.values.append(PQgetvalue(result, r, field), length);
            // `ends` holds running offsets. For example, values "ab", "" and "xyz" give ends 2, 2,
            // 5.
            column.ends.push_back(column.values.size());
        }
    }
    // Counts every appended row, whether or not any column is kept.
    rows_ += rows;
}

void Rows::finish() {
    for (Column& column : columns_) {
        column.values.shrink_to_fit();
        column.ends.shrink_to_fit();
        column.nulls.shrink_to_fit();
    }
}

int Rows::column(std::string_view name) const {
    for (size_t c = 0; c < columns_.size(); ++c)
        if (asciiIEquals(columns_[c].name, name))
            return static_cast<int>(c);
    return -1;
}

bool Rows::isNull(int row, int column) const {
    const Column& c = columns_[static_cast<size_t>(column)];
    // A column that is not kept has an empty `nulls`, so it is answered as NULL before that vector
    // is indexed.
    return !c.kept || c.nulls[static_cast<size_t>(row)];
}

std::string_view Rows::raw(int row, int column) const {
    const Column& c = columns_[static_cast<size_t>(column)];
    if (!c.kept)
        return {};
    const std::size_t end = c.ends[static_cast<size_t>(row)];
    // Continuing the example, row 2 spans from ends[1] = 2 to ends[2] = 5, which is "xyz". Row 0
    // starts at 0.
    const std::size_t begin = row == 0 ? 0 : c.ends[static_cast<size_t>(row) - 1];
    // The view points into `values`, so a later `append` may reallocate the buffer and leave the
    // view dangling.
    return std::string_view(c.values).substr(begin, end - begin);
}

} // namespace db
