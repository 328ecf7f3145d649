// The import and journal window against the test run's PostgreSQL and our SAMO
// test server, driven through its widgets offscreen.
#include "core/ShortDateFormat.h"
#include "core/UserFiles.h"
#include "data/u_dmCon.h"
#include "import/ImportWindowState.h"
#include "import/JournalColumns.h"
#include "import/JournalGrid.h"
#include "import/u_fImportFactCIMarvo.h"
#include "samo/u_fProc_Samo.h"
#include "tests/support/GuiTest.h"
#include "tests/support/HostCommand.h"
#include "tests/support/PgFixture.h"
#include "tests/support/ProgramDriver.h"
#include "widgets/BusyGuard.h"
#include "widgets/BusyLine.h"
#include "widgets/FilterHeader.h"
#include "widgets/NullableDateEdit.h"

#include "SamoServer.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// This is the box's text when Import is pressed before any "Cauta".
const QString cautaFirst = "Apasati butonul \"Cauta\" si dupa reluati importul.";
// This is the box's text when "Vezi Json factura" finds no row to export.
const QString noRows = "Nu aveti inregistrari.";

// This gives an SQL expression relative to the run's date: day(-10) gives "current_date + -10",
// which PostgreSQL reads as ten days ago.
std::string day(int offset) {
    return "current_date + " + std::to_string(offset);
}

// A journal row; a date of "null" leaves it without date.
struct JournalRow {
    std::string id;
    // The date is pasted into SQL as it stands, so it must be an SQL expression or "null"; the
    // other texts are dollar-quoted.
    std::string date = day(0);
    std::string number = "FC 1";
    std::string client = "Client SRL";
    std::string cui = "RO1";
    std::string json = {}; // empty: a one-line object naming the client and cui
};

// Only the id, date and number vary; client and cui keep their defaults.
JournalRow row(std::string id, std::string date = day(0), std::string number = "FC 1") {
    return JournalRow{std::move(id), std::move(date), std::move(number)};
}
JournalRow clientRow(std::string id, std::string client, std::string cui) {
    JournalRow r = row(std::move(id));
    r.client = std::move(client);
    r.cui = std::move(cui);
    return r;
}
// The fixed date 2026-03-04 makes the names of exported files predictable.
JournalRow jsonRow(std::string id, std::string number, std::string json) {
    JournalRow r = row(std::move(id), "date '2026-03-04'", std::move(number));
    r.json = std::move(json);
    return r;
}

// Every row gets the same data_log, which the grid is expected to show cut to 2026-05-11 10:20:30.
// Dollar quoting with $q$ lets texts hold quotes and backslashes, so no text may itself contain
// "$q$".
void seed(const std::vector<JournalRow>& rows) {
    for (const JournalRow& r : rows) {
        // The default JSON is built with no escaping, so a backslash sequence in a client name is
        // decoded by the JSON reader; for example "\t" becomes a real tab.
        const std::string json = !r.json.empty()
                                     ? r.json
                                     : "{\"id\": \"" + r.id + "\", \"clientData\": {\"client\": \"" +
                                           r.client + "\", \"cui\": \"" + r.cui + "\"}}";
        pg().exec(pg().tlsPort, "qor1",
                  "insert into log_samo_factc (id, json_factc, json_factc_date, json_factc_nr, data_log) "
                  "values ($q$" +
                      r.id + "$q$, $q$" + json + "$q$, " + r.date + ", $q$" + r.number +
                      "$q$, '2026-05-11 10:20:30.654321')");
    }
}

// A window of its own on a data module of its own, used without logging in.
class ImportWindow : public ProgramDriver {
protected:
    // The data is reset before the driver starts, so each test sees only the rows it seeds. The
    // window takes "dm" and "busy" by reference, so both must outlive it.
    void SetUp() override {
        pg().resetData();
        ASSERT_NO_FATAL_FAILURE(ProgramDriver::SetUp());
        dm = std::make_unique<TdmCon>();
        pointCompanyAtTestCluster(*dm);
        window = new TfImportFactCIMarvo(*dm, busy);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override {
        // The window is deleted before the data module it uses is released.
        delete window;
        window = nullptr;
        dm.reset();
        ProgramDriver::TearDown();
    }
    QWidget* importWindow() override { return window; }

    JournalGrid* grid() { return child<JournalGrid>(window, "cxGrid1"); }
    QTableView* view() { return grid()->view(); }
    // Each filter editor is found by "filter_" plus the field name.
    QLineEdit* filter(const std::string& field) {
        return child<QLineEdit>(window, QString::fromStdString("filter_" + field));
    }
    NullableDateEdit* startDate() { return child<NullableDateEdit>(window, "cxDateEditDataIncep"); }
    QString navigatorText() { return child<QLabel>(window, "NavigatorInfo")->text(); }
    // This reads display texts through the view's model, so it gives the rows as sorted and
    // filtered on screen.
    QStringList shown(const std::string& field) {
        QStringList texts;
        const QAbstractItemModel* model = view()->model();
        for (int r = 0; r < model->rowCount(); ++r)
            texts << model->index(r, journalColumnIndex(field)).data().toString();
        return texts;
    }
    // As the user does it: all text selected and replaced.
    void typeInto(QLineEdit* edit, const QString& text) {
        // The line edit needs focus for the Backspace to reach it.
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        typeText(edit, text);
    }
    // A click in the middle of a column's title: the user's sort.
    void clickTitle(const std::string& field) {
        QHeaderView* header = view()->horizontalHeader();
        const int column = journalColumnIndex(field);
        // Clicking at half the section's width and half the header's height keeps the press away
        // from the section edges, where it would start a resize instead of a sort.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                                 header->viewport()->height() / 2));
    }
    // A click on the row's first cell makes it the current row.
    void clickRow(int row) {
        const QRect cell = view()->visualRect(view()->model()->index(row, 0));
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, cell.center());
    }

    // Declared before "window", so it is destroyed after the window.
    BusyState busy;
    std::unique_ptr<TdmCon> dm;
    TfImportFactCIMarvo* window = nullptr;
};

