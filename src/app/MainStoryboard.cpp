#include "app/MainStoryboard.h"

#include "app/AppDelegate.h"
#include "app/ConfigureSaveAsWindow.h"
#include "app/ConfigureWindow.h"
#include "app/MainWindowController.h"
#include "platform/widgets/Storyboard.h"

#include <QCoreApplication>

namespace MainStoryboard {

static const QString kMain = QStringLiteral("Main");

void registerScenes() {
    platform::Storyboard::registerScene(kMain, QStringLiteral("ConfigureWindow"),
                                        [] { return new ConfigureWindow(); });
    platform::Storyboard::registerScene(kMain, QStringLiteral("ConfigureSaveAsWindow"),
                                        [] { return new ConfigureSaveAsWindow(); });
    platform::Storyboard::registerScene(kMain, QStringLiteral("MainWindow"), [] {
        auto* delegate = new AppDelegate(QCoreApplication::instance());
        return new MainWindowController(delegate);
    });
    platform::Storyboard::registerInitialScene(kMain, QStringLiteral("MainWindow"));
}

MainWindowController* loadInitialScene(AppDelegate*& delegate) {
    registerScenes();
    auto* window =
        qobject_cast<MainWindowController*>(platform::Storyboard(kMain).instantiateInitialController());
    delegate = window ? window->appDelegate() : nullptr;
    return window;
}

} // namespace MainStoryboard
