/*
 * Google Test cases for the application name taken from the executable's path, the per-user folder
 * and its files, the error box, Qt's Romanian texts and the main window's starting state. The
 * error-box tests either record boxes through a presenter that replaces the real one
 * (BoxRecorder), or let errorBox::show run its modal box and inspect it from a zero-delay timer
 * that fires inside that box's event loop. The disk tests share a fixture that creates a temporary
 * folder and sets umask 022. The MainWindow fixture builds a fresh Program for each test, as
 * main() does.
 */
#include "app/Program.h"
#include "app/u_fMenuImportFactCMarvo.h"
#include "core/AppError.h"
#include "core/AppName.h"
#include "core/UserFiles.h"
#include "core/Wait.h"
#include "data/u_dmCon.h"
#include "tests/support/Errors.h"
#include "tests/support/GuiTest.h"
#include "widgets/ErrorBox.h"
#include "widgets/QtTexts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace {

TEST(AppName, FollowsTheExecutableFileName) {
    // The name is the file name after the last "/" or "\", cut at its first dot. Its first
    // character keeps its case and the rest are lowered. So "/x.y/WImport.Fact.exe" gives
    // "Wimport", because the dot in the folder name does not count, and ".hidden" gives an empty
    // name.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/wimport/bin/wImportFactCMarvo", "wimportfactcmarvo"},
        {"C:\\Program Files\\Qor\\wImportFactCMarvo.exe", "wimportfactcmarvo"},
        {"/x.y/WImport.Fact.exe", "Wimport"},
        {"ABC", "Abc"},
        {"a", "a"},
        {"/dir/.hidden", ""},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(appNameFromPath(path), name) << path;
}

#ifndef _WIN32
TEST(PerUserFolder, IsXdgConfigHomeWhenAbsoluteElseTheHomesConfigFolder) {
    // qputenv changes the environment of the whole test process, so both variables are saved
    // first. The guard puts them back and clears the override however the test leaves the scope.
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME"), savedHome = qgetenv("HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_CONFIG_HOME", savedXdg);
        qputenv("HOME", savedHome);
        setPerUserFolderOverride({});
    });
    struct Case {
        const char* xdg;
        const char* home;
        const char* folder;
    };
    // An absolute XDG_CONFIG_HOME is taken as it stands. A relative or empty one falls back to
    // HOME plus "/.config". An empty or relative HOME then leaves no folder at all, which shows as
    // an empty string.
    const Case cases[] = {
        {"/srv/cfg", "/home/ion", "/srv/cfg"},
        {"relativ/cfg", "/home/ion", "/home/ion/.config"},
        {"", "/home/ion", "/home/ion/.config"},
        {"", "", ""},
        {"", "relativ", ""},
    };
    for (const Case& c : cases) {
        qputenv("XDG_CONFIG_HOME", c.xdg);
        qputenv("HOME", c.home);
        EXPECT_EQ(perUserFolder(), c.folder) << c.xdg << " | " << c.home;
    }
    // No folder: nothing is read, nothing written, never in the current folder.
    EXPECT_EQ(perUserFile("QorNelvo.json"), "");
    EXPECT_EQ(readUserFile(perUserFile("QorNelvo.json"), 1024), std::nullopt);
    EXPECT_TRUE(errorOf([] {
                    writeFileAtomically(perUserFile("x.json"), "{}");
                }).starts_with("Fisierul nu poate fi scris: utilizatorul nu are un dosar propriu"));
    // The failed write must not have left "x.json" in the current folder either.
    EXPECT_FALSE(QFile::exists("x.json"));
    // The override replaces whatever the environment says. The folder and the file name are joined
    // with "/".
    setPerUserFolderOverride("/tmp/test-folder");
    EXPECT_EQ(perUserFile("QorNelvo.json"), "/tmp/test-folder/QorNelvo.json");
}
#endif

