#pragma once

#include "platform/SingleInstance.h"

#include <QByteArray>
#include <functional>
#include <optional>

class AppDelegate;
class MainWindowController;

// What the app's entry point does once the QApplication exists: the check for an app already running
// (which then only comes to the front), names, the "Main" window definitions (delegate and main
// window), launch, termination signals, the event loop, and an exit that no reader thread can hold.
// The hooks let a test harness act once the window is shown, when a later start has brought it to the
// front, and before the exit.
struct ApplicationHooks {
    std::function<void(MainWindowController&)> launched;
    // With the startup id the later start handed over (empty when it had none).
    std::function<void(MainWindowController&, const QByteArray& startupId)> broughtToFront;
    std::function<void(AppDelegate&)> finished;
    // Where the one-app guard may put its socket; where the environment says when unset.
    std::optional<platform::SingleInstance::Places> instancePlaces;
};
int applicationMain(const ApplicationHooks& hooks = {});
