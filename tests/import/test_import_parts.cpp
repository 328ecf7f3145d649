// The import window's parts that need no database: the export file, the
// busy state, dates in the user's format and the date editor.
#include "import/JournalColumns.h"
#include "import/JsonExport.h"
#include "import/TextOrder.h"
#include "tests/support/TestProcessEnd.h"
#include "widgets/BusyGuard.h"
#include "widgets/NullableDateEdit.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>

namespace {

// Each case pins the name as the date in yyyy-MM-dd (nothing when the date is null), then "_id_",
// then the number with each character a Windows name cannot hold replaced by exactly one
// underscore, then ".json". Controls 0, 9 and 31 each become '_' while the space (32) stays, so
// "x", three controls, a space and "y" give "x___ y". In "../../etc/passwd" the dots stay and the
// slashes go, so the name cannot climb out of its folder.
TEST(JsonExport, FileNameReplacesWhatWindowsFileNamesCannotHold) {
    const QDate day(2026, 5, 11);
    const struct {
        QDate date;
        QString number;
        QString name;
    } cases[] = {
        {day, "FC 2026-0012", "2026-05-11_id_FC 2026-0012.json"},
        {day, "a<b>c:d\"e/f\\g|h?i*j", "2026-05-11_id_a_b_c_d_e_f_g_h_i_j.json"},
        {day, QString("x") + QChar(0) + QChar(9) + QChar(31) + QChar(32) + "y", "2026-05-11_id_x___ y.json"},
        {day, "../../etc/passwd", "2026-05-11_id_.._.._etc_passwd.json"},
        {day, "Factură ĂÎȘȚ", "2026-05-11_id_Factură ĂÎȘȚ.json"},
        // Look-alikes that a best-fit conversion turns into '"', '\\' or '/'.
        {day, QString::fromUtf8("\uFF02a\u201Cb\u201Dc\uFF3Cd\u2215e\u030Bf\u02BAg"),
         "2026-05-11_id__a_b_c_d_e_f_g.json"},
        {day, QString::fromUtf8("\uFF26\uFF23\uFF11") + QChar(127), "2026-05-11_id_\uFF26\uFF23\uFF11_.json"},
        {QDate(), "FC 1", "_id_FC 1.json"},
        {day, "", "2026-05-11_id_.json"},
    };
    // The number goes into the failure message so a failing case can be told apart from the
    // others.
    for (const auto& c : cases)
        EXPECT_EQ(exportFileName(c.date, c.number), c.name) << c.number.toStdString();
}

// The JSON's mixed "\n" and "\r\n" must come out as they went in, with no line endings rewritten;
// only the BOM goes before and one CR LF after.
TEST(JsonExport, ContentIsBomTextUntouchedAndCrLf) {
    const std::string json = "{\n  \"client\": \"Mărțișor\",\r\n  \"x\": 1\n}";
    const QByteArray bytes = exportFileContent(json);
    EXPECT_EQ(bytes, QByteArray("\xEF\xBB\xBF") + QByteArray::fromStdString(json) + "\r\n");
    // An empty text still gives the five bytes of BOM and CR LF.
    EXPECT_EQ(exportFileContent({}), QByteArray("\xEF\xBB\xBF\r\n"));
}

// Each locale must give its pattern with four-digit years, a placeholder in which y, M and d are
// written as a, l and z, and a round trip of 1 November 2026. That date is chosen because day 1
// and month 11 show whether the pattern pads (dd, MM) or not (d, M). "C" has no regional pattern
// and falls back to ISO.
TEST(ShortDateFormat, FollowsTheRegionWithFourDigitYearsAndIsoWhereThereIsNone) {
    const struct {
        const char* locale;
        const char* pattern;
        const char* placeholder;
        const char* shown; // 1 November 2026
    } cases[] = {
        {"C", "yyyy-MM-dd", "aaaa-ll-zz", "2026-11-01"},
        {"ro_RO", "dd.MM.yyyy", "zz.ll.aaaa", "01.11.2026"},
        {"en_US", "M/d/yyyy", "l/z/aaaa", "11/1/2026"},               // M/d/yy: no two-digit years
        {"hu_HU", "yyyy. MM. dd.", "aaaa. ll. zz.", "2026. 11. 01."}, // a separator after the last field
        {"bg_BG", "d.MM.yyyy г.", "z.ll.aaaa г.", "1.11.2026 г."},    // quoted text
        {"ar_EG", "d/M/yyyy", "z/l/aaaa", "1/11/2026"},               // without the direction marks
        {"ko_KR", "yyyy. M. d.", "aaaa. l. z.", "2026. 11. 1."},
    };
    for (const auto& c : cases) {
        // The locale is built from its name, so "C" and the region codes go through the same path
        // as a user's setting.
        const ShortDateFormat format = ShortDateFormat::forLocale(QLocale(QString::fromUtf8(c.locale)));
        EXPECT_EQ(format.pattern(), QString::fromUtf8(c.pattern)) << c.locale;
        EXPECT_EQ(format.placeholder(), QString::fromUtf8(c.placeholder)) << c.locale;
        EXPECT_EQ(format.format(QDate(2026, 11, 1)), QString::fromUtf8(c.shown)) << c.locale;
        EXPECT_EQ(format.parse(QString::fromUtf8(c.shown)), QDate(2026, 11, 1)) << c.locale;
        // Every format takes ISO input as well as its own pattern.
        EXPECT_EQ(format.parse(u"2026-11-01"), QDate(2026, 11, 1)) << c.locale; // ISO everywhere
    }
}

// Parsing takes only a whole, real date. 29.02 is refused in 2026 but taken in the leap year 2028,
// 31.02 and day 00 never exist, and year 0000 is refused. Two-digit years, a missing year, the
// wrong separator, a three-digit day and a trailing dot are all refused. Spaces around the text
// are trimmed, and ISO is taken beside the regional pattern.
TEST(ShortDateFormat, TakesOnlyWholeRealDates) {
    const ShortDateFormat romanian = ShortDateFormat::forLocale(QLocale(QLocale::Romanian, QLocale::Romania));
    const ShortDateFormat hungarian =
        ShortDateFormat::forLocale(QLocale(QLocale::Hungarian, QLocale::Hungary));
    const struct {
        const ShortDateFormat& format;
        const char* typed;
        QDate date; // null: not taken
    } cases[] = {
        {romanian, "01.11.2026", {2026, 11, 1}},
        {romanian, " 1.11.2026 ", {2026, 11, 1}},
        {romanian, "2026-11-01", {2026, 11, 1}},
        {romanian, "29.02.2028", {2028, 2, 29}},
        {romanian, "31.02.2026", {}},
        {romanian, "29.02.2026", {}},
        {romanian, "2026-02-30", {}},
        {romanian, "01.11.26", {}}, // which century?
        {romanian, "01.11", {}},
        {romanian, "01-11-2026", {}},
        {romanian, "011.11.2026", {}},
        {romanian, "01.11.2026.", {}},
        {romanian, "00.11.2026", {}},
        {romanian, "01.11.0000", {}},
        {romanian, "", {}},
        {hungarian, "2026.11.01", {2026, 11, 1}},   // its spaces are optional,
        {hungarian, "2026. 11. 01", {2026, 11, 1}}, // and so is its last dot
        {ShortDateFormat::iso(), "01.11.2026", {}},
    };
    // An expected null date means the text must be refused rather than read as some other date.
    for (const auto& c : cases)
        EXPECT_EQ(c.format.parse(QString::fromUtf8(c.typed)), c.date) << c.typed;
}

// The journal's sort agrees with the user's collation whichever way it
// goes: character by character for ASCII texts where the collation allows
// it (not where letters go together, as Czech "ch"), a key per distinct
// text otherwise; equal texts keep their order.
TEST(TextOrder, AgreesWithTheCollationInEveryLocale) {
    // These texts probe upper against lower case, digit runs of different lengths, punctuation and
    // spaces that a collation may weigh lightly, Czech "ch" against "h", the empty text, a tab,
    // and leading digits and parentheses.
    const std::vector<std::string> ascii = {
        "SAMO-000000010",
        "SAMO-000000009",
        "samo-000000009",
        "FC 2026-00123",
        "FC 2026-0012",
        "fc 2026-00123x",
        "a b",
        "a-b",
        "ab",
        "A_B",
        "a.b",
        "Zeta",
        "zeta",
        "chata",
        "cesta",
        "hrad",
        "ch",
        "h",
        "",
        "~x",
        "1abc",
        "a\tb",
        "RO14563219",
        "RO 1456",
        "(SC) Alfa",
        "Alfa",
        "alfa",
    };
    // "all" adds non-ASCII names in both the comma-below and the cedilla forms, plus a German
    // umlaut, so every locale must also be checked for texts that cannot be compared byte by byte.
    std::vector<std::string> all = ascii;
    for (const char* name :
         {"Ștefan", "Ştefan", "Stefan", "Ăla", "âna", "Îngrijire", "Țara", "tara", "Ärger"})
        all.emplace_back(name);
    // Romanian and English are expected to allow the character-by-character path; any locale where
    // "ch" sorts after "i" must refuse it. The other locales only need to agree with the collator.
    for (const char* localeName : {"ro_RO", "en_US", "cs_CZ", "hu_HU", "da_DK", "de_DE"}) {
        QCollator collator{QLocale(localeName)};
        // Because case is ignored, "Zeta" and "zeta" compare equal, so the expected order also
        // tests that equal texts keep their input order.
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        const AsciiCollation fast = AsciiCollation::of(collator);
        if (std::string_view(localeName) == "ro_RO" || std::string_view(localeName) == "en_US") {
            EXPECT_TRUE(fast.usable) << localeName;
        }
        // Comparing "ch" with "i" detects a collation that treats "ch" as one letter placed after
        // "h"; for such a collation byte-wise comparison would give the wrong order.
        if (collator.compare("ch", "i") > 0) { // Czech: "ch" is a letter of its own, after "h"
            EXPECT_FALSE(fast.usable) << localeName;
        }
        for (const std::vector<std::string>* texts :
             {&ascii, static_cast<const std::vector<std::string>*>(&all)}) {
            for (const bool descending : {false, true}) {
                SCOPED_TRACE(std::string(localeName) + (texts == &ascii ? " ascii" : " all") +
                             (descending ? " descending" : ""));
                // The expected result is a permutation of indices into "texts", sorted stably by
                // the collator; collatedOrder must return exactly that permutation.
                std::vector<int> expected(texts->size());
                std::iota(expected.begin(), expected.end(), 0);
                std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
                    const int compared =
                        collator.compare(QString::fromStdString((*texts)[static_cast<size_t>(a)]),
                                         QString::fromStdString((*texts)[static_cast<size_t>(b)]));
                    // Descending uses "compared > 0" rather than reversing the ascending result,
                    // so equal texts keep their input order in both directions.
                    return descending ? compared > 0 : compared < 0;
                });
                const std::vector<std::string_view> views(texts->begin(), texts->end());
                EXPECT_EQ(collatedOrder(views, collator, fast, descending), expected);
                // Wine's sort keys (LCMapStringEx) disagree with its own
                // CompareStringEx on case and digits; Windows' do not.
                if (!underWine()) {
                    EXPECT_EQ(collatedOrder(views, collator, fast, descending, 0), expected)
                        << "by sort keys";
                }
            }
        }
    }
}

