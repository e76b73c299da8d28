#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>

class AppDelegate;
class ViewController;
namespace Ui {
class MainWindow;
}

// The main window: the menu, and the main window controller's view as its content.
class MainWindowController : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindowController(AppDelegate* delegate, QWidget* parent = nullptr);
    ~MainWindowController() override;

    ViewController* contentViewController() const;
    AppDelegate* appDelegate() const;
    Ui::MainWindow* definition() const { return ui_.get(); }

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

  private:
    std::unique_ptr<Ui::MainWindow> ui_;
    QPointer<AppDelegate> delegate_;
    QPointer<ViewController> content_;
    // Start-up measurement: DRALVEN_REPORT_FIRST_PAINT set means one line on stderr once the window
    // has been painted for the first time.
    bool reportFirstPaint_ = false;
};