// The period follows only a last character whose code is above that of ".". "}" and "5" and "/"
// gain one, while ")", "," and a blank sort below it and get none. A text already ending in "." is
// left alone, and an empty text stays empty.
TEST(ErrorBox, TextAppendsAPeriodOnlyAfterCharactersSortingAfterIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"Companie inexistenta", "Companie inexistenta."},
        {"Nu aveti inregistrari.", "Nu aveti inregistrari."},
        {"(getToken) EROARE! StatusCode = 401, Content = {}",
         "(getToken) EROARE! StatusCode = 401, Content = {}."},
        {"eroare (x)", "eroare (x)"},
        {"ends with blank ", "ends with blank "},
        {"cifra 5", "cifra 5."},
        {"virgula,", "virgula,"},
        {"slash/", "slash/."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(errorBoxText(message), shown) << message;
}

// Installs a presenter for the error box that records the title, text and kind of each box in
// place of showing it, so guarded() can be tested without a modal window. It must outlive the
// calls it records. Its destructor installs an empty presenter again.
class BoxRecorder {
public:
    BoxRecorder() {
        errorBox::setPresenter(
            [this](QWidget*, const QString& title, const QString& text, errorBox::Kind kind) {
                titles << title;
                texts << text;
                kinds.push_back(kind);
            });
    }
    ~BoxRecorder() { errorBox::setPresenter({}); }
    QStringList titles, texts;
    std::vector<errorBox::Kind> kinds;
};

TEST(ErrorBox, GuardShowsTheInnermostMessageUnderTheApplicationName) {
    BoxRecorder box;
    setApplicationPathOverride("/usr/bin/wImportFactCMarvo");
    // guarded() answers true when the function returns normally and false when anything is thrown.
    EXPECT_TRUE(guarded([] {}));
    EXPECT_FALSE(guarded([] {
        try {
            throw AppError("Companie inexistenta");
        } catch (...) {
            std::throw_with_nested(AppError("outer"));
        }
    }));
    EXPECT_FALSE(guarded([] { throw std::runtime_error("x)"); }));
    EXPECT_FALSE(guarded([] { throw 42; }));
    // A nested exception shows its innermost message, not "outer". "x)" gets no period. A thrown
    // value that is no exception, such as 42, gets the generic text.
    EXPECT_EQ(box.texts, (QStringList{"Companie inexistenta.", "x)", "Eroare necunoscuta."}));
    // The title is the application name derived from the overridden path.
    EXPECT_EQ(box.titles.value(0), "wimportfactcmarvo");
    setApplicationPathOverride({});
}

// A stop the user asked for is no error: its box has the same text and the
// information icon, whatever context the stop carries.
TEST(ErrorBox, AStopShowsTheSameTextWithTheInformationIcon) {
    BoxRecorder box;
    // Cancelled with no text of its own shows the same text as cancelledByUser, as the first
    // expected text shows.
    EXPECT_FALSE(guarded([] { throw Cancelled(); }));
    EXPECT_FALSE(
        guarded([] { throw Cancelled("(getInvoices) - Eroare = " + std::string(cancelledByUser)); }));
    EXPECT_FALSE(guarded([] { throw AppError("Eroare"); }));
    // The context added in front of a stop is kept, and the box is still of the Stopped kind.
    EXPECT_EQ(box.texts,
              (QStringList{"Operatie anulata de utilizator.",
                           "(getInvoices) - Eroare = Operatie anulata de utilizator.", "Eroare."}));
    EXPECT_EQ(box.kinds,
              (std::vector{errorBox::Kind::Stopped, errorBox::Kind::Stopped, errorBox::Kind::Error}));
    const auto stopped =
        errorBox::makeBox(nullptr, "wimportfactcmarvo", box.texts[0], errorBox::Kind::Stopped);
    EXPECT_EQ(stopped->icon(), QMessageBox::Information);
    EXPECT_EQ(errorBox::makeBox(nullptr, "t", "x")->icon(), QMessageBox::Critical);
    // The screenshot is taken only when WIMPORT_GRAB_FOLDER names a folder, so an automated run
    // writes nothing.
    if (!qEnvironmentVariableIsEmpty("WIMPORT_GRAB_FOLDER")) { // for a look on a real display
        stopped->show();
        stopped->grab().save(qEnvironmentVariable("WIMPORT_GRAB_FOLDER") + "/stop-box.png");
    }
}