// Date columns are rewritten from ISO into the given format; timestamps keep ISO but drop the
// fraction, e.g. ".123456" goes from 10:20:30.123456.
TEST(JournalColumns, ShowDatesInTheUsersFormatAndTimestampsAsIso) {
    const ShortDateFormat romanian = ShortDateFormat::forLocale(QLocale(QLocale::Romanian, QLocale::Romania));
    EXPECT_EQ(displayText("2026-05-11", false, ColumnFormat::Date, romanian), "11.05.2026");
    EXPECT_EQ(displayText("2026-05-11", false, ColumnFormat::Date, ShortDateFormat::iso()), "2026-05-11");
    // What no format can write is shown as the server sent it.
    EXPECT_EQ(displayText("0044-03-15 BC", false, ColumnFormat::Date, romanian), "0044-03-15 BC");
    EXPECT_EQ(displayText("infinity", false, ColumnFormat::Date, romanian), "infinity");
    EXPECT_EQ(displayText("2026-05-11 10:20:30.123456", false, ColumnFormat::Timestamp, romanian),
              "2026-05-11 10:20:30");
    EXPECT_EQ(displayText("2026-05-11 10:20:30", false, ColumnFormat::Timestamp), "2026-05-11 10:20:30");
    EXPECT_EQ(displayText("Călătorii", false, ColumnFormat::Text), "Călătorii");
    // With true as the second argument, an empty value shows as empty text, whatever the column's
    // format.
    EXPECT_EQ(displayText("", true, ColumnFormat::Date), "");
}

