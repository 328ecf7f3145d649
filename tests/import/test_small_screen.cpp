// The import window on a 15" laptop at 150 % scaling (1920 x 1080 physical,
// 1280 x 688 logical above the taskbar), as a new user has it: the window
// opens within the screen, the memo and "Clear Memo" in sight, and the grid
// keeps most of the height.
#include "data/u_dmCon.h"
#include "import/JournalGrid.h"
#include "import/u_fImportFactCIMarvo.h"
#include "tests/support/GuiTest.h"
#include "widgets/BusyGuard.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/UserFiles.h"

namespace {

TEST(SmallScreen, TheImportWindowOpensWithinItWithTheMemoInSight) {
    QTemporaryDir home;
    setPerUserFolderOverride(home.path());
    TdmCon dm;
    BusyState busy;
    TfImportFactCIMarvo window(dm, busy);
    window.show();
    QApplication::processEvents();
    const QRect available = window.screen()->availableGeometry();
    ASSERT_EQ(available.size(), QSize(1280, 688)) << "the laptop's screen";
    EXPECT_TRUE(available.contains(window.geometry())) << "the window within the screen";
    EXPECT_EQ(window.width(), 943) << "the designed width, which fits";
    for (const char* name : {"Memo1", "Button2"}) {
        QWidget* w = child<QWidget>(&window, name);
        EXPECT_LE(w->mapTo(&window, QPoint(0, w->height())).y(), window.height()) << name << " in sight";
    }
    QWidget* grid = child<QWidget>(&window, "cxGrid1");
    QWidget* memo = child<QWidget>(&window, "Memo1");
    EXPECT_GT(grid->height(), 2 * memo->height()) << "the grid keeps most of the height";

    // Shorter still: the memo gives up height beside the grid.
    window.resize(943, 420);
    QApplication::processEvents();
    EXPECT_LT(memo->height(), 150);
    EXPECT_GT(grid->height(), memo->height());
    if (!qEnvironmentVariableIsEmpty("WIMPORT_GRAB_FOLDER")) // for a look on a real display
        window.grab().save(qEnvironmentVariable("WIMPORT_GRAB_FOLDER") + "/import-window-short.png");
    setPerUserFolderOverride({});
}

} // namespace
