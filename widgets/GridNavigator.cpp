/*
 * Builds a bar of four tool buttons and a label that follow a table view's current row. Each
 * button works out a target row from the view's current index and hands it to goTo, which clamps
 * it to the model's rows and makes it current. setView connects the selection model's current
 * changes and the model's reset, insert and remove signals to showPosition, which rewrites the
 * label and enables the buttons. Until setView runs, the bar reads "Record 0 of 0" with every
 * button disabled, because view_ is null.
 */
#include "widgets/GridNavigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTableView>
#include <QToolButton>
#include <algorithm>

namespace {

QToolButton* navigatorButton(QWidget* parent, const char* name, const QString& text, const QString& tip) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    button->setToolTip(tip);
    // Clicking a button leaves keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(true);
    return button;
}

} // namespace

GridNavigator::GridNavigator(QWidget* parent)
    : QWidget(parent),
      first_(navigatorButton(this, "NavigatorFirst", QStringLiteral("|◀"), QStringLiteral("First record"))),
      prior_(navigatorButton(this, "NavigatorPrior", QStringLiteral("◀"), QStringLiteral("Prior record"))),
      next_(navigatorButton(this, "NavigatorNext", QStringLiteral("▶"), QStringLiteral("Next record"))),
      last_(navigatorButton(this, "NavigatorLast", QStringLiteral("▶|"), QStringLiteral("Last record"))),
      info_(new QLabel(this)) {
    info_->setObjectName(QStringLiteral("NavigatorInfo"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(1);
    for (QToolButton* button : {first_, prior_, next_, last_})
        layout->addWidget(button);
    layout->addSpacing(6);
    layout->addWidget(info_);
    layout->addStretch(1);

    connect(first_, &QToolButton::clicked, this, [this] { goTo(0); });
    // With no current index row() is -1, so prior asks for -2 and next asks for 0; goTo's clamp
    // turns both into the first row.
    connect(prior_, &QToolButton::clicked, this,
            [this] { goTo(view_ ? view_->currentIndex().row() - 1 : 0); });
    connect(next_, &QToolButton::clicked, this,
            [this] { goTo(view_ ? view_->currentIndex().row() + 1 : 0); });
    connect(last_, &QToolButton::clicked, this,
            [this] { goTo(view_ && view_->model() ? view_->model()->rowCount() - 1 : 0); });
    showPosition();
}

void GridNavigator::setView(QTableView* view) {
    view_ = view;
    QAbstractItemModel* model = view->model();
    // Both the current row and the row count can change, so the selection signal and the model's
    // signals all end in showPosition.
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, &GridNavigator::showPosition);
    connect(model, &QAbstractItemModel::modelReset, this, &GridNavigator::showPosition);
    connect(model, &QAbstractItemModel::rowsInserted, this, &GridNavigator::showPosition);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &GridNavigator::showPosition);
    showPosition();
}

void GridNavigator::goTo(int row) {
    if (!view_ || !view_->model())
        return;
    const int rows = view_->model()->rowCount();
    // Without this return, std::clamp below would get the range 0..-1.
    if (rows == 0)
        return;
    row = std::clamp(row, 0, rows - 1);
    // The current column is kept, so changing rows does not move the cursor sideways; with no
    // current index column() is -1 and column 0 is used.
    const int column = std::max(view_->currentIndex().column(), 0);
    const QModelIndex target = view_->model()->index(row, column);
    view_->setCurrentIndex(target);
    // Brings the new row into sight when it lies outside the scrolled area.
    view_->scrollTo(target);
}

void GridNavigator::showPosition() {
    const int rows = view_ && view_->model() ? view_->model()->rowCount() : 0;
    // Row numbers are shown from 1, and 0 means no current row. For example, row index 4 of 10
    // reads "Record 5 of 10" with all four buttons enabled; on row index 9, current equals rows,
    // so next and last turn off.
    const int current = rows > 0 && view_->currentIndex().isValid() ? view_->currentIndex().row() + 1 : 0;
    info_->setText(QStringLiteral("Record %1 of %2").arg(current).arg(rows));
    // First and prior need a row above the current one; next and last need a current row with one
    // below it.
    first_->setEnabled(current > 1);
    prior_->setEnabled(current > 1);
    next_->setEnabled(current > 0 && current < rows);
    last_->setEnabled(current > 0 && current < rows);
}
