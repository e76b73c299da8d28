#pragma once

class AppDelegate;
class MainWindowController;

#include <QString>

// The window definitions "Main": the main window with its menu, the Configure and Save As scenes.
namespace MainStoryboard {

// The name these definitions are known by; the bundle's Info.plist names them for launch.
const QString& name();

// Registers the scenes; safe to call more than once.
void registerScenes();
// Loads the initial scene of the definitions that the main bundle names (NSMainStoryboardFile): the
// application delegate and the main window, not yet shown. Null when the bundle names definitions
// this program does not have.
MainWindowController* loadInitialScene(AppDelegate*& delegate);

} // namespace MainStoryboard
