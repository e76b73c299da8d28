// A child process for the app tests: the app as its entry point starts it, given a bundle, with one
// file dropped on it once it runs, so tests can end it from outside (signals) while the writer works.
//   app_helper BUNDLE FILE
// Prints "cleanups=N" (how often the quit clean-up ran) when the application loop is over.
#include "app/AppDelegate.h"
#include "app/MainStoryboard.h"
#include "app/MainWindowController.h"
#include "app/ViewController.h"
#include "platform/Bundle.h"
#include "platform/Url.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BUNDLE FILE\n", argv[0]);
        return 2;
    }
    // No core files from the crashes the tests cause on purpose.
    struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("DralvenPDF"));
    QApplication::setOrganizationName(QStringLiteral("Dralven"));
    QApplication::setQuitOnLastWindowClosed(false);
    platform::Bundle::setMainBundlePath(QString::fromLocal8Bit(argv[1]));
    const QString file = QString::fromLocal8Bit(argv[2]);

    // The same steps as the app's entry point.
    AppDelegate* delegate = nullptr;
    MainWindowController* window = MainStoryboard::loadInitialScene(delegate);
    if (!window || !delegate)
        return 1;
    delegate->applicationDidFinishLaunching();
    if (!delegate->handleTerminationSignals())
        return 3;
    window->show();
    QTimer::singleShot(0, window, [window, file] {
        window->contentViewController()->processURL({platform::Url::fileURLWithPath(file)});
    });
    const int status = QApplication::exec();
    delegate->stopHandlingTerminationSignals();
    std::printf("cleanups=%d\n", delegate->quitCleanUpCount());
    std::fflush(stdout);
    delete window;
    return status;
}