// Qt's own texts under Romanian settings are Romanian, written as the
// program's own; under other languages Qt's English stays. (The calendar
// popup's month and day names come from the locale itself.)
TEST(QtTexts, RomanianWhereTheUserMeetsQtsOwnTexts) {
    // Both passes run in one process. The guard removes the translator at the end of each pass so
    // that the English pass sees none of the Romanian texts.
    for (const bool romanian : {true, false}) {
        SCOPED_TRACE(romanian ? "ro_RO" : "en_US");
        QtTexts texts{QLocale(romanian ? "ro_RO" : "en_US")};
        QApplication::installTranslator(&texts);
        const auto removes = qScopeGuard([&] { QApplication::removeTranslator(&texts); });

        // A 2000-character text is longer than the box shows, so the box carries a details button,
        // whose caption is one of Qt's own texts.
        const auto box = errorBox::makeBox(nullptr, "wimportfactcmarvo", QString(2000, u'x'));
        box->show();
        QStringList buttons;
        for (const QAbstractButton* button : box->buttons())
            buttons << button->text();
        EXPECT_EQ(buttons, romanian ? (QStringList{"OK", "Arata detaliile..."})
                                    : (QStringList{"OK", "Show Details..."}));
        if (romanian && !qEnvironmentVariableIsEmpty("WIMPORT_GRAB_FOLDER")) // for a look on a real display
            box->grab().save(qEnvironmentVariable("WIMPORT_GRAB_FOLDER") + "/box-ro.png");

        QLineEdit editor("text");
        // createStandardContextMenu hands the menu to its caller, which is why the unique_ptr owns
        // it.
        const std::unique_ptr<QMenu> menu(editor.createStandardContextMenu());
        QStringList actions;
        for (const QAction* action : menu->actions())
            if (!action->isSeparator())
                actions << action->text().section(u'\t', 0, 0);
        EXPECT_EQ(actions, romanian ? (QStringList{"&Anuleaza modificarea", "&Reface", "&Decupeaza",
                                                   "&Copiaza", "&Lipeste", "Sterge", "Selecteaza tot"})
                                    : (QStringList{"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete",
                                                   "Select All"}));
    }
}

TEST(ErrorBox, RealBoxIsModalCriticalWithOneOkButton) {
    QWidget owner;
    owner.show();
    owner.activateWindow();
    QMessageBox* seen = nullptr;
    // errorBox::show does not return until its modal box closes. This zero-delay timer therefore
    // runs inside the box's event loop: it inspects the active modal widget and clicks OK so that
    // show can return.
    QTimer::singleShot(0, [&] {
        seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen->icon(), QMessageBox::Critical);
        EXPECT_EQ(seen->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(seen->text(), "Companie inexistenta.");
        seen->button(QMessageBox::Ok)->click();
    });
    errorBox::show(QString("Companie inexistenta"));
    // A non-null seen after show returns proves the checks ran while the box was open.
    EXPECT_NE(seen, nullptr);
}

// A message as servers send it: an HTML error page of `size` characters in lines.
QString htmlPage(int size) {
    // Repeats the paragraph until the page reaches `size`, then keeps size − 7 characters and
    // closes with "</html>", which is 7 characters long. For 5000 this gives 4993 + 7, exactly
    // 5000 characters.
    QString page = "<html><head><title>502 Bad Gateway</title></head><body>\n";
    while (page.size() < size)
        page += "<p>Serverul nu raspunde. <a href=\"https://status.example/\">Starea serviciului</a></p>\n";
    return page.left(size - 7) + "</html>";
}

