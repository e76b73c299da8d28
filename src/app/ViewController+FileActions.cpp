#include "app/ViewController.h"

#include "Model/SettingInfo.h"
#include "View/PreviewPanel.h"
#include "platform/Dispatch.h"
#include "platform/FileCopy.h"
#include "platform/FileManager.h"
#include "platform/Workspace.h"
#include "platform/widgets/Alert.h"

#include <QDeadlineTimer>
#include <QPushButton>
#include <QThread>

platform::Url ViewController::savedFileURL(const platform::Url& folder, const QString& name) {
    platform::Url candidate = folder.appendingPathComponent(QStringLiteral("Dralven-") + name);
    if (!platform::FileManager::itemExists(platform::urlToPath(candidate)))
        return candidate;
    for (std::int64_t i = 0;; ++i) {
        candidate = folder.appendingPathComponent(QStringLiteral("Dralven-%1-").arg(i) + name);
        if (!platform::FileManager::itemExists(platform::urlToPath(candidate)))
            return candidate;
    }
}

std::int64_t ViewController::numberOfPreviewItems(PreviewPanel*) const {
    return 1;
}

platform::Url ViewController::previewPanel(PreviewPanel*, std::int64_t) const {
    if (const CategoryInfoPtr record = currentRecord())
        return record->url();
    return platform::Url::fileURLWithPath(QString());
}

void ViewController::previewAction() {
    const std::int64_t count = categoryDD ? static_cast<std::int64_t>(categoryDD->filterFiles().size()) : -1;
    if (count <= current_row_)
        return;
    if (PreviewPanel* panel = PreviewPanel::shared()) {
        panel->setDelegate(this);
        panel->setDataSource(this);
        panel->makeKeyAndOrderFront();
    }
}

void ViewController::openAction() {
    const CategoryInfoPtr record = currentRecord();
    if (!record || isScanning || isSaving())
        return;
    const auto afterURL = record->afterURL();
    if (!afterURL) {
        platform::runAlert(QStringLiteral("Cann't save compress pdf"));
        return;
    }
    saveCopy(afterURL->path(),
             savedFileURL(record->url().deletingLastPathComponent(), record->url().lastPathComponent()));
}

// One save under way: the copy, and whether its ending still matters to anyone.
struct ViewController::SaveJob {
    platform::FileCopy copy;
    std::atomic<bool> finished{false};
    // Quitting has dealt with it: its ending shows nothing.
    std::atomic<bool> dismissed{false};
};

bool ViewController::copyResult(platform::FileCopy& copy, const QString& from, const QString& to) {
    return copy.copy(from, to);
}

bool ViewController::saveCopy(const QString& from, const platform::Url& destination,
                              std::function<void()> copyEnded) {
    if (saving_)
        return false;
    auto job = std::make_shared<SaveJob>();
    setSaving(job);
    const QString revealPath = handleURL(destination);
    QPointer<ViewController> self(this);
    // A reader thread: the app never waits for one at exit, so a copy stuck on a pulled stick
    // cannot hold quitting.
    platform::dispatchReaderAsync([self, job, copier = fileCopier_, from, to = destination.path(), revealPath,
                                   copyEnded = std::move(copyEnded)] {
        const bool copied = copier && copier(job->copy, from, to);
        job->finished = true;
        platform::dispatchMainAsync([self, job, copied, revealPath, copyEnded] {
            if (self && self->saving_ == job)
                self->setSaving(nullptr);
            if (job->dismissed)
                return;
            if (copied) {
                platform::Workspace::selectFile(revealPath, QString(), [](bool shown) {
                    if (!shown)
                        platform::runAlert(QStringLiteral("Cann't open compress pdf"));
                });
            } else {
                platform::runAlert(QStringLiteral("Cann't save compress pdf"));
            }
            if (copyEnded)
                copyEnded();
        });
    });
    return true;
}

void ViewController::setSaving(const std::shared_ptr<SaveJob>& job) {
    saving_ = job;
    const bool saving = job != nullptr;
    for (QPushButton* button : {saveBtn.data(), saveasBtn.data()})
        if (button)
            button->setEnabled(!saving);
    emit savingChanged(saving);
}

void ViewController::finishSaving(int waitMs) {
    const std::shared_ptr<SaveJob> job = saving_;
    if (!job)
        return;
    job->dismissed = true;
    const auto waitForCopy = [&job](int ms) {
        const QDeadlineTimer deadline(ms);
        while (!job->finished && !deadline.hasExpired())
            QThread::msleep(5);
    };
    waitForCopy(waitMs);
    if (!job->finished) {
        // Its temporary file goes now; the worker drops what it holds when it next looks.
        job->copy.abandon();
        waitForCopy(abandonWaitMs);
    }
    setSaving(nullptr);
}

void ViewController::moreToolkitBtnAction() {
    const auto url = platform::Url::fromString(SettingInfo::valueOf(QStringLiteral("toolkit_link")));
    if (url)
        platform::Workspace::openURL(*url);
}
