// The shared preview panel on real-world-sized files, on the offscreen platform: the largest stall of
// the GUI thread (a 10 ms timer's largest gap) while the panel opens a one-page photo PDF and a long
// text PDF, and while each is scrolled to its end in steps, as a reader would.
// Usage: preview_responsiveness [--pixels=N] [--pages=N] [--steps=N]
// Not run by ctest.
#include "BenchSupport.h"
#include "TestSupport.h"

#include "View/MyQLPreviewView.h"
#include "View/PreviewPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

using bench::Heartbeat;
using bench::msSince;
using bench::waitUntil;

// A data source with exactly one preview item; every index yields the same url.
class OneItem : public PreviewPanelDataSource {
  public:
    platform::Url url;
    std::int64_t numberOfPreviewItems(PreviewPanel*) const override { return 1; }
    platform::Url previewPanel(PreviewPanel*, std::int64_t) const override { return url; }
};

// Every page that the viewport shows has its picture.
bool allInSightRendered(MyQLPreviewView* view) {
    // The widget's position goes negative as the view scrolls, so translating by its negation puts
    // the viewport into page coordinates, e.g. a widget at (0, -500) shifts the viewport rect down
    // by 500.
    const QRect shown = view->viewport()->rect().translated(-view->widget()->pos());
    for (int page = 0; page < view->pageCount(); ++page) {
        const QRect slot = view->pageRect(page);
        // Only pages overlapping the shown area count; pages out of sight may still lack their
        // picture.
        if (slot.intersects(shown) && !view->isPageRendered(page))
            return false;
    }
    return true;
}

// Defaults for the generated inputs and scroll steps; main overrides them from the command line.
struct Options {
    int pixels = 3000;
    int pages = 2000;
    int steps = 25;
};

// Opens the file in the shown panel, waits for its first page, then scrolls to the end in steps.
int measure(const char* label, const QString& path, const Options& options, Heartbeat& heartbeat) {
    // The one shared panel is reused for both files, so its data source is cleared at the end of
    // each measurement.
    PreviewPanel* panel = PreviewPanel::shared();
    MyQLPreviewView* view = panel->previewView();
    OneItem source;
    source.url = platform::Url::fileURLWithPath(path);
    panel->setDataSource(&source);
    std::printf("\n== %s (%.1f MB)\n", label, static_cast<double>(QFileInfo(path).size()) / 1e6);

    // A predicate that never holds just runs the event loop for 200 ms, letting earlier work
    // settle before the stall window starts.
    waitUntil([] { return false; }, 200);
    heartbeat.restartWindow();
    QElapsedTimer clock;
    clock.start();
    panel->makeKeyAndOrderFront();
    // How long the call itself blocked, apart from the work it leaves to the event loop.
    const double returnedMs = msSince(clock);
    double layoutMs = -1;
    const bool firstPage = waitUntil(
        [&] {
            // Records the moment pages first appear; layoutMs stays -1 if they never do within the
            // limit.
            if (layoutMs < 0 && view->pageCount() > 0)
                layoutMs = msSince(clock);
            return view->pageCount() > 0 && view->isPageRendered(0);
        },
        30000);
    const double firstPageMs = msSince(clock);
    waitUntil([] { return false; }, 50); // its paint
    // The gap covers everything from restartWindow up to here, the 50 ms paint wait included.
    const double openStall = heartbeat.maxGapMs();
    std::printf("  makeKeyAndOrderFront returned after %.1f ms; %d pages laid out at %.1f ms; first page "
                "rendered at %.1f ms%s\n",
                returnedMs, view->pageCount(), layoutMs, firstPageMs, firstPage ? "" : " (NOT WITHIN 30 s)");
    std::printf("  largest GUI stall while opening: %.1f ms\n", openStall);

    heartbeat.restartWindow();
    QScrollBar* bar = view->verticalScrollBar();
    clock.restart();
    for (int step = 1; step <= options.steps; ++step) {
        // The product is taken in long long so maximum times step cannot overflow int, e.g.
        // maximum 100000 at step 10 of 25 gives 40000; the last step lands exactly on maximum.
        bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * step / options.steps));
        waitUntil([] { return false; }, 40); // a reader's pace
    }
    const double scrolledMs = msSince(clock);
    // lastShownMs counts only the wait after the last step, since the scrolling time is
    // subtracted.
    const bool lastShown = waitUntil([&] { return allInSightRendered(view); }, 30000);
    const double lastShownMs = msSince(clock) - scrolledMs;
    waitUntil([] { return false; }, 50);
    std::printf(
        "  scrolled to the end in %d steps (%d px) over %.0f ms; the last pages shown %.1f ms after the "
        "last step%s; %lld renderings\n",
        options.steps, bar->maximum(), scrolledMs, lastShownMs, lastShown ? "" : " (NOT WITHIN 30 s)",
        static_cast<long long>(view->renderCount()));
    std::printf("  largest GUI stall while scrolling: %.1f ms\n", heartbeat.maxGapMs());
    // source is a local that dies on return, so the panel must not keep pointing at it.
    panel->setDataSource(nullptr);
    // 1 when either wait timed out; main adds these up.
    return firstPage && lastShown ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // The mid offsets are the prefix lengths, 9 for "--pixels=" and 8 for the others; steps is
        // clamped to at least 1 because measure divides by it.
        if (arg.startsWith(QStringLiteral("--pixels=")))
            options.pixels = arg.mid(9).toInt();
        else if (arg.startsWith(QStringLiteral("--pages=")))
            options.pages = arg.mid(8).toInt();
        else if (arg.startsWith(QStringLiteral("--steps=")))
            options.steps = std::max(1, arg.mid(8).toInt());
    }
    QTemporaryDir scratch;
    const QString photo = scratch.filePath(QStringLiteral("photo.pdf"));
    const QString text = scratch.filePath(QStringLiteral("manual.pdf"));
    // With ||, the text PDF is not made when the photo already failed.
    if (!testsupport::makePhotoPdf(photo, options.pixels) || !testsupport::makeTextPdf(text, options.pages)) {
        std::fprintf(stderr, "could not make the inputs\n");
        return 1;
    }

    PreviewPanel* panel = PreviewPanel::shared();
    panel->show();
    if (!QTest::qWaitForWindowExposed(panel))
        return 1;
    std::printf("panel %d x %d, goal: largest GUI stall at most 50 ms\n", panel->width(), panel->height());
    Heartbeat heartbeat;
    heartbeat.start();
    // An idle baseline of 300 ms, so the later stalls can be compared with the timer's own jitter.
    waitUntil([] { return false; }, 300);
    std::printf("idle panel, largest heartbeat gap: %.1f ms\n", heartbeat.maxGapMs());

    int failures = 0;
    failures += measure(qPrintable(QStringLiteral("photo page, %1 x %1 px JPEG").arg(options.pixels)), photo,
                        options, heartbeat);
    failures +=
        measure(qPrintable(QStringLiteral("%1-page text PDF").arg(options.pages)), text, options, heartbeat);
    std::fflush(stdout);
    // The exit code is the number of failed measurements, 0 to 2.
    return failures;
}
