#include "app/AppDelegate.h"
#include "app/MainStoryboard.h"
#include "app/MainWindowController.h"
#include "platform/Dispatch.h"
#include "platform/widgets/NamedImage.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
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
    window->show();
    const int status = QApplication::exec();
    delete window;
    // A reader still inside a broken file must not hold the exit, nor see the library torn down
    // under it: the clean-up has run, so leave without the static destructors.
    if (platform::busyReaders() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
