#include "platform/Dispatch.h"
#include "platform/PageReader.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

// Every test binary runs inside a Qt application on the offscreen platform, so GUI and
// main-queue tests need no display.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // What Qt itself keeps for the user (the file dialog's history, caches) goes into a folder of the
    // run's own, never the user's home; set before anything reads where those folders are.
    QTemporaryDir userFolders;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"}) {
        const QString folder = userFolders.filePath(QString::fromLatin1(name));
        qputenv(name, QFile::encodeName(folder));
    }
    QApplication app(argc, argv);
    platform::PageReader::setProgram(QStringLiteral(DRALVEN_PAGE_READER));
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // As the app does: a reader still drawing a page must not see the libraries torn down under it.
    if (platform::busyReaders() > 0) {
        userFolders.remove();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
