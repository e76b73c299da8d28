#include "app/ViewController.h"

#include "Service/CompressService.h"
#include "Utils/UIInfo.h"
#include "Utils/UIUtil.h"
#include "app/AppDelegate.h"
#include "app/ConfigureWindow.h"
#include "platform/ByteCount.h"
#include "platform/Dispatch.h"
#include "platform/FileCopy.h"
#include "platform/FileManager.h"
#include "platform/widgets/ImageView.h"
#include "platform/widgets/PopUpButton.h"
#include "platform/widgets/ProgressIndicator.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <chrono>
#include <condition_variable>
#include <mutex>

// What a job needs from the window, taken on the GUI thread when it is dispatched, so the job
// shares nothing with the window while it runs.
struct ViewController::JobSettings {
    QPointer<ViewController> window;
    platform::Url workingFolder;
    CategoryInfoPtr record;
    platform::Url input;
    std::optional<std::int64_t> outputL;
    std::optional<std::int64_t> outputW;
    std::optional<std::int64_t> pageCount;
    double percent = 0.3;
    std::int64_t quality = 3;
    bool isAutomatic = true;
};

// The answer of a dropped file's size lookup, taken once: by the drop itself when it comes quickly,
// else by the main queue.
struct ViewController::SizeAnswer {
    std::mutex mutex;
    std::condition_variable came;
    bool ready = false;
    std::optional<std::int64_t> size;
    std::atomic<bool> taken{false};
};

namespace {

void setShown(QWidget* w, bool shown) {
    if (w)
        w->setVisible(shown);
}

void styled(QLabel* field, const QString& text, const char* key) {
    if (!field)
        return;
    field->setText(text);
    UIUtil::setTextAttribute(field, UIInfo::nsMyUI(QString::fromLatin1(key)), Qt::AlignHCenter);
}

// Every output name handed out in this session. A failed run's output is removed, but its record keeps
// the name: handing it out again would let that record's Save copy another file's result.
std::mutex handedOutMutex;
QSet<QString> handedOut;

// The first free output name in the working folder: output.pdf, then output0.pdf, output1.pdf, ...
// Anything standing at a name takes it, a link that points nowhere too: the writer would write through it.
QString chooseOutputPath(const platform::Url& folder) {
    std::lock_guard lock(handedOutMutex);
    auto taken = [](const QString& path) {
        return handedOut.contains(path) || platform::FileManager::itemExists(path);
    };
    QString path = platform::urlToPath(folder) + QStringLiteral("/output.pdf");
    if (taken(path)) {
        for (std::int64_t n = 0;; ++n) {
            path = platform::urlToPath(folder) + QStringLiteral("/output%1.pdf").arg(n);
            if (!taken(path))
                break;
        }
        // Taken meanwhile: give up rather than write over it.
        if (platform::FileManager::itemExists(path))
            return QString();
    }
    handedOut.insert(path);
    return path;
}

} // namespace

std::optional<std::int64_t> ViewController::lookUpFileSize(const QString& path,
                                                           const platform::FileCopy::Medium& medium) {
    const auto status = platform::FileCopy::statusOf(path, medium);
    if (!status || !status->regular)
        return std::nullopt;
    return status->size;
}

