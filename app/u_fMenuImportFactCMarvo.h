#pragma once

#include <QWidget>
#include <memory>

class TdmCon;
class TfImportFactCIMarvo;
class TfrmLogin;

namespace Ui {
class TfMenuImportFactCMarvo;
}

// The main window: a Login button until the login succeeds, then the menu
// naming the company database and the user.
class TfMenuImportFactCMarvo : public QWidget {
    Q_OBJECT
public:
    explicit TfMenuImportFactCMarvo(QWidget* parent = nullptr);
    ~TfMenuImportFactCMarvo() override;

    // What the buttons serve, given once those objects exist (they are made
    // after this window, their parent); until then the buttons do nothing.
    void serve(TdmCon& dm, TfrmLogin& login, TfImportFactCIMarvo& import);

    void ButtonLoginClick();
    void ButtonImportFactCClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();

    std::unique_ptr<Ui::TfMenuImportFactCMarvo> ui;
    TdmCon* dm_ = nullptr;
    TfrmLogin* login_ = nullptr;
    TfImportFactCIMarvo* import_ = nullptr;
};
