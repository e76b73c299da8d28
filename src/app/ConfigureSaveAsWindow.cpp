/*
 * Binds the Save As scene to the shared auxiliary-window recipe: its content is a
 * ConfigureSaveAsViewController, its title is "Save As", and opening goes through open() with the
 * static slot.
 */
#include "app/ConfigureSaveAsWindow.h"

#include "app/ConfigureSaveAsViewController.h"

ConfigureSaveAsWindow* ConfigureSaveAsWindow::windowController = nullptr;

ConfigureSaveAsWindow::ConfigureSaveAsWindow(QObject* parent) : AuxiliaryWindowController(parent) {}

void ConfigureSaveAsWindow::openSaveAsWindow() {
    open(windowController, QStringLiteral("ConfigureSaveAsWindow"));
}

void ConfigureSaveAsWindow::setWindow() {
    applyTitleBar(QStringLiteral("Save As"));
}

QWidget* ConfigureSaveAsWindow::makeContent() {
    return new ConfigureSaveAsViewController();
}
