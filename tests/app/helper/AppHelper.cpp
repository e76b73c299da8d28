// A child process for the app tests: the app as its entry point runs it, given a bundle, with one
// file dropped on it once it runs, so tests can end it from outside (signals) while it works.
//   app_helper BUNDLE FILE
// Prints "cleanups=N" (how often the quit clean-up ran) when the application loop is over.
//   app_helper --driven BUNDLE [FILE]
// The same, and driven by lines on stdin, answered by lines on stdout. Printed unasked: "launched"
// once the window shows, "raised" each time a later start has brought it to the front (after
// "startup-id ID" when that start handed over its launcher's startup id). HELPER_USER_RUNTIME_DIR and
// HELPER_TEMP_DIR, when set, stand in for /run/user/<uid> and the temporary folder as places for the
// one-app guard's socket. Commands:
//   state     "state" and tab-separated visible=, minimized=, active=, busy= (0 or 1), output= (the
//             current record's output path, or "-"), record= (its title), result= (the result text),
//             original= and after= (the size lines), pane= (history pane shown, 0 or 1), row= (the
//             highlighted history row), preview= (the Preview has read its document, 0 or 1)
//   history   opens the history pane, then "done"
//   preview   presses Preview, then "done"
//   close-preview  closes the Preview, then "done"
//   hide      hides the window, then "done"
//   minimize  minimizes it, then "done"
//   cover     shows another window, in front of it and active (as another app's would be), then "done"
//   save      presses Save: "revealed PATH" for the copy it shows, "alert TEXT" for each alert (closed
//             at once), then "done"
//   unstoppable  from now on no signal that would stop the writer reaches it, as when it sleeps in a
//             call that does not return: "held N" for each one held back (N the signal's number),
//             then "done"
//   hold-lookups FILE  from now on the window's look at a dropped file waits while FILE exists, as on
//             a share that stopped answering (FILE.entered is made when one waits), then "done"
//   drop PATH drops the file on the window, then "done"
//   desktop-reveal  from now on Save's reveal is the desktop's own (the look at the copy, the file
//             viewer over the session bus), and a folder it would open is printed as "opened URL"
//             instead, then "done"
//   page      "page" and tab-separated drawn= (the Preview's first page is drawn, 0 or 1), status= (what
//             the Preview shows in place of pages), pages= (its page count), reading= (a first-page read
//             of the window is pending, 0 or 1), picture= (the window's first-page picture: WxH, or "-")
//   click-row N  clicks history row N, as a click on the row does, then "done"
//   rows      "rows" and tab-separated count= (history records) and pictures= (how many of them have
//             their first-page picture)
//   preview-resize W H  resizes the Preview window to W x H, then "done"
//   preview-scroll Y|end|next  scrolls the Preview to Y, to its end, or one viewport height further,
//             then "done"
//   preview-pages  "preview-pages" and tab-separated count= (pages), insight= (the pages that meet the
//             viewport, comma-separated, from 0), drawn= (the pages drawn at their current size),
//             status= (as in "page"), scroll= and max= (the vertical scroll bar), viewport= (WxH),
//             ratio= (the device pixel ratio) and first= (the first page's size in device pixels, WxH,
//             which its picture has once it is drawn)
#include "Service/CompressService.h"
#include "TestSupport.h"
#include "View/MyQLPreviewView.h"
#include "View/PreviewPanel.h"
#include "app/AppDelegate.h"
#include "app/ApplicationMain.h"
#include "app/MainWindowController.h"
#include "app/ViewController.h"
#include "platform/Bundle.h"
#include "platform/FileCopy.h"
#include "platform/PageReader.h"
#include "platform/Task.h"
#include "platform/Url.h"
#include "platform/Workspace.h"
#include "platform/widgets/Alert.h"
#include "platform/widgets/ImageView.h"
#include "platform/widgets/TableView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

