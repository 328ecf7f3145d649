// gtest entry for tests without a QApplication.
#include "tests/support/TestProcessEnd.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return endTestProcess(RUN_ALL_TESTS());
}