TEST(ErrorBox, ShowsTextNotMarkupAndALongTextsBeginningWithTheWholeUnderDetails) {
    const QString words = QString("abcdefghi ").repeated(500); // 5,000 characters
    const QString link =
        "(getToken) EROARE! StatusCode = 502, Content = <a href=\"https://rau.example/\">aici</a>";
    const QString thirteenLines = QString("linie\n").repeated(12) + "a treisprezecea";
    const QString smiley = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The 999 "a" characters put the surrogate pair across the 1000-character limit.
    const QString pairAtTheCut = QString(999, u'a') + smiley + "b";
    const struct {
        const char* what;
        QString text, shown, details;
    } cases[] = {
        {"short", "Companie inexistenta", "Companie inexistenta.", ""},
        {"ending in \")\"", "eroare (x)", "eroare (x)", ""},
        {"HTML markup", link, link + ".", ""},
        {"1,000 characters", QString(1000, u'x'), QString(1000, u'x') + ".", ""},
        {"1,001 characters", QString(1001, u'x'), QString(1000, u'x') + "...", QString(1001, u'x')},
        {"5,000 characters", words, QString("abcdefghi ").repeated(100).chopped(1) + "...", words},
        {"13 lines", thirteenLines, QString("linie\n").repeated(12).chopped(1) + "...", thirteenLines},
        {"a surrogate pair at the cut", pairAtTheCut, QString(999, u'a') + "...", pairAtTheCut},
    };
    QWidget owner;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<QMessageBox> box = errorBox::makeBox(&owner, "wimportfactcmarvo", c.text);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        // qt_msgbox_label is the object name of QMessageBox's label. Its own text format is
        // checked as well, so that a link reaches the user as literal text.
        const QLabel* label = box->findChild<QLabel*>("qt_msgbox_label");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << "what is shown is the text, never markup";
        EXPECT_EQ(label->text(), c.shown);
        EXPECT_EQ(box->detailedText(), c.details);
        EXPECT_EQ(box->parentWidget(), &owner);
        EXPECT_EQ(box->windowTitle(), "wimportfactcmarvo");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    }
}

TEST(ErrorBox, RealBoxGetsTheMessageWholeWhenItIsTooLongToShow) {
    const QString page = htmlPage(5000);
    // Unlike makeBox, the box errorBox::show opens may cut a text that makeBox would show whole,
    // for example the 5000-character HTML page. Details are capped at 65536 characters followed by
    // a note of the rest: 20,000,000 − 65,536 = 19,934,464.
    const struct {
        const char* what;
        QString message, shown, details;
    } cases[] = {
        {"1,000 characters", QString(1000, u'x'), QString(1000, u'x') + ".", ""},
        {"an HTML page", page, "", page},
        // A server's error page of megabytes on one line: the box takes 64 KiB of it.
        {"20 MB on one line", QString(20'000'000, u'x'), "",
         QString(65536, u'x') + "... (inca 19934464 octeti neafisati)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString text, details;
        // The format starts as RichText, so reading PlainText afterwards proves the box set it.
        Qt::TextFormat format = Qt::RichText;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            text = box->text();
            details = box->detailedText();
            format = box->textFormat();
            if (!qEnvironmentVariableIsEmpty("WIMPORT_GRAB_FOLDER") && !details.isEmpty()) { // for a look
                // The button with ActionRole is the details button. It is clicked so that the
                // screenshot shows the details open.
                for (QAbstractButton* button : box->buttons())
                    if (box->buttonRole(button) == QMessageBox::ActionRole)
                        button->click(); // "Show Details..."
                QApplication::processEvents();
                box->grab().save(qEnvironmentVariable("WIMPORT_GRAB_FOLDER") + "/box-" +
                                 QString(c.what).replace(u' ', u'-') + ".png");
            }
            box->button(QMessageBox::Ok)->click();
        });
        errorBox::show(c.message);
        EXPECT_EQ(format, Qt::PlainText);
        if (c.details.isEmpty()) {
            EXPECT_EQ(text, c.shown);
        } else { // how much of the beginning fits depends on the fonts
            // How much fits depends on the fonts, so the test only requires a beginning of the
            // message followed by "...", at most 1000 + 3 characters long.
            EXPECT_TRUE(text.endsWith("...") && c.message.startsWith(text.chopped(3))) << text.toStdString();
            EXPECT_LE(text.size(), 1003);
        }
        EXPECT_EQ(details, c.details) << "the message as sent, without a \".\" after it";
    }
}