// The design pins a size of 943 by 707. Resizing to 1200 by 900 adds 257 by 193, and the grid must
// grow by exactly that, which leaves every other control's size unchanged.
TEST_F(ImportWindow, ShowsItsControlsWithTheirCaptionsSizesAndAnchors) {
    EXPECT_EQ(window->windowTitle(), "fImportFactCIMarvo");
    EXPECT_EQ(window->size(), QSize(943, 707));
    EXPECT_EQ(window->font().family(), "Segoe UI");
    EXPECT_EQ(window->font().pointSize(), 9);

    const std::pair<const char*, const char*> captions[] = {
        {"Label1", "Import tranzactii cu facturi clienti (API SAMO)"},
        {"Label2", "Incepand cu data"},
        {"Label3", "Jurnal preluare"},
        {"ButtonCauta", "Cauta"},
        {"Button1", "Import tranzactii"},
        {"ButtonVeziJson", "Vezi Json factura"},
        {"Button2", "Clear Memo"},
    };
    // Each named widget is either a label or a button; the cast picks which one's text to read.
    for (const auto& [name, caption] : captions) {
        QWidget* w = child<QWidget>(window, name);
        const QString text = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                      : qobject_cast<QAbstractButton*>(w)->text();
        EXPECT_EQ(text, caption) << name;
    }
    auto* title = child<QLabel>(window, "Label1");
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(title->font().pointSize(), 12);
    EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor("navy"));
    auto* group = child<QGroupBox>(window, "GroupBox1");
    EXPECT_EQ(group->title(), "Vizualizare tranzactii preluate");
    EXPECT_TRUE(group->font().bold());
    EXPECT_FALSE(child<QLabel>(window, "Label2")->font().bold()) << "only the caption is bold";
    // The start-date label, the editor and "Cauta" must sit inside the group box.
    for (const char* name : {"Label2", "cxDateEditDataIncep", "ButtonCauta"})
        EXPECT_EQ(child<QWidget>(window, name)->parentWidget(), group) << name;

    auto* import = child<QPushButton>(window, "Button1");
    auto* json = child<QPushButton>(window, "ButtonVeziJson");
    EXPECT_EQ(import->size(), QSize(107, 25));
    EXPECT_EQ(json->size(), QSize(107, 25));
    EXPECT_GT(import->x(), group->geometry().right());
    EXPECT_GT(json->x(), import->geometry().right());

    // The start date defaults to 30 days before today.
    EXPECT_EQ(startDate()->date(), QDate::currentDate().addDays(-30));
    auto* memo = child<QPlainTextEdit>(window, "Memo1");
    EXPECT_FALSE(memo->isReadOnly());
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // The grid takes the extra room; the memo keeps its height at the bottom,
    // Label3 and Button2 stay bottom-left above it.
    const QRect gridBefore = grid()->geometry();
    const int memoHeight = memo->height();
    // The gap to the window's bottom is measured so that, after the resize, the check shows the
    // memo anchored to the bottom.
    const int memoGap = window->height() - memo->geometry().bottom();
    const int label3Left = child<QLabel>(window, "Label3")->x();
    window->resize(1200, 900);
    QApplication::processEvents();
    EXPECT_EQ(grid()->width(), gridBefore.width() + 257);
    EXPECT_EQ(grid()->height(), gridBefore.height() + 193);
    EXPECT_EQ(memo->height(), memoHeight);
    EXPECT_EQ(memo->width(), window->width() - 2 * memo->x());
    EXPECT_EQ(window->height() - memo->geometry().bottom(), memoGap);
    EXPECT_EQ(child<QLabel>(window, "Label3")->x(), label3Left);
    EXPECT_LT(child<QPushButton>(window, "Button2")->x(), 200);
    EXPECT_LT(child<QPushButton>(window, "Button2")->geometry().bottom(), memo->y());
}

TEST_F(ImportWindow, GridHasTheJournalColumnsFilterRowIndicatorAndNavigator) {
    // These are the column titles in order, with their widths in pixels as designed.
    const std::pair<const char*, int> columns[] = {
        {"idTranzactie", 83}, {"json_factc_date", 99}, {"json_factc_nr", 90}, {"json_client", 152},
        {"json_cui", 78},     {"err_ins_qor", 278},    {"data_log", 114},
    };
    QHeaderView* header = view()->horizontalHeader();
    ASSERT_EQ(header->count(), 7);
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(view()->model()->headerData(c, Qt::Horizontal).toString(), columns[c].first);
        EXPECT_EQ(header->sectionSize(c), columns[c].second) << columns[c].first;
    }
    EXPECT_EQ(view()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_LE(view()->verticalHeader()->width(), 16) << "a narrow row indicator";
    EXPECT_EQ(navigatorText(), "Record 0 of 0");

    // Each filter editor lies under its column, below the captions, also when
    // a column is resized or the grid scrolls sideways.
    auto aligned = [&] {
        for (int c = 0; c < 7; ++c) {
            const QLineEdit* editor = qobject_cast<FilterHeader*>(header)->filterEditor(c);
            EXPECT_EQ(editor->x(), header->sectionViewportPosition(c)) << c;
            EXPECT_EQ(editor->width(), header->sectionSize(c)) << c;
            EXPECT_GE(editor->y(), header->height() - editor->height() - 1) << c;
            EXPECT_LE(editor->geometry().bottom(), header->height()) << c;
        }
    };
    aligned();
    // Widening column 1 and then narrowing the window to 500 makes the grid scroll sideways; at
    // 120 every section moves, and the editors must follow.
    header->resizeSection(1, 150);
    aligned();
    window->resize(500, 707);
    QApplication::processEvents();
    view()->horizontalScrollBar()->setValue(120);
    aligned();
}

