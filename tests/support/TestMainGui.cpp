#include <QApplication>

#include <gtest/gtest.h>

#include "PrivateFolders.h"

// For widget tests: a QApplication, normally on the offscreen platform.
int main(int argc, char** argv) {
#ifdef TESSIV_TEST_PRIVATE_FOLDERS
    const tessiv::testing::PrivateFolders folders;
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
