// The two files the program writes in the per-user folder, with that folder
// missing, impossible to create or read-only, the files in the way (a folder,
// a symbolic link, a FIFO, a file too long), who may read them, and
// transaction numbers that no file name can hold as they are.
#include "FaultReport.h"
#include "ProgramSession.h"
#include "core/UserFiles.h"

#include "data/u_dmCon.h"
#include "login/u_frmLogin.h"
#include "widgets/ErrorBox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A path as the program's messages show it: with the platform's separators.
QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

#ifndef _WIN32
// lstat reports a symbolic link's own mode, not its target's. The mask 07777 keeps the permission,
// setuid, setgid and sticky bits and drops the file type. A failed call gives 0, which never
// equals the 0700 or 0600 expected.
mode_t modeOf(const QString& path) {
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The usual umask of a desktop session, whatever the test run's is.
class UsualUmask {
public:
    // umask returns the mask it replaces, which the destructor puts back. Under 022, a folder made
    // with default permissions is 0755 and a file is 0644, so the 0700 and 0600 checks show that
    // the program narrows them itself.
    UsualUmask() : saved_(::umask(022)) {}
    ~UsualUmask() { ::umask(saved_); }
    UsualUmask(const UsualUmask&) = delete;
    UsualUmask& operator=(const UsualUmask&) = delete;

private:
    mode_t saved_;
};

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    // A file that cannot be opened yields an empty array, so a comparison with expected bytes
    // fails.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
#endif

class FileFaults : public ProgramSession {
protected:
    // Points the per-user folder elsewhere; the program asks for it at every use.
    void useFolder(const QString& folder) { setPerUserFolderOverride(folder); }
    // Lists the journal and exports its current row (J-1: "<today>_id_FC 1.json").
    QString exportFirstRow() {
        // The returned name is computed, not read back from the program: today's date, "_id_",
        // J-1's number "FC 1" and ".json". A caller checks the opened URL or the boxes to see what
        // really happened.
        click("ButtonCauta");
        click("ButtonVeziJson");
        return QDate::currentDate().toString("yyyy-MM-dd") + "_id_FC 1.json";
    }
};

TEST_F(FileFaults, PerUserFolderMissingIsCreatedAtTheFirstWrite) {
#ifndef _WIN32
    UsualUmask umask;
#endif
    // Two levels are missing, nou and AppData, and both must be created.
    const QString folder = home.filePath("nou/AppData");
    useFolder(folder);
    ASSERT_TRUE(login(plainLogin)) << joined(boxes);
    // The login alone writes the remembered-login file.
    EXPECT_TRUE(QFile::exists(folder + "/QorNelvo.json"));
    const QString name = exportFirstRow();
    EXPECT_TRUE(boxes.isEmpty()) << joined(boxes);
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(folder + "/" + name)});
#ifndef _WIN32
    // Company, user name and invoices are the user's business alone.
    EXPECT_EQ(modeOf(home.filePath("nou")), 0700u);
    // Both created levels are 0700 under umask 022, the one the test did not ask for as well as
    // the per-user folder.
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/QorNelvo.json"), 0600u);
    EXPECT_EQ(modeOf(folder + "/" + name), 0600u);
#endif
    reportFault({"files", "per-user folder missing", "nothing", "both files, in the folder created for them",
                 "nothing"});
}