// T-10 lies 40 days back, before the default start at 30; T-2 is tomorrow; T-3 has no date. So
// only T-9 and T-100 are listed. The ids compare as text, so descending "T-9" comes before
// "T-100".
TEST_F(ImportWindow, CautaListsFromTheStartDateUpToTodayInDescendingIdOrder) {
    JournalRow alfa = row("T-9", day(-10), "FC 9");
    alfa.client = "Alfa SRL";
    alfa.cui = "RO9";
    seed({row("T-10", day(-40)), alfa, row("T-100", day(0)), row("T-2", day(1)), row("T-3", "null")});
    const QString today = ShortDateFormat::user().format(QDate::currentDate());
    click("ButtonCauta");
    EXPECT_EQ(shown("id"), (QStringList{"T-9", "T-100"}));
    // After a listing, the first row is the current one.
    EXPECT_EQ(navigatorText(), "Record 1 of 2");

    const QStringList firstRow = {"T-9",
                                  ShortDateFormat::user().format(QDate::currentDate().addDays(-10)),
                                  "FC 9",
                                  "Alfa SRL",
                                  "RO9",
                                  "",
                                  "2026-05-11 10:20:30"};
    // err_ins_qor is empty for seeded rows, and data_log loses its fraction.
    for (int c = 0; c < 7; ++c)
        EXPECT_EQ(view()->model()->index(0, c).data().toString(), firstRow[c]) << c;

    const struct {
        const char* typed; // start date as typed; "" empties the editor
        QStringList ids;
    } cases[] = {
        {"2099-01-01", {}},
        {"", {"T-9", "T-100", "T-10"}},
        {"", {"T-9", "T-100", "T-10"}}, // an open listing is refreshed
    };
    for (const auto& c : cases) {
        typeInto(startDate()->lineEdit(), c.typed);
        click("ButtonCauta");
        EXPECT_EQ(shown("id"), c.ids) << c.typed;
    }
    // T-100 is dated today, so the second row shows today's date in the user's format.
    EXPECT_EQ(today, shown("json_factc_date").value(1));
    // "boxes" collects the message boxes shown; empty means none appeared.
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
}

// The start date is typed in the user's regional format (the test run for
// Romanian settings names its pattern), or in ISO; a date that does not
// exist stops "Cauta" with a message instead of listing from another one.
TEST_F(ImportWindow, StartDateTypedInTheUsersFormatListsFromItAndAnImpossibleOneIsRefused) {
    const ShortDateFormat& format = ShortDateFormat::user();
    if (qEnvironmentVariableIsSet("WIMPORT_EXPECTED_DATE_PATTERN")) {
        ASSERT_EQ(format.pattern(), qEnvironmentVariable("WIMPORT_EXPECTED_DATE_PATTERN"));
    }
    // D-1 is dated 31 October, so a start on 1 November leaves it out.
    seed({row("D-1", "date '2026-10-31'"), row("D-2", "date '2026-11-01'"), row("D-3", "date '2026-11-02'")});
    const QString first = format.format(QDate(2026, 11, 1));
    EXPECT_EQ(startDate()->lineEdit()->placeholderText(), format.placeholder());

    // Typing the user's format or ISO must give the same listing, and the editor rewrites ISO into
    // the user's format.
    for (const QString& typed : {first, QStringLiteral("2026-11-01")}) {
        typeInto(startDate()->lineEdit(), typed);
        click("ButtonCauta");
        EXPECT_EQ(shown("id"), (QStringList{"D-3", "D-2"})) << typed.toStdString();
        EXPECT_EQ(shown("json_factc_date"), (QStringList{format.format(QDate(2026, 11, 2)), first}));
        EXPECT_EQ(startDate()->lineEdit()->text(), first); // shown in the user's format
    }

    // 2026-02-31 does not exist. The editor marks it invalid, and "Cauta" shows one box naming the
    // typed text and the placeholder. The previous listing and the typed text stay, and focus
    // returns to the editor.
    typeInto(startDate()->lineEdit(), "2026-02-31");
    EXPECT_TRUE(startDate()->isInvalid());
    click("ButtonCauta");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("Data de inceput \"2026-02-31\" nu este o data valida. Scrieti-o ca " +
                                    format.placeholder()))
        << boxes[0].toStdString();
    EXPECT_EQ(shown("id"), (QStringList{"D-3", "D-2"})); // the last listing stays
    EXPECT_EQ(startDate()->lineEdit()->text(), "2026-02-31");
    EXPECT_EQ(window->focusWidget(), startDate()->lineEdit()); // to mend it
}

// However the user's format writes them (01.11.2026 before 31.10.2026 as
// text), dates sort by time.
TEST_F(ImportWindow, DatesInTheUsersFormatSortByTime) {
    // Rows are seeded out of date order, so only a sort by the date value, not by its text, gives
    // D-1, D-2, D-3.
    seed({row("D-2", "date '2026-11-01'"), row("D-1", "date '2026-10-31'"), row("D-3", "date '2026-11-02'")});
    typeInto(startDate()->lineEdit(), "2026-10-01");
    click("ButtonCauta");
    clickTitle("json_factc_date");
    EXPECT_EQ(shown("id"), (QStringList{"D-1", "D-2", "D-3"}));
    clickTitle("json_factc_date");
    EXPECT_EQ(shown("id"), (QStringList{"D-3", "D-2", "D-1"}));
}

// The header and its filter row look the same whether the listing has rows
// or none: an empty "Cauta" must not fold them away.
TEST_F(ImportWindow, EmptyListingKeepsTheHeaderAndFilterRowAsTheyAre) {
    seed({row("T-1"), row("T-2")});
    click("ButtonCauta");
    ASSERT_EQ(shown("id").size(), 2);
    QHeaderView* header = view()->horizontalHeader();
    // The header is kept as an image and compared pixel by pixel after an empty listing.
    const QImage withRows = header->grab().toImage();
    const int height = header->height();
    ASSERT_GT(header->sectionSize(0), 0);

    // A start date in 2099 leaves the listing empty.
    typeInto(startDate()->lineEdit(), "2099-01-01");
    click("ButtonCauta");
    ASSERT_EQ(shown("id"), QStringList());
    QApplication::processEvents();
    EXPECT_EQ(header->height(), height);
    EXPECT_TRUE(filter("client")->isVisible());
    const QImage empty = header->grab().toImage();
    if (!qEnvironmentVariableIsEmpty("WIMPORT_GRAB_FOLDER")) // for a look on a real display
        empty.save(qEnvironmentVariable("WIMPORT_GRAB_FOLDER") + "/empty-listing-header.png");
    EXPECT_EQ(empty, withRows) << "the header changed with an empty listing";
}

