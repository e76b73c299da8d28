#include "app/ConfigureSaveAsViewController.h"

#include "Utils/UIInfo.h"
#include "Utils/UIUtil.h"
#include "app/AuxiliaryWindowController.h"
#include "app/ViewController.h"
#include "platform/Dispatch.h"
#include "platform/Workspace.h"
#include "platform/widgets/Alert.h"
#include "ui_ConfigureSaveAsViewController.h"

#include <QDir>
#include <QLineEdit>
#include <QShowEvent>

namespace {

// Where a typed path points: "~/" is the home folder, and a path without a folder of its own goes
// into the folder chosen in the panel, never into wherever the app was started from. None when
// there is no chosen folder to put it in.
std::optional<QString> typedPath(const QString& text, const std::optional<QString>& chosenFolder) {
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))
        return QDir::homePath() + text.mid(1);
    if (QDir::isAbsolutePath(text))
        return text;
    if (!chosenFolder)
        return std::nullopt;
    return QDir(*chosenFolder).filePath(text);
}

} // namespace

CategoryInfoPtr ConfigureSaveAsViewController::pdfInfo;
std::optional<platform::Url> ConfigureSaveAsViewController::openURL;

ConfigureSaveAsViewController::ConfigureSaveAsViewController(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::ConfigureSaveAsViewController>()) {
    ui_->setupUi(this);
    imageQualityLabel = ui_->imageQualityLabel;
    outputTextField = ui_->outputTextField;
    customViews = ui_->customViews;
    saveBtn = ui_->saveBtn;
    saveBtnView = ui_->saveBtnView;
    topCustomView = ui_->topCustomView;
    connect(ui_->saveBtn, &QPushButton::clicked, this, &ConfigureSaveAsViewController::saveAction);
    connect(ui_->outputTextField, &QLineEdit::returnPressed, this,
            &ConfigureSaveAsViewController::saveAction);
}

ConfigureSaveAsViewController::~ConfigureSaveAsViewController() = default;

QString ConfigureSaveAsViewController::handleURL(const platform::Url& url) const {
    return platform::urlToPath(url);
}

void ConfigureSaveAsViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        viewWillAppear();
}

void ConfigureSaveAsViewController::viewWillAppear() {
    if (imageQualityLabel) {
        imageQualityLabel->setText(QStringLiteral("Save as path:"));
        UIUtil::setTextAttribute(imageQualityLabel, UIInfo::nsMyUI(QStringLiteral("configure_info_font")));
    }
    if (outputTextField) {
        propose();
        UIUtil::setTextAttribute(outputTextField, UIInfo::nsMyUI(QStringLiteral("output_path_title_font")));
    }
    auxiliary::styleContent(saveBtn, saveBtnView, topCustomView, customViews);
    followSaving();
}

void ConfigureSaveAsViewController::propose() {
    ++proposalRequest_;
    proposalPending_ = false;
    if (!pdfInfo || !openURL) {
        outputTextField->setText(QStringLiteral("Unkown"));
        return;
    }
    // The first candidate stands in until the lookup answers: it is the answer whenever the name is
    // free, so the common case shows no change at all.
    const platform::Url folder = *openURL;
    const QString name = pdfInfo->url().lastPathComponent();
    const QString provisional = handleURL(ViewController::savedFileURL(folder, name, 0));
    outputTextField->setText(provisional);
    proposalPending_ = true;
    auto* main = qobject_cast<ViewController*>(ViewController::mainController.data());
    const ViewController::FreeNameFinder finder =
        main ? main->freeNameFinder() : ViewController::FreeNameFinder(&ViewController::findFreeName);
    const ViewController::SaveTargets targets = [folder, name](std::int64_t index) {
        return std::optional<platform::Url>(ViewController::savedFileURL(folder, name, index));
    };
    QPointer<ConfigureSaveAsViewController> self(this);
    const std::uint64_t request = proposalRequest_;
    platform::dispatchLookupAsync([self, request, finder, targets, provisional] {
        const auto free = finder ? finder(ViewController::candidatesOf(targets)) : std::nullopt;
        const auto found = free ? targets(*free) : std::nullopt;
        platform::dispatchMainAsync([self, request, found, provisional] {
            if (!self || self->proposalRequest_ != request)
                return;
            self->proposalPending_ = false;
            QLineEdit* field = self->outputTextField;
            // What the user typed meanwhile stays.
            if (!found || !field || field->isModified() || field->text() != provisional)
                return;
            field->setText(self->handleURL(*found));
        });
    });
}

void ConfigureSaveAsViewController::saveAction() {
    auto* main = qobject_cast<ViewController*>(ViewController::mainController.data());
    // A save still copying: this one waits for it, as the disabled button says.
    if (main && main->isSaving())
        return;
    const QString text = outputTextField ? outputTextField->text() : QString();
    if (text.isEmpty()) {
        platform::runAlert(QStringLiteral("Save path cann't empty"));
        return;
    }
    const auto path = typedPath(text, openURL ? std::optional<QString>(handleURL(*openURL)) : std::nullopt);
    if (!path)
        return;
    const platform::Url target = platform::Url::fileURLWithPath(*path);
    const ViewController::SaveTargets only = [target](std::int64_t index) {
        return index == 0 ? std::optional<platform::Url>(target) : std::nullopt;
    };
    const auto refuse = [] { platform::runAlert(QStringLiteral("Cann't save compress pdf")); };
    // The record being run has no output to copy yet, whether or not its output is named.
    if (pdfInfo && main && main->runningRecord() == pdfInfo) {
        refuse();
        return;
    }
    const auto afterURL = pdfInfo ? pdfInfo->afterURL() : std::nullopt;
    if (!afterURL) {
        // Nothing to copy; a taken path still says so. The look runs off the GUI thread.
        if (checking_)
            return;
        checking_ = true;
        const ViewController::FreeNameFinder finder =
            main ? main->freeNameFinder() : ViewController::FreeNameFinder(&ViewController::findFreeName);
        QPointer<ConfigureSaveAsViewController> self(this);
        platform::dispatchLookupAsync([self, finder, only, refuse] {
            const bool free = finder && finder(ViewController::candidatesOf(only)).has_value();
            platform::dispatchMainAsync([self, free, refuse] {
                if (!self)
                    return;
                self->checking_ = false;
                if (!free)
                    refuse();
            });
        });
        return;
    }
    // Nothing can be copied without the main window, which runs the copy. (A taken path would give
    // the same alert.)
    if (!main) {
        refuse();
        return;
    }
    // The typed path is looked at where the copy runs: taken, it alerts and the window stays.
    QPointer<ConfigureSaveAsViewController> self(this);
    main->saveCopy(
        afterURL->path(), only,
        [self] {
            if (!self)
                return;
            if (QWidget* w = self->window(); w && w != self)
                w->close();
        },
        refuse);
}

void ConfigureSaveAsViewController::followSaving() {
    auto* main = qobject_cast<ViewController*>(ViewController::mainController.data());
    // The window outlives main windows (tests make a new one each time): follow the one there is now.
    disconnect(savingConnection_);
    if (main)
        savingConnection_ = connect(main, &ViewController::savingChanged, this, [this](bool saving) {
            if (saveBtn)
                saveBtn->setEnabled(!saving);
        });
    if (saveBtn)
        saveBtn->setEnabled(!main || !main->isSaving());
}