TEST(ErrorBox, FitsOnTheScreenWithItsDetailsShownOrNot) {
    // Eleven lines of "linie\n" take 66 characters. This line of 934 makes the whole text exactly
    // 1000 characters in 12 lines, at both limits.
    const QString longLine = QString(1000 - 11 * 6, u'w');
    const struct {
        const char* what;
        QString text;
    } cases[] = {
        {"5,000 characters of words", QString("abcdefghi ").repeated(500)},
        {"an HTML page", htmlPage(5000)},
        {"5,000 characters without a blank", QString(5000, u'x')},
        {"11 short lines and a long one", QString("linie\n").repeated(11) + longLine},
        {"166 short lines", QString("linie\n").repeated(166)},
    };
    const QFont usual = QApplication::font();
    const auto restoreFont = qScopeGuard([&usual] { QApplication::setFont(usual); });
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // 0 keeps the application's usual font. The guard restores that font after the large-font
    // pass.
    for (const int pixels : {0, 28}) { // the usual font, and one as large as on a screen scaled up
        QFont font = usual;
        if (pixels)
            font.setPixelSize(pixels);
        QApplication::setFont(font);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (pixels ? ", large font" : ""));
            const std::unique_ptr<QMessageBox> box = errorBox::makeBox(nullptr, "wimportfactcmarvo", c.text);
            box->setWindowModality(Qt::NonModal);
            box->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
            // The frame height is checked once with details closed and once after clicking the
            // details button, against the screen's available height.
            EXPECT_LE(box->frameGeometry().height(), screen.height());
            for (QAbstractButton* button : box->buttons())
                if (box->buttonRole(button) == QMessageBox::ActionRole)
                    button->click(); // "Show Details..."
            QApplication::processEvents();
            EXPECT_LE(box->frameGeometry().height(), screen.height()) << "details shown";
            if (box->detailedText().isEmpty()) {
                EXPECT_EQ(box->text(), errorBoxText(c.text)) << "shown whole";
            } else {
                EXPECT_EQ(box->detailedText(), c.text);
                EXPECT_TRUE(box->text().endsWith("...") && c.text.startsWith(box->text().chopped(3)))
                    << box->text().toStdString();
            }
        }
    }
}

#ifndef _WIN32
// Files written for real in a folder of the test, as a session with umask 022 would.
class UserFilesOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // With umask 022, a file created without an explicit mode would come out 0644. The 0600
        // and 0700 checks below therefore show modes the writer sets itself. TearDown restores the
        // umask.
        savedUmask = ::umask(022);
        ASSERT_TRUE(folder.isValid());
    }
    void TearDown() override { ::umask(savedUmask); }
    QString path(const QString& name) const { return folder.filePath(name); }
    static mode_t mode(const QString& path) {
        struct stat status;
        // lstat reads a link's own mode, not its target's. Masking with 07777 keeps only the
        // permission and special bits, and 0 stands for a path that cannot be read.
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
    }
    static QByteArray bytesOf(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void writeBytes(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // What is in the folder besides `expected`: temporary files left behind.
    QStringList strays(const QStringList& expected) const {
        // Hidden entries are listed too, because temporary files may start with a dot.
        QStringList found =
            QDir(folder.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : expected)
            found.removeAll(name);
        return found;
    }

    QTemporaryDir folder;
    mode_t savedUmask = 0;
};

TEST_F(UserFilesOnDisk, FileIsTheOwnersAloneAndSoAreTheFoldersCreatedForIt) {
    const mode_t folderMode = mode(folder.path());
    const QString file = path("nou/AppData/QorNelvo.json");
    writeFileAtomically(file, "{}");
    // Missing folders on the way are created 0700 and the file 0600. The test's own folder,
    // already present, keeps its mode.
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(mode(path("nou")), 0700u);
    EXPECT_EQ(mode(path("nou/AppData")), 0700u);
    EXPECT_EQ(mode(folder.path()), folderMode) << "a folder already there keeps its mode";

    const QString older = path("2026-05-11_id_FC 1.json");
    writeBytes(older, "written by an older version");
    // This file was written with the 022 umask, so it starts readable by others. Replacing it must
    // also change its mode.
    ASSERT_EQ(mode(older), 0644u);
    writeFileAtomically(older, "new");
    EXPECT_EQ(mode(older), 0600u) << "a file replaced becomes the owner's alone";
    EXPECT_EQ(bytesOf(older), "new");
    EXPECT_EQ(strays({"nou", "2026-05-11_id_FC 1.json"}), QStringList());
}

#ifdef __linux__
// A file created readable by others and restricted later could be opened in
// between, and its reader would keep the descriptor: inotify shows whether the
// temporary file's attributes ever changed after its creation.
TEST_F(UserFilesOnDisk, TemporaryFileHasItsFinalModeFromItsCreation) {
    // Non-blocking, so the read loop below ends as soon as the queue is empty, once it returns −1.
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    const auto closeWatcher = qScopeGuard([watcher] { ::close(watcher); });
    ASSERT_GE(::inotify_add_watch(watcher, QFile::encodeName(folder.path()).constData(),
                                  IN_CREATE | IN_ATTRIB | IN_MOVED_FROM),
              0);
    const QString file = path("QorNelvo.json");
    // A file of 1 MiB, written and renamed into place before any event is read.
    writeFileAtomically(file, QByteArray(1 << 20, 'x'));
    EXPECT_EQ(mode(file), 0600u);

    QStringList events; // what happened to the temporary file, in order
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = ::read(watcher, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Each event is its header followed by `len` bytes of name, so this step reaches the
            // next event.
            at += sizeof(inotify_event) + event->len;
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            // Only names starting with ".wimport-", the temporary file, are of interest here.
            if (!name.startsWith(".wimport-"))
                continue;
            events << QString(event->mask & IN_CREATE   ? "created"
                              : event->mask & IN_ATTRIB ? "changed"
                                                        : "moved");
        }
    }
    // IN_MOVED_FROM on the temporary name is its rename into place. Any IN_ATTRIB before it would
    // show as "changed".
    EXPECT_EQ(events, (QStringList{"created", "moved"})) << "no chmod between its creation and its rename";
}
#endif