// Each step replaces one field's filter text, and the others stay as typed. After "ro14" on cui,
// client "sc" leaves only F-1; clearing cui brings back F-2, whose "ȘTEFĂNESCU" also holds "SC".
TEST_F(ImportWindow, FilterRowNarrowsAtEachKeystrokeIgnoringCase) {
    seed({clientRow("F-1", "SC Mărțișor Călătorii SRL", "RO14563219"),
          clientRow("F-2", "ȘTEFĂNESCU ȚESĂTURI SRL", "RO200"),
          clientRow("F-3", "Transilvania Tours SA", "RO27800"), clientRow("F-4", "Alfa srl", "RO14999")});
    click("ButtonCauta");
    ASSERT_EQ(shown("id").size(), 4);

    const struct {
        const char* field;
        QString typed;
        QStringList ids; // all filters typed so far apply
    } steps[] = {
        {"client", "SRL", {"F-4", "F-2", "F-1"}},
        {"client", "srl", {"F-4", "F-2", "F-1"}},
        {"client", "ștef", {"F-2"}}, // diacritics fold case too
        {"client", "ĂRȚ", {"F-1"}},
        {"client", "s", {"F-4", "F-3", "F-2", "F-1"}},
        {"cui", "ro14", {"F-4", "F-1"}}, // both filters must match
        {"client", "sc", {"F-1"}},
        {"cui", "", {"F-2", "F-1"}}, // cleared
        {"json_factc_nr", "fc", {"F-2", "F-1"}},
        {"client", "", {"F-4", "F-3", "F-2", "F-1"}},
    };
    for (const auto& step : steps) {
        typeInto(filter(step.field), step.typed);
        EXPECT_EQ(shown("id"), step.ids) << step.field << " " << step.typed.toStdString();
    }
    // Keystroke by keystroke: "x" matches nothing, the backspace brings all back.
    QTest::keyClicks(filter("client"), "x");
    EXPECT_EQ(navigatorText(), "Record 0 of 0");
    click("ButtonVeziJson");
    EXPECT_EQ(boxes, QStringList{noRows}) << "nothing shown, nothing to export";
    QTest::keyClick(filter("client"), Qt::Key_Backspace);
    EXPECT_TRUE(navigatorText().endsWith(" of 4")) << navigatorText().toStdString();

    // The filter stays over a refresh; the grid's current row is the query's.
    typeInto(filter("cui"), "RO14");
    click("ButtonCauta");
    EXPECT_EQ(shown("id"), (QStringList{"F-4", "F-1"}));
    clickRow(1);
    EXPECT_EQ(window->dsLogSamoFactc.text("id"), "F-1");
    EXPECT_EQ(navigatorText(), "Record 2 of 2");
}

// Romanian names as they arrive: with the comma-below letters, with the
// older cedilla ones, or typed without diacritics. Under Romanian settings
// they sort in Romanian order (the two forms alike) and the filter finds
// them whichever way the user types.
TEST_F(ImportWindow, RomanianNamesSortAndFilterAcrossBothDiacriticForms) {
    // The default locale is switched to Romanian for this test, and the scope guard restores it
    // even when a check fails.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Romanian, QLocale::Romania));
    const auto restores = qScopeGuard([&] { QLocale::setDefault(before); });
    seed({clientRow("R-01", "Zeta Impex", "RO1"), clientRow("R-02", "Țara Mea SRL", "RO2"),
          clientRow("R-03", "Tudor Auto", "RO3"), clientRow("R-04", "Ştefănescu Ţesături SRL", "RO4"),
          clientRow("R-05", "Ștefănescu Țesături SRL", "RO5"), clientRow("R-06", "Stefanescu Trans", "RO6"),
          clientRow("R-07", "Mureș Transport", "RO7"), clientRow("R-08", "Îngrijire SA", "RO8"),
          clientRow("R-09", "Ion Pop PFA", "RO9"), clientRow("R-10", "Âmbra SRL", "RO10"),
          clientRow("R-11", "Ălina Design", "RO11"), clientRow("R-12", "Ardeleanu", "RO12")});
    click("ButtonCauta");

    clickTitle("client");
    // R-04 (cedilla) and R-05 (comma-below) compare equal, so they keep the query's descending id
    // order; "Stefanescu" without diacritics comes before both, since s sorts before ș.
    EXPECT_EQ(shown("id"), (QStringList{"R-12", "R-11", "R-10", "R-09", "R-08", "R-07", "R-06", "R-05",
                                        "R-04", "R-03", "R-02", "R-01"}))
        << "a < ă < â, i < î, s < ș, t < ț; ş and ș alike keep the listing's order";

    // Typing without diacritics, in upper case or in either diacritic form must find both forms;
    // the ids follow the sort clicked above.
    const struct {
        QString typed;
        QStringList ids; // in the order sorted above
    } filters[] = {
        {"stefanescu", {"R-06", "R-05", "R-04"}},
        {"STEFANESCU", {"R-06", "R-05", "R-04"}},
        {"Ştefănescu", {"R-06", "R-05", "R-04"}},
        {"Ștefănescu", {"R-06", "R-05", "R-04"}},
        {"tesaturi", {"R-05", "R-04"}},
        {"ţesături", {"R-05", "R-04"}},
        {"tara", {"R-02"}},
        {"AMBRA", {"R-10"}},
        {"alina", {"R-11"}},
        {"ingrijire", {"R-08"}},
    };
    for (const auto& f : filters) {
        typeInto(filter("client"), f.typed);
        EXPECT_EQ(shown("id"), f.ids) << f.typed.toStdString();
        EXPECT_EQ(filter("client")->text(), f.typed) << "the filter keeps what was typed";
    }
}

