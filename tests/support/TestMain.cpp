#include <QCoreApplication>

#include <gtest/gtest.h>

#include "PrivateFolders.h"

// Tests run inside a Qt application object so that event loops, timers and
// sockets work; nothing here needs a display.
int main(int argc, char** argv) {
#ifdef TESSIV_TEST_PRIVATE_FOLDERS
    const tessiv::testing::PrivateFolders folders;
#endif
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
