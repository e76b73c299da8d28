// The main window's workflow, measured on a real window on the offscreen platform with the system's
// ps2pdfwr: GUI responsiveness while a large file is compressed, drop-to-result time against the
// writer run directly, start-up of the built application, memory over many intakes, and the GUI's
// largest stall while real-world files are taken (a photo page, 2,000 pages, a file of zeros).
// It also measures the GUI's largest stall while Save and Save As copy a large result into a folder,
// on the local disk and, given --slow-folder=DIR, on a slow medium mounted there.
// Usage: app_workflow [intake|responsiveness|endtoend|startup|memory|save ...] [--pages=N] [--e2e-pages=N]
//                     [--photo-pixels=N] [--runs=N] [--intakes=N] [--save-mb=N] [--slow-folder=DIR]
// Without a section name every section runs. Not run by ctest.
#include "AppFixture.h"
#include "BenchSupport.h"
#include "TestSupport.h"

#include "Model/CategoryInfo.h"
#include "Service/CompressService.h"
#include "app/AppDelegate.h"
#include "app/ConfigureSaveAsViewController.h"
#include "app/ConfigureSaveAsWindow.h"
#include "app/MainStoryboard.h"
#include "app/MainWindowController.h"
#include "app/ViewController.h"
#include "platform/widgets/ImageView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <unistd.h>
#include <vector>

namespace {

using bench::Heartbeat;
using bench::msSince;
using bench::waitUntil;

// Sorts a copy of the samples and takes the middle one, or the mean of the two middle ones for an
// even count. For example, {40, 10, 30, 20} sorts to {10, 20, 30, 40} and gives (20 + 30) / 2 =
// 25. An empty vector gives 0 rather than reading past the end.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Resident set size in MB, from /proc/self/status.
double residentMB() {
    // Reads this process's status file from Linux proc; -1 means it could not be opened or had no
    // VmRSS line, and callers print that value as it is.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The kernel gives VmRSS in kB, so "VmRSS:   204800 kB" takes the first word after the
        // label, 204800, and divides it by 1024 to give 200 MB.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// A job counts as fully over only when the view controller's static scanning flag and the compress
// service's running state are both off; sections wait on this before they read results or tear a
// window down.
bool idle() {
    return !ViewController::isScanning && !CompressService::isRunning();
}

// Notes when a widget gets its next paint event.
class PaintWatch : public QObject {
  public:
    // Filters the target's events from construction on; target_ is a QPointer, so the destructor
    // skips removal if the widget has already been destroyed.
    explicit PaintWatch(QWidget* target) : target_(target) { target->installEventFilter(this); }
    ~PaintWatch() override {
        if (target_)
            target_->removeEventFilter(this);
    }
    // Forgets any earlier paint so that only the first paint after arming is recorded, timed on
    // the caller's clock; that clock must outlive every paint the watch can still see.
    void arm(const QElapsedTimer* clock) {
        clock_ = clock;
        paintedAtMs_ = -1;
    }
    double paintedAtMs() const { return paintedAtMs_; }

  protected:
    // Records the first Paint event only, and only once armed; returning false lets the widget
    // still handle and draw the event as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == target_ && event->type() == QEvent::Paint && clock_ && paintedAtMs_ < 0)
            paintedAtMs_ = msSince(*clock_);
        return false;
    }

  private:
    QPointer<QWidget> target_;
    const QElapsedTimer* clock_ = nullptr;
    double paintedAtMs_ = -1;
};

// A main window as the application builds it, with a private data home and a temporary bundle
// holding the built theme, settings, images and a link to the system's ps2pdfwr.
class Session {
  public:
    Session() = default;
    // Waits up to 2 minutes for any job to end before the window and delegate are deleted, so no
    // running work refers to them; the window goes first because it was built on the delegate.
    ~Session() {
        waitUntil(idle, 120000);
        // window_ is a QPointer, so data() is null if the window was destroyed already, and
        // deleting null does nothing.
        delete window_.data();
        delete delegate_;
        // Lets deletions and events queued by the teardown run before the static flag and the
        // environment are put back.
        QCoreApplication::processEvents();
        ViewController::isScanning = false;
        qputenv("XDG_DATA_HOME", savedDataHome_);
        qputenv("XDG_CONFIG_HOME", savedConfigHome_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The order matters: the XDG variables must point into the private home before the application
    // reads any data or config location, and the scenes must be registered before the window is
    // built. Returns false when the temporary home is invalid, the window is never exposed, or a
    // widget the sections use is missing.
    bool open() {
        if (!home_.isValid())
            return false;
        savedDataHome_ = qgetenv("XDG_DATA_HOME");
        savedConfigHome_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath(QStringLiteral("config"))));
        QDir().mkpath(home_.filePath(QStringLiteral("data")));

        bundle_ = testsupport::makeAppBundle();

        ViewController::isScanning = false;
        // Every session starts from the same value of this static, whatever an earlier session
        // left in it.
        ViewController::pdfPercent.store(0.3);
        MainStoryboard::registerScenes();
        QDir().mkpath(workingFolder());

        delegate_ = new AppDelegate();
        window_ = new MainWindowController(delegate_);
        window_->show();
        if (!QTest::qWaitForWindowExposed(window_))
            return false;
        QCoreApplication::processEvents();
        // Each section reads these three widgets, so a session without them counts as not opened.
        return vc().destinationView && vc().pdfImageView && vc().originalTextField;
    }

