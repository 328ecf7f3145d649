/*
 * Drives the program in the GUI tests. SetUp redirects the per-user folder, executable path, error
 * boxes and desktop "open" requests into the fixture, and TearDown ends the program before undoing
 * them. startProgram builds a Program, and the accessors reach its windows and data module,
 * returning null without one. The login helpers type into the dialog either directly or from
 * inside the main window's modal exec. The import-window helpers show that window on first use and
 * click its buttons and read its memo.
 */
#include "tests/support/ProgramDriver.h"

#include "app/u_fMenuImportFactCMarvo.h"
#include "core/AppName.h"
#include "core/UserFiles.h"
#include "data/u_dmCon.h"
#include "import/u_fImportFactCIMarvo.h"
#include "login/u_frmLogin.h"
#include "samo/u_fProc_Samo.h"
#include "tests/support/PgFixture.h"
#include "widgets/ErrorBox.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <utility>

void ProgramDriver::SetUp() {
    // Without a per-user folder the test stops here, before any override points at it.
    ASSERT_TRUE(home.isValid());
    setPerUserFolderOverride(home.path());
    setApplicationPathOverride("/usr/bin/wImportFactCMarvo");
    errorBox::setPresenter(
        [this](QWidget*, const QString&, const QString& text, errorBox::Kind) { boxes << text; });
    QDesktopServices::setUrlHandler("file", &opened, "open");
}

void ProgramDriver::TearDown() {
    // The program goes first, while the overrides it was built with are still in place.
    endProgram();
    QDesktopServices::unsetUrlHandler("file");
    errorBox::setPresenter({});
    setApplicationPathOverride({});
    setPerUserFolderOverride({});
}

void ProgramDriver::startProgram(HttpClientSettings samoHttp) {
    // A later call replaces the running program: the new one is built before the old one is
    // destroyed.
    program = std::make_unique<Program>(std::move(samoHttp));
}

void ProgramDriver::endProgram() {
    program.reset();
}

TfMenuImportFactCMarvo* ProgramDriver::fMenuImportFactCMarvo() const {
    return program ? &program->fMenuImportFactCMarvo() : nullptr;
}
TdmCon* ProgramDriver::dmCon() const {
    return program ? &program->dmCon() : nullptr;
}
TfrmLogin* ProgramDriver::frmLogin() const {
    return program ? &program->frmLogin() : nullptr;
}
TfImportFactCIMarvo* ProgramDriver::fImportFactCIMarvo() const {
    return program ? &program->fImportFactCIMarvo() : nullptr;
}
TfProc_Samo* ProgramDriver::fProc_Samo() const {
    return program ? &program->fProc_Samo() : nullptr;
}

void ProgramDriver::pointDirectoryAtTestCluster(TdmCon& dm) {
    dm.conQorMob.setServer("127.0.0.1");
    dm.conQorMob.setPort(pg().tlsPort);
    dm.conQorMob.setPassword(pg().qorPassword);
    dm.conQor.setPassword(pg().qorPassword);
}

void ProgramDriver::pointCompanyAtTestCluster(TdmCon& dm) {
    dm.conQor.setServer("127.0.0.1");
    dm.conQor.setPort(pg().tlsPort);
    dm.conQor.setPassword(pg().qorPassword);
    dm.conQor.setSslMode(db::SslMode::Prefer);
}

void ProgramDriver::fillLoginDialog(const Credentials& c) {
    // Edit1, Edit2 and Edit3 take company, user and password. Each is cleared first, so text left
    // from an earlier attempt is not appended to.
    for (auto [name, text] : {std::pair{"Edit1", c.company}, {"Edit2", c.user}, {"Edit3", c.password}}) {
        auto* edit = child<QLineEdit>(frmLogin(), name);
        edit->clear();
        typeText(edit, text);
    }
}

bool ProgramDriver::login(const Credentials& credentials) {
    // When the dialog is not yet on screen, its FormShow runs through guarded and then the dialog
    // is shown non-modally, so the click below returns at once.
    if (!frmLogin()->isVisible()) {
        guarded([this] { frmLogin()->FormShow(); });
        frmLogin()->show();
    }
    fillLoginDialog(credentials);
    QTest::mouseClick(child<QAbstractButton>(frmLogin(), "Button1"), Qt::LeftButton);
    // Success needs the dialog both hidden and accepted; a refused login leaves it visible.
    return !frmLogin()->isVisible() && frmLogin()->result() == QDialog::Accepted;
}

void ProgramDriver::pressMenuLogin(const std::function<void()>& inDialog) {
    // The button opens the dialog modally: the click returns once it closes.
    QTimer::singleShot(0, frmLogin(), inDialog);
    QTest::mouseClick(child<QAbstractButton>(fMenuImportFactCMarvo(), "ButtonLogin"), Qt::LeftButton);
}

void ProgramDriver::loginFromMenu(const Credentials& credentials) {
    pressMenuLogin([this, credentials] {
        fillLoginDialog(credentials);
        QTest::keyClick(child<QLineEdit>(frmLogin(), "Edit3"), Qt::Key_Return);
        // Rejecting ends the dialog's modal loop, so pressMenuLogin's click returns even when the
        // login failed.
        if (frmLogin()->isVisible())
            frmLogin()->reject();
    });
}

QWidget* ProgramDriver::importWindow() {
    if (!fImportFactCIMarvo()->isVisible()) {
        fImportFactCIMarvo()->show();
        // The window must be exposed before clicks and key events reach its widgets.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(fImportFactCIMarvo()));
    }
    return fImportFactCIMarvo();
}

void ProgramDriver::click(const QString& button) {
    QTest::mouseClick(child<QAbstractButton>(importWindow(), button), Qt::LeftButton);
}

QStringList ProgramDriver::memoLines() {
    const QString text = child<QPlainTextEdit>(importWindow(), "Memo1")->toPlainText();
    // An empty memo gives an empty list, where split would give one empty line.
    return text.isEmpty() ? QStringList() : text.split('\n');
}

int ProgramDriver::storedRows(const std::string& where) {
    // The where text goes into the SQL unquoted; count(*) always returns one row, so stoi gets a
    // number.
    return std::stoi(pg().scalar(pg().tlsPort, "qor1", "select count(*) from log_samo_factc where " + where));
}

QByteArray ProgramDriver::rememberedFile() const {
    QFile file(QDir(home.path()).filePath("QorNelvo.json"));
    // No file, or one that cannot be opened, gives empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString ProgramDriver::exported(const QString& fileName) const {
    return QDir(home.path()).filePath(fileName);
}

QStringList ProgramDriver::takeBoxes() {
    // Returns the texts collected so far and leaves the list empty for the next call.
    return std::exchange(boxes, {});
}