TEST_F(FileFaults, PerUserFolderThatCannotBeCreated) {
    // A regular file where a folder above the per-user folder should be.
    const auto blockedFolder = [this](const QString& name) {
        // Opening for writing creates an empty regular file, closed when the lambda returns. A
        // folder below a regular file can never be created.
        QFile blocker(home.filePath(name));
        EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
        useFolder(home.filePath(name + "/AppData"));
    };
    blockedFolder("blocker");
    guarded([this] { frmLogin()->FormShow(); });
    // The per-user folder cannot exist, so there is no remembered login to read, and reading it
    // shows nothing.
    EXPECT_TRUE(boxes.isEmpty()) << "no file to read is no error";
    EXPECT_FALSE(login(plainLogin));
    QStringList shown = takeBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], "Nu se poate crea folderul " + native(home.filePath("blocker/AppData")) + ".");
    // glNumeFirma is still empty, so the folder is made before the login's first query.
    EXPECT_TRUE(dmCon()->glNumeFirma.isEmpty()) << "the login did not start";
    reportFault({"files", "per-user folder cannot be created (a file in the way), Login", shown[0],
                 "everything; no query has run",
                 "logging in, until the folder can be created: the company and user name are stored first"},
                home.path());
    ASSERT_TRUE(QFile::remove(home.filePath("blocker")));
    // The failed login did not end the run, so the same dialog logs in once the blocker is gone.
    EXPECT_TRUE(login(plainLogin)) << joined(boxes);

    // The per-user folder is looked up at every use, so after a successful login, the export meets
    // the new blocker.
    blockedFolder("blocker2");
    const QString name = exportFirstRow();
    shown = takeBoxes();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], "Nu se poate crea folderul " + native(home.filePath("blocker2/AppData")) + ".");
    EXPECT_TRUE(opened.urls.isEmpty()) << "nothing is opened";
    reportFault({"files", "per-user folder cannot be created, \"Vezi Json factura\"", shown[0],
                 "everything; nothing is opened", "nothing once the folder can be created"},
                home.path());
    ASSERT_TRUE(QFile::remove(home.filePath("blocker2")));
    // The same row is still selected, and the export now creates blocker2/AppData and opens the
    // file there.
    click("ButtonVeziJson");
    EXPECT_TRUE(boxes.isEmpty()) << joined(boxes);
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(home.filePath("blocker2/AppData/") + name)});
}

// Read-only for real, root included: see ReadOnly.
TEST_F(FileFaults, ReadOnlyPerUserFolderAndFiles) {
    const QString rememberedPath = home.filePath("QorNelvo.json");
    // Only the start of the message is checked: the system's reason follows the colon and varies.
    const auto refusedWrite = [](const QStringList& shown, const QString& path) {
        return shown.size() == 1 && shown[0].startsWith("Nu se poate scrie fisierul " + native(path) + ": ");
    };
    // Before any login: an attempt that fails leaves the remembered-login file.
    EXPECT_FALSE(login({plainLogin.company, plainLogin.user, "gresit"}));
    ASSERT_EQ(takeBoxes(), QStringList{"User, Password eronate."});
    // The wrong password fails after the remembered-login file is written, so this holds the plain
    // login's company and user.
    const QByteArray remembered = rememberedFile();
    // With the folder read-only, the file's own write bit is untouched, yet the write is still
    // refused. Writing the remembered login therefore needs the folder to be writable as well.
    for (const QString& path : {home.path(), rememberedPath}) {
        SCOPED_TRACE(path.toStdString());
        // The ReadOnly lives in the loop body, so permissions are restored before the next case
        // and when GTEST_SKIP leaves.
        ReadOnly readOnly(path);
        if (!readOnly.effective())
            GTEST_SKIP() << "this file system cannot make " << path.toStdString()
                         << " read-only for this user";
        // A different company makes any write visible against the saved bytes.
        EXPECT_FALSE(login({"ALTA FIRMA", "alt user", "x"}));
        const QStringList shown = takeBoxes();
        EXPECT_TRUE(refusedWrite(shown, rememberedPath)) << joined(shown);
        EXPECT_EQ(rememberedFile(), remembered) << "the remembered login is intact";
        // glNumeFirma was set by the wrong-password attempt, which reached the database; it is
        // still that company, so this attempt stopped at the write, before any query.
        EXPECT_TRUE(dmCon()->glNumeFirma == plainLogin.company) << "no query has run";
        reportFault(
            {"files",
             path == home.path() ? "per-user folder read-only, Login" : "remembered-login file read-only",
             shown.value(0), "the remembered login, unchanged; no query has run",
             "logging in, until it is writable again: the company and user name are stored first"},
            home.path());
    }
    EXPECT_TRUE(login(plainLogin)) << joined(boxes);

    const QString exportedFile = exported(exportFirstRow());
    ASSERT_EQ(opened.urls.size(), 1) << joined(boxes);
    // The bytes are overwritten so that any rewrite by the program would show.
    const QByteArray exportedBytes = "\xEF\xBB\xBFmodified by the user";
    {
        QFile file(exportedFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(exportedBytes);
    }
    for (const QString& path : {home.path(), exportedFile}) {
        SCOPED_TRACE(path.toStdString());
        ReadOnly readOnly(path);
        if (!readOnly.effective())
            GTEST_SKIP() << "this file system cannot make " << path.toStdString()
                         << " read-only for this user";
        click("ButtonVeziJson");
        const QStringList shown = takeBoxes();
        EXPECT_TRUE(refusedWrite(shown, exportedFile)) << joined(shown);
        // The one URL is from the first export; a refused write opens nothing more.
        EXPECT_EQ(opened.urls.size(), 1) << "nothing more is opened";
        QFile file(exportedFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), exportedBytes) << "the file there is intact";
        reportFault({"files",
                     path == home.path() ? "per-user folder read-only, \"Vezi Json factura\""
                                         : "exported file exists and is read-only",
                     shown.value(0), "the file already there, unchanged; nothing is opened",
                     "exporting this transaction, until it is writable again"},
                    home.path());
    }
    click("ButtonVeziJson");
    EXPECT_TRUE(boxes.isEmpty()) << joined(boxes);
    // With write access back, the export overwrites the file and opens it a second time.
    EXPECT_EQ(opened.urls.size(), 2);
}

