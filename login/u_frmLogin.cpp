/*
 * The login dialog's actions. Its widgets are built on first show. ShowModal fills the company and
 * user name from the remembered file and focuses the password. The button stores those names, runs
 * the login sequence while holding the busy state, and only then clears the password and accepts.
 */
#include "login/u_frmLogin.h"

#include "data/QueryCatalogue.h"
#include "data/u_dmCon.h"
#include "login/LoginSequence.h"
#include "login/RememberedLogin.h"
#include "ui_u_frmLogin.h"
#include "widgets/BusyGuard.h"
#include "widgets/ErrorBox.h"

namespace {
const char* const busyLogin = "Autentificare";
} // namespace

TfrmLogin::TfrmLogin(TdmCon& dm, BusyState& busy, QWidget* parent)
    : QDialog(parent), dsQorMobil(db::catalogueQuery("dsQorMobil"), dm.conQorMob), dm_(dm), busy_(busy),
      ui(this, [this] { setUpContents(); }) {}

void TfrmLogin::setUpContents() {
    connectGuarded(ui->Button1, this, &TfrmLogin::Button1Click);
}

void TfrmLogin::setVisible(bool visible) {
    if (visible)
        ui.get();
    QDialog::setVisible(visible);
}

TfrmLogin::~TfrmLogin() = default;

int TfrmLogin::ShowModal() {
    guarded([this] { FormShow(); });
    ui->Edit3->setFocus();
    return exec();
}

void TfrmLogin::FormShow() {
    ui->Edit1->clear();
    ui->Edit2->clear();
    const std::optional<RememberedLogin> remembered = loadRememberedLogin(rememberedLoginPath());
    if (remembered) {
        ui->Edit1->setText(remembered->company);
        ui->Edit2->setText(remembered->username);
    }
}

void TfrmLogin::Button1Click() {
    // Stored before the login runs, so the names are remembered even when the login fails.
    storeRememberedLogin(rememberedLoginPath(), {ui->Edit1->text(), ui->Edit2->text()});
    {
        BusyGuard working(busy_, this, busyLogin);
        runLoginSequence(working, dm_, dsQorMobil, {ui->Edit1->text(), ui->Edit2->text(), ui->Edit3->text()});
    }
    // Reached only when the login did not throw, so after a failure the dialog stays open with its
    // password.
    ui->Edit3->clear();
    accept();
}
