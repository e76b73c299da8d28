#include "app/ApplicationMain.h"

#include "app/AppDelegate.h"
#include "app/MainStoryboard.h"
#include "app/MainWindowController.h"
#include "app/ViewController.h"
#include "platform/Dispatch.h"
#include "platform/SingleInstance.h"
#include "platform/Url.h"
#include "platform/widgets/NamedImage.h"
#include "platform/widgets/WindowActivation.h"

#include <QApplication>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What the launcher handed to this start, for the running app to finish the launch with. Qt takes
// the variables out of the environment as the application starts, so they are read from the
// environment the process was started with.
QByteArray startupId() {
    QFile file(QStringLiteral("/proc/self/environ"));
    const QList<QByteArray> environment =
        file.open(QIODevice::ReadOnly) ? file.readAll().split('\0') : QList<QByteArray>();
    for (const char* name : {"DESKTOP_STARTUP_ID=", "XDG_ACTIVATION_TOKEN="}) {
        for (const QByteArray& entry : environment) {
            if (entry.startsWith(name) && entry.size() > qsizetype(std::strlen(name)))
                return entry.mid(qsizetype(std::strlen(name)));
        }
    }
    const QByteArray x11 = qgetenv("DESKTOP_STARTUP_ID");
    return !x11.isEmpty() ? x11 : qgetenv("XDG_ACTIVATION_TOKEN");
}

// How long the exit waits for a job that is about to finish once the clean-up has run.
constexpr int jobFinishWaitMs = 500;

// Ends the process at once, without the static destructors and without waiting for any thread.
[[noreturn]] void leaveNow(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace

int applicationMain(const ApplicationHooks& hooks) {
    // Every start shares the working folder, and the quit clean-up empties it: one app per user and
    // working folder. A later start only brings the running window to the front, and decides so before
    // anything (launch, crash reporter) has touched the data folder.
    platform::SingleInstance instance(
        platform::urlToPath(AppDelegate::workingFolderURL()),
        hooks.instancePlaces.value_or(platform::SingleInstance::Places::fromEnvironment()));
    switch (instance.start(platform::SingleInstance::defaultWaitMs, startupId())) {
    case platform::SingleInstance::Outcome::Raised:
        return 0;
    case platform::SingleInstance::Outcome::NoAnswer:
        // Never beside it: it would lose the running app's results. Say why nothing shows.
        if (instance.holderPid() > 0)
            std::fprintf(stderr, "Dralven PDF is already running (process %lld) but does not answer.\n",
                         static_cast<long long>(instance.holderPid()));
        else
            std::fprintf(stderr, "Dralven PDF is already running but does not answer.\n");
        return 1;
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
    // An app on its way out answers no later start: that one waits for the lock and then runs.
    QObject::connect(delegate, &AppDelegate::willCleanUp, &instance,
                     &platform::SingleInstance::stopListening);
    QObject::connect(&instance, &platform::SingleInstance::raiseRequested, window,
                     [window, &hooks](const QByteArray& id) {
                         window->contentViewController()->returnAsItWas();
                         platform::bringToFront(*window, id);
                         if (hooks.broughtToFront)
                             hooks.broughtToFront(*window, id);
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
    // The application waits for the global pool without limit as it goes. A job still waiting for a
    // writer that no signal reaches yet (asleep on a share that stopped answering) must not hold the
    // exit: leave without it. The lock goes with the process then, so no later start runs beside a
    // job that may still write to the working folder; the writer dies with us (parent-death signal).
    if (!platform::waitForGlobalQueue(jobFinishWaitMs))
        leaveNow(status);
    // Nothing of this app writes to the working folder any more: the next start may take over.
    instance.release();
    // A reader still inside a broken file must not hold the exit, nor see the library torn down
    // under it: the clean-up has run, so leave without the static destructors.
    if (platform::busyReaders() > 0)
        leaveNow(status);
    return status;
}
