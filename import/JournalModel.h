#pragma once

#include "import/JournalColumns.h"
#include "import/TextOrder.h"

#include <QAbstractTableModel>
#include <QString>
#include <vector>

namespace db {
class Query;
}

// A text as the filter row compares it: case folded and without diacritics,
// so that "stefanescu" finds "Ștefănescu" and the older cedilla letters
// (ş ţ) meet the comma-below ones (ș ț).
QString foldedForFilter(QStringView text);

// The journal grid's rows: a table over the current result of a query, read
// on demand from the query's raw values, narrowed by one "contains" filter per
// column (ignoring case and diacritics, all non-empty filters must match)
// and, once the user sorts, ordered by one column (texts in the user's
// collation, ignoring case; dates by time; equal values keep the query's
// order). Read-only.
class JournalModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit JournalModel(std::vector<JournalColumn> columns, QObject* parent = nullptr);
    ~JournalModel() override;

    // Follows the query's rows from now on; nullptr lets it go.
    void setQuery(db::Query* query);
    db::Query* query() const { return query_; }

    const std::vector<JournalColumn>& columns() const { return columns_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The given visible rows, in the order given, as text a spreadsheet pastes:
    // a line of the column titles, then one line per row, cells separated by
    // tabs. A tab or line break inside a cell becomes a blank. A cell that
    // starts with "=", "+", "-" or "@" gets a "'" in front: a spreadsheet
    // would take it for a formula (a server's "=HYPERLINK(...)"), and takes
    // the "'" as the mark of text, which it does not show. No column holds
    // numbers, so no value of ours turns into text by it.
    QString tabSeparated(const QList<int>& visibleRows) const;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void setFilter(int column, const QString& text);
    // A column below 0: the query's own order again.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Rows of the query behind the model: all of them, and the mapping
    // between a visible row and the query's row (-1 when there is none).
    int queryRowCount() const;
    int queryRow(int visibleRow) const;
    int visibleRow(int queryRow) const;

private:
    // One column's displayed texts, folded for the filter, end to end in one string.
    struct FoldedColumn {
        bool built = false;
        QString text;
        std::vector<qsizetype> starts; // row r is text[starts[r], starts[r + 1])
    };

    void rowsChanged();
    QString cellText(int queryRow, int column) const;
    // Whether the column shows its raw value as the server sent it (text).
    bool showsRawText(int column) const;
    const FoldedColumn& folded(int column);
    bool matches(int queryRow, int column);
    void recomputeVisible(int narrowedColumn);
    // The query row at a position of the order shown, before filtering.
    int orderedRow(int position) const;
    void sortRows();

    std::vector<JournalColumn> columns_;
    db::Query* query_ = nullptr;
    int subscription_ = 0;
    std::vector<int> resultColumns_; // result column per grid column, -1 when absent
    std::vector<QString> filterTexts_;
    std::vector<QString> needles_; // filter texts folded for the filter
    std::vector<FoldedColumn> folded_;
    int sortColumn_ = -1; // -1: the query's order
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    std::vector<int> sorted_;  // every query row in the sorted order, when sorting
    bool filtered_ = false;    // false: every query row is visible, in the order shown
    std::vector<int> visible_; // query rows shown, in the order shown, when filtered_
    // How the user's collation orders ASCII texts, worked out at the first sort.
    QString asciiCollationLocale_;
    AsciiCollation asciiCollation_;
};
