#include "import/JournalModel.h"

#include "data/pg/Query.h"
#include "import/TextOrder.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <unordered_map>

namespace {

// An ASCII code lowered; any other code as it is.
QChar lowerAscii(char16_t code) {
    return QChar(code >= u'A' && code <= u'Z' ? char16_t(code + (u'a' - u'A')) : code);
}

// Appends the text folded for the filter. Most journal texts are ASCII:
// they are lowered in place, without the decomposition the others need.
void appendFoldedForFilter(QString& folded, QStringView text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        for (const QChar c : text)
            folded += lowerAscii(c.unicode());
        return;
    }
    // Canonical decomposition puts every diacritic (the cedilla of ş and the
    // comma below of ș alike) in a combining mark of its own, left out here;
    // the base letters are then case folded.
    const QString decomposed = text.toString().normalized(QString::NormalizationForm_D);
    QString base;
    base.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            base += c;
    folded += base.toCaseFolded();
}

} // namespace

QString foldedForFilter(QStringView text) {
    QString folded;
    appendFoldedForFilter(folded, text);
    return folded;
}

JournalModel::JournalModel(std::vector<JournalColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)), resultColumns_(columns_.size(), -1),
      filterTexts_(columns_.size()), needles_(columns_.size()), folded_(columns_.size()) {}

JournalModel::~JournalModel() {
    if (query_)
        query_->unsubscribe(subscription_);
}

void JournalModel::setQuery(db::Query* query) {
    if (query_)
        query_->unsubscribe(subscription_);
    query_ = query;
    if (query_)
        subscription_ = query_->subscribe([this] { rowsChanged(); });
    rowsChanged();
}

void JournalModel::rowsChanged() {
    beginResetModel();
    for (size_t c = 0; c < columns_.size(); ++c) {
        resultColumns_[c] = query_ ? query_->column(columns_[c].field) : -1;
        folded_[c] = FoldedColumn{};
    }
    sortRows(); // the user's sort stays with a new listing
    recomputeVisible(-1);
    endResetModel();
}

int JournalModel::queryRowCount() const {
    return query_ ? query_->rowCount() : 0;
}

int JournalModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return filtered_ ? static_cast<int>(visible_.size()) : queryRowCount();
}

int JournalModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

int JournalModel::orderedRow(int position) const {
    return sorted_.empty() ? position : sorted_[static_cast<size_t>(position)];
}

int JournalModel::queryRow(int visibleRow) const {
    if (visibleRow < 0 || visibleRow >= rowCount())
        return -1;
    return filtered_ ? visible_[visibleRow] : orderedRow(visibleRow);
}

int JournalModel::visibleRow(int queryRow) const {
    if (queryRow < 0 || queryRow >= queryRowCount())
        return -1;
    if (!filtered_ && sorted_.empty())
        return queryRow;
    const std::vector<int>& shown = filtered_ ? visible_ : sorted_;
    // Unsorted, the rows shown keep the query's order and can be searched by halves.
    const auto found = sorted_.empty() ? std::lower_bound(shown.begin(), shown.end(), queryRow)
                                       : std::find(shown.begin(), shown.end(), queryRow);
    return found != shown.end() && *found == queryRow ? static_cast<int>(found - shown.begin()) : -1;
}

QString JournalModel::cellText(int queryRow, int column) const {
    const int resultColumn = resultColumns_[column];
    if (resultColumn < 0)
        return {};
    return displayText(query_->raw(queryRow, resultColumn), query_->isNull(queryRow, resultColumn),
                       columns_[column].format);
}

bool JournalModel::showsRawText(int column) const {
    return columns_[column].format == ColumnFormat::Text && resultColumns_[column] >= 0;
}

QVariant JournalModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    const int row = queryRow(index.row());
    if (row < 0)
        return {};
    return cellText(row, index.column());
}

QVariant JournalModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The vertical header is the row indicator: it draws the current row, no text.
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == Qt::DisplayRole)
        return columns_[section].caption;
    if (role == Qt::InitialSortOrderRole)
        return Qt::AscendingOrder; // a first click sorts ascending, the next one descending
    return {};
}

