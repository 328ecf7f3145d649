/*
 * Stores the import window's remembered state as a small JSON file in the user's folder and reads
 * it back. Loading reads the file with a size limit and checks a format number. It also requires
 * exactly one valid width per journal column. Any failure gives std::nullopt, and the window then
 * keeps its designed layout. Storing writes every field of the state in one atomic write.
 */
#include "import/ImportWindowState.h"

#include "core/AppError.h"
#include "core/UserFiles.h"
#include "import/JournalColumns.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString fileName = QStringLiteral("ImportFactCIMarvo.json");
// Ours takes some hundred bytes; anything far bigger is not ours.
constexpr qint64 maxFileBytes = 64 * 1024;
// Raised when what is stored changes its meaning: an older file is then
// passed over rather than misread.
constexpr int format = 1;

} // namespace

QString importWindowStatePath() {
    return perUserFile(fileName);
}

std::optional<ImportWindowState> loadImportWindowState(const QString& path) {
    std::optional<QByteArray> bytes;
    try {
        bytes = readUserFile(path, maxFileBytes);
    } catch (const AppError&) {
        return std::nullopt; // a convenience only: the window opens as designed
    }
    if (!bytes)
        return std::nullopt;
    // Text that does not parse gives a null document with an empty object. Its "format" then reads
    // as 0, and the check below turns it away.
    const QJsonObject root = QJsonDocument::fromJson(*bytes).object();
    if (root.value("format").toInt() != format)
        return std::nullopt;
    ImportWindowState state;
    // When the key is absent, the result is an empty byte array.
    state.geometry = QByteArray::fromBase64(root.value("geometry").toString().toLatin1());
    const QJsonObject widths = root.value("columnWidths").toObject();
    // The widths must match the journal columns exactly. With equal counts and every field found
    // below, there is no extra or missing key.
    if (widths.size() != static_cast<qsizetype>(journalColumns().size()))
        return std::nullopt;
    for (const JournalColumn& column : journalColumns()) {
        // The fallback -1 makes an absent or non-integer width fail the range check that follows.
        const int width = widths.value(QString::fromStdString(column.field)).toInt(-1);
        if (width < 1 || width > 10000)
            return std::nullopt;
        state.columnWidths[column.field] = width;
    }
    state.sortField = root.value("sortField").toString().toStdString();
    // An unknown sort field is dropped, leaving the query's order, instead of rejecting the whole
    // state.
    if (!state.sortField.empty() && journalColumnIndex(state.sortField) < 0)
        state.sortField.clear();
    // When the key is absent this reads false, which means ascending.
    state.sortDescending = root.value("sortDescending").toBool();
    return state;
}

void storeImportWindowState(const QString& path, const ImportWindowState& state) {
    // The widths are written as given. A later load only accepts them if they name every journal
    // column.
    QJsonObject widths;
    for (const auto& [field, width] : state.columnWidths)
        widths.insert(QString::fromStdString(field), width);
    const QJsonObject root{{"format", format},
                           {"geometry", QString::fromLatin1(state.geometry.toBase64())},
                           {"columnWidths", widths},
                           {"sortField", QString::fromStdString(state.sortField)},
                           {"sortDescending", state.sortDescending}};
    // Indented JSON keeps the file readable. The whole file is written at once.
    writeFileAtomically(path, QJsonDocument(root).toJson(QJsonDocument::Indented));
}
