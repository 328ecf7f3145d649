#pragma once

#include "data/pg/Query.h"
#include "widgets/DeferredForm.h"

#include <QDialog>

class BusyState;
class TdmCon;
namespace Ui {
class TfrmLogin;
}

// The login dialog: company, user name and password; shown modally by the
// main window, it closes with success once the session is filled.
class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    // busy: the program's busy state, held while the login runs.
    TfrmLogin(TdmCon& dm, BusyState& busy, QWidget* parent = nullptr);
    ~TfrmLogin() override;

    // Loads the remembered company and user name, then runs the dialog.
    int ShowModal();

    void FormShow();
    void Button1Click();

    db::Query dsQorMobil;

    void setVisible(bool visible) override;

private:
    void setUpContents();

    TdmCon& dm_;
    BusyState& busy_;
    DeferredForm<Ui::TfrmLogin> ui;
};
