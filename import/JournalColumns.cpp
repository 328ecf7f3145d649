/*
 * Loads the journal grid's column list once from a JSON file in the Qt resources and shares it for
 * the rest of the run. It also provides a lookup of a column's position by field. `displayText`
 * turns a raw server value into cell text according to the column's format. A resource that cannot
 * be opened, or an unknown format name, raises AppError. Malformed JSON or a missing key raises
 * nlohmann's own exceptions.
 */
#include "import/JournalColumns.h"

#include "core/AppError.h"

#include <QFile>
#include <nlohmann/json.hpp>

namespace {

ColumnFormat parseFormat(const std::string& name) {
    if (name == "text")
        return ColumnFormat::Text;
    if (name == "date")
        return ColumnFormat::Date;
    if (name == "timestamp")
        return ColumnFormat::Timestamp;
    // The error names the offending value, so a typo in the resource shows up at first use.
    throw AppError("journal_grid.json: unknown format '" + name + "'");
}

std::vector<JournalColumn> loadColumns() {
    QFile file(QStringLiteral(":/wimport/journal_grid.json"));
    if (!file.open(QIODevice::ReadOnly))
        throw AppError("journal_grid.json: " + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    // `parse` throws on malformed text, and `at` throws when a key is absent.
    const nlohmann::json grid = nlohmann::json::parse(bytes.begin(), bytes.end());
    std::vector<JournalColumn> columns;
    for (const auto& column : grid.at("columns")) {
        // `field`, `caption` and `width` are required. `format` may be left out and then means
        // text.
        columns.push_back(JournalColumn{column.at("field").get<std::string>(),
                                        QString::fromStdString(column.at("caption").get<std::string>()),
                                        column.at("width").get<int>(),
                                        parseFormat(column.value("format", std::string("text")))});
    }
    return columns;
}

} // namespace

const std::vector<JournalColumn>& journalColumns() {
    // The list is built on the first call only. If loading throws, the static stays uninitialised
    // and the next call tries again.
    static const std::vector<JournalColumn> columns = loadColumns();
    return columns;
}

// A linear search with an exact, case-sensitive comparison, unlike Rows::column.
int journalColumnIndex(std::string_view field) {
    const auto& columns = journalColumns();
    for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c].field == field)
            return static_cast<int>(c);
    return -1;
}

QString displayText(std::string_view raw, bool isNull, ColumnFormat format, const ShortDateFormat& dates) {
    if (isNull)
        return {};
    // The connection asks for DateStyle ISO: "2026-05-11" and "2026-05-11 10:20:30.123456".
    switch (format) {
    case ColumnFormat::Date:
        // The ISO date is reformatted by the given short-date format.
        return dates.formatIso(raw);
    case ColumnFormat::Timestamp:
        // Keeps "2026-05-11 10:20:30" and drops the fractional seconds and anything after them. A
        // shorter value is kept whole.
        raw = raw.substr(0, 19);
        break;
    case ColumnFormat::Text:
        break;
    }
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

bool sortsByRawValue(ColumnFormat format) {
    return format != ColumnFormat::Text;
}
