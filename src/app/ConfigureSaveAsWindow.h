#pragma once

#include "app/AuxiliaryWindowController.h"

// The Save As window's controller: one window for the life of the process.
class ConfigureSaveAsWindow : public AuxiliaryWindowController {
    Q_OBJECT
  public:
    explicit ConfigureSaveAsWindow(QObject* parent = nullptr);

    // Set when the window has loaded; never cleared.
    static ConfigureSaveAsWindow* windowController;

    static void openSaveAsWindow();

    void setWindow() override;

  protected:
    QWidget* makeContent() override;
    void recordController() override { windowController = this; }
    QString windowTitle() const override { return QStringLiteral("Save As"); }
};