// The fixture gives a shown window with a button and a line edit, so that real mouse and key
// events can be sent. "busy" is declared before "window" and so outlives it.
class BusyWidgets : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(button = new QPushButton("b"));
        layout->addWidget(edit = new QLineEdit);
        window.show();
        // Until the window is exposed, events from QTest may not reach its widgets.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    BusyState busy;
    QWidget window;
    QPushButton* button = nullptr;
    QLineEdit* edit = nullptr;
};

// Guards nest: the busy state and the wait cursor last until the outer guard ends. No override
// cursor is left afterwards, so the cursors the guards set are all undone.
TEST_F(BusyWidgets, TakeNoInputAndShowAWaitCursorUntilTheLastGuardEnds) {
    QSignalSpy clicks(button, &QPushButton::clicked);
    {
        BusyGuard outer(busy, nullptr, {});
        {
            BusyGuard inner(busy, nullptr, {});
            EXPECT_TRUE(busy.active());
        }
        EXPECT_TRUE(busy.active()) << "the outer guard still holds";
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QTest::mouseClick(button, Qt::LeftButton);
        edit->setFocus();
        QTest::keyClicks(edit, "abc");
        QTest::keyClick(button, Qt::Key_Space);
        // keepPainting runs after the clicks and keys have been sent; the counts checked after it
        // show that none of them got through.
        busy.keepPainting();
        EXPECT_EQ(clicks.count(), 0);
        EXPECT_EQ(edit->text(), "");
        // Nor is a window closed (as its title bar's button would ask).
        QWidget other;
        other.show();
        EXPECT_FALSE(other.close());
        EXPECT_TRUE(other.isVisible());
    }
    EXPECT_FALSE(busy.active());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The same input after the guards end does reach the widgets, so the blocking came from the
    // busy state and not from the widgets themselves.
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::keyClicks(edit, "abc");
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(edit->text(), "abc");
}

