#include "Service/CompressService.h"

#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/FileManager.h"
#include "platform/PdfDocument.h"
#include "platform/Pipe.h"
#include "platform/Task.h"
#include "platform/Url.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace {

std::mutex slotMutex;
std::shared_ptr<platform::Pipe> pipeSlot;

std::mutex runningMutex;
platform::Task* runningTask = nullptr;
bool acceptingRuns = true;

void setWorkPipe(std::shared_ptr<platform::Pipe> pipe) {
    std::lock_guard lock(slotMutex);
    pipeSlot = std::move(pipe);
}

// Points x 10 x fraction, truncated toward zero; none when any step leaves the 64-bit range.
std::optional<std::int64_t> scaledSide(std::int64_t points, double percent) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(points, std::int64_t{10}, &product))
        return std::nullopt;
    const double scaled = static_cast<double>(product) * percent;
    // 2^63 itself is out of range; -2^63 is in it.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(scaled) || scaled >= limit || scaled < -limit)
        return std::nullopt;
    return static_cast<std::int64_t>(scaled);
}

std::optional<QStringList> writerArguments(const QString& input, const QString& output, std::int64_t outputL,
                                           std::int64_t outputW, double percent, std::int64_t quality,
                                           bool isAutomatic) {
    const std::map<std::int64_t, QString> presets{{0, QStringLiteral("/default")},
                                                  {1, QStringLiteral("/prepress")},
                                                  {2, QStringLiteral("/printer")},
                                                  {3, QStringLiteral("/ebook")},
                                                  {4, QStringLiteral("/screen")}};
    const QString compatibility = QStringLiteral("-dCompatibilityLevel=1.4");
    const QString settings = QStringLiteral("-dPDFSETTINGS=");
    if (isAutomatic) {
        return QStringList{compatibility,
                           settings + presets.at(0),
                           QStringLiteral("-dNOPAUSE"),
                           QStringLiteral("-dBATCH"),
                           input,
                           output};
    }
    const auto preset = presets.find(quality);
    const auto width = scaledSide(outputL, percent);
    const auto height = scaledSide(outputW, percent);
    // Without a preset name or a page size the writer would get a nonsense option: do not start it.
    if (preset == presets.end() || !width || !height)
        return std::nullopt;
    const QString pageSize = QStringLiteral("-g%1x%2").arg(*width).arg(*height);
    return QStringList{compatibility,
                       settings + preset->second,
                       pageSize,
                       QStringLiteral("-dPDFFitPage"),
                       QStringLiteral("-dNOPAUSE"),
                       QStringLiteral("-dBATCH"),
                       input,
                       output};
}

// An optional sign, then one or more ASCII digits, nothing else, within the 64-bit range; 0 otherwise.
std::int64_t strictDecimal(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return 0;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return 0;
        const int digit = c - u'0';
        if (__builtin_mul_overflow(value, std::int64_t{10}, &value) ||
            (negative ? __builtin_sub_overflow(value, digit, &value)
                      : __builtin_add_overflow(value, digit, &value)))
            return 0;
    }
    return value;
}

void observeOutput(const std::function<void(double)>& progess, std::int64_t totalPage) {
    const auto pipe = CompressService::workPipe();
    const QByteArray chunk = pipe->availableData();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(chunk);
    if (decoder.hasError())
        text.clear();
    if (text.contains(QLatin1String("Page"))) {
        const QStringList fields = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        // A chunk with fewer than two fields names no page: it reads as page 0, like any unreadable number.
        const std::int64_t page = fields.size() >= 2 ? strictDecimal(fields[1]) : 0;
        if (progess)
            progess(static_cast<double>(page) / static_cast<double>(totalPage));
    }
    if (!chunk.isEmpty())
        pipe->waitForDataInBackgroundAndNotify();
}

// Only a file (or link) is removed: never a folder that happens to sit at the output path.
void removeOutput(const QString& output) {
    const QFileInfo info(output);
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        QFile::remove(output);
}

bool outputIsSound(const QString& output, std::int64_t totalPage) {
    const auto document = platform::PdfDocument::open(output);
    return document && document->pageCount() == totalPage;
}

void postResult(std::function<void(bool, QString)> result) {
    platform::dispatchMainAsync([result = std::move(result)] {
        if (result)
            result(true, QString());
    });
}

} // namespace

std::shared_ptr<platform::Pipe> CompressService::workPipe() {
    std::lock_guard lock(slotMutex);
    if (!pipeSlot)
        pipeSlot = std::make_shared<platform::Pipe>();
    return pipeSlot;
}

bool CompressService::isRunning() {
    std::lock_guard lock(runningMutex);
    return runningTask != nullptr;
}

void CompressService::setAcceptingRuns(bool accepting) {
    std::lock_guard lock(runningMutex);
    acceptingRuns = accepting;
}

void CompressService::terminateRunning() {
    std::lock_guard lock(runningMutex);
    if (runningTask)
        runningTask->terminate();
}

void CompressService::convert(const QString& input, const QString& output, std::int64_t outputL,
                              std::int64_t outputW, std::int64_t totalPage, double percent,
                              std::int64_t quality, bool isAutomatic, std::function<void(double)> progess,
                              std::function<void(bool, QString)> result) {
    const platform::Url frontEndURL = platform::Bundle::main().bundleURL().appendingPathComponent(
        QStringLiteral("Contents/Resources/ps2pdfwr"));
    const QString frontEnd = platform::urlToPathDecodedTwice(frontEndURL);
    if (!platform::FileManager::fileExists(frontEnd)) {
        if (result)
            result(false, QStringLiteral("error 1"));
        return;
    }

    auto pipe = std::make_shared<platform::Pipe>();
    setWorkPipe(pipe);

    const auto arguments = writerArguments(input, output, outputL, outputW, percent, quality, isAutomatic);
    if (!arguments || !pipe->isValid()) {
        // Nothing runs, so nothing at the output path belongs to this run.
        removeOutput(output);
        postResult(std::move(result));
        return;
    }

    platform::Task task;
    task.setLaunchPath(frontEnd);
    task.setArguments(*arguments);
    task.setStandardOutput(pipe);
    pipe->waitForDataInBackgroundAndNotify();
    task.setTerminationHandler([output, totalPage, result](const platform::Task& finished) {
        // A failed, killed or stopped writer may leave a partial or placeholder file: drop it, so the
        // caller never measures it as a smaller result.
        const bool failed = finished.terminationReason() != platform::Task::TerminationReason::Exit ||
                            finished.terminationStatus() != 0 || finished.terminationRequested();
        if (failed || !outputIsSound(output, totalPage))
            removeOutput(output);
        postResult(result);
    });
    pipe->addDataAvailableObserver([progess, totalPage] { observeOutput(progess, totalPage); });

    bool launched = false;
    {
        // Launch and record under one lock, so a quit in between can neither miss the writer nor
        // let a new one start after it.
        std::lock_guard lock(runningMutex);
        if (acceptingRuns) {
            launched = task.launch();
            if (launched)
                runningTask = &task;
        }
    }
    if (!launched) {
        pipe->stopNotifying();
        removeOutput(output);
        postResult(std::move(result));
        return;
    }
    task.waitUntilExit();
    {
        std::lock_guard lock(runningMutex);
        runningTask = nullptr;
    }
    // The writer is gone: what it wrote is in the pipe now, so hand the rest to the observer
    // before returning, then stop watching (a leftover child of the writer may hold the pipe open).
    pipe->deliverPendingNotifications();
    pipe->stopNotifying();
}