// Stands in for the desktop's handler of file URLs.
class FolderRecorder : public QObject {
    Q_OBJECT
  public slots:
    void open(const QUrl& url) { say(QStringLiteral("opened ") + url.toString()); }
};

QString shownText(const QLabel* label) {
    return label && !label->isHidden() ? label->text() : QString();
}

void reportState(MainWindowController& window) {
    ViewController* vc = window.contentViewController();
    const CategoryInfoPtr record = vc->currentRecord();
    const auto output = record ? record->afterURL() : std::nullopt;
    const bool busy = ViewController::isScanning || CompressService::isRunning();
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    // All at once: a title or a result text may hold a "%1" of its own.
    say(QStringLiteral("state\tvisible=%1\tminimized=%2\tactive=%3\tbusy=%4\toutput=%5\trecord=%6\tresult=%7"
                       "\toriginal=%8\tafter=%9\tpane=%10\trow=%11\tpreview=%12")
            .arg(flag(window.isVisible()), flag(window.isMinimized()), flag(window.isActiveWindow()),
                 flag(busy), output ? output->path() : QStringLiteral("-"),
                 record ? record->title() : QString(),
                 shownText(vc->reduceTextField) + shownText(vc->reducePercentTextField) +
                     shownText(vc->reduceFailTextField),
                 shownText(vc->originalTextField), shownText(vc->afterSizeTextField),
                 flag(vc->middleRightCustomView && !vc->middleRightCustomView->isHidden()),
                 QString::number(vc->categoryTableView ? vc->categoryTableView->selectedRow() : -1),
                 flag(PreviewPanel::shared()->previewView()->hasDocument())));
}

void reportPage(MainWindowController& window) {
    const ViewController* vc = window.contentViewController();
    const MyQLPreviewView* view = PreviewPanel::shared()->previewView();
    const QImage picture = vc->pdfImageView ? vc->pdfImageView->image() : QImage();
    say(QStringLiteral("page\tdrawn=%1\tstatus=%2\tpages=%3\treading=%4\tpicture=%5")
            .arg(view->pageCount() > 0 && view->isPageRendered(0) ? QStringLiteral("1") : QStringLiteral("0"),
                 view->statusText(), QString::number(view->pageCount()),
                 vc->firstPageReadPending() ? QStringLiteral("1") : QStringLiteral("0"),
                 picture.isNull() ? QStringLiteral("-")
                                  : QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height())));
}

void reportRows(MainWindowController& window) {
    const ViewController* vc = window.contentViewController();
    const std::vector<CategoryInfoPtr> none;
    const auto& records = vc->cateService ? vc->cateService->cates() : none;
    const auto pictures = std::count_if(records.begin(), records.end(), [](const CategoryInfoPtr& record) {
        return record && record->images() && !record->images()->isNull();
    });
    say(QStringLiteral("rows\tcount=%1\tpictures=%2").arg(records.size()).arg(pictures));
}

QString joined(const QList<int>& pages) {
    QStringList texts;
    for (const int page : pages)
        texts << QString::number(page);
    return texts.join(QLatin1Char(','));
}

void reportPreviewPages() {
    const MyQLPreviewView* view = PreviewPanel::shared()->previewView();
    const QWidget* content = view->widget();
    // Page rectangles are in the content's coordinates; the viewport shows this part of it.
    const QRect shown = content ? view->viewport()->rect().translated(-content->pos()) : QRect();
    QList<int> inSight;
    QList<int> drawn;
    for (int page = 0; page < view->pageCount(); ++page) {
        if (view->pageRect(page).intersects(shown))
            inSight << page;
        if (view->isPageRendered(page))
            drawn << page;
    }
    const qreal ratio = content ? content->devicePixelRatioF() : view->devicePixelRatioF();
    const QSize first = view->pageCount() > 0 ? (QSizeF(view->pageRect(0).size()) * ratio).toSize() : QSize();
    const QScrollBar* bar = view->verticalScrollBar();
    say(QStringLiteral("preview-pages\tcount=%1\tinsight=%2\tdrawn=%3\tstatus=%4\tscroll=%5\tmax=%6"
                       "\tviewport=%7x%8\tratio=%9")
            .arg(QString::number(view->pageCount()), joined(inSight), joined(drawn), view->statusText(),
                 QString::number(bar->value()), QString::number(bar->maximum()),
                 QString::number(view->viewport()->width()), QString::number(view->viewport()->height()),
                 QString::number(ratio)) +
        QStringLiteral("\tfirst=%1x%2").arg(first.width()).arg(first.height()));
}

