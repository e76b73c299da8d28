// A child process for the app tests: the app as its entry point runs it, given a bundle, with one
// file dropped on it once it runs, so tests can end it from outside (signals) while it works.
//   app_helper BUNDLE FILE
// Prints "cleanups=N" (how often the quit clean-up ran) when the application loop is over.
#include "app/AppDelegate.h"
#include "app/ApplicationMain.h"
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
    platform::Bundle::setMainBundlePath(QString::fromLocal8Bit(argv[1]));
    const QString file = QString::fromLocal8Bit(argv[2]);

    ApplicationHooks hooks;
    hooks.launched = [file](MainWindowController& window) {
        QTimer::singleShot(0, &window, [&window, file] {
            window.contentViewController()->processURL({platform::Url::fileURLWithPath(file)});
        });
    };
    hooks.finished = [](AppDelegate& delegate) {
        std::printf("cleanups=%d\n", delegate.quitCleanUpCount());
        std::fflush(stdout);
    };
    return applicationMain(hooks);
}