TEST_F(FileFaults, RememberedLoginFileThatIsAFolder) {
    // A folder stands at the remembered-login file's name.
    ASSERT_TRUE(QDir(home.path()).mkdir("QorNelvo.json"));
    guarded([this] { frmLogin()->FormShow(); });
    QStringList shown = takeBoxes();
    EXPECT_EQ(shown, QStringList{"Fisierul " + native(home.filePath("QorNelvo.json")) +
                                 " nu poate fi citit: este un folder."});
    frmLogin()->show();
    EXPECT_EQ(child<QLineEdit>(frmLogin(), "Edit1")->text(), "") << "the dialog opens with empty edits";
    EXPECT_FALSE(login(plainLogin));
    const QStringList atLogin = takeBoxes();
    ASSERT_EQ(atLogin.size(), 1);
    // Only the start is checked, because the system's reason for refusing a write to a folder
    // varies.
    EXPECT_TRUE(atLogin[0].startsWith("Nu se poate scrie fisierul ")) << atLogin[0].toStdString();
    reportFault({"files", "remembered-login file is a folder", shown.value(0) + " / at Login: " + atLogin[0],
                 "everything; no query has run",
                 "logging in, until the folder is removed (the company and user name are stored first)"},
                home.path());

    // Only removing the folder makes the name usable again for the login.
    ASSERT_TRUE(QDir(home.filePath("QorNelvo.json")).removeRecursively());
    EXPECT_TRUE(login(plainLogin)) << joined(boxes);
}

#ifndef _WIN32
TEST_F(FileFaults, SymbolicLinkAtEitherFileNameIsRefusedAndWhatItPointsAtUntouched) {
    // The target lies outside the per-user folder, so a write that followed the link would land
    // somewhere else.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString target = elsewhere.filePath("theirs.json");
    const QByteArray theirs = R"({"company": "ALTA FIRMA", "username": "alt user"})";
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(theirs);
    }
    const QString remembered = home.filePath("QorNelvo.json");
    ASSERT_TRUE(QFile::link(target, remembered));
    guarded([this] { frmLogin()->FormShow(); });
    const QStringList atShow = takeBoxes();
    // The path is used as it is, without native(), because this test runs only where separators
    // are already '/'.
    EXPECT_EQ(atShow,
              QStringList{"Fisierul " + remembered + " nu poate fi citit: este o legatura simbolica."});
    frmLogin()->show();
    EXPECT_EQ(child<QLineEdit>(frmLogin(), "Edit1")->text(), "") << "nothing is read through the link";
    EXPECT_FALSE(login(plainLogin));
    const QStringList atLogin = takeBoxes();
    EXPECT_EQ(atLogin,
              QStringList{"Fisierul " + remembered + " este o legatura simbolica; nu a fost scris."});
    EXPECT_TRUE(dmCon()->glNumeFirma.isEmpty()) << "the login did not start";
    // The link still points at the same target, so it was neither replaced nor followed.
    EXPECT_EQ(QFileInfo(remembered).symLinkTarget(), target) << "the link stays";
    EXPECT_EQ(bytesOf(target), theirs);
    reportFault({"files", "remembered-login file is a symbolic link",
                 atShow.value(0) + " / at Login: " + atLogin.value(0),
                 "the link and the file it points at, unchanged; no query has run",
                 "logging in, until the link is removed (the company and user name are stored first)"},
                home.path());

    ASSERT_TRUE(QFile::remove(remembered));
    ASSERT_TRUE(login(plainLogin)) << joined(boxes);
    // The link is placed at the very name the export will use, computed the same way as in
    // exportFirstRow.
    const QString name = QDate::currentDate().toString("yyyy-MM-dd") + "_id_FC 1.json";
    ASSERT_TRUE(QFile::link(target, exported(name)));
    ASSERT_EQ(exportFirstRow(), name);
    const QStringList atExport = takeBoxes();
    EXPECT_EQ(atExport,
              QStringList{"Fisierul " + exported(name) + " este o legatura simbolica; nu a fost scris."});
    EXPECT_TRUE(opened.urls.isEmpty()) << "nothing is opened";
    EXPECT_EQ(QFileInfo(exported(name)).symLinkTarget(), target) << "the link stays";
    EXPECT_EQ(bytesOf(target), theirs);
    reportFault({"files", "exported file is a symbolic link, \"Vezi Json factura\"", atExport.value(0),
                 "the link and the file it points at, unchanged; nothing is opened",
                 "exporting this transaction, until the link is removed"},
                home.path());
}

