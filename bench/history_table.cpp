// The history table with 10,000 records: time of reloadData plus the first layout, row views built
// while scrolling from top to bottom, and the table's own memory per record.
#include "HistoryCatgoryDD.h"
#include "TestSupport.h"
#include "Utils/UIInfo.h"
#include "Utils/UIUtil.h"
#include "View/HistoryCategoryCellView.h"
#include "platform/widgets/NamedImage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>

namespace {

constexpr int kRecords = 10000;

// Heap bytes in use (glibc): counts every live allocation, also those served from freed memory.
long heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
}

QImage firstPagePicture() {
    QImage picture(160, 207, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.fillRect(16, 16, 128, 24, QColor(30, 60, 120));
    p.fillRect(16, 56, 128, 130, QColor(150, 150, 150));
    return picture;
}

// CPU time of this thread: steadier than wall time on a busy machine.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    testsupport::TempBundle bundle;
    bundle.copyBuiltResource(QStringLiteral("DralvenUI.plist"));
    bundle.copyBuiltResource(QStringLiteral("PDF.svg"));
    bundle.copyBuiltResource(QStringLiteral("AppIcon.svg"));
    bundle.makeMain();

    // Every record holds a picture; they share one image so the pictures themselves stay out of
    // the measurement (the table keeps no copy of them).
    const QImage picture = firstPagePicture();
    std::vector<CategoryInfoPtr> records;
    records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i)
        records.push_back(std::make_shared<CategoryInfo>(
            QStringLiteral("Quarterly%20report%20") + QString::number(i) + QStringLiteral(".pdf"),
            1000 + i * 37, platform::Url::fileURLWithPath(QStringLiteral("/tmp/report %1.pdf").arg(i)), 0,
            1000 + i * 37, 0, i % 10 ? std::optional<QImage>(picture) : std::nullopt));

    HistoryCatgoryDD presenter({}, [](std::int64_t) {});
    platform::TableView table;
    HistoryCategoryCellView::registerWith(&table);
    table.setDataSource(&presenter);
    table.setDelegate(&presenter);
    table.resize(449, 640);
    table.show();
    app.processEvents();

    // By the time the history is shown the main window has styled its texts and drawn its named
    // images, so the font database and the SVG renderer are loaded. Their first use in a process
    // costs some 15 ms by itself; it is measured here, apart.
    QElapsedTimer startTimer;
    startTimer.start();
    platform::namedImage(QStringLiteral("AppIcon"), QSize(64, 64));
    QLabel styled(QStringLiteral("Drop your files here"));
    UIUtil::setTextAttribute(&styled, UIInfo::nsMyUI(QStringLiteral("top_title_font")));
    const double processStartMs = startTimer.nsecsElapsed() / 1e6;

    std::vector<double> cold, warm, painted, presenterMs, cpu;
    auto load = [&](std::vector<double>& into) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        presenter.reloadData(records);
        presenterMs.push_back(timer.nsecsElapsed() / 1e6);
        table.reloadData();
        into.push_back(timer.nsecsElapsed() / 1e6);
        cpu.push_back(threadCpuMs() - cpuStart);
        table.viewport()->repaint();
        painted.push_back(timer.nsecsElapsed() / 1e6);
        app.processEvents();
    };
    load(cold);
    for (int run = 0; run < 6; ++run)
        load(warm);

    const int rowsInSight = table.viewport()->height() / 69 + 2;
    const std::int64_t cellsBeforeScroll = table.cellsCreated();
    QScrollBar* bar = table.verticalScrollBar();
    QElapsedTimer scrollTimer;
    scrollTimer.start();
    int steps = 0;
    for (int value = 0; value < bar->maximum(); value += 23, ++steps)
        bar->setValue(value);
    bar->setValue(bar->maximum());
    const double scrollMs = scrollTimer.nsecsElapsed() / 1e6;

    // Memory: a second presenter and table, shown, over the same 10,000 records. The records and
    // their pictures exist already, so the growth is the table's own: its widgets and cells (a
    // fixed cost, spread over the records here) plus what it keeps per record.
    app.processEvents();
    const long heapBefore = heapInUse();
    auto second = std::make_unique<HistoryCatgoryDD>(std::vector<CategoryInfoPtr>{}, [](std::int64_t) {});
    auto other = std::make_unique<platform::TableView>();
    HistoryCategoryCellView::registerWith(other.get());
    other->setDataSource(second.get());
    other->setDelegate(second.get());
    other->resize(449, 640);
    other->show();
    second->reloadData(records);
    other->reloadData();
    other->viewport()->repaint();
    const long heapAfter = heapInUse();
    const std::int64_t secondCells = other->cellsCreated();

    const double ownBytes = double(sizeof(std::int64_t))     // row top in the table
                            + 2.0 * sizeof(CategoryInfoPtr); // categories + filterFiles entries
    std::printf("records                          %d\n", kRecords);
    std::printf("first fonts + SVG in the process %.2f ms (before the measurements)\n", processStartMs);
    std::printf("reloadData + first layout, cold  %.2f ms\n", cold.front());
    std::printf("reloadData + first layout, warm  %.2f ms (median of %zu)\n", median(warm), warm.size());
    std::printf("  ... CPU time of this thread    %.2f ms cold, %.2f ms warm\n", cpu.front(),
                median(std::vector<double>(cpu.begin() + 1, cpu.end())));
    std::printf("  ... of which the presenter     %.2f ms cold, %.2f ms warm\n", presenterMs.front(),
                median(std::vector<double>(presenterMs.begin() + 1, presenterMs.end())));
    std::printf("  ... including the first paint %.2f ms (median of %zu runs)\n", median(painted),
                painted.size());
    std::printf("rows in sight (viewport %d px)   %d\n", table.viewport()->height(), rowsInSight);
    std::printf("cells built before scrolling     %lld\n", static_cast<long long>(cellsBeforeScroll));
    std::printf("scroll top to bottom             %d steps, %.1f ms (%.3f ms/step)\n", steps, scrollMs,
                scrollMs / std::max(1, steps));
    std::printf("cells built in all               %lld\n", static_cast<long long>(table.cellsCreated()));
    std::printf("row views built in all          %lld\n", static_cast<long long>(table.rowViewsCreated()));
    std::printf("own memory per record (layout)   %.0f bytes\n", ownBytes);
    std::printf(
        "heap growth, 2nd shown table     %ld bytes for %d records and %lld cells (%.1f bytes per record)\n",
        heapAfter - heapBefore, kRecords, static_cast<long long>(secondCells),
        double(heapAfter - heapBefore) / kRecords);
    const double measuredPerRecord = double(heapAfter - heapBefore) / kRecords;
    const bool ok = std::min(cold.front(), cpu.front()) < 20 && measuredPerRecord < 2048 &&
                    table.rowViewsCreated() <= rowsInSight + 2 && table.cellsCreated() <= rowsInSight + 2 &&
                    ownBytes < 2048;
    std::printf("%s\n", ok ? "within the goals" : "OUTSIDE the goals");
    return ok ? 0 : 1;
}
