/*
 * Declares the Configure content widget: public QPointer fields for its form's widgets, which read
 * null once those widgets are destroyed, the slots the form connects, and the generated form it
 * owns.
 */
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
namespace platform {
class Slider;
}
namespace Ui {
class CongifureViewController;
}

// The Configure window's content: the image-quality fraction on a slider.
class CongifureViewController : public QWidget {
    Q_OBJECT
  public:
    explicit CongifureViewController(QWidget* parent = nullptr);
    ~CongifureViewController() override;

    QPointer<QLabel> imageQualityLabel;
    QPointer<platform::Slider> silderView;
    QPointer<QLabel> percentLabel;
    QPointer<QWidget> customViews;
    QPointer<QPushButton> saveBtn;
    QPointer<QWidget> saveBtnView;
    QPointer<QWidget> topCustomView;

    void viewWillAppear();

  public slots:
    // Takes the slider as the sender; any other object does nothing.
    void silderAction(QObject* sender);
    void saveAction();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    std::unique_ptr<Ui::CongifureViewController> ui_;
};
