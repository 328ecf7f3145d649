#pragma once

#include "core/ShortDateFormat.h"

#include <QString>
#include <string>
#include <string_view>
#include <vector>

// How a journal column shows its field's value.
enum class ColumnFormat {
    Text,
    Date,      // the user's short date format
    Timestamp, // yyyy-mm-dd hh:mm:ss
};

struct JournalColumn {
    std::string field; // column of dsLogSamoFactc
    QString caption;
    int width = 0; // pixels
    ColumnFormat format = ColumnFormat::Text;
};

// The journal grid's columns, in order, as stored in import/journal_grid.json.
const std::vector<JournalColumn>& journalColumns();
// The position of the column showing `field`; -1 when none does.
int journalColumnIndex(std::string_view field);

// The text a cell shows for a raw value as the server sends it (dates and
// timestamps in ISO style): a date in the given format, a timestamp as
// yyyy-mm-dd hh:mm:ss; NULL shows as an empty text.
QString displayText(std::string_view raw, bool isNull, ColumnFormat format,
                    const ShortDateFormat& dates = ShortDateFormat::user());

// Whether the column sorts by the server's own text: dates and timestamps in
// ISO style sort by time that way, whatever format shows them.
bool sortsByRawValue(ColumnFormat format);