class DateEditor : public ::testing::Test {
protected:
    void SetUp() override {
        // With the Romanian format, text shows as dd.MM.yyyy, which the cases below rely on.
        editor.setDateFormat(ShortDateFormat::forLocale(QLocale(QLocale::Romanian, QLocale::Romania)));
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        // Focus in the line edit lets key events land in it.
        text->setFocus();
    }
    // Selecting all and deleting first replaces the text, as a user would; keyClicks alone would
    // append to it.
    void type(const QString& typed) {
        text->selectAll();
        QTest::keyClick(text, Qt::Key_Backspace);
        QTest::keyClicks(text, typed);
    }
    // A Text color that differs from the application's default palette for the line edit is how an
    // invalid date is seen to be marked.
    bool shownInvalid() const {
        return text->palette().color(QPalette::Text) != QApplication::palette(text).color(QPalette::Text);
    }
    // The popup is found by its object name; this gives null until one has been created.
    QCalendarWidget* calendar() const { return editor.findChild<QCalendarWidget*>("Calendar"); }

    NullableDateEdit editor;
    // This initializer relies on "editor" being declared first, so lineEdit() is called on an
    // editor that is already constructed.
    QLineEdit* text = editor.lineEdit();
};

TEST_F(DateEditor, TakesWholeDatesInTheUsersFormatOrIsoAndKeepsAnInvalidOneAsTyped) {
    QSignalSpy changes(&editor, &NullableDateEdit::dateChanged);
    editor.setDate(QDate(2026, 4, 11));
    EXPECT_EQ(text->text(), "11.04.2026");
    EXPECT_EQ(text->placeholderText(), "zz.ll.aaaa");

    const struct {
        const char* typed;
        QDate date;
        bool invalid;
        const char* shownWhenDone; // after editing ends
    } cases[] = {
        {"1.11.2026", {2026, 11, 1}, false, "01.11.2026"},
        {"2026-12-31", {2026, 12, 31}, false, "31.12.2026"},
        {"31.02.2026", {}, true, "31.02.2026"},                // no such day: kept as typed, shown invalid
        {"", {}, false, ""},                                   // emptied: every date
        {"3x1.1a2.2025", {2025, 12, 31}, false, "31.12.2025"}, // letters cannot be typed
    };
    // editingFinished is emitted directly, so reformatting and validation run without moving focus
    // away.
    for (const auto& c : cases) {
        type(QString::fromUtf8(c.typed));
        Q_EMIT text->editingFinished();
        EXPECT_EQ(editor.date(), c.date) << c.typed;
        EXPECT_EQ(editor.isInvalid(), c.invalid) << c.typed;
        EXPECT_EQ(shownInvalid(), c.invalid) << c.typed;
        // Only the emptied case counts as empty; an invalid text is not empty.
        EXPECT_EQ(editor.isEmpty(), QString(c.typed).isEmpty()) << c.typed;
        EXPECT_EQ(text->text(), c.shownWhenDone) << c.typed;
        if (c.invalid && !qEnvironmentVariableIsEmpty("WIMPORT_GRAB_FOLDER")) // for a look on a real display
            editor.grab().save(qEnvironmentVariable("WIMPORT_GRAB_FOLDER") + "/date-editor-invalid.png");
    }
    // The last case emits dateChanged with 31.12.2025, after the letters in "3x1.1a2.2025" were
    // dropped as they were typed.
    EXPECT_EQ(changes.last().value(0).toDate(), QDate(2025, 12, 31));
    type("");
    // An empty editor gives 0001-01-01 from dateOrNullDate instead of an invalid QDate.
    EXPECT_EQ(editor.dateOrNullDate().toString(Qt::ISODate), "0001-01-01");
}