    // Dereferences the window's content controller unchecked; valid only after open() has returned
    // true.
    ViewController& vc() const { return *window_->contentViewController(); }
    QString workingFolder() const { return AppDelegate::workingFolderURL().path(); }
    // The writer link inside the temporary bundle's resources, which endToEnd runs directly to
    // compare against the window.
    QString frontEnd() const { return bundle_->resources() + QStringLiteral("/ps2pdfwr"); }
    // Delivers the drop and waits for the window's look at the file, which a child makes.
    bool drop(const QString& path) {
        // The result is whether the view accepted the drop. The wait of up to 30 s for the size
        // lookup runs either way, and running out of time there is not reported.
        const bool accepted = testsupport::deliverDrop(vc().destinationView, {path});
        waitUntil([&] { return !vc().sizeLookupPending(); }, 30000);
        return accepted;
    }
    // Removes every output*.pdf in the working folder, so that each run writes a fresh result and
    // earlier results do not pile up.
    void clearOutputs() const {
        QDir folder(workingFolder());
        for (const QString& name : folder.entryList({QStringLiteral("output*.pdf")}, QDir::Files))
            folder.remove(name);
    }

  private:
    // Removed with its contents when the session ends; it holds the data and config homes.
    QTemporaryDir home_;
    QByteArray savedDataHome_;
    QByteArray savedConfigHome_;
    // The bundle lives exactly as long as the session, and frontEnd() depends on it.
    std::unique_ptr<testsupport::TempBundle> bundle_;
    // Owned by the session and deleted in the destructor, after the window built on it.
    AppDelegate* delegate_ = nullptr;
    QPointer<MainWindowController> window_;
};

// Defaults used when no option is given; main() clamps each number it parses to a lower bound.
struct Options {
    std::set<QString> sections;
    int pages = 200;
    int e2ePages = 40;
    int photoPixels = 7000;
    int runs = 5;
    int intakes = 1000;
    int saveMB = 18;
    QString slowFolder;
    QString hangFile; // with --slow-folder: the SLOWFS_HANG file of the share
    // An empty set means every section runs; otherwise the name must match an argument exactly.
    bool wants(const char* name) const {
        return sections.empty() || sections.count(QString::fromLatin1(name));
    }
};

// Builds an image PDF with the given page count and image pixels, and prints its size in millions
// of bytes and the seconds it took to make.
bool makeInput(const QString& path, int pages, int imagePixels) {
    QElapsedTimer clock;
    clock.start();
    if (!testsupport::makeImagePdf(path, pages, 612, 792, imagePixels)) {
        std::fprintf(stderr, "could not make %s\n", qPrintable(path));
        return false;
    }
    std::printf("  input: %d pages, %.1f MB (made in %.1f s)\n", pages,
                static_cast<double>(QFileInfo(path).size()) / 1e6, msSince(clock) / 1000);
    std::fflush(stdout);
    return true;
}

// Drop a large file on the window; heartbeat on the GUI thread throughout.
int responsiveness(const Options& options, const QString& scratch) {
    // Three measurement windows on one heartbeat: the idle window, then the intake from the drop
    // to the painted picture, then the job until idle.
    std::printf("\n== Responsiveness (%d-page image PDF; goals: stall < 50 ms, intake < 150 ms)\n",
                options.pages);
    const QString input = scratch + QStringLiteral("/responsiveness.pdf");
    if (!makeInput(input, options.pages, 1200))
        return 1;
    Session session;
    if (!session.open()) {
        std::fprintf(stderr, "could not open the main window\n");
        return 1;
    }
    ViewController& vc = session.vc();
    // Watching must start before the drop so that the first paint after it cannot be missed.
    PaintWatch pictureWatch(vc.pdfImageView);

    Heartbeat heartbeat;
    heartbeat.start();
    // A predicate that is never true turns waitUntil into a plain 300 ms spin of the event loop,
    // and the gap measured over it is the idle baseline.
    waitUntil([] { return false; }, 300); // let the heartbeat settle on an idle window
    const double idleGap = heartbeat.maxGapMs();
    // Without the restart, a gap from the idle period would count toward the intake.
    heartbeat.restartWindow();

    QElapsedTimer clock;
    clock.start();
    // Armed with the same clock started for the drop, so the paint time is measured in ms from the
    // drop.
    pictureWatch.arm(&clock);
    if (!session.drop(input)) {
        std::fprintf(stderr, "the drop was refused\n");
        return 1;
    }
    // Includes Session::drop's own wait for the size lookup.
    const double dropReturnedMs = msSince(clock);
    const bool sizeShown = vc.originalTextField->text().startsWith(QStringLiteral("Original Size : "));
    // The first page is read off the GUI thread: the picture comes with a later paint.
    const bool shown =
        waitUntil([&] { return !vc.firstPageReadPending() && pictureWatch.paintedAtMs() >= 0; }, 5000);
    // Checked after the wait, so a picture that arrives later than 5 s shows as MISSING.
    const bool pictureSet = !vc.pdfImageView->image().isNull();
    // Stays -1 if nothing was painted within 5 s.
    const double intakeMs = pictureWatch.paintedAtMs();
    const double gapWithIntake = heartbeat.maxGapMs();
    // Restarted so that the job window holds no stall from the intake.
    heartbeat.restartWindow();

    // Allows the job up to 30 minutes.
    const bool finished = waitUntil(idle, 30 * 60 * 1000);
    const double totalMs = msSince(clock);
    const double gapDuringJob = heartbeat.maxGapMs();
    const qint64 ticks = heartbeat.ticks();
    heartbeat.stop();

    std::printf("  idle window, largest heartbeat gap: %.1f ms\n", idleGap);
    std::printf("  intake: drop handled in %.1f ms; \"Original Size : \" %s, picture %s; picture painted at "
                "%.1f ms%s\n",
                dropReturnedMs, sizeShown ? "shown" : "MISSING", pictureSet ? "set" : "MISSING", intakeMs,
                shown ? "" : " (NOT PAINTED within 5 s)");
    std::printf("  largest GUI stall including the intake: %.1f ms\n", gapWithIntake);
    std::printf("  largest GUI stall while the job ran: %.1f ms (%lld ticks over %.1f s)%s\n", gapDuringJob,
                static_cast<long long>(ticks), totalMs / 1000, finished ? "" : " (JOB DID NOT FINISH)");
    std::printf("  result: %s\n",
                qPrintable(vc.afterSizeTextField ? vc.afterSizeTextField->text() : QString()));
    // Only an unfinished job or an unpainted picture makes the section fail; stalls over the goals
    // are printed but do not.
    return finished && shown ? 0 : 1;
}

// Drops of real-world files that are slow to read; the heartbeat runs from the drop until the file
// has been read (picture painted, or the not-reduced state for a file that is no PDF).
int intake(const Options&, const QString& scratch) {
    // Each fixture is made just before its own drop and removed afterwards, so only one large file
    // is on disk at a time. The zeros file is 500 << 20 = 524,288,000 bytes and prints as 524.3
    // MB, since sizes are divided by 1e6.
    std::printf("\n== Intake of slow files (goal: largest GUI stall <= 50 ms each)\n");
    struct Fixture {
        const char* name;
        QString path;
        std::function<bool(const QString&)> make;
    } fixtures[] = {
        {"photo page, 3000 x 3000 JPEG (9 MP)", scratch + QStringLiteral("/photo.pdf"),
         [](const QString& p) { return testsupport::makePhotoPdf(p, 3000); }},
        {"2,000-page text PDF", scratch + QStringLiteral("/manual.pdf"),
         [](const QString& p) { return testsupport::makeTextPdf(p, 2000); }},
        {"500 MB of zeros named .pdf", scratch + QStringLiteral("/zeros.pdf"),
         [](const QString& p) { return testsupport::makeZerosFile(p, 500ll << 20); }},
    };
    Session session;
    if (!session.open()) {
        std::fprintf(stderr, "could not open the main window\n");
        return 1;
    }
    ViewController& vc = session.vc();
    int failures = 0;
    // One session serves every fixture, with a fresh paint watch and heartbeat for each.
    for (auto& f : fixtures) {
        if (!f.make(f.path)) {
            std::fprintf(stderr, "could not make %s\n", f.name);
            // A fixture that cannot be made ends the section at once with 1, while a fixture whose
            // read or job does not finish only adds a failure and the loop goes on.
            return 1;
        }
        PaintWatch pictureWatch(vc.pdfImageView);
        Heartbeat heartbeat;
        heartbeat.start();
        waitUntil([] { return false; }, 200);
        heartbeat.restartWindow();
        QElapsedTimer clock;
        clock.start();
        if (!session.drop(f.path)) {
            std::fprintf(stderr, "%s: the drop was refused\n", f.name);
            return 1;
        }
        const double dropMs = msSince(clock);
        // Allows up to 2 minutes for the off-thread first-page read.
        const bool read = waitUntil([&] { return !vc.firstPageReadPending(); }, 120000);
        const double readMs = msSince(clock);
        // The read's picture is set when it comes back; the next paint shows it.
        pictureWatch.arm(&clock);
        vc.pdfImageView->update();
        waitUntil([&] { return pictureWatch.paintedAtMs() >= 0; }, 2000);
        const double paintedMs = pictureWatch.paintedAtMs();
        waitUntil([] { return false; }, 200); // and a little beyond, as the window settles
        // Read before the job's end is awaited, so the stall covers the drop, the read, the paint
        // and 200 ms after, but not the rest of the job.
        const double stall = heartbeat.maxGapMs();
        const bool finished = waitUntil(idle, 30 * 60 * 1000);
        heartbeat.stop();
        // False for the zeros file, which is not a PDF; the line then reports a generic picture.
        const bool hasPicture = !vc.pdfImageView->image().isNull();
        std::printf("  %s (%.1f MB): drop handled in %.1f ms, read back at %.1f ms, picture %s at %.1f ms; "
                    "largest GUI stall %.1f ms%s\n",
                    f.name, static_cast<double>(QFileInfo(f.path).size()) / 1e6, dropMs, readMs,
                    hasPicture ? "painted" : "(generic) painted", paintedMs, stall,
                    read && finished ? "" : " (DID NOT FINISH)");
        std::printf("    result: %s\n", qPrintable(vc.afterSizeTextField->text()));
        std::fflush(stdout);
        // Adds one failure for each fixture whose read or job did not finish in time.
        failures += read && finished ? 0 : 1;
        // Clears this fixture's result and input before the next fixture is made.
        session.clearOutputs();
        QFile::remove(f.path);
    }
    return failures;
}

// True once this process has a child: the writer, started from a pool thread.
bool hasChild() {
    // Each thread has its own children file that lists only the children that thread started, so
    // every task is checked; one non-empty list is enough.
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (children.open(QIODevice::ReadOnly) && !children.readAll().trimmed().isEmpty())
            return true;
    }
    return false;
}

