/*
 * Drives the main window. It opens showing only the login panel. Once serve() has supplied the
 * data module, the login dialog and the import window, the buttons run the modal login and bring
 * the import window forward. A successful login swaps in the menu panel, which shows the database
 * and the user. Closing the window ends the event loop.
 */
#include "app/u_fMenuImportFactCMarvo.h"

#include "data/u_dmCon.h"
#include "import/u_fImportFactCIMarvo.h"
#include "login/u_frmLogin.h"
#include "ui_u_fMenuImportFactCMarvo.h"
#include "widgets/ErrorBox.h"

#include <QCloseEvent>
#include <QCoreApplication>

TfMenuImportFactCMarvo::TfMenuImportFactCMarvo(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TfMenuImportFactCMarvo>()) {
    ui->setupUi(this);
    connectGuarded(ui->ButtonLogin, this, &TfMenuImportFactCMarvo::ButtonLoginClick);
    connectGuarded(ui->ButtonImportFactC, this, &TfMenuImportFactCMarvo::ButtonImportFactCClick);
    FormCreate();
}

TfMenuImportFactCMarvo::~TfMenuImportFactCMarvo() = default;

void TfMenuImportFactCMarvo::FormCreate() {
    ui->PanelMenu->hide();
}

void TfMenuImportFactCMarvo::serve(TdmCon& dm, TfrmLogin& login, TfImportFactCIMarvo& import) {
    dm_ = &dm;
    login_ = &login;
    import_ = &import;
}

void TfMenuImportFactCMarvo::ButtonLoginClick() {
    // serve() sets all three pointers together, so a non-null login_ means dm_ can be used below.
    if (!login_ || login_->ShowModal() != QDialog::Accepted)
        return; // closed without logging in
    ui->PanelLogin->hide();
    ui->PanelMenu->show();
    ui->LabelDataBase->setText(dm_->glDataBase);
    ui->LabelUser->setText(QStringLiteral("User ") + dm_->glUser);
}

void TfMenuImportFactCMarvo::ButtonImportFactCClick() {
    if (!import_)
        return;
    import_->show();
    import_->raise();
    import_->activateWindow();
}

void TfMenuImportFactCMarvo::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the program, whatever else is open.
    event->accept();
    // exec() in main then returns even while the import window is still open.
    QCoreApplication::quit();
}
