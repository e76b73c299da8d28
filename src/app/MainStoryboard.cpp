/*
 * Registers the three scenes of the "Main" definitions and builds the initial one.
 * loadInitialScene() registers the scenes first, then asks the storyboard the bundle names for its
 * initial controller and takes the delegate from the resulting main window. It reports to stderr
 * when no main window results.
 */
#include "app/MainStoryboard.h"

#include "app/AppDelegate.h"
#include "app/ConfigureSaveAsWindow.h"
#include "app/ConfigureWindow.h"
#include "app/MainWindowController.h"
#include "platform/widgets/Storyboard.h"

#include <QCoreApplication>
#include <cstdio>

namespace MainStoryboard {

const QString& name() {
    static const QString value = QStringLiteral("Main");
    return value;
}

void registerScenes() {
    platform::Storyboard::registerScene(name(), QStringLiteral("ConfigureWindow"),
                                        [] { return new ConfigureWindow(); });
    platform::Storyboard::registerScene(name(), QStringLiteral("ConfigureSaveAsWindow"),
                                        [] { return new ConfigureSaveAsWindow(); });
    platform::Storyboard::registerScene(name(), QStringLiteral("MainWindow"), [] {
        // The delegate is parented to the application, so it outlives the window that is built
        // around it.
        auto* delegate = new AppDelegate(QCoreApplication::instance());
        return new MainWindowController(delegate);
    });
    platform::Storyboard::registerInitialScene(name(), QStringLiteral("MainWindow"));
}

MainWindowController* loadInitialScene(AppDelegate*& delegate) {
    registerScenes();
    const platform::Storyboard storyboard = platform::Storyboard::main();
    auto* window = qobject_cast<MainWindowController*>(storyboard.instantiateInitialController());
    // On failure the delegate is set to null, so the caller never keeps a stale value.
    delegate = window ? window->appDelegate() : nullptr;
    if (!window)
        std::fprintf(stderr,
                     "DralvenPDF: the bundle's Info.plist names no window definitions to load (\"%s\")\n",
                     qPrintable(storyboard.name()));
    return window;
}

} // namespace MainStoryboard