TEST_F(FileFaults, RememberedLoginFileThatIsNoRegularFileOfAtMost64KiBIsNotRead) {
    const QString path = home.filePath("QorNelvo.json");
    const QByteArray remembered = R"({"company": "ALTA FIRMA", "username": "alt user"})";
    // The remembered login followed by blanks: still one, of `size` bytes.
    const auto padded = [&remembered](qsizetype size) {
        // JSON allows trailing blanks, so the padded bytes are still the same remembered login,
        // exactly `size` bytes long. For example, size 65536 gives the 64 KiB case, which is read,
        // and 65537 gives the case that is refused.
        return remembered + QByteArray(size - remembered.size(), ' ');
    };
    int fifoWriter = -1; // the FIFO's other end, holding a remembered login
    // The scope guard closes the FIFO's descriptor even when an ASSERT leaves the test early.
    const auto closeWriter = qScopeGuard([&fifoWriter] {
        if (fifoWriter >= 0)
            ::close(fifoWriter);
    });
    const auto makeFifo = [&] {
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // Opened read-write and non-blocking, the FIFO does not wait for a peer. The descriptor
        // acts as the writer, and the remembered bytes sit in the pipe until someone reads them.
        fifoWriter = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifoWriter, 0);
        ASSERT_EQ(::write(fifoWriter, remembered.constData(), remembered.size()), remembered.size());
    };
    const auto makeFile = [&path](const QByteArray& bytes) {
        // The bytes are captured by value, so each case's closure keeps its own padded data; path
        // lives as long as the test.
        return [&path, bytes] {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(bytes), bytes.size());
        };
    };
    const struct {
        const char* fault;
        std::function<void()> make;
        QString reason; // empty: read
    } cases[] = {
        {"remembered-login file of 64 KiB", makeFile(padded(64 * 1024)), ""},
        {"remembered-login file longer than 64 KiB", makeFile(padded(64 * 1024 + 1)),
         "este mai mare de 64 KiB"},
        {"remembered-login file is a FIFO, a writer at its other end", makeFifo,
         "nu este un fisier obisnuit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Each case starts from an empty name, so a previous case's file or FIFO is not seen.
        QFile::remove(path);
        c.make();
        guarded([this] { frmLogin()->FormShow(); });
        const QStringList shown = takeBoxes();
        const QString company = child<QLineEdit>(frmLogin(), "Edit1")->text();
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(shown.isEmpty()) << joined(shown);
            EXPECT_EQ(company, "ALTA FIRMA");
            continue;
        }
        EXPECT_EQ(shown, QStringList{"Fisierul " + path + " nu poate fi citit: " + c.reason + "."});
        EXPECT_EQ(company, "") << "the dialog opens with empty edits";
        // fifoWriter is set only by the FIFO case, which is the last one. The file case before it
        // checks that its 65537 bytes are still there.
        if (fifoWriter >= 0) {
            // The buffer is one byte longer than what was written. A read that returns exactly the
            // written size shows that none of it was consumed.
            QByteArray left(remembered.size() + 1, '\0');
            EXPECT_EQ(::read(fifoWriter, left.data(), left.size()), remembered.size())
                << "nothing was taken from the FIFO";
        } else {
            EXPECT_EQ(QFileInfo(path).size(), 64 * 1024 + 1) << "the file stays";
        }
        reportFault({"files", c.fault, shown.value(0),
                     "what is at the name, unchanged; the dialog opens with empty edits",
                     "nothing: Login replaces the file with a remembered login"},
                    home.path());
    }
    // The last one, the FIFO, is still there: logging in puts a file in its place.
    EXPECT_TRUE(login(plainLogin)) << joined(boxes);
    // The FIFO has been replaced by a regular file.
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_TRUE(rememberedFile().contains(plainLogin.company.toUtf8()));
}
#endif

