#include "app/AppDelegate.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    AppDelegate delegate;
    // Stands in for the main window until the window definitions provide it.
    QMainWindow window;
    window.show();
    // Closing the last window quits through the delegate's clean-up (it watches the Quit event).
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
