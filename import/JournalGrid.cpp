/*
 * Builds the journal grid widget. It puts a JournalTableView over a JournalModel, with a
 * FilterHeader holding one filter box per column, a RowIndicator down the side and a GridNavigator
 * below. The model reads the db::Query given to `setQuery`. The grid keeps the view's current cell
 * and the query's current row in step in both directions: `currentChanged` maps a view row to a
 * query row, and `restoreCurrent` maps back after each model reset. Filter text goes from the
 * header straight to the model. `applyStyle` sets the font, the style sheet and the row height
 * from a GridStyleSheet.
 */
#include "import/JournalGrid.h"

#include "data/GridStyleSheet.h"
#include "data/pg/Query.h"
#include "import/JournalColumns.h"
#include "import/JournalModel.h"
#include "widgets/FilterHeader.h"
#include "widgets/GridNavigator.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Width in pixels of the row indicator column. It is used as the header's size hint.
constexpr int indicatorWidth = 12;

// The row indicator column: narrow, marking the current row with a triangle.
class RowIndicator : public QHeaderView {
public:
    explicit RowIndicator(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {
        setSectionsClickable(false);
        setHighlightSections(false);
        setSectionResizeMode(QHeaderView::Fixed);
    }

    QSize sizeHint() const override { return {indicatorWidth, QHeaderView::sizeHint().height()}; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        // Only the current row's section gets the mark. Without a selection model, no section
        // does.
        if (!selectionModel() || selectionModel()->currentIndex().row() != logicalIndex)
            return;
        painter->save();
        // The section painting leaves a clip behind that hides what follows.
        painter->setClipRect(rect);
        painter->setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(rect).center();
        QPainterPath triangle;
        // A right-pointing triangle 5 px wide and 9 px tall, centred in the section. Its points
        // are (cx-2.5, cy-4.5), (cx+2.5, cy) and (cx-2.5, cy+4.5).
        triangle.moveTo(c.x() - 2.5, c.y() - 4.5);
        triangle.lineTo(c.x() + 2.5, c.y());
        triangle.lineTo(c.x() - 2.5, c.y() + 4.5);
        triangle.closeSubpath();
        painter->fillPath(triangle, Qt::black);
        painter->restore();
    }
};

QString styleSheetFor(const GridStyleSheet& s) {
    // QString::arg takes at most nine strings per call. The first call fills %1 to %9, and the
    // second then fills the remaining %10, %11 and %12 in order.
    return QStringLiteral(
               "QTableView { background-color: %1; color: %2; gridline-color: %12;"
               " selection-background-color: %3; selection-color: %4; }"
               "QTableView::item { background-color: %5; color: %2; border: none; }"
               "QTableView::item:alternate { background-color: %6; }"
               "QTableView::item:selected:active { background-color: %3; color: %4; }"
               "QTableView::item:selected:!active { background-color: %7; color: %2; }"
               "QTableView::item:focus { border: 1px dotted %2; }"
               "QHeaderView { background-color: %1; }"
               "QHeaderView::section:horizontal { background-color: %8; color: %9; font-weight: bold;"
               " border: none; border-right: 1px solid %12; border-bottom: 1px solid %12;"
               " padding: 1px 3px; }"
               "QHeaderView::section:vertical { background-color: %10; border: none;"
               " border-bottom: 1px solid %12; border-right: 1px solid %12; }"
               "QTableView QTableCornerButton::section { background-color: %8; border: none; }"
               "FilterHeader QLineEdit { background-color: %11; color: %2; border: none;"
               " border-right: 1px solid %12; border-bottom: 1px solid %12; }"
               "GridNavigator { background-color: %1; }")
        .arg(QLatin1String(s.background), QLatin1String(s.text), QLatin1String(s.selection),
             QLatin1String(s.selectionText), QLatin1String(s.evenRow), QLatin1String(s.oddRow),
             QLatin1String(s.inactiveSelection), QLatin1String(s.header), QLatin1String(s.headerText))
        .arg(QLatin1String(s.rowIndicator), QLatin1String(s.filterBox), QLatin1String(s.gridLine));
}

} // namespace