void ViewController::processURL(const std::vector<platform::Url>& urls) {
    if (isScanning || urls.empty())
        return;
    const platform::Url url = urls.front();

    setShown(reduceTextField, false);
    setShown(reducePercentTextField, false);
    setShown(moreToolkitBtn, false);
    setShown(progressView, true);
    setShown(reduceFailTextField, false);
    styled(afterSizeTextField, QStringLiteral("After Size : -- --"), "middle_info_font");

    if (!platform::pathExtensionOfText(url.absoluteString())
             .contains(QStringLiteral("pdf"), Qt::CaseInsensitive)) {
        setShown(progressView, false);
        return;
    }
    if (!cateService) {
        setShown(progressView, false);
        return;
    }

    // Busy from the drop on: its size is looked up and the file is read off the GUI thread, and
    // nothing may slip in before its job has been handed out.
    isScanning = true;
    intakePercent_ = pdfPercent.load();
    intakeQuality_ = pdfQuality;
    intakeAutomatic_ = isAutomic;
    // The running state shows while the file is looked at and read, as it will while the writer runs.
    showRunning();
    sizePending_ = true;
    // The dropped file is the one on show from now on, as in any run: Preview shows it, and Save As
    // refuses it while it runs. It joins the history once its size is known.
    pendingRecord_ =
        std::make_shared<CategoryInfo>(platform::lastPathComponentOfText(url.absoluteString()), 0, url,
                                       static_cast<std::int64_t>(cateService->cates().size()), 0, -1);
    runningRecord_ = pendingRecord_;
    auto answer = std::make_shared<SizeAnswer>();
    QPointer<ViewController> self(this);
    platform::dispatchLookupAsync([self, url, answer, lookup = sizeLookup_] {
        const auto size = lookup ? lookup(url.path()) : std::nullopt;
        {
            std::lock_guard lock(answer->mutex);
            answer->size = size;
            answer->ready = true;
        }
        answer->came.notify_all();
        platform::dispatchMainAsync([self, url, answer] {
            if (self && !answer->taken.exchange(true))
                self->takeDroppedFile(url, answer->size);
        });
    });
    // A file on a local disk answers within a fraction of a millisecond: that long the drop waits,
    // so it goes on at once, ahead of the repaint its first changes asked for. A share that does not
    // answer costs the window no more than this.
    std::unique_lock lock(answer->mutex);
    if (answer->came.wait_for(lock, std::chrono::milliseconds(quickAnswerMs),
                              [&] { return answer->ready; })) {
        lock.unlock();
        if (!answer->taken.exchange(true))
            takeDroppedFile(url, answer->size);
    }
}

void ViewController::takeDroppedFile(const platform::Url&, std::optional<std::int64_t> size) {
    sizePending_ = false;
    CategoryInfoPtr record = std::move(pendingRecord_);
    pendingRecord_.reset();
    if (!size || !cateService || !record) {
        // Nothing will run: no spinner that does not spin.
        isScanning = false;
        runningRecord_.reset();
        setShown(progressView, false);
        if (progressIndicator)
            progressIndicator->stopAnimation();
        return;
    }
    record->setSize(*size);
    record->setOriginalSize(*size);
    cateService->append(record);
    current_row_ = static_cast<std::int64_t>(cateService->cates().size()) - 1;

    runningRecord_ = record;
    intakeRecord_ = record;
    intakeRequest_ = 0;
    handleURL();
    if (intakeRequest_ == 0) {
        // No read was started for it: nothing will come back to go on with.
        intakeRecord_.reset();
        endRunWithoutWriter();
    }
    // The job is dispatched when the read comes back with this file's geometry.
}

void ViewController::handleURL() {
    initData();
    const CategoryInfoPtr record = currentRecord();
    if (!record)
        return;
    styled(originalTextField,
           QStringLiteral("Original Size : ") + platform::byteCountText(record->originalSize()),
           "middle_info_font");
    setShown(emptyImageView, false);
    setShown(emptyTextField, false);
    getPDFImage();
}

QString ViewController::handleURL(const platform::Url& url) const {
    return platform::urlToPath(url);
}

void ViewController::endRunWithoutWriter() {
    isScanning = false;
    runningRecord_.reset();
    setShown(progressView, false);
    if (progressIndicator)
        progressIndicator->stopAnimation();
    showNotReduced();
}

