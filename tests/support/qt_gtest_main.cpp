// gtest entry for tests that need a QApplication: widgets render offscreen.
#include "tests/support/TestProcessEnd.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Offscreen, on one screen of a desktop's size (Qt's own offscreen
    // screen, 800 x 800, is smaller than the import window).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM",
                "offscreen:configfile=" WIMPORT_SOURCE_DIR "/tests/support/offscreen-desktop.json");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return endTestProcess(RUN_ALL_TESTS());
}
