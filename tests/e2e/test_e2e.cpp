// A whole session on the demo's setup: the demo's seed files on the test
// run's TLS cluster and the demo's SAMO scenario, the five objects created as
// start-up creates them, and every step driven through the widgets offscreen.
#include "app/u_fMenuImportFactCMarvo.h"
#include "data/u_dmCon.h"
#include "import/JournalGrid.h"
#include "import/JournalModel.h"
#include "import/u_fImportFactCIMarvo.h"
#include "tests/support/GuiTest.h"
#include "tests/support/HostCommand.h"
#include "tests/support/PgFixture.h"
#include "tests/support/ProgramDriver.h"

#include "DemoScenario.h"
#include "SamoServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The program's objects and the surroundings are taken down in TearDown, which
// gtest runs also when an assertion ends the session half-way.
class EndToEnd : public ProgramDriver {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramDriver::SetUp());
        samo.setScenario(scenario);
        samo.start();
        const HostRun seed =
            runOnHost(QString::fromStdString(sourcePath("scripts/demo-data/seed")),
                      {QString::fromStdString(pg().root + "/tls"), QString::number(pg().tlsPort),
                       QString::fromStdString(pg().qorPassword), QString::fromStdString(samo.baseUrl())},
                      60000);
        ASSERT_TRUE(seed.ok()) << seed.output.toStdString();
    }

    static int count(const std::string& sql) { return std::stoi(pg().scalar(pg().tlsPort, "qor_demo", sql)); }

    const samotest::Scenario scenario = samotest::demoScenario();
    samotest::SamoServer samo;
};

TEST_F(EndToEnd, DemoSession) {
    const int olderRecent =
        count("select count(*) from log_samo_factc where json_factc_date >= current_date - 30");

    startProgram();
    // The demo's build-time settings are the test cluster's.
    pointDirectoryAtTestCluster(*dmCon());
    fMenuImportFactCMarvo()->show();

    // Login with the credentials the demo prints.
    loginFromMenu({"DEMO", "ion.popescu", "demo1234"});
    ASSERT_TRUE(boxes.isEmpty()) << boxes.join("|").toStdString();
    EXPECT_EQ(child<QLabel>(fMenuImportFactCMarvo(), "LabelDataBase")->text(), "qor_demo");
    EXPECT_EQ(child<QLabel>(fMenuImportFactCMarvo(), "LabelUser")->text(), "User ion.popescu");

    // The import window, listing, import.
    QTest::mouseClick(child<QPushButton>(fMenuImportFactCMarvo(), "ButtonImportFactC"), Qt::LeftButton);
    ASSERT_TRUE(fImportFactCIMarvo()->isVisible());
    JournalGrid* grid = child<JournalGrid>(fImportFactCIMarvo(), "cxGrid1");
    click("ButtonCauta");
    EXPECT_EQ(grid->visibleRowCount(), olderRecent);

    click("Button1");
    ASSERT_TRUE(boxes.isEmpty()) << boxes.join("|").toStdString();
    const int fresh = (scenario.pages - 1) * 10 + scenario.lastPageItems;
    EXPECT_EQ(count("select count(*) from log_samo_factc where id like 'SAMO-%' and err_ins_qor is null"),
              fresh);
    QStringList expectedLines;
    for (int page = 1; page <= scenario.pages + 1; ++page)
        expectedLines << QString("pagina=%1").arg(page);
    EXPECT_EQ(memoLines(), expectedLines);
    EXPECT_EQ(grid->visibleRowCount(), olderRecent + fresh);

    // A filter on the client column, then the first visible transaction as JSON.
    QLineEdit* clientFilter = child<QLineEdit>(fImportFactCIMarvo(), "filter_client");
    QTest::keyClicks(clientFilter, "SRL");
    const int filtered = grid->visibleRowCount();
    EXPECT_GT(filtered, 0);
    EXPECT_LT(filtered, olderRecent + fresh);
    const int clientColumn = 3;
    for (int row = 0; row < filtered; ++row)
        ASSERT_TRUE(
            grid->model()->index(row, clientColumn).data().toString().contains("srl", Qt::CaseInsensitive));
    grid->view()->setCurrentIndex(grid->model()->index(0, 0));
    const QString id = grid->model()->index(0, 0).data().toString();
    click("ButtonVeziJson");
    ASSERT_TRUE(boxes.isEmpty()) << boxes.join("|").toStdString();
    ASSERT_EQ(opened.urls.size(), 1);
    const QString path = opened.urls[0].toLocalFile();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(home.path()).absolutePath());
    const std::string date =
        pg().scalar(pg().tlsPort, "qor_demo",
                    "select json_factc_date from log_samo_factc where id = '" + id.toStdString() + "'");
    const std::string number =
        pg().scalar(pg().tlsPort, "qor_demo",
                    "select json_factc_nr from log_samo_factc where id = '" + id.toStdString() + "'");
    EXPECT_EQ(QFileInfo(path).fileName().toStdString(), date + "_id_" + number + ".json");
    QFile exportedFile(path);
    ASSERT_TRUE(exportedFile.open(QIODevice::ReadOnly));
    const std::string json =
        pg().scalar(pg().tlsPort, "qor_demo",
                    "select json_factc from log_samo_factc where id = '" + id.toStdString() + "'");
    EXPECT_EQ(exportedFile.readAll().toStdString(), "\xEF\xBB\xBF" + json + "\r\n");
}

} // namespace
