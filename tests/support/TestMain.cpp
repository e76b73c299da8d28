#include <QApplication>
#include <gtest/gtest.h>

// Every test binary runs inside a Qt application on the offscreen platform, so GUI and
// main-queue tests need no display.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