// Drop-to-result on the window against the same writer command run directly, alternating, and the
// time from the drop to the writer's start; for a long document, and for one page whose photo takes
// Poppler long to draw (the writer must not wait for the picture).
int endToEnd(const Options& options, const QString& scratch) {
    // For each input it times the first-page draw alone, then alternates app runs with direct
    // writer runs, so slow drift in the machine affects both series alike.
    std::printf(
        "\n== End to end (%d runs each; goals: writer started within 30 ms of the drop, app within 2 %% "
        "+ 30 ms of direct)\n",
        options.runs);
    struct Input {
        QString name;
        QString path;
        std::function<bool(const QString&)> make;
    } inputs[] = {
        {QStringLiteral("%1-page image PDF").arg(options.e2ePages),
         scratch + QStringLiteral("/end to end.pdf"),
         [&](const QString& p) { return makeInput(p, options.e2ePages, 1200); }},
        {QStringLiteral("one page, %1 x %1 noise photo").arg(options.photoPixels),
         scratch + QStringLiteral("/cover photo.pdf"),
         [&](const QString& p) { return testsupport::makePhotoPdf(p, options.photoPixels); }},
    };
    Session session;
    if (!session.open()) {
        std::fprintf(stderr, "could not open the main window\n");
        return 1;
    }
    for (auto& in : inputs) {
        if (!in.make(in.path)) {
            std::fprintf(stderr, "could not make %s\n", qPrintable(in.name));
            return 1;
        }
        // How long the window's picture of the first page takes to draw, on its own.
        const QSize pixels =
            session.vc().pdfImageView->size() * session.vc().pdfImageView->devicePixelRatioF();
        // Times readFirstPage called directly, outside the window, at the image view's size in
        // device pixels; a 400 x 500 view at ratio 2 gives 800 x 1000.
        QElapsedTimer drawClock;
        drawClock.start();
        const bool drawn =
            !ViewController::readFirstPage(in.path, platform::PdfDocument::roadOf(in.path), pixels, 1.0)
                 .picture.isNull();
        std::printf("  %s (%.1f MB): first page read and drawn at %d x %d px in %.0f ms%s\n",
                    qPrintable(in.name), static_cast<double>(QFileInfo(in.path).size()) / 1e6, pixels.width(),
                    pixels.height(), msSince(drawClock), drawn ? "" : " (NOT DRAWN)");
        // The window's default is the writer's automatic setting.
        const QStringList arguments{QStringLiteral("-dCompatibilityLevel=1.4"),
                                    QStringLiteral("-dPDFSETTINGS=/default"),
                                    QStringLiteral("-dNOPAUSE"),
                                    QStringLiteral("-dBATCH"),
                                    in.path,
                                    scratch + QStringLiteral("/direct.pdf")};
        // Per run: app holds drop-to-idle time, direct the writer launch to exit, and started the
        // delay from the drop to the first child, or -1 if none was seen.
        std::vector<double> app, direct, started;
        for (int run = 0; run < options.runs; ++run) {
            // Clears earlier results so that the app writes a fresh output on each run.
            session.clearOutputs();
            QElapsedTimer clock;
            clock.start();
            if (!session.drop(in.path)) {
                std::fprintf(stderr, "run %d: the drop was refused\n", run + 1);
                return 1;
            }
            // Polls about every millisecond for the writer process, which is the first child to
            // show up.
            const bool childSeen = waitUntil(hasChild, 30 * 60 * 1000);
            started.push_back(childSeen ? msSince(clock) : -1);
            if (!waitUntil(idle, 30 * 60 * 1000)) {
                std::fprintf(stderr, "run %d: the window did not finish\n", run + 1);
                return 1;
            }
            // Covers the whole span from the drop to idle, including drop()'s wait for the size
            // lookup.
            app.push_back(msSince(clock));
            // Read before the picture wait, so it is the result shown when the job ended.
            const QString result = session.vc().afterSizeTextField->text();
            // The picture may still be on its way: not part of drop-to-result, but let it land.
            waitUntil([&] { return !session.vc().firstPageReadPending(); }, 30000);

            // Removed first so that the writer builds the file from scratch in every run.
            QFile::remove(scratch + QStringLiteral("/direct.pdf"));
            QProcess writer;
            // Restarted right before the launch, so process start-up counts toward the direct time
            // just as it does for the app.
            clock.restart();
            writer.start(session.frontEnd(), arguments);
            // A writer that times out or exits non-zero ends the whole section with 1.
            if (!writer.waitForFinished(30 * 60 * 1000) || writer.exitCode() != 0) {
                std::fprintf(stderr, "run %d: the direct writer failed\n", run + 1);
                return 1;
            }
            direct.push_back(msSince(clock));
            std::printf(
                "    run %d: writer started %.1f ms after the drop; app %.0f ms (%s), direct %.0f ms\n",
                run + 1, started.back(), app.back(), qPrintable(result), direct.back());
            std::fflush(stdout);
        }
        // For example a = 1020 and d = 1000 print as app/direct 1.020, +2.0 %, +20 ms. A -1 in
        // started, from a writer never seen, enters that median too.
        const double a = median(app), d = median(direct);
        std::printf(
            "  median: writer started %.1f ms after the drop; app %.0f ms, direct %.0f ms, app/direct %.3f "
            "(%+.1f%%, %+.0f ms)\n",
            median(started), a, d, a / d, (a / d - 1) * 100, a - d);
        std::fflush(stdout);
        session.clearOutputs();
    }
    return 0;
}