JournalTableView::JournalTableView(QWidget* parent) : QTableView(parent) {
    setTabKeyNavigation(false); // Tab goes on to the window's next control
}

bool JournalTableView::viewportEvent(QEvent* event) {
    // Only tooltip events are handled here. Every other event goes to the table view as usual.
    if (event->type() != QEvent::ToolTip)
        return QTableView::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString text = index.isValid() ? index.data().toString() : QString();
    // The cell's room: its rectangle less the margins the style draws text in.
    const int margins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    // The tooltip shows only for clipped text. For example, with a margin metric of 2 the margins
    // are 6, so a 95 px text in a 100 px cell (94 px of room) gets one. Otherwise any tooltip left
    // from another cell is hidden.
    if (!text.isEmpty() && fontMetrics().horizontalAdvance(text) > visualRect(index).width() - margins)
        QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
    else
        QToolTip::hideText();
    // Returning true consumes the event, so the base view never shows its own tooltip.
    return true;
}

void JournalTableView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        // Copying only works over a JournalModel. With any other model the key is still swallowed
        // below.
        if (auto* journal = qobject_cast<JournalModel*>(model()); journal && selectionModel()) {
            QList<int> rows;
            for (const QModelIndex& selected : selectionModel()->selectedRows())
                rows << selected.row();
            std::sort(rows.begin(), rows.end()); // as the grid shows them
            if (!rows.isEmpty())
                QGuiApplication::clipboard()->setText(journal->tabSeparated(rows));
        }
        return event->accept();
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Only plain Return or Enter is handled here, with the keypad modifier allowed. Any other
    // modifier or key goes to the base view.
    if (!enter || !model() || event->modifiers() & ~Qt::KeypadModifier)
        return QTableView::keyPressEvent(event);
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        int row = current.row();
        // Enter steps right and wraps to the first column of the next row. For example, with 5
        // columns, (3, 4) goes to (4, 0). On the last cell of the last row the cursor stays put.
        int column = current.column() + 1;
        if (column >= model()->columnCount()) {
            column = 0;
            ++row;
        }
        if (row < model()->rowCount()) {
            const QModelIndex next = model()->index(row, column);
            setCurrentIndex(next);
            scrollTo(next);
        }
    }
    // The event is accepted even when the cursor did not move, so Enter does not travel on to a
    // parent widget.
    event->accept();
}

