// gtest entry for tests that need a QApplication: widgets render offscreen.
#include "tests/support/HostCommand.h"

#include <QApplication>
#include <cstdio>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#ifdef _WIN32
    if (underWine()) {
        // Under Wine a test process that ran our SAMO test server over TLS
        // (Qt's OpenSSL backend, in a thread of its own) never finishes its
        // exit. The results are written by now: end here.
        std::fflush(stdout);
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    }
#endif
    return result;
}
