/*
 * Fixture that drives the whole main window in a test, with a shared set of drag, PDF and alert
 * helpers. SetUp points the XDG data and config folders at a private temporary home, builds the
 * app bundle and resets the statics that outlive a single test. openWindow must run before vc() or
 * dropFiles, since both dereference window_. TearDown waits for running work, deletes the window
 * before its delegate and puts the saved environment back. inspectNextAlert polls from timers
 * while the caller's block runs, so it only sees an alert if that block spins an event loop.
 */
#include "AppFixture.h"

#include "Service/CompressService.h"
#include "View/DestinationView.h"
#include "app/AppDelegate.h"
#include "app/MainStoryboard.h"
#include "app/MainWindowController.h"
#include "app/ViewController.h"
#include "platform/widgets/Alert.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace testsupport {

// A failed ASSERT returns from SetUp early. The variables are saved before they are overwritten so
// TearDown can restore them, and they are set before the bundle is built or scenes are registered,
// so anything that asks for the data folder gets the private one.
void AppFixture::SetUp() {
    ASSERT_TRUE(home_.isValid());
    savedDataHome_ = qgetenv("XDG_DATA_HOME");
    savedConfigHome_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath(QStringLiteral("config"))));
    QDir().mkpath(home_.filePath(QStringLiteral("data")));

    bundle_ = makeAppBundle();

    // These statics live for the whole test binary, so each test starts them from the same values,
    // whatever the previous test left behind.
    ViewController::isScanning = false;
    ViewController::pdfPercent.store(0.3);
    CompressService::setAcceptingRuns(true);
    MainStoryboard::registerScenes();
    QDir().mkpath(workingFolder());
}

void AppFixture::TearDown() {
    // The result is ignored: teardown goes ahead even after a timeout, so a hung run cannot stall
    // the remaining tests.
    waitUntilIdle(60000);
    // The result can come before the page is drawn: let the window's reads land too.
    if (window_)
        (void)QTest::qWaitFor([&] { return !vc().firstPageReadPending(); }, 60000);
    // The window is given the delegate when it is built, so it goes first. QPointer yields null if
    // the window is already gone, which makes the delete a no-op. processEvents then lets events
    // posted during destruction run before the next test starts.
    delete window_.data();
    delete delegate_;
    delegate_ = nullptr;
    QCoreApplication::processEvents();
    ViewController::isScanning = false;
    qputenv("XDG_DATA_HOME", savedDataHome_);
    qputenv("XDG_CONFIG_HOME", savedConfigHome_);
}

void AppFixture::openWindow() {
    // ASSERT inside a void method only returns from it, so a test that goes on after a failure
    // here may find window_ shown but not exposed.
    delegate_ = new AppDelegate();
    window_ = new MainWindowController(delegate_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    QCoreApplication::processEvents();
}

ViewController& AppFixture::vc() const {
    return *window_->contentViewController();
}

QString AppFixture::workingFolder() const {
    return AppDelegate::workingFolderURL().path();
}

// The result is the drop's acceptance, not the wait's: a lookup that never finishes only costs the
// 30-second timeout.
bool AppFixture::dropFiles(const QStringList& paths) {
    const bool accepted = deliverDrop(vc().destinationView, paths);
    // The window looks at the dropped file off the GUI thread; the record comes once it has.
    (void)QTest::qWaitFor([&] { return !vc().sizeLookupPending(); }, 30000);
    return accepted;
}

// Both conditions must hold at once: a scan that ends while a compression is still running does
// not count as idle.
bool AppFixture::waitUntilIdle(int timeoutMs) {
    return QTest::qWaitFor([] { return !ViewController::isScanning && !CompressService::isRunning(); },
                           timeoutMs);
}

// Events are sent synchronously, so the stack-held mime data outlives every handler. With
// enterFirst, a rejected enter returns false and no drop is sent, as with a real drag.
bool deliverDrop(QWidget* target, const QStringList& paths, bool enterFirst) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    const QPoint pos = target->rect().center();
    if (enterFirst) {
        QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDragMoveEvent move(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
    }
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

bool makeTinyPdf(const QString& path) {
    return writePdfObjects(path,
                           {
                               "<< /Type /Catalog /Pages 2 0 R >>",
                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                               "<< /Length 21 >>\nstream\n0 0 1 rg 20 20 50 50 re f\nendstream",
                           });
}

// Polls for platform::activeAlert every 10 ms while the block runs. The only strong owner of the
// poll function is the local shared_ptr; each timer holds a copy with a weak link, so re-arming
// stops once this function returns. Clearing active makes a copy still pending in a timer do
// nothing. The first alert found is recorded and its first button clicked (value(0) gives null
// when there are none), which ends its modal loop and lets block() return.
std::optional<AlertSeen> inspectNextAlert(const std::function<void()>& block) {
    struct State {
        bool active = true;
        std::optional<AlertSeen> seen;
    };
    auto state = std::make_shared<State>();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [state, weak = std::weak_ptr<std::function<void()>>(poll)] {
        if (!state->active || state->seen)
            return;
        if (QMessageBox* box = platform::activeAlert()) {
            AlertSeen a;
            a.text = box->text();
            a.informativeText = box->informativeText();
            for (QAbstractButton* b : box->buttons())
                a.buttons << b->text();
            a.hasIcon = !box->iconPixmap().isNull();
            a.modality = box->windowModality();
            state->seen = a;
            if (QAbstractButton* ok = box->buttons().value(0))
                ok->click();
            return;
        }
        if (auto next = weak.lock())
            QTimer::singleShot(10, *next);
    };
    QTimer::singleShot(0, *poll);
    block();
    state->active = false;
    return state->seen;
}

// Returns an empty string when the block opened no alert, so an empty result cannot be told apart
// from an alert whose text is empty.
QString closeNextAlert(const std::function<void()>& block) {
    const auto seen = inspectNextAlert(block);
    return seen ? seen->text : QString();
}

} // namespace testsupport