// Launch of the built application to the first painted main window, from outside.
int startup(const Options& options, const QString& scratch) {
    // Every run launches a fresh process and waits for the first-paint marker that the application
    // writes to stderr when asked to by the environment.
    std::printf("\n== Start-up (%d runs after one warm-up; goal: median < 400 ms)\n", options.runs);
    // The bundle directory is fixed at build time through a macro.
    const QString executable =
        QStringLiteral(DRALVEN_BUNDLE_DIR) + QStringLiteral("/Contents/MacOS/DralvenPDF");
    if (!QFileInfo(executable).isExecutable()) {
        std::fprintf(stderr, "no application at %s\n", qPrintable(executable));
        return 1;
    }
    // All runs share one data and config home under scratch, so only the first launch finds them
    // empty.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), scratch + QStringLiteral("/startup-data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch + QStringLiteral("/startup-config"));
    env.insert(QStringLiteral("DRALVEN_REPORT_FIRST_PAINT"), QStringLiteral("1"));
    QDir().mkpath(scratch + QStringLiteral("/startup-data"));

    std::vector<double> times;
    // runs + 1 launches: run 0 is the warm-up and is left out of the statistics.
    for (int run = 0; run <= options.runs; ++run) {
        QProcess app;
        app.setProcessEnvironment(env);
        QByteArray err;
        QElapsedTimer clock;
        clock.start();
        app.start(executable, {});
        bool painted = false;
        // Reads stderr in waits of at most 100 ms until the marker appears, 20 s pass, or the
        // process exits.
        while (!painted && clock.elapsed() < 20000 && app.state() != QProcess::NotRunning) {
            app.waitForReadyRead(100);
            err += app.readAllStandardError();
            painted = err.contains("DralvenPDF: first paint");
        }
        const double elapsed = msSince(clock);
        // Each launched process is killed once measured, whether or not it painted.
        app.kill();
        app.waitForFinished(5000);
        // A run without the marker ends the section and shows the child's stderr.
        if (!painted) {
            std::fprintf(stderr, "run %d: no first paint reported; stderr:\n%s\n", run, err.constData());
            return 1;
        }
        if (run == 0) {
            std::printf("  warm-up (first launch of a fresh data home): %.0f ms\n", elapsed);
            continue;
        }
        times.push_back(elapsed);
        std::printf("  run %d: %.0f ms\n", run, elapsed);
        std::fflush(stdout);
    }
    // times holds options.runs entries, at least one, so min_element and max_element each point at
    // a value.
    std::printf("  median: %.0f ms (min %.0f, max %.0f)\n", median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()));
    return 0;
}

