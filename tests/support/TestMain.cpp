#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests run inside a Qt application object so that event loops, timers and
// sockets work; nothing here needs a display.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