TEST_F(FileFaults, TransactionNumbersNoFileNameCanHoldAsTheyAre) {
    const QString day = QDate::currentDate().toString("yyyy-MM-dd");
    // The date's ten characters plus "_id_.json"'s nine make 19, so room is 236. A number of 236
    // bytes gives a 255-byte name, and 237 bytes gives 256, one more than a file name may hold on
    // common file systems.
    const int room = 255 - (day + "_id_.json").size(); // bytes a number may take in a 255-byte name
    const struct {
        const char* fault;
        std::string number;
        QString fileName; // empty: refused with an error
    } cases[] = {
        {"number \"..\"", "..", day + "_id_...json"},
        {"number \"../../x\"", "../../x", day + "_id_.._.._x.json"},
        {"number \"..\\\\..\\\\x\"", "..\\..\\x", day + "_id_.._.._x.json"},
        {"number with every character Windows refuses", "<>:\"/\\|?*\x01\x1f",
         day + "_id_" + QString(11, u'_') + ".json"},
        {"number making a 255-byte name", std::string(room, 'n'),
         day + "_id_" + QString(room, u'n') + ".json"},
        {"number making a 256-byte name", std::string(room + 1, 'n'), {}},
        {"number of 300 characters", std::string(300, 'n'), {}},
    };
    std::string values;
    int id = 0;
    for (const auto& c : cases)
        values += std::string(values.empty() ? "" : ", ") + "('N-" + std::to_string(++id) +
                  "', '{}', current_date, $n$" + c.number + "$n$)";
    // The delete removes J-1, so the grid holds only these seven rows.
    pg().exec(pg().tlsPort, "qor1",
              "delete from log_samo_factc; insert into log_samo_factc (id, json_factc, json_factc_date, "
              "json_factc_nr) values " +
                  values);
    ASSERT_TRUE(login(plainLogin)) << joined(boxes);
    click("ButtonCauta");
    ASSERT_EQ(gridRows(), id);
    for (int row = 0; row < id; ++row) {
        selectRow(row);
        // Grid order need not follow insertion order, so each case is found from the row's id. For
        // example, "N-3".mid(2) is 3, which gives cases[2].
        const auto& c = cases[currentId().mid(2).toInt() - 1];
        SCOPED_TRACE(c.fault);
        // This is cleared per row, so each check sees only the URL that this row's export opened.
        opened.urls.clear();
        click("ButtonVeziJson");
        const QStringList shown = takeBoxes();
        if (c.fileName.isEmpty()) {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_TRUE(shown[0].startsWith("Nu se poate scrie fisierul ")) << shown[0].toStdString();
#ifndef _WIN32
            // The system's reason; Windows words it otherwise.
            EXPECT_TRUE(shown[0].endsWith(": File name too long.")) << shown[0].toStdString();
#endif
            EXPECT_TRUE(opened.urls.isEmpty());
        } else {
            EXPECT_TRUE(shown.isEmpty()) << joined(shown);
            EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(exported(c.fileName))});
            EXPECT_TRUE(QFile::exists(exported(c.fileName)));
        }
        reportFault({"files", c.fault,
                     c.fileName.isEmpty() ? shown.value(0) : "the file " + c.fileName + " opens",
                     c.fileName.isEmpty() ? "everything; nothing is written or opened"
                                          : "the file, in the per-user folder",
                     c.fileName.isEmpty()
                         ? "viewing this transaction through the program (its JSON stays in the journal)"
                         : "nothing"},
                    home.path());
    }
    // Everything written stayed in the per-user folder, and nothing else is there.
    QStringList written;
    // Every file under home is listed, hidden ones and those in subfolders included. A number that
    // had created a folder would show here as a path containing a separator.
    for (QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        written << QDir(home.path()).relativeFilePath(it.next());
    written.sort();
    QStringList expected{"QorNelvo.json"};
    for (const auto& c : cases)
        if (!c.fileName.isEmpty() && !expected.contains(c.fileName))
            expected << c.fileName;
    expected.sort();
    EXPECT_EQ(written, expected);
}

} // namespace
