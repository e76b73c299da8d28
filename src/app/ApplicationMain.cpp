#include "app/ApplicationMain.h"

#include "app/AppDelegate.h"
#include "app/MainStoryboard.h"
#include "app/MainWindowController.h"
#include "platform/Dispatch.h"
#include "platform/widgets/NamedImage.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int applicationMain(const ApplicationHooks& hooks) {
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
    window->show();
    if (hooks.launched)
        hooks.launched(*window);
    const int status = QApplication::exec();
    // The clean-up has run: from here on such a signal ends the process as usual.
    delegate->stopHandlingTerminationSignals();
    if (hooks.finished)
        hooks.finished(*delegate);
    delete window;
    // A reader still inside a broken file must not hold the exit, nor see the library torn down
    // under it: the clean-up has run, so leave without the static destructors.
    if (platform::busyReaders() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
