#pragma once

#include "Model/CategoryInfo.h"
#include "platform/Url.h"

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
namespace Ui {
class ConfigureSaveAsViewController;
}

// The Save As window's content: a proposed path in the chosen folder, and Save.
class ConfigureSaveAsViewController : public QWidget {
    Q_OBJECT
  public:
    explicit ConfigureSaveAsViewController(QWidget* parent = nullptr);
    ~ConfigureSaveAsViewController() override;

    QPointer<QLabel> imageQualityLabel;
    QPointer<QLineEdit> outputTextField;
    QPointer<QWidget> customViews;
    QPointer<QPushButton> saveBtn;
    QPointer<QWidget> saveBtnView;
    QPointer<QWidget> topCustomView;

    // Written by the main window right before it opens this window; never cleared.
    static CategoryInfoPtr pdfInfo;
    static std::optional<platform::Url> openURL;

    QString handleURL(const platform::Url& url) const;
    void viewWillAppear();
    // True while the proposal's free name is being looked up; the field shows the first candidate
    // meanwhile.
    bool proposalPending() const { return proposalPending_; }

  public slots:
    void saveAction();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // Save is off while the main window's save is copying.
    void followSaving();
    void propose();
    std::unique_ptr<Ui::ConfigureSaveAsViewController> ui_;
    QMetaObject::Connection savingConnection_;
    std::uint64_t proposalRequest_ = 0; // the newest lookup; older answers are dropped
    bool proposalPending_ = false;
    bool checking_ = false; // a typed path is being looked up
};
