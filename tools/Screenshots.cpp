// Makes pictures of the app's main states into a folder, on the offscreen platform:
//   dralven_screenshots <folder>
#include "AppFixture.h"
#include "TestSupport.h"

#include "Model/CategoryInfo.h"
#include "Service/CompressService.h"
#include "View/DestinationView.h"
#include "View/PreviewPanel.h"
#include "app/AppDelegate.h"
#include "app/ConfigureSaveAsViewController.h"
#include "app/ConfigureSaveAsWindow.h"
#include "app/ConfigureWindow.h"
#include "app/MainStoryboard.h"
#include "app/MainWindowController.h"
#include "app/ViewController.h"
#include "platform/Bundle.h"
#include "platform/FileCopy.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cstdio>

using namespace testsupport;

// Pending events are handled first so the latest layout and paint changes are in the grab. The
// path is printed on success and an error on stderr, and the run goes on either way.
static void save(QWidget* w, const QString& folder, const QString& name) {
    QCoreApplication::processEvents();
    const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (w->grab().save(file))
        std::printf("%s\n", qPrintable(file));
    else
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
}

// Waits up to 180000 ms (three minutes) until no scan and no compression is running. The result is
// never checked, so a shot is taken even after a timeout.
static bool idle() {
    return QTest::qWaitFor([] { return !ViewController::isScanning && !CompressService::isRunning(); },
                           180000);
}

int main(int argc, char** argv) {
    // The platform and the XDG homes are set before QApplication is built. The data and config
    // folders live inside the temporary `home`, so the app's settings and history start empty and
    // are removed at exit.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Dralven PDF"));
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);
    // Theme, settings and images are read from the bundle the build laid out.
    platform::Bundle::setMainBundlePath(builtBundlePath());

    AppDelegate* delegate = nullptr;
    // `delegate` is dereferenced right after this call, so the call is relied on to set it.
    MainWindowController* window = MainStoryboard::loadInitialScene(delegate);
    delegate->applicationDidFinishLaunching();
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return 1;
    ViewController& vc = *window->contentViewController();
    // The first shot is taken once the window is exposed and before any file is dropped.
    save(window, folder, QStringLiteral("01-empty"));

    QTemporaryDir files;
    const QString photos = files.filePath(QStringLiteral("Holiday photos.pdf"));
    makeImagePdf(photos, 12, 612, 792, 1400);
    deliverDrop(vc.destinationView, {photos});
    // A short wait catches the compression of the twelve large pages while it is still under way.
    QTest::qWait(300);
    save(window, folder, QStringLiteral("02-running"));
    idle();
    save(window, folder, QStringLiteral("03-reduced"));

    const QString text = files.filePath(QStringLiteral("Notes.pdf"));
    // The text PDF cannot be made much smaller, so it gives the not-reduced state.
    makeTinyPdf(text);
    deliverDrop(vc.destinationView, {text});
    idle();
    save(window, folder, QStringLiteral("04-not-reduced"));

    // A download cut short: listed, not compressed, shown with the generic picture.
    const QString broken = files.filePath(QStringLiteral("Broken download.pdf"));
    {
        // A PDF header followed by 4096 zero bytes. If the file cannot be opened, the drop below
        // gets a missing file instead.
        QFile f(broken);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray("%PDF-1.4\n") + QByteArray(4096, '\0'));
    }
    deliverDrop(vc.destinationView, {broken});
    idle();
    save(window, folder, QStringLiteral("04b-unreadable"));

    const QString report = files.filePath(QStringLiteral("Quarterly report 2026.pdf"));
    makeImagePdf(report, 3, 595, 842, 900);
    deliverDrop(vc.destinationView, {report});
    idle();
    vc.showHistoryList();
    QTest::qWait(100);
    save(window, folder, QStringLiteral("05-history"));

    // The window grows for the large shot, then returns to 1000 x 680 for the shots that follow.
    window->resize(1280, 820);
    QTest::qWait(100);
    save(window, folder, QStringLiteral("06-history-large"));
    window->resize(1000, 680);
    // The failure text has the narrow column beside the pane to itself.
    vc.categoryClickEvent(1);
    QTest::qWait(300);
    save(window, folder, QStringLiteral("06b-history-not-reduced"));
    // Back to category 3, which the next shot is saved under as reduced.
    vc.categoryClickEvent(3);
    QTest::qWait(300);
    // The smallest window with the pane open: the result row has the least room it ever gets.
    const QSize before = window->size();
    window->resize(window->minimumSize());
    QTest::qWait(100);
    save(window, folder, QStringLiteral("06c-history-minimum-reduced"));
    vc.categoryClickEvent(1);
    QTest::qWait(300);
    save(window, folder, QStringLiteral("06d-history-minimum-not-reduced"));
    vc.categoryClickEvent(3);
    QTest::qWait(300);
    window->resize(before);

    ConfigureWindow::openConfigureWindow();
    QTest::qWait(100);
    if (ConfigureWindow::windowController)
        save(ConfigureWindow::windowController->window(), folder, QStringLiteral("07-configure"));

    // The static openURL and pdfInfo are filled before openSaveAsWindow, pointing at the temporary
    // folder and the current record.
    ConfigureSaveAsViewController::openURL = platform::Url::fileURLWithPath(files.path());
    ConfigureSaveAsViewController::pdfInfo = vc.currentRecord();
    ConfigureSaveAsWindow::openSaveAsWindow();
    QTest::qWait(100);
    if (ConfigureSaveAsWindow::windowController)
        save(ConfigureSaveAsWindow::windowController->window(), folder, QStringLiteral("08-save-as"));

    // A save on its way to a slow medium: Save and Save As stay off until its copy has ended.
    std::atomic<bool> letGo{false};
    // The copier loops in 5 ms sleeps until `letGo` turns true, which holds the save in progress
    // for shots 08b and 08c. It then copies to the first free candidate. `letGo` is atomic because
    // it is set here and read in that loop.
    vc.setFileCopier([&letGo](platform::FileCopy& copy, const QString& from,
                              const platform::FileCopy::Candidates& candidates) {
        while (!letGo)
            QThread::msleep(5);
        return copy.copyToFirstFree(from, candidates, {});
    });
    // Reveal requests report success at once, so no file manager is opened.
    platform::Workspace::setRevealHandler(
        [](const QString&, const QString&, platform::Workspace::RevealDone done) { done(true); });
    vc.saveBtn->click();
    QTest::qWait(100);
    save(window, folder, QStringLiteral("08b-saving"));
    if (ConfigureSaveAsWindow::windowController)
        save(ConfigureSaveAsWindow::windowController->window(), folder, QStringLiteral("08c-save-as-saving"));
    // The copy is released, then the code waits (at Qt's default timeout) until the save has
    // ended, before the reveal handler is reset.
    letGo = true;
    (void)QTest::qWaitFor([&] { return !vc.isSaving(); });
    platform::Workspace::setRevealHandler({});

    vc.previewAction();
    QTest::qWait(300);
    save(PreviewPanel::shared(), folder, QStringLiteral("09-preview"));

    // Termination goes through the delegate so its shutdown runs before main returns.
    delegate->applicationShouldTerminate();
    return 0;
}