// A click on a column title sorts by it, a second one the other way; until
// then the query's order holds. Filtering, the navigator and "Vezi Json
// factura" follow the order shown, and a new listing keeps it.
TEST_F(ImportWindow, ClickingAColumnTitleSortsAscendingThenDescending) {
    // The query lists by descending id; the ascending client sort ignores case, putting "alfa doi"
    // before "Alfa SRL".
    seed({clientRow("S-1", "beta srl", "RO1"), clientRow("S-2", "Alfa SRL", "RO2"),
          clientRow("S-3", "Gama SRL", "RO3"), clientRow("S-4", "alfa doi", "RO4")});
    click("ButtonCauta");
    ASSERT_EQ(shown("id"), (QStringList{"S-4", "S-3", "S-2", "S-1"})) << "the query's order";
    QHeaderView* header = view()->horizontalHeader();
    const int client = journalColumnIndex("client");

    clickTitle("client");
    EXPECT_EQ(shown("client"), (QStringList{"alfa doi", "Alfa SRL", "beta srl", "Gama SRL"}));
    EXPECT_EQ(header->sortIndicatorSection(), client);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    clickTitle("client");
    EXPECT_EQ(shown("client"), (QStringList{"Gama SRL", "beta srl", "Alfa SRL", "alfa doi"}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);

    // The descending sort stays while filtering: "SRL" keeps Gama, beta and Alfa in that order, so
    // S-3, S-1, S-2.
    typeInto(filter("client"), "SRL");
    EXPECT_EQ(shown("id"), (QStringList{"S-3", "S-1", "S-2"}));
    click("NavigatorLast");
    EXPECT_EQ(navigatorText(), "Record 3 of 3");
    EXPECT_EQ(window->dsLogSamoFactc.text("id"), "S-2");
    click("NavigatorPrior");
    EXPECT_EQ(window->dsLogSamoFactc.text("id"), "S-1");
    // Narrowing "SRL" to "SR" keeps the same three rows, so S-1 stays current at position 2 of 3.
    typeInto(filter("client"), "SR");
    EXPECT_EQ(window->dsLogSamoFactc.text("id"), "S-1") << "a new filter keeps the current row";
    EXPECT_EQ(navigatorText(), "Record 2 of 3");

    // Row 0 is S-3 under the current sort; the export must take that row, not the query's first.
    clickRow(0);
    click("ButtonVeziJson");
    ASSERT_EQ(opened.urls.size(), 1);
    QFile exportedFile(opened.urls[0].toLocalFile());
    ASSERT_TRUE(exportedFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(exportedFile.readAll().contains("S-3")) << "the row under the cursor";

    typeInto(filter("client"), "");
    click("ButtonCauta");
    // The descending client sort also orders the new listing: Gama, beta, Alfa SRL, alfa doi.
    EXPECT_EQ(shown("id"), (QStringList{"S-3", "S-1", "S-2", "S-4"})) << "a new listing keeps the order";
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
}

// A value cut at its column's width can be read: the cell's tool tip shows
// it whole (a value that fits has none), and a double click on the title's
// edge widens the column to its contents.
TEST_F(ImportWindow, ACutCellCanBeRead) {
    const QString longName = "Societatea Comerciala de Transporturi si Expeditii Internationale SRL";
    seed({clientRow("T-1", longName.toStdString(), "RO1"), clientRow("T-2", "Scurt", "RO2")});
    click("ButtonCauta");
    const int client = journalColumnIndex("client");
    // Any earlier tool tip is hidden and waited out, so an old one cannot pass for the new one;
    // the help event goes straight to the viewport at the cell's center.
    const auto toolTipOf = [&](int row) {
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
        const QRect cell = view()->visualRect(view()->model()->index(row, client));
        QHelpEvent help(QEvent::ToolTip, cell.center(), view()->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(view()->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // Descending ids put T-2 ("Scurt") in row 0, ahead of T-1.
    ASSERT_EQ(shown("client"), (QStringList{"Scurt", longName}));
    EXPECT_EQ(toolTipOf(1), longName);
    EXPECT_EQ(toolTipOf(0), "");

    QHeaderView* header = view()->horizontalHeader();
    const int before = header->sectionSize(client);
    // A double click one pixel inside the section's right edge hits the resize handle, and
    // QTableView answers it by fitting the column to its contents.
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {},
                       QPoint(header->sectionViewportPosition(client) + before - 1, 5));
    EXPECT_GE(header->sectionSize(client), view()->fontMetrics().horizontalAdvance(longName));
    EXPECT_EQ(toolTipOf(1), "") << "fits now";
}

// The keyboard reaches every part: Enter in the date editor lists as
// "Cauta" does; Ctrl+F puts the cursor in the current column's filter and
// Esc there empties it; Tab leaves the grid for the next control.
TEST_F(ImportWindow, TheKeyboardListsFiltersAndLeavesTheGrid) {
    seed({clientRow("K-1", "Alfa SRL", "RO1"), clientRow("K-2", "Beta SA", "RO2")});
    typeInto(startDate()->lineEdit(), "2020-01-01");
    // Return in the start date's editor runs the listing without a click on "Cauta".
    QTest::keyClick(startDate()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(shown("id"), (QStringList{"K-2", "K-1"}));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();

    view()->setFocus();
    view()->setCurrentIndex(view()->model()->index(0, journalColumnIndex("client")));
    // With the current cell in the client column, Ctrl+F must focus that column's filter.
    QTest::keyClick(view(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), filter("client"));
    typeText(filter("client"), "alfa");
    EXPECT_EQ(shown("id"), QStringList{"K-1"});
    QTest::keyClick(filter("client"), Qt::Key_Escape);
    EXPECT_EQ(filter("client")->text(), "");
    EXPECT_EQ(shown("id"), (QStringList{"K-2", "K-1"}));

    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), view()) << "Tab leaves the grid";
    EXPECT_FALSE(grid()->isAncestorOf(QApplication::focusWidget()));
}

// The window's size and place, the column widths and the sort come back at
// the next run for the same user; a state file that is not readable as ours
// leaves the window as designed.
TEST_F(ImportWindow, RemembersItsSizeColumnsAndSortForTheNextRun) {
    // Two title clicks leave the client sort descending. Hiding the window must write the state
    // file, which the check below requires.
    const int client = journalColumnIndex("client");
    view()->setColumnWidth(client, 333);
    clickTitle("client");
    clickTitle("client");
    window->resize(1000, 650);
    window->hide();
    ASSERT_TRUE(QFileInfo::exists(importWindowStatePath()));

    // A second window is built on the same data module and busy state; processing events lets the
    // restored state take effect before it is read.
    const auto reopened = [this] {
        auto next = std::make_unique<TfImportFactCIMarvo>(*dm, busy);
        next->show();
        QApplication::processEvents();
        return next;
    };
    {
        const auto next = reopened();
        const QTableView* table = next->findChild<JournalGrid*>("cxGrid1")->view();
        EXPECT_EQ(next->size(), QSize(1000, 650));
        EXPECT_EQ(table->columnWidth(client), 333);
        EXPECT_EQ(table->columnWidth(0), journalColumns()[0].width);
        EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), client);
        EXPECT_EQ(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    }
    // These contents are not JSON, an unknown format, and format 1 with a width of 10 for id. In
    // each case the whole file is set aside: size, widths and sort all stay as designed, with no
    // sort indicator (-1).
    for (const QByteArray& content : {QByteArray("not ours"), QByteArray(R"({"format": 99})"),
                                      QByteArray(R"({"format": 1, "columnWidths": {"id": 10}})")}) {
        SCOPED_TRACE(content.toStdString());
        writeFileAtomically(importWindowStatePath(), content);
        const auto next = reopened();
        const QTableView* table = next->findChild<JournalGrid*>("cxGrid1")->view();
        EXPECT_EQ(next->size(), QSize(943, 707));
        EXPECT_EQ(table->columnWidth(client), journalColumns()[static_cast<size_t>(client)].width);
        EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), -1);
    }
}

