// Renders the program's windows into PNG files (offscreen, unless
// QT_QPA_PLATFORM names a real display to look at them there), during a session on
// the demo data (scripts/screenshots brings the setup up):
//   wimport_screenshots <output folder> <directory port> <qor password>
#include "app/Program.h"
#include "app/u_fMenuImportFactCMarvo.h"
#include "core/AppName.h"
#include "data/u_dmCon.h"
#include "import/JournalColumns.h"
#include "import/JournalGrid.h"
#include "import/JournalModel.h"
#include "import/u_fImportFactCIMarvo.h"
#include "login/u_frmLogin.h"
#include "widgets/ErrorBox.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>

namespace {

// Shows the window and processes pending events so it is laid out and painted, then grabs it into
// a PNG named name inside folder. It prints the outcome and returns whether the save worked.
bool save(QWidget* window, const QString& folder, const QString& name) {
    window->show();
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(name);
    const bool ok = window->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

// A recursive search by objectName; it returns null when nothing matches.
template <class T> T* child(QWidget* window, const char* name) {
    return window->findChild<T*>(name);
}

} // namespace

int main(int argc, char* argv[]) {
    // Set before QApplication is constructed, since the platform plugin is chosen at construction.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) // a real display when one is named
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: wimport_screenshots <output folder> <directory port> <qor password>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QStringList errors;
    // Error boxes are collected instead of shown, so nothing waits for a click; any collected text
    // makes the exit code 1.
    errorBox::setPresenter(
        [&](QWidget*, const QString&, const QString& text, errorBox::Kind) { errors << text; });
    setApplicationPathOverride("wImportFactCMarvo"); // logs in as the program itself
    auto program = std::make_unique<Program>();
    TdmCon* const dmCon = &program->dmCon();
    TfrmLogin* const frmLogin = &program->frmLogin();
    TfMenuImportFactCMarvo* const fMenuImportFactCMarvo = &program->fMenuImportFactCMarvo();
    TfImportFactCIMarvo* const fImportFactCIMarvo = &program->fImportFactCIMarvo();
    dmCon->conQorMob.setServer("127.0.0.1");
    dmCon->conQorMob.setPort(QString::fromLocal8Bit(argv[2]).toInt());
    dmCon->conQorMob.setPassword(argv[3]);
    dmCon->conQor.setPassword(argv[3]);

    bool ok = true;
    // Queued, so it runs only when events are processed after the ButtonLogin click below has
    // brought up the login dialog. It fills in the credentials, saves the dialog, and presses
    // Button1. If the dialog is still visible afterwards, it is rejected so the login returns.
    QTimer::singleShot(0, frmLogin, [&] {
        child<QLineEdit>(frmLogin, "Edit1")->setText("DEMO");
        child<QLineEdit>(frmLogin, "Edit2")->setText("ion.popescu");
        child<QLineEdit>(frmLogin, "Edit3")->setText("demo1234");
        // save() is evaluated before ok, so every screenshot is still taken after a failure, and
        // ok stays false once any save fails.
        ok = save(frmLogin, folder, "login-dialog.png") && ok;
        child<QPushButton>(frmLogin, "Button1")->click();
        if (frmLogin->isVisible())
            frmLogin->reject();
    });
    child<QPushButton>(fMenuImportFactCMarvo, "ButtonLogin")->click();
    ok = save(fMenuImportFactCMarvo, folder, "menu.png") && ok;

    child<QPushButton>(fMenuImportFactCMarvo, "ButtonImportFactC")->click();
    child<QPushButton>(fImportFactCIMarvo, "ButtonCauta")->click();
    child<QPushButton>(fImportFactCIMarvo, "Button1")->click();
    QTest::keyClicks(child<QLineEdit>(fImportFactCIMarvo, "filter_client"), "srl");
    JournalGrid* grid = child<JournalGrid>(fImportFactCIMarvo, "cxGrid1");
    // The column is looked up by its name, so the sort follows the column wherever it sits.
    grid->view()->sortByColumn(journalColumnIndex("json_factc_date"),
                               Qt::DescendingOrder); // newest date first, as a user sorts
    // Row 2, column 3 counts in the view's model after the sort above.
    grid->view()->setCurrentIndex(grid->model()->index(2, 3));
    ok = save(fImportFactCIMarvo, folder, "import-window.png") && ok;

    // A start date with nothing after it: the grid keeps its titles and filter row.
    child<QLineEdit>(fImportFactCIMarvo, "filter_client")->clear();
    auto* startDate = child<QLineEdit>(child<QWidget>(fImportFactCIMarvo, "cxDateEditDataIncep"), "DateText");
    // The start date is one day after today in ISO form.
    startDate->setText(QDate::currentDate().addDays(1).toString(Qt::ISODate));
    child<QPushButton>(fImportFactCIMarvo, "ButtonCauta")->click();
    ok = save(fImportFactCIMarvo, folder, "import-window-empty.png") && ok;

    // The program is destroyed before the errors are printed, so error boxes raised while its
    // windows close are reported too.
    program.reset();
    for (const QString& error : errors)
        std::fprintf(stderr, "error box: %s\n", qPrintable(error));
    // Returns 0 only when every screenshot was saved and no error box appeared.
    return ok && errors.isEmpty() ? 0 : 1;
}
