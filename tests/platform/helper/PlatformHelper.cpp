// A child process for the platform tests: things a test binary cannot do to itself
// (die of a signal, meet a desktop without a session bus).
#include "platform/Bundle.h"
#include "platform/CrashReporter.h"
#include "platform/FileCopy.h"
#include "platform/PageReader.h"
#include "platform/PdfDocument.h"
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QObject>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {
class FolderRecorder : public QObject {
    Q_OBJECT
  public slots:
    void open(const QUrl& url) { std::printf("opened=%s\n", url.toString().toUtf8().constData()); }
};
} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s crash BUNDLE NAME SIGNAL | child-crash BUNDLE NAME SIGNAL | run BUNDLE NAME "
                     "| reveal PATH | copy FROM TO named|unnamed | open-document READER FILE | "
                     "read-documents READER FILE COUNT\n",
                     argv[0]);
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    if (mode == QLatin1String("crash") && argc == 5) {
        // No core files from deliberate crashes.
        struct rlimit none = {0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        platform::Bundle::setMainBundlePath(QString::fromLocal8Bit(argv[2]));
        platform::CrashReporter::start(QString::fromLocal8Bit(argv[3]),
                                       platform::Bundle(QString::fromLocal8Bit(argv[2])));
        std::printf("reports=%s\n", platform::CrashReporter::reportsFolder().toUtf8().constData());
        std::fflush(stdout);
        ::raise(std::atoi(argv[4]));
        return 3; // not reached when the signal kills us
    }
    if (mode == QLatin1String("child-crash") && argc == 5) {
        // A child that faults between its fork and its exec, then the app itself.
        struct rlimit none = {0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        QCoreApplication app(argc, argv);
        platform::Bundle::setMainBundlePath(QString::fromLocal8Bit(argv[2]));
        platform::CrashReporter::start(QString::fromLocal8Bit(argv[3]),
                                       platform::Bundle(QString::fromLocal8Bit(argv[2])));
        std::printf("reports=%s\n", platform::CrashReporter::reportsFolder().toUtf8().constData());
        const int sig = std::atoi(argv[4]);
        QProcess child;
        child.setProgram(QStringLiteral("/bin/true"));
        child.setChildProcessModifier([sig] { ::kill(::getpid(), sig); });
        child.start();
        child.waitForFinished(10000);
        std::printf("child=%d\n", child.exitStatus() == QProcess::CrashExit ? child.exitCode() : -1);
        std::fflush(stdout);
        ::raise(sig);
        return 3; // not reached when the signal kills us
    }
    if (mode == QLatin1String("run") && argc == 4) {
        QCoreApplication app(argc, argv);
        platform::Bundle::setMainBundlePath(QString::fromLocal8Bit(argv[2]));
        platform::CrashReporter::start(QString::fromLocal8Bit(argv[3]),
                                       platform::Bundle(QString::fromLocal8Bit(argv[2])));
        std::printf("reports=%s\n", platform::CrashReporter::reportsFolder().toUtf8().constData());
        return 0;
    }
    if (mode == QLatin1String("copy") && argc == 5) {
        // A copy that never gets past its first chunk, until this process is killed.
        platform::FileCopy::Options options;
        options.unnamedTemporary = std::strcmp(argv[4], "unnamed") == 0;
        options.keepGoing = [](std::int64_t) {
            std::printf("copying\n");
            std::fflush(stdout);
            for (;;)
                ::pause();
            return true;
        };
        platform::FileCopy copy;
        return copy.copy(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), options) ? 0 : 1;
    }
    if (mode == QLatin1String("open-document") && argc == 4) {
        // Says when its page reader has started, then keeps the document until it is ended.
        platform::PageReader::setProgram(QString::fromLocal8Bit(argv[2]));
        const auto document = platform::PdfDocument::open(QString::fromLocal8Bit(argv[3]),
                                                          [](platform::PdfDocument::Interrupter) {
                                                              std::printf("started\n");
                                                              std::fflush(stdout);
                                                          });
        std::printf("opened=%d\n", document ? document->pageCount() : -1);
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    if (mode == QLatin1String("read-documents") && argc == 5) {
        // Opens the file COUNT times in a row, each document gone before the next.
        platform::PageReader::setProgram(QString::fromLocal8Bit(argv[2]));
        for (int i = 0; i < std::atoi(argv[4]); ++i) {
            const auto document = platform::PdfDocument::open(QString::fromLocal8Bit(argv[3]));
            std::printf("opened=%d apart=%d\n", document ? document->pageCount() : -1,
                        document && document->readsApart() ? 1 : 0);
        }
        return 0;
    }
    if (mode == QLatin1String("reveal")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        FolderRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        // How often the event loop turned while the answer was awaited.
        int ticks = 0;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&ticks] { ++ticks; });
        heartbeat.start(10);
        platform::Workspace::selectFile(QString::fromLocal8Bit(argv[2]), QString(), [&ticks](bool shown) {
            std::printf("result=%d\nticks=%d\n", shown ? 1 : 0, ticks);
            QCoreApplication::quit();
        });
        return app.exec();
    }
    return 2;
}

#include "PlatformHelper.moc"
