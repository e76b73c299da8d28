/*
 * Shows the image-quality slider as a percentage and stores its value on Save. The constructor
 * binds the generated form's widgets to the public pointers and connects the slider and the
 * button. Each non-spontaneous show relabels and restyles through viewWillAppear(), slider moves
 * refresh the percent label, and saveAction() writes the fraction to ViewController::pdfPercent,
 * then closes the window.
 */
#include "app/CongifureViewController.h"

#include "Utils/UIInfo.h"
#include "Utils/UIUtil.h"
#include "app/AuxiliaryWindowController.h"
#include "app/ViewController.h"
#include "platform/widgets/Slider.h"
#include "ui_CongifureViewController.h"

#include <QShowEvent>

namespace {
// A fraction from the slider becomes a whole percent, e.g. 0.42 gives "42%".
QString percentText(double fraction) {
    return QString::asprintf("%.0f%%", fraction * 100);
}
} // namespace

CongifureViewController::CongifureViewController(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::CongifureViewController>()) {
    ui_->setupUi(this);
    imageQualityLabel = ui_->imageQualityLabel;
    silderView = ui_->silderView;
    percentLabel = ui_->percentLabel;
    customViews = ui_->customViews;
    saveBtn = ui_->saveBtn;
    saveBtnView = ui_->saveBtnView;
    topCustomView = ui_->topCustomView;
    // The slider's range, start position and key steps come from the window definition.
    connect(ui_->silderView, &platform::Slider::doubleValueChanged, this,
            [this] { silderAction(ui_->silderView); });
    connect(ui_->saveBtn, &QPushButton::clicked, this, &CongifureViewController::saveAction);
}

CongifureViewController::~CongifureViewController() = default;

void CongifureViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as un-minimising; only shows the app
    // requests rerun the setup.
    if (!event->spontaneous())
        viewWillAppear();
}

void CongifureViewController::viewWillAppear() {
    if (imageQualityLabel) {
        imageQualityLabel->setText(QStringLiteral("Image Quality:"));
        UIUtil::setTextAttribute(imageQualityLabel, UIInfo::nsMyUI(QStringLiteral("configure_info_font")));
    }
    if (percentLabel && silderView) {
        percentLabel->setText(percentText(silderView->doubleValue()));
        UIUtil::setTextAttribute(percentLabel, UIInfo::nsMyUI(QStringLiteral("configure_info_font")));
    }
    auxiliary::styleContent(saveBtn, saveBtnView, topCustomView, customViews);
}

// The sender is passed explicitly by the constructor's lambda; any object that is not a Slider is
// ignored.
void CongifureViewController::silderAction(QObject* sender) {
    auto* slider = qobject_cast<platform::Slider*>(sender);
    if (!slider || !percentLabel)
        return;
    percentLabel->setText(percentText(slider->doubleValue()));
    UIUtil::setTextAttribute(percentLabel, UIInfo::nsMyUI(QStringLiteral("configure_info_font")));
}

void CongifureViewController::saveAction() {
    // Without a slider, the stored fraction keeps its previous value.
    if (silderView)
        ViewController::pdfPercent.store(silderView->doubleValue());
    // window() returns this widget itself when it has no top-level parent, and then nothing is
    // closed; closing only hides the auxiliary window, so it can be reopened.
    if (QWidget* w = window(); w && w != this)
        w->close();
}