// False for an argument that is neither a number nor a known word.
bool scrollPreview(const QByteArray& to) {
    MyQLPreviewView* view = PreviewPanel::shared()->previewView();
    QScrollBar* bar = view->verticalScrollBar();
    if (to == "end") {
        bar->setValue(bar->maximum());
        return true;
    }
    if (to == "next") {
        bar->setValue(bar->value() + view->viewport()->height());
        return true;
    }
    bool number = false;
    const int y = to.toInt(&number);
    if (number)
        bar->setValue(y);
    return number;
}

void pressSave(MainWindowController& window) {
    // The alert is modal: it is closed from the loop it runs, and reported.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QMessageBox* alert = platform::activeAlert()) {
            say(QStringLiteral("alert ") + alert->text());
            alert->done(0);
        }
    });
    closer.start();
    ViewController* vc = window.contentViewController();
    vc->saveBtn->click();
    // The copy runs on a worker: the command is done when it has ended and its reveal has answered.
    QEventLoop wait;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
        if (vc->isSaving())
            return;
        poll.stop();
        // Queued behind the reveal's answer.
        QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
    });
    poll.start(10);
    wait.exec();
}

void cover() {
    static QPointer<QWidget> other;
    if (!other) {
        other = new QWidget;
        other->setWindowTitle(QStringLiteral("Another window"));
        other->resize(320, 200);
    }
    other->show();
    other->raise();
    other->activateWindow();
}

void run(MainWindowController& window, const QByteArray& command) {
    if (command == "state") {
        reportState(window);
        return;
    }
    if (command == "page") {
        reportPage(window);
        return;
    }
    if (command == "rows") {
        reportRows(window);
        return;
    }
    if (command == "preview-pages") {
        reportPreviewPages();
        return;
    }
    if (command.startsWith("hold-lookups ")) {
        const QString hold = QString::fromLocal8Bit(command.mid(13));
        const platform::FileCopy::Medium medium =
            testsupport::silentShare(hold, hold + QStringLiteral(".entered"), testsupport::Lookups);
        window.contentViewController()->setSizeLookup(
            [medium](const QString& path) { return ViewController::lookUpFileSize(path, medium); });
    } else if (command.startsWith("drop ")) {
        window.contentViewController()->processURL(
            {platform::Url::fileURLWithPath(QString::fromLocal8Bit(command.mid(5)))});
    } else if (command == "desktop-reveal") {
        platform::Workspace::setRevealHandler({});
        static FolderRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    } else if (command == "hide") {
        window.hide();
    } else if (command == "minimize") {
        window.showMinimized();
    } else if (command == "cover") {
        cover();
    } else if (command == "history") {
        window.contentViewController()->showHistoryList();
    } else if (command == "preview") {
        window.contentViewController()->previewAction();
    } else if (command.startsWith("click-row ")) {
        window.contentViewController()->categoryClickEvent(command.mid(10).toLongLong());
    } else if (command == "close-preview") {
        PreviewPanel::shared()->close();
    } else if (command.startsWith("preview-resize ")) {
        const QList<QByteArray> size = command.mid(15).split(' ');
        bool wide = false;
        bool high = false;
        const int width = size.value(0).toInt(&wide);
        const int height = size.value(1).toInt(&high);
        if (size.size() != 2 || !wide || !high) {
            say(QStringLiteral("unknown ") + QString::fromLocal8Bit(command));
        } else {
            PreviewPanel::shared()->resize(width, height);
        }
    } else if (command.startsWith("preview-scroll ")) {
        if (!scrollPreview(command.mid(15)))
            say(QStringLiteral("unknown ") + QString::fromLocal8Bit(command));
    } else if (command == "save") {
        pressSave(window);
    } else if (command == "unstoppable") {
        platform::Task::setSignalSender([](pid_t, int sig) {
            say(QStringLiteral("held %1").arg(sig));
            return 0;
        });
    } else {
        say(QStringLiteral("unknown ") + QString::fromLocal8Bit(command));
    }
    say(QStringLiteral("done"));
}

