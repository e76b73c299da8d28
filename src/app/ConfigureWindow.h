#pragma once

#include "app/AuxiliaryWindowController.h"

// The Configure window's controller: one window for the life of the process.
class ConfigureWindow : public AuxiliaryWindowController {
    Q_OBJECT
  public:
    explicit ConfigureWindow(QObject* parent = nullptr);

    // Set when the window has loaded; never cleared.
    static ConfigureWindow* windowController;

    // The opening rule, shared by the menu and the filter popup.
    static void openConfigureWindow();

    void setWindow() override;

  protected:
    QWidget* makeContent() override;
    void recordController() override { windowController = this; }
    QString windowTitle() const override { return QStringLiteral("Configure"); }
};
