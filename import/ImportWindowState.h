#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <string>

// What the import window remembers for its user between runs: its size and
// place, the journal's column widths and its sort. Kept in a file of its own
// beside the remembered login, under the same file rules.
struct ImportWindowState {
    QByteArray geometry;                     // as QWidget::saveGeometry gives it
    std::map<std::string, int> columnWidths; // pixels, by field, for every journal column
    std::string sortField;                   // empty: the query's order
    bool sortDescending = false;
};

QString importWindowStatePath();

// The state stored at `path`; std::nullopt when there is none, or when it
// cannot be read, is not ours, is of another format or names other columns
// than the journal's: the window then opens as designed.
std::optional<ImportWindowState> loadImportWindowState(const QString& path);
// Throws AppError when the file cannot be written.
void storeImportWindowState(const QString& path, const ImportWindowState& state);
