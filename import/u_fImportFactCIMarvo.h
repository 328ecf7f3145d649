#pragma once

#include "data/pg/Query.h"
#include "widgets/DeferredForm.h"

#include <QDate>
#include <QStringList>
#include <QWidget>

class BusyState;
class TdmCon;
class InvoiceImporter;

namespace Ui {
class TfImportFactCIMarvo;
}

// The import and journal window: lists the journal of imported SAMO
// transactions from a start date up to today, runs an import through the SAMO
// client with its progress in the memo, and opens the selected transaction's
// JSON in the default viewer. Closing it only hides it.
class TfImportFactCIMarvo : public QWidget {
    Q_OBJECT
public:
    // busy: the program's busy state, held while a button's work runs.
    TfImportFactCIMarvo(TdmCon& dm, BusyState& busy, QWidget* parent = nullptr);
    ~TfImportFactCIMarvo() override;

    // The journal, on the company connection.
    db::Query dsLogSamoFactc;
    // The current journal row's record, opened for an export only.
    db::Query dsLogSamoFactcUnu;

    void ButtonCautaClick();
    void Button1Click();
    void ButtonVeziJsonClick();
    void Button2Click();

    // The import's progress sink: one line per requested page. While busy
    // the lines reach the memo together, once per paint.
    void appendJournalLine(const QString& line);

    // The first show brings back the size, place, column widths and sort
    // the user left, within the screen.
    void setVisible(bool visible) override;

    // The SAMO client that "Import tranzactii" runs; start-up hands it over
    // once it has created it (after this window).
    void setInvoiceImporter(InvoiceImporter* importer) { importer_ = importer; }

protected:
    // Remembers the size, place, column widths and sort for the next run.
    void hideEvent(QHideEvent* event) override;
    // The memo keeps its designed height until the window is short, then
    // gives up its share beside the grid.
    void resizeEvent(QResizeEvent* event) override;

private:
    void restoreWindowState();
    void rememberWindowState();
    void setUpContents();
    void FormCreate();
    // Hands the gathered lines to the memo when a paint is due, then paints.
    void paintProgress();
    void flushJournalLines();

    TdmCon& dm_;
    BusyState& busy_;
    InvoiceImporter* importer_ = nullptr;
    // The start date the window opens with, fixed when the window is created.
    QDate initialStartDate_;
    bool placed_ = false; // the first show has restored and placed the window
    DeferredForm<Ui::TfImportFactCIMarvo> ui;
    // Lines not yet in the memo: one edit for many lines lays the memo out
    // and scrolls it once, which costs less than a page's request.
    QStringList pendingJournalLines_;
};