// The query order is N-3, N-2, N-1, so "Last" reaches N-1, and "Next" on the last row stays there.
TEST_F(ImportWindow, NavigatorAndEnterMoveTheCurrentRow) {
    seed({row("N-1"), row("N-2"), row("N-3")});
    click("ButtonCauta");
    const struct {
        const char* button;
        QString info;
        QString id;
    } steps[] = {
        {"NavigatorLast", "Record 3 of 3", "N-1"},  {"NavigatorPrior", "Record 2 of 3", "N-2"},
        {"NavigatorFirst", "Record 1 of 3", "N-3"}, {"NavigatorNext", "Record 2 of 3", "N-2"},
        {"NavigatorNext", "Record 3 of 3", "N-1"},  {"NavigatorNext", "Record 3 of 3", "N-1"},
    };
    for (const auto& step : steps) {
        click(step.button);
        EXPECT_EQ(navigatorText(), step.info) << step.button;
        EXPECT_EQ(window->dsLogSamoFactc.text("id"), step.id) << step.button;
    }

    view()->setFocus();
    // Return moves the current cell one column right and wraps to the next row's first column:
    // (0,5), (0,6), (1,0), (1,1). Row 1 is N-2.
    view()->setCurrentIndex(view()->model()->index(0, 5));
    const std::pair<int, int> cells[] = {{0, 6}, {1, 0}, {1, 1}};
    for (const auto& [row, column] : cells) {
        QTest::keyClick(view(), Qt::Key_Return);
        EXPECT_EQ(view()->currentIndex().row(), row);
        EXPECT_EQ(view()->currentIndex().column(), column);
    }
    EXPECT_EQ(window->dsLogSamoFactc.text("id"), "N-2");
    EXPECT_EQ(view()->model()->flags(view()->currentIndex()) & Qt::ItemIsEditable, Qt::NoItemFlags);
}

// E-1's number holds every character a Windows name cannot hold. "FC/2026:01*?<x>|\"\\" becomes
// "FC_2026_01___x____", one underscore for each.
TEST_F(ImportWindow, VeziJsonWritesTheTransactionAndAsksTheDesktopToOpenIt) {
    const std::string json = "{\n  \"id\": \"E-1\",\r\n  \"clientData\": {\"client\": \"Mărțișor Șincai\", "
                             "\"cui\": \"RO1\"}\n}";
    seed({jsonRow("E-1", "FC/2026:01*?<x>|\"\\", json), jsonRow("E-2", "FC 7", "{\"v\": 1}"),
          jsonRow("E-3", "FC 7", "{\"v\": 2}")});
    // Emptying the start date lists rows of any date, including 2026-03-04.
    typeInto(startDate()->lineEdit(), "");
    click("ButtonCauta");
    ASSERT_EQ(shown("id"), (QStringList{"E-3", "E-2", "E-1"}));

    clickRow(2);
    click("ButtonVeziJson");
    const QString first = exported("2026-03-04_id_FC_2026_01___x____.json");
    QFile file(first);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << first.toStdString();
    EXPECT_EQ(file.readAll(), QByteArray("\xEF\xBB\xBF") + QByteArray::fromStdString(json) + "\r\n");
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(first)});
    // The detail dataset must be closed again after the export.
    EXPECT_FALSE(window->dsLogSamoFactcUnu.isOpen());

    // Same date and number: the later export replaces the earlier file.
    const QString same = exported("2026-03-04_id_FC 7.json");
    // Rows 1 and 0 are E-2 and E-3, both "FC 7" on the same date, so the second export replaces
    // the first and the file holds E-3's {"v": 2}.
    for (int row : {1, 0}) {
        clickRow(row);
        click("ButtonVeziJson");
    }
    QFile replaced(same);
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    EXPECT_EQ(replaced.readAll(), QByteArray("\xEF\xBB\xBF{\"v\": 2}\r\n"));
    EXPECT_EQ(opened.urls.size(), 3);
    // Two names in all (FC_2026… and FC 7): no temporary file is left behind.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files).size(), 2) << "no temporary file left";
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
}

// A double click on a row exports that row, as "Vezi Json factura" does.
TEST_F(ImportWindow, DoubleClickOnARowOpensItsJson) {
    seed({jsonRow("E-1", "FC 1", "{\"v\": 1}"), jsonRow("E-2", "FC 2", "{\"v\": 2}")});
    typeInto(startDate()->lineEdit(), "");
    click("ButtonCauta");
    ASSERT_EQ(shown("id"), (QStringList{"E-2", "E-1"}));
    // As a mouse sends it: a click, then the second press as a double click.
    const QRect cell = view()->visualRect(view()->model()->index(1, 2));
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, cell.center());
    const QString file = exported("2026-03-04_id_FC 1.json");
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(file)});
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
}