// Reads the commands on stdin, a line each, on the GUI thread.
void takeCommands(MainWindowController& window) {
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
    auto* pending = new QByteArray;
    QObject::connect(notifier, &QObject::destroyed, [pending] { delete pending; });
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [notifier, pending, &window] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            notifier->setEnabled(false);
            return;
        }
        pending->append(buffer, n);
        qsizetype end;
        while ((end = pending->indexOf('\n')) >= 0) {
            const QByteArray command = pending->left(end).trimmed();
            pending->remove(0, end + 1);
            run(window, command);
        }
    });
}

} // namespace

int main(int argc, char* argv[]) {
    const bool driven = argc > 1 && std::strcmp(argv[1], "--driven") == 0;
    const int first = driven ? 2 : 1;
    if (driven ? (argc != 3 && argc != 4) : argc != 3) {
        std::fprintf(stderr, "usage: %s BUNDLE FILE\n       %s --driven BUNDLE [FILE]\n", argv[0], argv[0]);
        return 2;
    }
    // No core files from the crashes the tests cause on purpose.
    struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);

    QApplication app(argc, argv);
    platform::Bundle::setMainBundlePath(QString::fromLocal8Bit(argv[first]));
    // The bundles the tests make hold no page reader: the build's serves.
    platform::PageReader::setProgram(QStringLiteral(DRALVEN_PAGE_READER));
    const QString file = argc > first + 1 ? QString::fromLocal8Bit(argv[first + 1]) : QString();

    ApplicationHooks hooks;
    hooks.launched = [file, driven](MainWindowController& window) {
        if (!file.isEmpty()) {
            QTimer::singleShot(0, &window, [&window, file] {
                window.contentViewController()->processURL({platform::Url::fileURLWithPath(file)});
            });
        }
        if (driven) {
            // No file viewer: the copy Save would show is reported instead.
            platform::Workspace::setRevealHandler(
                [](const QString& path, const QString&, platform::Workspace::RevealDone done) {
                    say(QStringLiteral("revealed ") + path);
                    done(true);
                });
            takeCommands(window);
            say(QStringLiteral("launched"));
        }
    };
    if (driven)
        hooks.broughtToFront = [](MainWindowController&, const QByteArray& startupId) {
            if (!startupId.isEmpty())
                say(QStringLiteral("startup-id ") + QString::fromLatin1(startupId));
            say(QStringLiteral("raised"));
        };
    // The test's own stand-ins for logind's runtime folder and the temporary folder, so a start
    // never puts its socket in the user's places.
    platform::SingleInstance::Places places = platform::SingleInstance::Places::fromEnvironment();
    if (qEnvironmentVariableIsSet("HELPER_USER_RUNTIME_DIR"))
        places.userRuntimeDir = qEnvironmentVariable("HELPER_USER_RUNTIME_DIR");
    if (qEnvironmentVariableIsSet("HELPER_TEMP_DIR"))
        places.temporaryDirs = {qEnvironmentVariable("HELPER_TEMP_DIR")};
    hooks.instancePlaces = places;
    hooks.finished = [](AppDelegate& delegate) {
        std::printf("cleanups=%d\n", delegate.quitCleanUpCount());
        std::fflush(stdout);
    };
    return applicationMain(hooks);
}

#include "AppHelper.moc"
