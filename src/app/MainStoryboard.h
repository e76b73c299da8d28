#pragma once

class AppDelegate;
class MainWindowController;

// The window definitions "Main": the main window with its menu, the Configure and Save As scenes.
namespace MainStoryboard {

// Registers the scenes; safe to call more than once.
void registerScenes();
// Loads the initial scene: the application delegate and the main window, not yet shown.
MainWindowController* loadInitialScene(AppDelegate*& delegate);

} // namespace MainStoryboard