// The same small file dropped many times, each job finishing; resident memory along the way.
int memory(const Options& options, const QString& scratch) {
    // Each intake waits for its job to end before the next drop, so memory is sampled with no job
    // running.
    std::printf("\n== Memory (%d intakes of a small PDF; goal: < 250 MB resident)\n", options.intakes);
    const QString input = scratch + QStringLiteral("/small.pdf");
    if (!makeInput(input, 1, 300))
        return 1;
    Session session;
    if (!session.open()) {
        std::fprintf(stderr, "could not open the main window\n");
        return 1;
    }
    std::printf("  %6s %9s %12s %16s\n", "intake", "RSS (MB)", "elapsed (s)", "intake (ms, med)");
    std::printf("  %6d %9.1f %12.1f %16s\n", 0, residentMB(), 0.0, "-");
    // Counts above --intakes are never reached, and a count equal to a fixed one prints only once;
    // with --intakes=100 rows come at 1, 10 and 100.
    std::vector<int> checkpoints{1, 10, 100, 250, 500, 750, options.intakes};
    // Starts from the resident size before the first drop, or -1 if it could not be read.
    double peak = residentMB();
    std::vector<double> recent;
    QElapsedTimer total;
    total.start();
    for (int i = 1; i <= options.intakes; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (!session.drop(input)) {
            std::fprintf(stderr, "intake %d: the drop was refused\n", i);
            return 1;
        }
        // Holds the drop times since the last printed row; their median is printed and the list is
        // then cleared.
        recent.push_back(msSince(clock));
        if (!waitUntil(idle, 120000)) {
            std::fprintf(stderr, "intake %d: the job did not finish\n", i);
            return 1;
        }
        peak = std::max(peak, residentMB());
        if (std::find(checkpoints.begin(), checkpoints.end(), i) != checkpoints.end()) {
            std::printf("  %6d %9.1f %12.1f %16.1f\n", i, residentMB(), msSince(total) / 1000,
                        median(recent));
            std::fflush(stdout);
            recent.clear();
        }
    }
    // Counts the history records only when the category service exists, otherwise 0.
    const auto records = session.vc().cateService ? session.vc().cateService->cates().size() : 0;
    std::printf("  peak RSS %.1f MB; %zu history records\n", peak, records);
    return 0;
}