TEST_F(UserFilesOnDisk, SymbolicLinkAtTheFileNameIsRefusedAndWhatItPointsAtUntouched) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString theirs = elsewhere.filePath("theirs.json");
    writeBytes(theirs, "their bytes");
    ASSERT_TRUE(QDir(elsewhere.path()).mkdir("folder"));
    const struct {
        const char* what;
        QString target;
    } cases[] = {
        {"to a file", theirs},
        {"to a file missing", elsewhere.filePath("missing.json")},
        {"to a folder", elsewhere.filePath("folder")},
    };
    const QString link = path("QorNelvo.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case links the same name again; the link is removed at the end of each pass.
        ASSERT_TRUE(QFile::link(c.target, link));
        try {
            // Writing through any of the three links must throw before touching anything, so
            // reaching the next line is a failure.
            writeFileAtomically(link, "{}");
            ADD_FAILURE() << "written";
        } catch (const AppError& error) {
            EXPECT_EQ(QString::fromStdString(error.what()),
                      "Fisierul " + link + " este o legatura simbolica; nu a fost scris.");
        }
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), c.target) << "the link stays";
        EXPECT_EQ(strays({"QorNelvo.json"}), QStringList());
        ASSERT_TRUE(QFile::remove(link));
    }
    // The target's bytes are unchanged, the missing target was not created, and the folder
    // received no file.
    EXPECT_EQ(bytesOf(theirs), "their bytes");
    EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath("missing.json")));
    EXPECT_TRUE(QDir(elsewhere.filePath("folder")).isEmpty());
}

