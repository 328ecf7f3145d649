/*
 * Keeps a row of line editors, one per column, in a band under a horizontal header's captions.
 * createFilters replaces the editors and wires each one's text changes to filterChanged with its
 * column. updateGeometries reserves the band through the viewport's bottom margin and then calls
 * placeEditors, which section resizes, section moves and horizontal scrolling also call, so that
 * each editor stays under its section. sizeHint adds the same band height, so the header grows by
 * exactly what the margin takes.
 */
#include "widgets/FilterHeader.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>

FilterHeader::FilterHeader(QTableView* view) : QHeaderView(Qt::Horizontal, view) {
    // Captions take no clicks and are not highlighted along with the current column.
    setSectionsClickable(false);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(this, &QHeaderView::sectionResized, this, &FilterHeader::placeEditors);
    connect(this, &QHeaderView::sectionMoved, this, &FilterHeader::placeEditors);
    connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &FilterHeader::placeEditors);
}

void FilterHeader::createFilters(const std::vector<QString>& names) {
    // The old editors are deleted and the vector cleared, so createFilters can be called again for
    // a new set of columns without leaving stale pointers.
    for (QLineEdit* editor : editors_)
        delete editor;
    editors_.clear();
    for (size_t i = 0; i < names.size(); ++i) {
        auto* editor = new QLineEdit(this);
        editor->setObjectName(QStringLiteral("filter_") + names[i]);
        editor->setClearButtonEnabled(true);
        // The column is captured by value, so editor i always signals column i.
        const int column = static_cast<int>(i);
        connect(editor, &QLineEdit::textChanged, this,
                [this, column](const QString& text) { Q_EMIT filterChanged(column, text); });
        editor->show();
        editors_.push_back(editor);
    }
    // Sets the margin for the new editor height and places the editors at once, rather than
    // waiting for the next resize.
    updateGeometries();
}

QLineEdit* FilterHeader::filterEditor(int column) const {
    // A negative column, one past the editors, or any column before createFilters gives nullptr.
    return column >= 0 && column < filterCount() ? editors_[static_cast<size_t>(column)] : nullptr;
}

int FilterHeader::editorHeight() const {
    // Every editor is taken to be as tall as the first; with no editors the band is 0 and the
    // header keeps QHeaderView's own size.
    return editors_.empty() ? 0 : editors_.front()->sizeHint().height();
}

QSize FilterHeader::sizeHint() const {
    QSize size = QHeaderView::sizeHint();
    size.setHeight(size.height() + editorHeight());
    return size;
}

void FilterHeader::updateGeometries() {
    // The captions are painted in the viewport; the editors sit in the margin below it.
    setViewportMargins(0, 0, 0, editorHeight());
    QHeaderView::updateGeometries();
    placeEditors();
}

void FilterHeader::placeEditors() {
    // Right under the captions' viewport. Not QHeaderView::sizeHint(): while
    // the model resets (an empty listing, say) it reads 0, and the editors
    // placed then would cover the captions until the next resize.
    const int top = viewport()->geometry().bottom() + 1;
    const int rowHeight = editorHeight();
    for (int i = 0; i < filterCount(); ++i) {
        QLineEdit* editor = editors_[static_cast<size_t>(i)];
        // With more editors than sections, or with a hidden column, the editor is hidden rather
        // than left at an old place.
        if (i >= count() || isSectionHidden(i)) {
            editor->hide();
            continue;
        }
        // sectionViewportPosition already accounts for the horizontal scroll offset, which is why
        // the scroll bar's valueChanged is connected to this method.
        editor->setGeometry(sectionViewportPosition(i), top, sectionSize(i), rowHeight);
        editor->show();
    }
}