// Ctrl+C copies the selected rows in the order shown, with a line of the
// column titles, as tab-separated text for a spreadsheet.
TEST_F(ImportWindow, CtrlCCopiesTheSelectedRowsForASpreadsheet) {
    // C-2's client is written as the JSON escape "\t", so the stored name holds a real tab. The
    // copy shows it as a space ("Beta SRL"), and the filter "a s" later does not match it.
    seed({clientRow("C-1", "Alfa SRL", "RO1"), clientRow("C-2", "Beta\\tSRL", "RO2"),
          clientRow("C-3", "Gama SRL", "RO3")});
    click("ButtonCauta");
    ASSERT_EQ(shown("id"), (QStringList{"C-3", "C-2", "C-1"}));
    const QString today = ShortDateFormat::user().format(QDate::currentDate());
    const QString titles =
        "idTranzactie\tjson_factc_date\tjson_factc_nr\tjson_client\tjson_cui\terr_ins_qor\tdata_log\n";
    const auto line = [&](const char* id, const char* client, const char* cui) {
        // err_ins_qor is empty, which gives the two tabs in a row before data_log.
        return QStringLiteral("%1\t%2\tFC 1\t%3\t%4\t\t2026-05-11 10:20:30\n").arg(id, today, client, cui);
    };
    const auto cellOf = [&](int row) { return view()->visualRect(view()->model()->index(row, 1)).center(); };
    // The clipboard is cleared first, so text left from an earlier copy cannot pass the check.
    const auto copied = [&] {
        QApplication::clipboard()->clear();
        QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
        return QApplication::clipboard()->text();
    };

    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, cellOf(0));
    EXPECT_EQ(copied(), titles + line("C-3", "Gama SRL", "RO3"));
    // Shift extends the selection to rows 0 through 2; Ctrl then takes row 1 (C-2) back out.
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::ShiftModifier, cellOf(2));
    EXPECT_EQ(copied(), titles + line("C-3", "Gama SRL", "RO3") + line("C-2", "Beta SRL", "RO2") +
                            line("C-1", "Alfa SRL", "RO1"));
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::ControlModifier, cellOf(1));
    EXPECT_EQ(copied(), titles + line("C-3", "Gama SRL", "RO3") + line("C-1", "Alfa SRL", "RO1"));

    typeInto(filter("client"), "a s");
    ASSERT_EQ(shown("id"), (QStringList{"C-3", "C-1"}));
    view()->setFocus();
    // Ctrl+A selects only the rows the filter leaves.
    QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(copied(), titles + line("C-3", "Gama SRL", "RO3") + line("C-1", "Alfa SRL", "RO1"));
}

// A cell a spreadsheet would take for a formula is copied marked as text.
TEST_F(ImportWindow, CtrlCMarksWhatASpreadsheetWouldTakeForAFormula) {
    // Cells that start with =, +, - or @ get a leading apostrophe. "Alfa = Beta" and "RO-3" stay
    // as they are, because the sign is not their first character.
    seed({clientRow("F-1", "=HYPERLINK(D1)", "+RO1"), clientRow("F-2", "-Beta", "@RO2"),
          clientRow("F-3", "Alfa = Beta", "RO-3")});
    click("ButtonCauta");
    ASSERT_EQ(shown("id"), (QStringList{"F-3", "F-2", "F-1"}));
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
    QApplication::clipboard()->clear();
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    // Five parts: the titles, three rows, and the empty text after the final newline.
    const QStringList lines = QApplication::clipboard()->text().split(u'\n');
    ASSERT_EQ(lines.size(), 5);
    // Fields 3 and 4 are the client and cui columns.
    const auto cells = [&](int line) { return lines[line].split(u'\t').mid(3, 2); };
    EXPECT_EQ(cells(1), (QStringList{"Alfa = Beta", "RO-3"}));
    EXPECT_EQ(cells(2), (QStringList{"'-Beta", "'@RO2"}));
    EXPECT_EQ(cells(3), (QStringList{"'=HYPERLINK(D1)", "'+RO1"}));
}

TEST_F(ImportWindow, VeziJsonThatCannotWriteOpensNothing) {
    seed({row("W-1", "date '2026-03-04'")});
    typeInto(startDate()->lineEdit(), "");
    click("ButtonCauta");
    const QString path = exported("2026-03-04_id_FC 1.json");
    const struct {
        const char* what;
        std::function<bool()> block; // false: the case cannot be set up here
    } cases[] = {
        {"a read-only file",
         [&] {
             // Opening for writing creates the file empty; the temporary QFile closes it at the
             // end of the statement.
             QFile(path).open(QIODevice::WriteOnly);
             QFile::setPermissions(path, QFile::ReadOwner);
             // Root writes read-only files anyway, and Wine lets any file be replaced.
             return !QFileInfo(path).isWritable() && !underWine();
         }},
        {"a folder in the file's place", [&] { return QDir().mkpath(path); }},
    };
    for (const auto& c : cases) {
        // Write permission is restored first, so a file left read-only by the earlier case can be
        // removed.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        QFile::remove(path);
        QDir(path).removeRecursively();
        // Cases that cannot be set up on this system are skipped rather than failed.
        if (!c.block())
            continue;
        boxes.clear();
        click("ButtonVeziJson");
        EXPECT_EQ(boxes.size(), 1) << c.what;
        EXPECT_TRUE(boxes.value(0).startsWith("Nu se poate scrie fisierul")) << boxes.value(0).toStdString();
        EXPECT_TRUE(opened.urls.isEmpty()) << c.what;
        EXPECT_FALSE(window->dsLogSamoFactcUnu.isOpen()) << c.what;
    }
}

// The same box appears before any listing and after an empty one; the empty home folder shows that
// no file was written.
TEST_F(ImportWindow, VeziJsonOnAClosedOrEmptyListingSaysThereAreNoRows) {
    click("ButtonVeziJson"); // before any "Cauta"
    typeInto(startDate()->lineEdit(), "2099-01-01");
    click("ButtonCauta");
    click("ButtonVeziJson");
    EXPECT_EQ(boxes, (QStringList{noRows, noRows}));
    EXPECT_TRUE(opened.urls.isEmpty());
    EXPECT_TRUE(QDir(home.path()).isEmpty());
}

TEST_F(ImportWindow, ClearMemoEmptiesItAndClosingOnlyHides) {
    QTest::keyClicks(child<QPlainTextEdit>(window, "Memo1"), "typed");
    window->appendJournalLine("pagina=1");
    EXPECT_EQ(memoLines(), (QStringList{"typed", "pagina=1"}));
    seed({row("C-1")});
    click("ButtonCauta");
    startDate()->setDate(QDate(2026, 1, 2));

    // close() returns true but only hides the window: the memo, the start date and the listing are
    // all still there when it is shown again.
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    window->show();
    EXPECT_EQ(memoLines(), (QStringList{"typed", "pagina=1"}));
    EXPECT_EQ(startDate()->date(), QDate(2026, 1, 2));
    EXPECT_EQ(shown("id"), QStringList{"C-1"});

    click("Button2");
    EXPECT_TRUE(memoLines().isEmpty());
}