TEST_F(UserFilesOnDisk, ReadsOnlyARegularFileOfAtMostItsLimit) {
    constexpr qint64 limit = 64 * 1024;
    const QString regular = path("regular"), fifo = path("fifo"), link = path("link");
    writeBytes(regular, QByteArray(limit, 'r'));
    writeBytes(path("longer"), QByteArray(limit + 1, 'l'));
    {
        // resize extends the file without writing data, so on most file systems it takes no room.
        // It checks that the size is refused without reading the file.
        QFile huge(path("huge")); // sparse: 8 GiB that take no room
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(qint64(8) << 30));
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(regular, link));
    ASSERT_TRUE(QDir(folder.path()).mkdir("folder"));
    const struct {
        const char* what;
        QString path;
        QString error; // the reason given; empty: read
    } cases[] = {
        {"a regular file of the limit", regular, ""},
        {"one byte longer", path("longer"), "este mai mare de 64 KiB"},
        {"8 GiB", path("huge"), "este mai mare de 64 KiB"},
        {"a FIFO without a writer", fifo, "nu este un fisier obisnuit"},
        {"an endless device", "/dev/zero", "nu este un fisier obisnuit"},
        {"a symbolic link to a regular file", link, "este o legatura simbolica"},
        {"a folder", path("folder"), "este un folder"},
    };
    // An empty error means the case must be read. Any AppError must name the path and give the
    // expected reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const std::optional<QByteArray> bytes = readUserFile(c.path, limit);
            EXPECT_TRUE(c.error.isEmpty()) << "read";
            EXPECT_EQ(bytes, QByteArray(limit, 'r'));
        } catch (const AppError& error) {
            EXPECT_EQ(QString::fromStdString(error.what()),
                      "Fisierul " + c.path + " nu poate fi citit: " + c.error);
        }
    }
    // A missing file, or a path that runs through a regular file, is no error: nothing is read.
    EXPECT_EQ(readUserFile(path("missing"), limit), std::nullopt);
    EXPECT_EQ(readUserFile(path("regular/below a file"), limit), std::nullopt);
}
#endif

// The program's objects as main() makes them, fresh for each test.
class MainWindow : public ::testing::Test {
protected:
    // Google Test makes a new fixture for each test, so every test gets a Program of its own,
    // built as main() builds it.
    Program program;
    TdmCon* dmCon() { return &program.dmCon(); }
    TfMenuImportFactCMarvo* fMenuImportFactCMarvo() { return &program.fMenuImportFactCMarvo(); }
};

TEST_F(MainWindow, StartsLoggedOutWithTheStoredCaptions) {
    ASSERT_NE(dmCon(), nullptr) << "the data module is created with the main window";
    EXPECT_TRUE(dmCon()->glUser.isEmpty());
    TfMenuImportFactCMarvo& w = *fMenuImportFactCMarvo();
    w.show();
    EXPECT_EQ(w.windowTitle(), "fMenuImportFactCMarvo");
    // Size, font family, panel height and button size are those stored for the window. Only the
    // login panel is visible before a login.
    EXPECT_EQ(w.size(), QSize(420, 236));
    EXPECT_EQ(w.font().family(), "Segoe UI");
    EXPECT_TRUE(child<QFrame>(fMenuImportFactCMarvo(), "PanelLogin")->isVisible());
    EXPECT_EQ(child<QFrame>(fMenuImportFactCMarvo(), "PanelLogin")->height(), 49);
    EXPECT_FALSE(child<QFrame>(fMenuImportFactCMarvo(), "PanelMenu")->isVisible());
    EXPECT_EQ(child<QPushButton>(fMenuImportFactCMarvo(), "ButtonLogin")->text(), "Login");
    EXPECT_EQ(child<QPushButton>(fMenuImportFactCMarvo(), "ButtonLogin")->size(), QSize(75, 30));
    for (const char* label : {"Label1", "Label2"})
        EXPECT_EQ(child<QLabel>(fMenuImportFactCMarvo(), label)->text(), "wImportFactCMarvo v. 2026.05.11");
    EXPECT_EQ(child<QPushButton>(fMenuImportFactCMarvo(), "ButtonImportFactC")->text(),
              "Import tranzactii facturi client (API SAMO)");
}

TEST_F(MainWindow, CreatingTheObjectsConnectsToNothing) {
    // Building the objects opens no query and no pooled session. The connection settings are
    // nonetheless already in place.
    EXPECT_FALSE(dmCon()->dsEmitent.isOpen());
    EXPECT_FALSE(dmCon()->dsEu.isOpen());
    EXPECT_EQ(dmCon()->conQor.pooledSessions(), 0u);
    EXPECT_EQ(dmCon()->conQor.settings().database, "qor1");
    EXPECT_EQ(dmCon()->conQorMob.settings().database, "qor_mob");
    EXPECT_EQ(dmCon()->conQorMob.settings().user, "qor");
    EXPECT_TRUE(dmCon()->conQor.settings().pooling);
    EXPECT_FALSE(dmCon()->conQorMob.settings().pooling);
}

} // namespace