// Where the file viewer was asked to look: with no session bus, a reveal opens the folder.
class FolderRecorder : public QObject {
    Q_OBJECT
  public:
    // The number of folder opens delivered so far; save() compares it with the count from before
    // each press.
    int opened = 0;
  public slots:
    // Registered as the handler for file URLs, so each open of a local path lands here.
    void open(const QUrl&) { ++opened; }
};

// A current record for an input `name` written into `folder`, whose output is `output`.
CategoryInfoPtr addSaveRecord(ViewController& vc, const QString& folder, const QString& name,
                              const QString& output) {
    // Writes a small input into the folder, builds a record holding the input's size and the
    // existing output's size, appends it, and selects its row so that Save acts on it.
    const QString input = folder + QLatin1Char('/') + name;
    testsupport::writeFile(input, "%PDF-1.4 input");
    const qint64 inputSize = QFileInfo(input).size();
    auto record = std::make_shared<CategoryInfo>(name, inputSize, platform::Url::fileURLWithPath(input), 0,
                                                 inputSize, QFileInfo(output).size(), std::nullopt,
                                                 platform::Url::fileURLWithPath(output));
    vc.cateService->append(record);
    vc.reloadCategoryTableView();
    // Selects the last row, index size - 1, which is the record just appended.
    vc.setCurrent_row(static_cast<std::int64_t>(vc.cateService->cates().size()) - 1);
    return record;
}

