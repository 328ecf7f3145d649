/*
 * The window imports SAMO invoices and browses their journal. "Cauta" lists the journal from a
 * start date into the grid. Button1 has the SAMO client fetch invoices while its journal lines
 * gather for the memo. A double click or ButtonVeziJson writes the current row's stored JSON to a
 * per-user file and opens it. The contents are built only on first show, when ui.get() runs
 * setUpContents, so every event handler checks ui.built() before touching widgets; the window's
 * geometry, column widths and sort are restored on that first show and saved on each hide.
 */
#include "import/u_fImportFactCIMarvo.h"

#include "core/AppError.h"
#include "core/UserFiles.h"
#include "data/QueryCatalogue.h"
#include "data/u_dmCon.h"
#include "import/ImportWindowState.h"
#include "import/JournalColumns.h"
#include "import/JsonExport.h"
#include "samo/InvoiceImporter.h"
#include "ui_u_fImportFactCIMarvo.h"
#include "widgets/BusyGuard.h"
#include "widgets/DesktopOpen.h"
#include "widgets/ErrorBox.h"
#include "widgets/NullableDateEdit.h"
#include "widgets/WindowPlacement.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <algorithm>

namespace {

const char* const msgCautaFirst = "Apasati butonul \"Cauta\" si dupa reluati importul.";
const char* const msgNoRows = "Nu aveti inregistrari.";
const char* const msgNoSamoClient = "Clientul SAMO nu a fost creat";

// The hint names the editor's own format and adds the ISO one only when it differs, so the same
// format is never offered twice.
QString msgStartDateInvalid(const NullableDateEdit& editor) {
    QString formats = editor.dateFormat().placeholder();
    if (formats != ShortDateFormat::iso().placeholder())
        formats += " sau " + ShortDateFormat::iso().placeholder();
    return QStringLiteral("Data de inceput \"%1\" nu este o data valida. Scrieti-o ca %2, ori goliti "
                          "campul pentru toate tranzactiile.")
        .arg(editor.text().trimmed(), formats);
}

// What the busy line says runs.
const char* const busyCauta = "Cautare in jurnal";
const char* const busyImport = "Import tranzactii";
const char* const busyExport = "Export factura";

// For page 3 with 120 stored transactions this gives "pagina 3, 120 tranzactii salvate"; a
// retryInSeconds of 5 appends the pause note, and zero or less appends nothing.
QString importStatusLine(const ImportStatus& status) {
    QString line =
        QStringLiteral("pagina %1, %2 tranzactii salvate").arg(status.page).arg(status.storedTransactions);
    if (status.retryInSeconds > 0)
        line += QStringLiteral("; serverul SAMO cere o pauza, pagina se cere din nou peste %1 s")
                    .arg(status.retryInSeconds);
    return line;
}

} // namespace

// The queries are members on dm.conQor, and the ui is built later through setUpContents;
// FormCreate runs first, so initialStartDate_ is set before setUpContents reads it.
TfImportFactCIMarvo::TfImportFactCIMarvo(TdmCon& dm, BusyState& busy, QWidget* parent)
    : QWidget(parent, Qt::Window), dsLogSamoFactc(db::catalogueQuery("dsLogSamoFactc"), dm.conQor),
      dsLogSamoFactcUnu(db::catalogueQuery("dsLogSamoFactcUnu"), dm.conQor), dm_(dm), busy_(busy),
      ui(this, [this] { setUpContents(); }) {
    FormCreate();
}

TfImportFactCIMarvo::~TfImportFactCIMarvo() {
    // The grid outlives the queries (children go after members): let go of it first.
    if (ui.built())
        ui->cxGrid1->setQuery(nullptr);
}