QString JournalModel::tabSeparated(const QList<int>& visibleRows) const {
    const auto line = [](QStringList cells) {
        for (QString& cell : cells) {
            for (QChar& c : cell) // without a regular expression: Ctrl+A may copy 100,000 rows
                if (c == u'\t' || c == u'\r' || c == u'\n')
                    c = u' ';
            if (!cell.isEmpty() && QStringView(u"=+-@").contains(cell.front()))
                cell.prepend(u'\'');
        }
        return cells.join(u'\t');
    };
    QStringList captions;
    for (const auto& column : columns_)
        captions << column.caption;
    QStringList lines{line(captions)};
    for (const int visibleRow : visibleRows) {
        QStringList cells;
        for (int c = 0; c < columnCount(); ++c)
            cells << data(index(visibleRow, c)).toString();
        lines << line(cells);
    }
    return lines.join(u'\n') + u'\n';
}

Qt::ItemFlags JournalModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

const JournalModel::FoldedColumn& JournalModel::folded(int column) {
    FoldedColumn& f = folded_[column];
    if (f.built)
        return f;
    // Built once per result, for a column only when it is first filtered on.
    const int rows = queryRowCount();
    f.starts.reserve(static_cast<size_t>(rows) + 1);
    // A text column shows what the server sent: ASCII is lowered straight
    // from its bytes, without a text made for each cell; other texts are
    // folded once each, as a client's name comes back in many rows.
    const int resultColumn = resultColumns_[column];
    const bool rawTexts = showsRawText(column);
    std::unordered_map<std::string_view, QString> foldedTexts;
    for (int r = 0; r < rows; ++r) {
        f.starts.push_back(f.text.size());
        if (!rawTexts) {
            appendFoldedForFilter(f.text, cellText(r, column));
            continue;
        }
        const std::string_view raw =
            query_->isNull(r, resultColumn) ? std::string_view() : query_->raw(r, resultColumn);
        if (std::all_of(raw.begin(), raw.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            for (const char c : raw)
                f.text += lowerAscii(static_cast<char16_t>(c));
            continue;
        }
        const auto [found, added] = foldedTexts.try_emplace(raw);
        if (added)
            found->second = foldedForFilter(cellText(r, column));
        f.text += found->second;
    }
    f.starts.push_back(f.text.size());
    f.text.squeeze();
    f.built = true;
    return f;
}

bool JournalModel::matches(int queryRow, int column) {
    const FoldedColumn& f = folded(column);
    const qsizetype start = f.starts[static_cast<size_t>(queryRow)];
    const qsizetype length = f.starts[static_cast<size_t>(queryRow) + 1] - start;
    return QStringView(f.text).sliced(start, length).contains(needles_[column]);
}

void JournalModel::setFilter(int column, const QString& text) {
    if (column < 0 || column >= columnCount() || filterTexts_[column] == text)
        return;
    const QString needle = foldedForFilter(text);
    // A longer text in one column can only drop rows from those shown now.
    const bool narrows = needle.startsWith(needles_[column]);
    filterTexts_[column] = text;
    needles_[column] = needle;
    beginResetModel();
    recomputeVisible(narrows ? column : -1);
    endResetModel();
}

void JournalModel::sort(int column, Qt::SortOrder order) {
    if (column >= columnCount())
        return;
    beginResetModel();
    sortColumn_ = column;
    sortOrder_ = order;
    sortRows();
    recomputeVisible(-1);
    endResetModel();
}

namespace {

// Sorts rows by their keys, equal keys in the rows' order. The keys sit next
// to their rows and point into one buffer: a sort of 100,000 rows touches
// little memory, where reading each value from the result would miss the
// cache at every comparison.
template <class Key> std::vector<int> rowsSortedBy(std::vector<std::pair<Key, int>> keys, bool descending) {
    std::stable_sort(keys.begin(), keys.end(), [descending](const auto& a, const auto& b) {
        const int compared = a.first.compare(b.first);
        return descending ? compared > 0 : compared < 0;
    });
    std::vector<int> rows;
    rows.reserve(keys.size());
    for (const auto& key : keys)
        rows.push_back(key.second);
    return rows;
}

} // namespace

void JournalModel::sortRows() {
    sorted_.clear();
    if (sortColumn_ < 0 || !query_)
        return;
    const bool descending = sortOrder_ == Qt::DescendingOrder;
    const int rows = queryRowCount();
    const int resultColumn = resultColumns_[sortColumn_];
    if (sortsByRawValue(columns_[sortColumn_].format) && resultColumn >= 0) {
        // Dates by time, not by how the user's format writes them; NULL first.
        std::string raw;
        std::vector<size_t> starts;
        starts.reserve(static_cast<size_t>(rows) + 1);
        for (int r = 0; r < rows; ++r) {
            starts.push_back(raw.size());
            raw += query_->raw(r, resultColumn);
        }
        starts.push_back(raw.size());
        std::vector<std::pair<std::string_view, int>> keys;
        keys.reserve(static_cast<size_t>(rows));
        for (int r = 0; r < rows; ++r)
            keys.emplace_back(std::string_view(raw).substr(starts[r], starts[r + 1] - starts[r]), r);
        sorted_ = rowsSortedBy(std::move(keys), descending);
        return;
    }
    // Texts in the user's collation (Romanian: a < ă < â < b, s < ș, ş and ș
    // alike), ignoring case; one key per row, computed once per sort. The C
    // locale has no collation (Qt's compares code points and case): there
    // texts go by their case-folded code units.
    const QLocale locale;
    if (locale.language() == QLocale::C) {
        std::vector<QString> texts;
        texts.reserve(static_cast<size_t>(rows));
        for (int r = 0; r < rows; ++r)
            texts.push_back(cellText(r, sortColumn_).toCaseFolded());
        std::vector<std::pair<QStringView, int>> keys;
        keys.reserve(static_cast<size_t>(rows));
        for (int r = 0; r < rows; ++r)
            keys.emplace_back(texts[static_cast<size_t>(r)], r);
        sorted_ = rowsSortedBy(std::move(keys), descending);
        return;
    }
    QCollator collator{locale};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    if (asciiCollationLocale_ != locale.name()) {
        asciiCollationLocale_ = locale.name();
        asciiCollation_ = AsciiCollation::of(collator);
    }
    // A text column shows what the server sent: its raw texts are sorted as
    // they are; another column's texts are made for showing first.
    const bool rawTexts = showsRawText(sortColumn_);
    std::vector<QByteArray> made;
    if (!rawTexts)
        for (int r = 0; r < rows; ++r)
            made.push_back(cellText(r, sortColumn_).toUtf8());
    std::vector<std::string_view> texts;
    texts.reserve(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        if (rawTexts)
            texts.push_back(query_->isNull(r, resultColumn) ? std::string_view()
                                                            : query_->raw(r, resultColumn));
        else
            texts.emplace_back(made[static_cast<size_t>(r)].constData(),
                               static_cast<size_t>(made[static_cast<size_t>(r)].size()));
    }
    sorted_ = collatedOrder(texts, collator, asciiCollation_, descending);
}

void JournalModel::recomputeVisible(int narrowedColumn) {
    std::vector<int> active;
    for (int c = 0; c < columnCount(); ++c)
        if (!needles_[c].isEmpty())
            active.push_back(c);
    if (!query_ || active.empty()) {
        filtered_ = false;
        visible_ = {};
        return;
    }
    std::vector<int> shown;
    if (narrowedColumn >= 0 && filtered_) {
        for (const int row : visible_)
            if (matches(row, narrowedColumn))
                shown.push_back(row);
    } else {
        const int rows = queryRowCount();
        for (int i = 0; i < rows; ++i) {
            const int row = orderedRow(i);
            if (std::all_of(active.begin(), active.end(), [&](int c) { return matches(row, c); }))
                shown.push_back(row);
        }
    }
    visible_ = std::move(shown);
    filtered_ = true;
}