JournalGrid::JournalGrid(QWidget* parent)
    : QWidget(parent), model_(new JournalModel(journalColumns(), this)), view_(new JournalTableView(this)),
      header_(new FilterHeader(view_)), navigator_(new GridNavigator(this)) {
    view_->setObjectName(QStringLiteral("cxGrid1DBTableView1"));
    view_->setHorizontalHeader(header_);
    view_->setVerticalHeader(new RowIndicator(view_));
    view_->setModel(model_);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows can be selected (Shift/Ctrl+click, Ctrl+A) for copying.
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setAlternatingRowColors(true);
    view_->setWordWrap(false);
    view_->setTextElideMode(Qt::ElideRight);
    view_->setCornerButtonEnabled(false);
    view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    const std::vector<JournalColumn>& columns = model_->columns();
    std::vector<QString> names;
    for (size_t c = 0; c < columns.size(); ++c) {
        // Widths come from the JSON in model column order. The filter names follow the same order.
        view_->setColumnWidth(static_cast<int>(c), columns[c].width);
        names.push_back(QString::fromStdString(columns[c].field));
    }
    header_->setStretchLastSection(false);
    // A click on a column title sorts by it, then the other way; until then the
    // rows keep the query's order (no indicator).
    header_->setSectionsClickable(true);
    header_->setSortIndicatorShown(true);
    // Section -1 means no indicator at all.
    header_->setSortIndicator(-1, Qt::AscendingOrder);
    // Enabling sorting sorts by the current indicator section, which is -1 here, so the rows stay
    // in the query's order.
    view_->setSortingEnabled(true);
    header_->createFilters(names);
    // Every change to a filter box goes straight to the model.
    connect(header_, &FilterHeader::filterChanged, model_, &JournalModel::setFilter);
    // QTableView fits a column to its contents on a double click on its title's edge.
    auto* findInColumn = new QShortcut(QKeySequence::Find, this, this, [this] {
        // The target is the current cell's column, or the last remembered column when no cell is
        // current. The result is clamped into the filter range, so a remembered column 7 with 5
        // filters gives 4.
        const int column =
            std::clamp(view_->currentIndex().isValid() ? view_->currentIndex().column() : currentColumn_, 0,
                       header_->filterCount() - 1);
        QLineEdit* editor = header_->filterEditor(column);
        editor->setFocus(Qt::ShortcutFocusReason);
        editor->selectAll();
    });
    // The shortcut works from any widget in the window, not only from the grid.
    findInColumn->setContext(Qt::WindowShortcut);
    for (int c = 0; c < header_->filterCount(); ++c) {
        QLineEdit* editor = header_->filterEditor(c);
        // Reached by Ctrl+F or a click: Tab leaves the grid instead of
        // walking through a filter per column.
        editor->setFocusPolicy(Qt::ClickFocus);
        auto* clear =
            new QShortcut(QKeySequence(Qt::Key_Escape), editor, editor, [editor] { editor->clear(); });
        // Escape clears a filter only while that filter's editor has focus.
        clear->setContext(Qt::WidgetShortcut);
    }

    navigator_->setObjectName(QStringLiteral("cxGrid1Navigator"));
    navigator_->setView(view_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_, 1);
    layout->addWidget(navigator_);

    // Focus given to the grid goes to the table.
    setFocusProxy(view_);
    // A move in the view becomes the query's current row.
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &JournalGrid::currentChanged);
    // After each reset the current cell is put back, because a reset clears it.
    connect(model_, &QAbstractItemModel::modelReset, this, &JournalGrid::restoreCurrent);
}

JournalGrid::~JournalGrid() {
    // The model goes later, with the other children: it must not call back here.
    disconnect(model_, nullptr, this, nullptr);
}

void JournalGrid::setQuery(db::Query* query) {
    model_->setQuery(query);
}

int JournalGrid::visibleRowCount() const {
    // Counts the rows the model shows, which are not necessarily all the query's rows.
    return model_->rowCount();
}

void JournalGrid::applyStyle(const GridStyleSheet& style) {
    QFont font;
    // "MS Sans Serif" exists on Windows only; the others stand in for it elsewhere.
    font.setFamilies({QString::fromLatin1(style.fontFamily), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(style.fontPointSize);
    setFont(font);
    setStyleSheet(styleSheetFor(style));
    // Row height is the font height plus 4 px. It is read after the font is set, so it follows the
    // new size.
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
}

void JournalGrid::currentChanged(const QModelIndex& current) {
    db::Query* query = model_->query();
    // Nothing is done when there is no cell or no open query, for example while a reset clears the
    // view.
    if (!current.isValid() || !query || !query->isOpen())
        return;
    // Remembered for `restoreCurrent` and for Ctrl+F when no cell is current.
    currentColumn_ = current.column();
    // Maps a view row, after sorting and filtering, to its query row. A negative result leaves the
    // query as it is.
    const int row = model_->queryRow(current.row());
    if (row >= 0)
        query->setCurrentRow(row);
}

void JournalGrid::restoreCurrent() {
    // After new rows or a new filter: stay on the query's current row when it is
    // still shown, else go to the first row shown.
    const int rows = model_->rowCount();
    if (rows == 0)
        return;
    db::Query* query = model_->query();
    // Gives -1 when the query's row is filtered out or there is no query.
    int row = query ? model_->visibleRow(query->currentRow()) : -1;
    if (row < 0)
        row = 0;
    // The remembered column is clamped to the model's last column.
    const QModelIndex target = model_->index(row, std::min(currentColumn_, model_->columnCount() - 1));
    view_->setCurrentIndex(target);
    view_->scrollTo(target);
}