void ViewController::dispatchJob(const CategoryInfoPtr& record, const platform::Url& input,
                                 const FirstPageRead& geometry) {
    JobSettings job;
    job.window = this;
    job.workingFolder = AppDelegate::workingFolderURL();
    job.record = record;
    job.input = input;
    // This file's own geometry, whatever record the window has moved on to since.
    job.outputL = geometry.width;
    job.outputW = geometry.height;
    job.pageCount = geometry.pages;
    job.percent = intakePercent_;
    job.quality = intakeQuality_;
    job.isAutomatic = intakeAutomatic_;
    // The window is busy from the drop on; the mark is cleared where the job ends.

    platform::dispatchGlobalAsync([job = std::move(job)] {
        const QString output = chooseOutputPath(job.workingFolder);
        auto endEarly = [window = job.window] {
            platform::dispatchMainAsync([window] {
                if (!window)
                    return;
                isScanning = false;
                window->runningRecord_.reset();
                setShown(window->progressView, false);
            });
        };
        if (output.isEmpty() || !job.outputL || !job.outputW || !job.pageCount) {
            endEarly();
            return;
        }
        platform::dispatchMainAsync([window = job.window, output] {
            if (!window)
                return;
            window->ouputURL = output;
            window->runStartBlock();
        });
        job.record->setAfterURL(platform::Url::fileURLWithPath(output));
        const QString inputPath = platform::urlToPath(job.input);
        CompressService::convert(
            inputPath, output, *job.outputL, *job.outputW, *job.pageCount, job.percent, job.quality,
            job.isAutomatic, [](double percent) { ViewController::showPercentOf(percent); },
            [window = job.window](bool result, const QString&) { postResultBlock(window, result); });
    });
}

void ViewController::runStartBlock() {
    showRunning();
    isScanning = true;
}

void ViewController::showRunning() {
    if (progressIndicator)
        progressIndicator->startAnimation();
    if (progressDescLabel) {
        progressDescLabel->setText(QStringLiteral("Please Wait..."));
        UIUtil::setTextAttribute(
            progressDescLabel, UIInfo::nsMyUI(QStringLiteral("middle_progress_desc_font")), Qt::AlignHCenter);
    }
}

void ViewController::postResultBlock(const QPointer<ViewController>& window, bool result) {
    platform::dispatchMainAsync([window, result] {
        if (window)
            window->runResultBlock(result);
    });
}

void ViewController::handleResult(bool result, const QString& /*desc*/) {
    postResultBlock(QPointer(this), result);
}

void ViewController::showPercent(double percent) {
    showPercentOf(percent);
}

void ViewController::showPercentOf(double) {
    // The window shows no progress figure; the spinner says enough.
}

void ViewController::runResultBlock(bool result) {
    isScanning = false;
    runningRecord_.reset();
    setShown(progressView, false);
    if (progressIndicator)
        progressIndicator->stopAnimation();
    if (!result)
        return;
    const auto outputSize = platform::FileManager::fileSize(ouputURL);
    if (!outputSize) {
        showNotReduced();
        return;
    }
    const CategoryInfoPtr record = currentRecord();
    if (!record) {
        showNotReduced();
        return;
    }
    if (record->originalSize() > *outputSize) {
        record->setAfterSize(*outputSize);
        showReduced(record->originalSize(), *outputSize);
    } else {
        showNotReduced();
    }
}

void ViewController::chooseDPIAction(QObject* sender) {
    auto* popup = qobject_cast<QComboBox*>(sender);
    if (!popup)
        return;
    isAutomic = false;
    const std::int64_t tag = popup->currentData(Qt::UserRole).toLongLong();
    bool rerun = true;
    switch (tag) {
    case 0:
        pdfQuality = 3;
        break;
    case 1:
        pdfQuality = 4;
        break;
    case 2:
        pdfQuality = 2;
        break;
    case 3:
        isAutomic = true;
        break;
    case 4: {
        ConfigureWindow::openConfigureWindow();
        rerun = false;
        // The next run uses the preset, so the popup shows that preset rather than "Configure…".
        const int presetTag = pdfQuality == 4 ? 1 : pdfQuality == 2 ? 2 : 0;
        if (auto* tagged = qobject_cast<platform::PopUpButton*>(popup))
            tagged->selectItemWithTag(presetTag);
        break;
    }
    default:
        break;
    }
    if (!rerun)
        return;
    if (const CategoryInfoPtr record = currentRecord())
        processURL({record->url()});
}
