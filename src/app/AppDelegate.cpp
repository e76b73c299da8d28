#include "app/AppDelegate.h"

#include "app/ConfigureWindow.h"
#include "app/ViewController.h"

#include "Model/SettingInfo.h"
#include "Service/CompressService.h"
#include "platform/CrashReporter.h"
#include "platform/FileManager.h"
#include "platform/TerminationSignals.h"
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}

AppDelegate::~AppDelegate() = default;

platform::Url AppDelegate::workingFolderURL() {
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty())
        return {};
    return platform::Url::fileURLWithPath(dataHome).appendingPathComponent(QStringLiteral("com.dralven.") +
                                                                           SettingInfo::appName());
}

void AppDelegate::applicationDidFinishLaunching() {
    platform::CrashReporter::start(SettingInfo::appName());
    CompressService::setAcceptingRuns(true);

    const QString folder = handleURL(workingFolderURL());
    // The folder holds compressed copies of the user's documents: private to the user.
    if (!folder.isEmpty() && !platform::FileManager::itemExists(folder))
        platform::FileManager::createDirectory(folder, true, 0700);

    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    ++quitCleanUps_;
    emit willCleanUp();
    // A writer still running would write a fresh output after the clean-up and outlive the app.
    // Stop it and give it a moment to go, so what we remove stays removed; a job still on its way
    // to the writer starts none.
    CompressService::setAcceptingRuns(false);
    if (CompressService::isRunning()) {
        CompressService::terminateRunning();
        const QDeadlineTimer deadline(writerExitWaitMs);
        while (CompressService::isRunning() && !deadline.hasExpired())
            QThread::msleep(10);
    }

    // A save still copying an output reads it until it ends; it ends or is dropped before the clean-up.
    if (auto* main = qobject_cast<ViewController*>(ViewController::mainController.data()))
        main->finishSaving(saveFinishWaitMs);

    const QString folder = handleURL(workingFolderURL());
    if (folder.isEmpty())
        return TerminateReply::TerminateNow;
    const auto entries = platform::FileManager::visibleEntries(folder);
    if (!entries)
        return TerminateReply::TerminateNow;
    for (const QString& entry : *entries) {
        const QString name = platform::lastPathComponentOfText(entry);
        if (name.contains(QLatin1String("output")) && name.contains(QLatin1String("pdf")))
            platform::FileManager::removeItem(entry); // a failure must not hold up quitting
    }
    return TerminateReply::TerminateNow;
}

void AppDelegate::applicationWillTerminate() {}

QString AppDelegate::handleURL(const platform::Url& url) const {
    return platform::urlToPath(url);
}

void AppDelegate::checkFirstTimeLaunch() {
    QSettings defaults(QStringLiteral("com.dralven"), SettingInfo::appName());
    const QString key = SettingInfo::appName() + QStringLiteral("HasLaunchedOnce");
    if (defaults.value(key, false).toBool())
        return;
    defaults.setValue(key, true);
    defaults.sync();
}

void AppDelegate::terminate() {
    // Qt closes every window on its way out, and a close of the main window comes back here;
    // the clean-up (with its wait for the writer) must not run a second time.
    if (!quitApproved_) {
        if (applicationShouldTerminate() != TerminateReply::TerminateNow)
            return;
        quitApproved_ = true;
        applicationWillTerminate();
    }
    QCoreApplication::quit();
}

bool AppDelegate::handleTerminationSignals() {
    if (terminationSignals_)
        return true;
    auto handler = std::make_unique<platform::TerminationSignals>();
    if (!handler->install())
        return false;
    // A logout, `kill`, a closed terminal or Ctrl+C would otherwise end the app where it stands,
    // with the writer still running and its outputs left behind.
    connect(handler.get(), &platform::TerminationSignals::received, this, [this] { terminate(); });
    terminationSignals_ = std::move(handler);
    return true;
}

void AppDelegate::stopHandlingTerminationSignals() {
    terminationSignals_.reset();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Quit || watched != QCoreApplication::instance() || quitApproved_)
        return QObject::eventFilter(watched, event);
    if (applicationShouldTerminate() != TerminateReply::TerminateNow) {
        event->ignore();
        return true;
    }
    quitApproved_ = true;
    applicationWillTerminate();
    return false;
}

void AppDelegate::showHistoryList() {
    // Only the first main window controller is reached, and only when it is one.
    if (auto* main = qobject_cast<ViewController*>(ViewController::mainController.data()))
        main->showHistoryList();
}

void AppDelegate::hideHistoryList() {
    if (auto* main = qobject_cast<ViewController*>(ViewController::mainController.data()))
        main->hideHistoryList();
}

void AppDelegate::openConfigure() {
    ConfigureWindow::openConfigureWindow();
}

void AppDelegate::openLink(const QString& key) {
    // A missing key hands the key itself on, as the settings reader gives it.
    if (const auto url = platform::Url::fromString(SettingInfo::valueOf(key)))
        platform::Workspace::openURL(*url);
}

void AppDelegate::supportAction() {
    openLink(QStringLiteral("support_link"));
}
void AppDelegate::homeAction() {
    openLink(QStringLiteral("home_link"));
}
void AppDelegate::productAction() {
    openLink(QStringLiteral("product_link"));
}
void AppDelegate::helpAction() {
    openLink(QStringLiteral("help_link"));
}
void AppDelegate::fackbookAction() {
    openLink(QStringLiteral("fackbook_link"));
}
void AppDelegate::feedbackAction() {
    openLink(QStringLiteral("feedback_link"));
}