// Runs once, when the ui is first built. The grid follows dsLogSamoFactc from here until the
// destructor lets it go.
void TfImportFactCIMarvo::setUpContents() {
    ui->cxGrid1->applyStyle(dm_.GridTableViewStyleSheetDevExpress);
    ui->cxGrid1->setQuery(&dsLogSamoFactc);
    connectGuarded(ui->ButtonCauta, this, &TfImportFactCIMarvo::ButtonCautaClick);
    connectGuarded(ui->Button1, this, &TfImportFactCIMarvo::Button1Click);
    connectGuarded(ui->ButtonVeziJson, this, &TfImportFactCIMarvo::ButtonVeziJsonClick);
    connectGuarded(ui->Button2, this, &TfImportFactCIMarvo::Button2Click);
    // A double click on a row opens it, as grid users expect.
    connect(ui->cxGrid1->view(), &QAbstractItemView::doubleClicked, this,
            [this] { guarded([this] { ButtonVeziJsonClick(); }); });
    // Enter in the date editor lists from the date typed, as "Cauta" does.
    connect(ui->cxDateEditDataIncep->lineEdit(), &QLineEdit::returnPressed, this,
            [this] { guarded([this] { ButtonCautaClick(); }); });
    // Thirty days before the day the window was constructed, as set in FormCreate.
    ui->cxDateEditDataIncep->setDate(initialStartDate_);
}

void TfImportFactCIMarvo::setVisible(bool visible) {
    // Built before the first placement, because restoreWindowState reads and sets the grid's
    // columns.
    if (visible)
        ui.get();
    // Placement happens only on the first show; later shows keep wherever the user left the
    // window.
    if (visible && !placed_) {
        placed_ = true;
        restoreWindowState();
        placeWithinScreen(this);
    }
    QWidget::setVisible(visible);
}

void TfImportFactCIMarvo::hideEvent(QHideEvent* event) {
    // A window never shown has no grid to read, so nothing is saved for it.
    if (ui.built())
        rememberWindowState();
    QWidget::hideEvent(event);
}

void TfImportFactCIMarvo::resizeEvent(QResizeEvent* event) {
    if (ui.built()) {
        // The designed 150 pixels from a window of 600 up; a quarter of a shorter one.
        constexpr int designedMemoHeight = 150;
        // A 400-pixel window gives 100, raised to the memo's minimum if that is larger; an
        // 800-pixel one gives 200, capped at 150.
        ui->Memo1->setMaximumHeight(std::clamp(height() / 4, ui->Memo1->minimumHeight(), designedMemoHeight));
    }
    QWidget::resizeEvent(event);
}