// The share stops answering (its SLOWFS_HANG file exists): Save pressed then, and quitting 1 s into
// a copy before the share stops. Then the share answers again, and the copy's child must end and
// take its hidden file with it.
int saveOntoAHungShare(ViewController& vc, Session& session, const QString& output, const Options& options) {
    // Phase one presses Save while the share hangs; phase two hangs the share 1 s into a copy and
    // then runs the save's quit-time clean-up.
    const QString folder = options.slowFolder;
    const QString input = addSaveRecord(vc, folder, QStringLiteral("hung.pdf"), output)->url().path();
    // The share hangs while the hang file exists and answers again once it is removed.
    const auto hang = [&](bool on) {
        if (on)
            testsupport::writeFile(options.hangFile, "hang");
        else
            QFile::remove(options.hangFile);
    };
    // Counts the hidden .dralven-copy-* files in the folder; it must only be called while the
    // share answers.
    const auto leftovers = [&] {
        return QDir(folder).entryList({QStringLiteral(".dralven-copy-*")}, QDir::Files | QDir::Hidden).size();
    };
    // Children of every thread: the copy's child is the worker thread's.
    const auto children = [] {
        // Adds up the child process ids listed in every thread's children file.
        int n = 0;
        for (const QString& task :
             QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(QStringLiteral("/proc/self/task/%1/children").arg(task));
            if (f.open(QIODevice::ReadOnly))
                for (const QByteArray& pid : f.readAll().split(' '))
                    n += pid.trimmed().isEmpty() ? 0 : 1;
        }
        return n;
    };
    // The hang starts before the press, so the save meets a share that is already stuck.
    hang(true);
    Heartbeat heartbeat;
    heartbeat.start();
    waitUntil([] { return false; }, 200);
    heartbeat.restartWindow();
    vc.saveBtn->click();
    // A 2 s window after the press in which the heartbeat catches any stall the stuck save causes.
    waitUntil([] { return false; }, 2000);
    std::printf("  Save pressed while the share hangs: largest GUI stall %.1f ms over 2 s (saving: %s)\n",
                heartbeat.maxGapMs(), vc.isSaving() ? "yes" : "no");
    std::fflush(stdout);
    heartbeat.stop();
    // The share answers again; the save is given up to 2 minutes to end, and its copies are
    // removed so phase two starts with none.
    hang(false);
    waitUntil([&] { return !vc.isSaving(); }, 120000);
    for (const QString& name : QDir(folder).entryList({QStringLiteral("Dralven-*")}, QDir::Files))
        QFile::remove(folder + QLatin1Char('/') + name);

    // Phase two: the copy is underway on a working share when the share is made to hang, 1 s in.
    vc.saveBtn->click();
    waitUntil([] { return false; }, 1000);
    hang(true);
    QElapsedTimer clock;
    clock.start();
    // Calls the same clean-up as quitting, with the application's own wait limit, and times how
    // long it blocks.
    vc.finishSaving(AppDelegate::saveFinishWaitMs);
    const double quitMs = msSince(clock);
    // Nothing on the share can be looked at while it hangs, by the benchmark either.
    std::printf("  quit 1 s into the copy, share hanging: the save's part of the clean-up took %.0f ms; copy "
                "children %d\n",
                quitMs, children());
    std::fflush(stdout);
    hang(false);
    // Allows 60 s, after the share answers, for the copy's child to exit and its hidden file to
    // go.
    const bool ended = waitUntil([&] { return children() == 0 && leftovers() == 0; }, 60000);
    std::printf("  once the share answers: hidden files %lld, copy children %d after %.0f ms\n",
                static_cast<long long>(leftovers()), children(), msSince(clock));
    std::fflush(stdout);
    QFile::remove(input);
    (void)session;
    return ended ? 0 : 1;
}

// Save and Save As of a large result into each folder, a few times each, with the heartbeat running
// from the press until the copy stands in the folder and the buttons are back.
int save(const Options& options, const QString& scratch) {
    // Every run is timed from the press until the copy is in the folder, the reveal has happened
    // and the buttons are usable again.
    std::printf("\n== Save and Save As of a %d MB result (goal: largest GUI stall <= 50 ms)\n",
                options.saveMB);
    // No file viewer: the reveal falls back to opening the folder, which the recorder takes.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + QFile::encodeName(scratch) + "/no-bus");
    FolderRecorder recorder;
    // Routes every file URL opened through QDesktopServices to the recorder's open slot, so each
    // finished save's reveal adds one to opened.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    Session session;
    if (!session.open()) {
        std::fprintf(stderr, "could not open the main window\n");
        return 1;
    }
    ViewController& vc = session.vc();
    // Random bytes: nothing on the way can make them smaller.
    const QString output = session.workingFolder() + QStringLiteral("/output-save.pdf");
    {
        QFile f(output);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        // A 1 MiB chunk refilled with fresh random data for every megabyte: --save-mb=18 writes 18
        // x 1,048,576 = 18,874,368 bytes.
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < options.saveMB; ++i) {
            // The count is in 32-bit words, so 1,048,576 / 4 = 262,144 words fill the chunk.
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()),
                                                  chunk.size() / int(sizeof(quint32)));
            f.write(chunk);
        }
    }
    struct Target {
        const char* name;
        QString folder;
    };
    // The local folder is always measured; the slow medium is added only when --slow-folder was
    // given.
    std::vector<Target> targets{{"local disk", scratch + QStringLiteral("/local")}};
    if (!options.slowFolder.isEmpty())
        targets.push_back({"slow medium", options.slowFolder});
    int failures = 0;
    for (const Target& t : targets) {
        QDir().mkpath(t.folder);
        const CategoryInfoPtr record = addSaveRecord(vc, t.folder, QStringLiteral("report.pdf"), output);
        const QString input = record->url().path();
        // Each target gets Save first and then Save As, each for the given number of runs.
        for (const bool saveAs : {false, true}) {
            std::vector<double> stalls, durations;
            bool ok = true;
            // A run that fails stops the remaining runs of that mode.
            for (int run = 0; run < options.runs && ok; ++run) {
                const QString copy = t.folder + QStringLiteral("/Dralven-report.pdf");
                // Removed first so that the size check further down can only see this run's copy.
                QFile::remove(copy);
                QWidget* window = nullptr;
                ConfigureSaveAsViewController* content = nullptr;
                // The Save As window reads these statics, so they must be set before it opens; a
                // window that never shows ends the section.
                if (saveAs) {
                    ConfigureSaveAsViewController::pdfInfo = record;
                    ConfigureSaveAsViewController::openURL = platform::Url::fileURLWithPath(t.folder);
                    ConfigureSaveAsWindow::openSaveAsWindow();
                    window = ConfigureSaveAsWindow::windowController->window();
                    content = qobject_cast<ConfigureSaveAsViewController*>(
                        ConfigureSaveAsWindow::windowController->contentViewController());
                    if (!content || !QTest::qWaitForWindowExposed(window))
                        return 1;
                }
                // Taken before the press so that only a reveal from this run counts.
                const int openedBefore = recorder.opened;
                Heartbeat heartbeat;
                heartbeat.start();
                waitUntil([] { return false; }, 200);
                heartbeat.restartWindow();
                QElapsedTimer clock;
                clock.start();
                (saveAs ? content->saveBtn : vc.saveBtn)->click();
                // Done once a new reveal arrived, the main Save button is enabled again and, for
                // Save As, its window has closed; up to 2 minutes.
                ok = waitUntil(
                    [&] {
                        return recorder.opened > openedBefore && vc.saveBtn->isEnabled() &&
                               (!window || !window->isVisible());
                    },
                    120000);
                durations.push_back(msSince(clock));
                // 100 ms more, so a stall just after the end still counts.
                waitUntil([] { return false; }, 100);
                stalls.push_back(heartbeat.maxGapMs());
                heartbeat.stop();
                // A run also fails when the copy's size differs from the output's.
                ok = ok && QFileInfo(copy).size() == QFileInfo(output).size();
            }
            // stalls has at least one entry, since the first run always runs, so max_element
            // points at a value.
            std::printf("  %s into the %s: largest GUI stall %.1f ms (median of %zu runs %.1f ms); copy took "
                        "%.0f ms (median)%s\n",
                        saveAs ? "Save As" : "Save", t.name, *std::max_element(stalls.begin(), stalls.end()),
                        stalls.size(), median(stalls), median(durations), ok ? "" : " (DID NOT FINISH)");
            std::fflush(stdout);
            failures += ok ? 0 : 1;
        }
        QFile::remove(t.folder + QStringLiteral("/Dralven-report.pdf"));
        QFile::remove(input);
    }
    // The hung-share phase needs both the slow folder and its hang file.
    if (!options.slowFolder.isEmpty() && !options.hangFile.isEmpty())
        failures += saveOntoAHungShare(vc, session, output, options);
    // Removes the handler so later file URL opens no longer reach a recorder that is about to be
    // destroyed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    return failures;
}

} // namespace

