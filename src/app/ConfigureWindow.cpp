/*
 * Binds the Configure scene to the shared auxiliary-window recipe: its content is a
 * CongifureViewController, its title is "Configure", and opening uses the static slot.
 */
#include "app/ConfigureWindow.h"

#include "app/CongifureViewController.h"

ConfigureWindow* ConfigureWindow::windowController = nullptr;

ConfigureWindow::ConfigureWindow(QObject* parent) : AuxiliaryWindowController(parent) {}

void ConfigureWindow::openConfigureWindow() {
    open(windowController, QStringLiteral("ConfigureWindow"));
}

void ConfigureWindow::setWindow() {
    applyTitleBar(QStringLiteral("Configure"));
}

QWidget* ConfigureWindow::makeContent() {
    return new CongifureViewController();
}
