#include "app/ApplicationMain.h"

#include "app/AppDelegate.h"
#include "app/MainStoryboard.h"
#include "app/MainWindowController.h"
#include "platform/Dispatch.h"
#include "platform/SingleInstance.h"
#include "platform/Url.h"
#include "platform/widgets/NamedImage.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace {

// Shown, un-minimized (a maximized or full-screen window stays so), raised, and activated where the
// window manager lets it (the WindowActive state asks for that).
void bringToFront(QWidget& window) {
    window.show();
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.raise();
}

} // namespace

int applicationMain(const ApplicationHooks& hooks) {
    // Every start shares the working folder, and the quit clean-up empties it: one app per user and
    // working folder. A later start only brings the running window to the front, and decides so before
    // anything (launch, crash reporter) has touched the data folder.
    platform::SingleInstance instance(platform::urlToPath(AppDelegate::workingFolderURL()));
    switch (instance.start()) {
    case platform::SingleInstance::Outcome::Raised:
    case platform::SingleInstance::Outcome::NoAnswer:
        return 0;
    case platform::SingleInstance::Outcome::Claimed:
    case platform::SingleInstance::Outcome::Unguarded:
        break;
    }

    QApplication::setApplicationName(QStringLiteral("DralvenPDF"));
    QApplication::setApplicationDisplayName(QStringLiteral("Dralven PDF"));
    QApplication::setOrganizationName(QStringLiteral("Dralven"));
    QApplication::setWindowIcon(platform::namedIcon(QStringLiteral("AppIcon")));
    // Quitting goes through the delegate's clean-up, not through the last window closing.
    QApplication::setQuitOnLastWindowClosed(false);

    AppDelegate* delegate = nullptr;
    MainWindowController* window = MainStoryboard::loadInitialScene(delegate);
    if (!window || !delegate)
        return 1;
    delegate->applicationDidFinishLaunching();
    // Logout, `kill`, a closed terminal and Ctrl+C quit the way the Quit item does.
    delegate->handleTerminationSignals();
    QObject::connect(&instance, &platform::SingleInstance::raiseRequested, window, [window, &hooks] {
        bringToFront(*window);
        if (hooks.broughtToFront)
            hooks.broughtToFront(*window);
    });
    window->show();
    if (hooks.launched)
        hooks.launched(*window);
    const int status = QApplication::exec();
    // A start from now on waits for the lock rather than asking an app on its way out.
    instance.stopListening();
    // The clean-up has run: from here on such a signal ends the process as usual.
    delegate->stopHandlingTerminationSignals();
    if (hooks.finished)
        hooks.finished(*delegate);
    delete window;
    // The clean-up has run: the next start may take over.
    instance.release();
    // A reader still inside a broken file must not hold the exit, nor see the library torn down
    // under it: the clean-up has run, so leave without the static destructors.
    if (platform::busyReaders() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
