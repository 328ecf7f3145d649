// What the GUI tests do to the program and read back from it, written once:
// the surroundings a test gives it, the data module pointed at the test run's
// cluster, logging in, the import window's buttons and memo, the journal's
// stored rows and the remembered-login file.
#pragma once

#include "app/Program.h"
#include "tests/support/GuiTest.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

// What a user types into the login dialog.
struct Credentials {
    QString company, user, password;
};

// The base of the GUI tests' fixtures. SetUp gives the program a fresh
// per-user folder and a fixed executable path, and records error boxes and
// the desktop's "open" requests instead of showing them; TearDown takes all
// of it back. A derived fixture calls both, its own objects destroyed first.
class ProgramDriver : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // What a build gives as settings and a test build lacks: the directory on
    // the test run's TLS cluster, the password of role qor on both connections.
    static void pointDirectoryAtTestCluster(TdmCon& dm);
    // The company connection straight at qor1 on that cluster, for a window
    // used without logging in (a login retargets it).
    static void pointCompanyAtTestCluster(TdmCon& dm);

    // The whole program, as main() makes it; ended again by endProgram() or
    // the fixture's end.
    void startProgram(HttpClientSettings samoHttp = {});
    void endProgram();
    // Its objects, by their names in the program.
    TfMenuImportFactCMarvo* fMenuImportFactCMarvo() const;
    TdmCon* dmCon() const;
    TfrmLogin* frmLogin() const;
    TfImportFactCIMarvo* fImportFactCIMarvo() const;
    TfProc_Samo* fProc_Samo() const;

    // Fills the login dialog as a user types and presses its Login; whether
    // the dialog closed with success.
    bool login(const Credentials& credentials);
    // Presses the main window's Login and, inside the modal dialog, runs `inDialog`.
    void pressMenuLogin(const std::function<void()>& inDialog);
    // The main window's Login, the dialog filled in, Enter in the password edit.
    // The dialog is closed if that did not log in, so the test never hangs in it.
    void loginFromMenu(const Credentials& credentials);

    // The import window the test drives: the program's own, shown on first use.
    virtual QWidget* importWindow();
    void click(const QString& button);
    QStringList memoLines();

    // Rows of the journal (log_samo_factc in qor1) that match `where`.
    static int storedRows(const std::string& where = "true");
    // The remembered-login file's bytes; empty when there is none.
    QByteArray rememberedFile() const;
    // A file of the per-user folder, where the import window exports.
    QString exported(const QString& fileName) const;
    // Error boxes shown since the last call.
    QStringList takeBoxes();

    QTemporaryDir home; // the per-user folder
    QStringList boxes;  // error boxes' texts, in order
    OpenRequests opened;

    std::unique_ptr<Program> program;

private:
    void fillLoginDialog(const Credentials& credentials);
};