// With our SAMO server behind config_samo and the SAMO client in place.
class ImportWindowWithSamo : public ImportWindow {
protected:
    void SetUp() override {
        ImportWindow::SetUp();
        scenario.pages = 2;
        scenario.lastPageItems = 3;
        server.setScenario(scenario);
        server.start();
        // The config_samo row points the client at the test server, with credentials 'u' and 'p'.
        pg().exec(pg().tlsPort, "qor1",
                  "insert into config_samo values ('" + server.baseUrl() + "', 'u', 'p')");
        samo = std::make_unique<TfProc_Samo>(dm->conQor);
        // The window keeps the importer's raw pointer, so TearDown detaches it before the importer
        // is destroyed.
        window->setInvoiceImporter(samo.get());
    }
    void TearDown() override {
        window->setInvoiceImporter(nullptr);
        samo.reset();
        ImportWindow::TearDown();
    }
    // Each import logs in first.
    int imports() {
        int n = 0;
        // One "/auth" request is counted per import.
        for (const auto& r : server.requests())
            n += r.target.ends_with("/auth");
        return n;
    }

    samotest::Scenario scenario;
    samotest::SamoServer server;
    std::unique_ptr<TfProc_Samo> samo;
};

TEST_F(ImportWindowWithSamo, ImportBeforeCautaAsksForCautaAndSendsNothing) {
    // Without a listing, Import shows a box and sends no request at all.
    click("Button1");
    EXPECT_EQ(boxes, QStringList{cautaFirst});
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(memoLines().isEmpty());
}

TEST_F(ImportWindowWithSamo, ImportWritesEachPageToTheMemoAndRefreshesTheGrid) {
    click("ButtonCauta");
    EXPECT_EQ(navigatorText(), "Record 0 of 0");

    // While the second page is slow to come, the window repaints, shows a wait
    // cursor and takes no clicks: neither a second import nor "Clear Memo".
    samotest::Reply slow;
    // Page 2's reply is delayed 400 ms, so the timer at 200 ms fires while the import is still
    // waiting for it.
    slow.body = samotest::SamoServer::pageJson(scenario, 2);
    slow.delayMs = 400;
    scenario.pageReplies[2] = slow;
    server.setScenario(scenario);
    bool busyMeanwhile = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    QStringList linesMeanwhile;
    QTimer::singleShot(200, [&] {
        busyMeanwhile = busy.active();
        cursor = QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor;
        linesMeanwhile = memoLines();
        click("Button1");
        click("Button2");
        QTest::keyClicks(child<QPlainTextEdit>(window, "Memo1"), "x");
    });
    click("Button1");
    EXPECT_TRUE(busyMeanwhile);
    EXPECT_EQ(cursor, Qt::WaitCursor);
    // The memo already shows "pagina=2" while that page is still awaited, so its line comes before
    // the page's reply.
    EXPECT_EQ(linesMeanwhile, (QStringList{"pagina=1", "pagina=2"}));
    EXPECT_FALSE(busy.active());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
    // The clicks and the typed "x" from the timer have no effect: the memo holds just the three
    // page lines, and only one import was made.
    EXPECT_EQ(memoLines(), (QStringList{"pagina=1", "pagina=2", "pagina=3"}));
    EXPECT_EQ(imports(), 1);
    EXPECT_EQ(shown("id").size(), 13);
    // After the import the grid is refreshed, with the first row current.
    EXPECT_EQ(navigatorText(), "Record 1 of 13");
}

// A server too busy for a page says when to ask again: the busy line counts
// the wait down, and the page is asked once more.
TEST_F(ImportWindowWithSamo, ABusyServersWaitIsCountedDownInTheBusyLine) {
    click("ButtonCauta");
    samotest::Reply busyServer;
    busyServer.status = 429;
    busyServer.headers.emplace_back("Retry-After", "2");
    scenario.requestReplies[2] = busyServer; // page 1, right after the auth request
    server.setScenario(scenario);
    QStringList shownMeanwhile;
    // At 300 ms and 1300 ms into the two-second wait, the busy line should say 2 s and then 1 s.
    for (const int at : {300, 1300})
        QTimer::singleShot(at, [&] {
            BusyLine* line = BusyLine::of(window);
            shownMeanwhile << line->text();
            if (!qEnvironmentVariableIsEmpty("WIMPORT_GRAB_FOLDER")) // for a look on a real display
                window->grab().save(qEnvironmentVariable("WIMPORT_GRAB_FOLDER") + "/import-retry.png");
        });
    click("Button1");
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
    ASSERT_EQ(shownMeanwhile.size(), 2);
    EXPECT_TRUE(shownMeanwhile[0].contains("pagina se cere din nou peste 2 s"))
        << shownMeanwhile[0].toStdString();
    EXPECT_TRUE(shownMeanwhile[1].contains("pagina se cere din nou peste 1 s"))
        << shownMeanwhile[1].toStdString();
    // Once the wait is over, the page is asked again and the import finishes all pages with no
    // box.
    EXPECT_EQ(memoLines(), (QStringList{"pagina=1", "pagina=2", "pagina=3"}));
    EXPECT_EQ(shown("id").size(), 13);
}

TEST_F(ImportWindowWithSamo, FailingPageKeepsEarlierPagesAndMemoLinesWithoutRefresh) {
    window->appendJournalLine("earlier");
    click("ButtonCauta");
    samotest::Reply failing;
    failing.status = 500;
    scenario.pageReplies[2] = failing;
    server.setScenario(scenario);
    click("Button1");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains("500")) << boxes[0].toStdString();
    EXPECT_EQ(memoLines(), (QStringList{"earlier", "pagina=1", "pagina=2"}));
    // The ten rows from the pages before the failure stay stored; the grid keeps the earlier empty
    // listing until the next "Cauta".
    EXPECT_EQ(storedRows(), 10);
    EXPECT_EQ(shown("id").size(), 0) << "no refresh after a failed import";
    EXPECT_FALSE(busy.active());

    click("ButtonCauta");
    EXPECT_EQ(shown("id").size(), 10);
}

} // namespace
