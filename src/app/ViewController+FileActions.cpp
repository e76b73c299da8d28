#include "app/ViewController.h"

#include "Model/SettingInfo.h"
#include "View/PreviewPanel.h"
#include "platform/Dispatch.h"
#include "platform/FileCopy.h"
#include "platform/Workspace.h"
#include "platform/widgets/Alert.h"

#include <QDeadlineTimer>
#include <QPushButton>
#include <QThread>

platform::Url ViewController::savedFileURL(const platform::Url& folder, const QString& name,
                                           std::int64_t candidate) {
    if (candidate <= 0)
        return folder.appendingPathComponent(QStringLiteral("Dralven-") + name);
    return folder.appendingPathComponent(QStringLiteral("Dralven-%1-").arg(candidate - 1) + name);
}

platform::FileCopy::Candidates ViewController::candidatesOf(const SaveTargets& targets) {
    return [targets](std::int64_t index) -> std::optional<platform::FileCopy::Candidate> {
        const auto url = targets ? targets(index) : std::nullopt;
        if (!url)
            return std::nullopt;
        return platform::FileCopy::Candidate{platform::urlToPath(*url), url->path()};
    };
}

std::int64_t ViewController::numberOfPreviewItems(PreviewPanel*) const {
    return 1;
}

platform::Url ViewController::previewPanel(PreviewPanel*, std::int64_t) const {
    if (const CategoryInfoPtr record = shownRecord())
        return record->url();
    return platform::Url::fileURLWithPath(QString());
}

void ViewController::previewAction() {
    const std::int64_t count = categoryDD ? static_cast<std::int64_t>(categoryDD->filterFiles().size()) : -1;
    if (count <= current_row_ && !pendingRecord_)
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
    saveCopy(afterURL->path(), [folder = record->url().deletingLastPathComponent(),
                                name = record->url().lastPathComponent()](std::int64_t index) {
        return std::optional<platform::Url>(savedFileURL(folder, name, index));
    });
}

// One save under way: the copy, and whether its ending still matters to anyone.
struct ViewController::SaveJob {
    platform::FileCopy copy;
    std::atomic<bool> finished{false};
    // Quitting has dealt with it: its ending shows nothing.
    std::atomic<bool> dismissed{false};
};

platform::FileCopy::Result ViewController::copyResult(platform::FileCopy& copy, const QString& from,
                                                      const platform::FileCopy::Candidates& candidates) {
    return copy.copyToFirstFree(from, candidates, {});
}

std::optional<std::int64_t> ViewController::findFreeName(const platform::FileCopy::Candidates& candidates) {
    return platform::FileCopy::firstFree(candidates);
}

bool ViewController::saveCopy(const QString& from, SaveTargets targets, std::function<void()> copyEnded,
                              std::function<void()> allTaken) {
    if (saving_)
        return false;
    auto job = std::make_shared<SaveJob>();
    setSaving(job);
    QPointer<ViewController> self(this);
    // The app never waits for this thread at exit. It only waits for the child process that makes
    // the copy, which a share that stopped answering may hold for good.
    platform::dispatchLookupAsync([self, job, copier = fileCopier_, from, targets = std::move(targets),
                                   copyEnded = std::move(copyEnded), allTaken = std::move(allTaken)] {
        using Outcome = platform::FileCopy::Result::Outcome;
        const platform::FileCopy::Result result =
            copier ? copier(job->copy, from, candidatesOf(targets)) : platform::FileCopy::Result{};
        job->finished = true;
        const auto destination = result.index >= 0 ? targets(result.index) : std::nullopt;
        platform::dispatchMainAsync([self, job, result, destination, copyEnded, allTaken] {
            if (self && self->saving_ == job)
                self->setSaving(nullptr);
            if (job->dismissed)
                return;
            if (result.outcome == Outcome::Taken) {
                if (allTaken)
                    allTaken();
                return;
            }
            if (result.outcome == Outcome::Copied && destination) {
                const QString revealPath = platform::urlToPath(*destination);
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
    // A copy is waited for while it can be done in the time left at the pace it keeps, its medium's
    // pauses included: waiting for one that cannot, or whose medium has been silent a second and well
    // past that pace, would only keep its half-made file on the medium longer, and a session's end
    // may not wait.
    const QDeadlineTimer deadline(waitMs);
    const auto canEndInTime = [&job, &deadline] {
        if (job->copy.stalled())
            return false;
        const auto remaining = job->copy.remainingMs();
        return !remaining || *remaining <= deadline.remainingTime();
    };
    while (!job->finished && !deadline.hasExpired() && canEndInTime())
        QThread::msleep(5);
    if (!job->finished) {
        // Its child removes its temporary file and ends as soon as the medium lets it; nothing here
        // waits for the medium.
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