// Up and Down step one day across a month's end: from 28.02.2026, Up gives 01.03.2026 and two
// Downs give 27.02.2026.
TEST_F(DateEditor, KeyboardStepsTheDayAndOpensTheCalendar) {
    editor.setDate(QDate(2026, 2, 28));
    QTest::keyClick(text, Qt::Key_Up);
    EXPECT_EQ(editor.date(), QDate(2026, 3, 1));
    QTest::keyClick(text, Qt::Key_Down);
    QTest::keyClick(text, Qt::Key_Down);
    EXPECT_EQ(text->text(), "27.02.2026");
    editor.clear();
    QTest::keyClick(text, Qt::Key_Up); // from an empty editor: today
    EXPECT_EQ(editor.date(), QDate::currentDate());
    type("31.02.2026");
    QTest::keyClick(text, Qt::Key_Up); // the user's text stays until they mend it
    EXPECT_EQ(text->text(), "31.02.2026");

    editor.setDate(QDate(2026, 2, 27));
    // Both F4 and Alt+Down must open the calendar on the editor's date; Right then Return picks
    // the next day, 28.02.2026.
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_F4, Qt::NoModifier}, {Qt::Key_Down, Qt::AltModifier}}) {
        QTest::keyClick(text, key, modifiers);
        ASSERT_NE(calendar(), nullptr) << key;
        ASSERT_TRUE(calendar()->isVisible()) << key;
        EXPECT_EQ(calendar()->selectedDate(), QDate(2026, 2, 27));
        QTest::keyClick(calendar()->focusWidget(), Qt::Key_Right);
        QTest::keyClick(calendar()->focusWidget(), Qt::Key_Return);
        EXPECT_EQ(editor.date(), QDate(2026, 2, 28)) << key;
        EXPECT_EQ(editor.window()->focusWidget(), text) << key; // back to typing
        // Deleting the popup here means the next key has to create a fresh one, and calendar()
        // cannot find this one again.
        delete calendar();                                      // closed, deleted later
        editor.setDate(QDate(2026, 2, 27));
    }
}

} // namespace