// The platform is picked when QApplication is constructed, so offscreen must be set before that; a
// value the caller set is left as it is.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    Options options;
    for (const QString& arg : QApplication::arguments().mid(1)) {
        // Parses the text after the prefix as an integer; text that is not a number gives 0, which
        // the clamps raise, so --runs=abc gives max(1, 0) = 1.
        auto value = [&](const char* prefix) { return arg.mid(qsizetype(qstrlen(prefix))).toInt(); };
        if (arg.startsWith(QLatin1String("--pages=")))
            options.pages = std::max(1, value("--pages="));
        else if (arg.startsWith(QLatin1String("--e2e-pages=")))
            options.e2ePages = std::max(1, value("--e2e-pages="));
        else if (arg.startsWith(QLatin1String("--photo-pixels=")))
            options.photoPixels = std::max(16, value("--photo-pixels="));
        else if (arg.startsWith(QLatin1String("--runs=")))
            options.runs = std::max(1, value("--runs="));
        else if (arg.startsWith(QLatin1String("--intakes=")))
            options.intakes = std::max(1, value("--intakes="));
        else if (arg.startsWith(QLatin1String("--save-mb=")))
            options.saveMB = std::max(1, value("--save-mb="));
        else if (arg.startsWith(QLatin1String("--slow-folder=")))
            options.slowFolder = arg.mid(qsizetype(qstrlen("--slow-folder=")));
        else if (arg.startsWith(QLatin1String("--hang-file=")))
            options.hangFile = arg.mid(qsizetype(qstrlen("--hang-file=")));
        else
            options.sections.insert(arg);
    }

    // One scratch folder for every section, removed with its contents when main returns.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    // Sections return 0 or 1, while intake and save return failure counts; any total above 0 makes
    // the exit status 1.
    int failures = 0;
    if (options.wants("intake"))
        failures += intake(options, scratch.path());
    if (options.wants("responsiveness"))
        failures += responsiveness(options, scratch.path());
    if (options.wants("endtoend"))
        failures += endToEnd(options, scratch.path());
    if (options.wants("startup"))
        failures += startup(options, scratch.path());
    if (options.wants("memory"))
        failures += memory(options, scratch.path());
    if (options.wants("save"))
        failures += save(options, scratch.path());
    return failures == 0 ? 0 : 1;
}

#include "app_workflow.moc"