void TfImportFactCIMarvo::restoreWindowState() {
    const std::optional<ImportWindowState> state = loadImportWindowState(importWindowStatePath());
    if (!state)
        return; // as designed: the Part's size and widths
    restoreGeometry(state->geometry);
    QTableView* view = ui->cxGrid1->view();
    const std::vector<JournalColumn>& columns = journalColumns();
    for (size_t c = 0; c < columns.size(); ++c)
        view->setColumnWidth(static_cast<int>(c), state->columnWidths.at(columns[c].field));
    // An empty sortField keeps the query's own order.
    if (!state->sortField.empty())
        view->sortByColumn(journalColumnIndex(state->sortField),
                           state->sortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TfImportFactCIMarvo::rememberWindowState() {
    ImportWindowState state;
    state.geometry = saveGeometry();
    const QTableView* view = ui->cxGrid1->view();
    const std::vector<JournalColumn>& columns = journalColumns();
    for (size_t c = 0; c < columns.size(); ++c)
        state.columnWidths[columns[c].field] = view->columnWidth(static_cast<int>(c));
    const QHeaderView* header = view->horizontalHeader();
    // The section is -1 when nothing is sorted, and is checked against the column list before it
    // is used as an index.
    if (header->sortIndicatorSection() >= 0 &&
        header->sortIndicatorSection() < static_cast<int>(columns.size())) {
        state.sortField = columns[static_cast<size_t>(header->sortIndicatorSection())].field;
        state.sortDescending = header->sortIndicatorOrder() == Qt::DescendingOrder;
    }
    try {
        storeImportWindowState(importWindowStatePath(), state);
    } catch (const AppError&) {
        // Only a convenience is lost: the window opens as designed next time,
        // and a box while the window closes would stand in the user's way.
    }
}

void TfImportFactCIMarvo::FormCreate() {
    initialStartDate_ = QDate::currentDate().addDays(-30);
}

void TfImportFactCIMarvo::ButtonCautaClick() {
    NullableDateEdit* startDate = ui->cxDateEditDataIncep;
    // The check comes before the busy guard, and focus moves to the editor so the user can correct
    // the date the error names.
    if (startDate->isInvalid()) {
        startDate->setFocus();
        throw AppError(msgStartDateInvalid(*startDate));
    }
    startDate->showInFormat(); // the date listed from, also while it is still being typed
    BusyGuard working(busy_, this, busyCauta);
    // A null date, from an emptied field, lists all transactions, as the error message tells the
    // user.
    dsLogSamoFactc.setParam("pDataIncep", startDate->dateOrNullDate());
    dsLogSamoFactc.refresh(working);
}

void TfImportFactCIMarvo::Button1Click() {
    // A second click while anything is busy is ignored without a message.
    if (busy_.active())
        return; // one import at a time
    if (!dsLogSamoFactc.isOpen())
        throw AppError(msgCautaFirst);
    if (!importer_)
        throw AppError(msgNoSamoClient);
    // While the SAMO client waits, the gathered lines reach the memo with each paint.
    BusyGuard working(busy_, this, busyImport, [this] { flushJournalLines(); });
    {
        // Every line reaches the memo, before an error box too.
        const auto flushes = qScopeGuard([this] { flushJournalLines(); });
        // Journal lines go to appendJournalLine, and each page's status becomes the busy line's
        // detail.
        importer_->getInvoices(
            working, [this](const QString& line) { appendJournalLine(line); },
            [this](const ImportStatus& status) { busy_.setDetail(importStatusLine(status)); });
    }
    // The listing is refreshed after the import so the grid shows the rows just stored, under the
    // same busy guard.
    dsLogSamoFactc.refresh(working);
}

// While busy, lines wait and are flushed by the paint callback; otherwise each line reaches the
// memo at once.
void TfImportFactCIMarvo::appendJournalLine(const QString& line) {
    pendingJournalLines_.append(line);
    if (!busy_.active())
        flushJournalLines();
    paintProgress();
}

void TfImportFactCIMarvo::paintProgress() {
    busy_.keepPainting([this] { flushJournalLines(); });
}

void TfImportFactCIMarvo::flushJournalLines() {
    if (pendingJournalLines_.isEmpty())
        return;
    // One append per batch joins the waiting lines with line breaks.
    ui->Memo1->appendPlainText(pendingJournalLines_.join(u'\n'));
    pendingJournalLines_.clear();
}

void TfImportFactCIMarvo::ButtonVeziJsonClick() {
    if (!dsLogSamoFactc.isOpen() || ui->cxGrid1->visibleRowCount() == 0)
        throw AppError(msgNoRows);
    BusyGuard working(busy_, this, busyExport);
    // The file name comes from the grid's current row, which is the query's current row.
    const QString path = perUserFile(
        exportFileName(dsLogSamoFactc.date("json_factc_date"), dsLogSamoFactc.text("json_factc_nr")));
    // Closed first so the new id takes effect; the scope guard closes the query again after the
    // export, also when it throws.
    dsLogSamoFactcUnu.close();
    dsLogSamoFactcUnu.setParam("id", dsLogSamoFactc.text("id"));
    const auto closes = qScopeGuard([this] { dsLogSamoFactcUnu.close(); });
    dsLogSamoFactcUnu.open(working);
    const int json = dsLogSamoFactcUnu.column("json_factc");
    // With no row found the text is empty, and the file holds only the byte-order mark and CR LF.
    const std::string_view text =
        dsLogSamoFactcUnu.rowCount() > 0 ? dsLogSamoFactcUnu.raw(0, json) : std::string_view();
    writeFileAtomically(path, exportFileContent(text));
    openInDefaultViewer(path);
}

// Only the memo is cleared; the journal listing stays as it is.
void TfImportFactCIMarvo::Button2Click() {
    ui->Memo1->clear();
}
