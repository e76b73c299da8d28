#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QPushButton;

// What the Configure and Save As windows share: a window controller whose window is built on first
// use, set up by one recipe, and opened by one rule (created once, then reused).
class AuxiliaryWindowController : public QObject {
    Q_OBJECT
  public:
    explicit AuxiliaryWindowController(QObject* parent = nullptr);
    ~AuxiliaryWindowController() override;

    // The window, built first when needed; building it runs windowDidLoad() once.
    QWidget* window();
    QWidget* contentViewController() const { return content_; }

    // Recipe steps 1-4: records the controller, becomes the window's delegate, sets the title bar.
    virtual void windowDidLoad();
    virtual void setWindow();

    // The opening rule for a controller slot and a scene identifier of the storyboard "Main".
    template <typename Controller> static void open(Controller*& slot, const QString& identifier);

    static void centre(QWidget* window);

  protected:
    virtual QWidget* makeContent() = 0;
    virtual void recordController() = 0;
    virtual QString windowTitle() const = 0;
    // Sets title visibility, movability, transparency and the full-size content flag, then the title.
    void applyTitleBar(const QString& title);

  private:
    QPointer<QWidget> window_;
    QPointer<QWidget> content_;
};

// Recipe steps 8-12 for the content of an auxiliary window.
namespace auxiliary {
void styleContent(QPushButton* saveBtn, QWidget* saveBtnView, QWidget* topCustomView, QWidget* customViews);
void bringToFront(QWidget* window);
QObject* instantiate(const QString& identifier);
} // namespace auxiliary

template <typename Controller>
void AuxiliaryWindowController::open(Controller*& slot, const QString& identifier) {
    if (!slot) {
        auto* controller = qobject_cast<Controller*>(auxiliary::instantiate(identifier));
        if (!controller)
            return;
        if (QWidget* w = controller->window()) {
            centre(w);
            auxiliary::bringToFront(w);
        }
        return;
    }
    if (QWidget* w = slot->window()) {
        w->activateWindow();
        auxiliary::bringToFront(w);
        centre(w);
    }
}
