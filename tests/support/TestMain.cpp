#include "platform/Dispatch.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

// Every test binary runs inside a Qt application on the offscreen platform, so GUI and
// main-queue tests need no display.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // As the app does: a reader still drawing a page must not see the libraries torn down under it.
    if (platform::busyReaders() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
