// Test main: a QApplication on the offscreen platform, so widget tests run with no display, and a
// runtime folder of the process's own where it has none.
#include "support/runtime_dir.h"

#include <gtest/gtest.h>
#include <QApplication>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    blend::test::providePrivateRuntimeDir();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
