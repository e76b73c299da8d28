#include "platform/Workspace.h"

#include "platform/Dispatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <mutex>

namespace platform {

namespace {
std::mutex handlerMutex;
Workspace::OpenHandler openHandler;
Workspace::RevealHandler revealHandler;

bool openWithDesktop(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

Workspace::FileLookup fileLookup;

std::optional<FileCopy::Status> lookAt(const QString& path) {
    Workspace::FileLookup lookup;
    {
        std::lock_guard lock(handlerMutex);
        lookup = fileLookup;
    }
    return lookup ? lookup(path) : FileCopy::statusOf(path);
}

// Asks the file viewer over the session bus without waiting for it; `shown` comes from its reply,
// or from opening the folder when there is no viewer, it fails or it does not answer in time.
// Runs on the GUI thread, once the file has been looked at.
void showWithDesktop(const QString& path, const QString& rootPath,
                     const std::optional<FileCopy::Status>& status, const Workspace::RevealDone& shown) {
    if (path.isEmpty()) {
        shown(status && status->directory &&
              openWithDesktop(QUrl::fromLocalFile(QFileInfo(rootPath).absoluteFilePath())));
        return;
    }
    if (!status || !status->exists) {
        shown(false);
        return;
    }
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(absolute).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        shown(openWithDesktop(folder));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    // The default time-out is 25 s; a file viewer that does not answer in a few seconds is not coming.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, Workspace::dbusTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [shown, folder](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         shown(!finished->isError() || openWithDesktop(folder));
                     });
}

// Nothing of the GUI thread waits for the look at the file: it runs where a child can be left behind.
void revealWithDesktop(const QString& path, const QString& rootPath, const Workspace::RevealDone& shown) {
    const QString looked = path.isEmpty() ? rootPath : path;
    if (looked.isEmpty()) {
        shown(false);
        return;
    }
    dispatchLookupAsync([path, rootPath, looked, shown] {
        const auto status = lookAt(looked);
        dispatchMainAsync(
            [path, rootPath, status, shown] { showWithDesktop(path, rootPath, status, shown); });
    });
}
} // namespace

bool Workspace::openURL(const platform::Url& url) {
    OpenHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = openHandler;
    }
    return handler ? handler(url.qUrl()) : openWithDesktop(url.qUrl());
}

void Workspace::selectFile(const QString& path, const QString& rootedAtPath, RevealDone done) {
    RevealHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = revealHandler;
    }
    // The answer always comes through the main queue: callers may show an alert in it.
    RevealDone answer = [done = std::move(done)](bool shown) {
        dispatchMainAsync([done, shown] {
            if (done)
                done(shown);
        });
    };
    if (handler)
        handler(path, rootedAtPath, std::move(answer));
    else
        revealWithDesktop(path, rootedAtPath, answer);
}

void Workspace::setOpenHandler(OpenHandler handler) {
    std::lock_guard lock(handlerMutex);
    openHandler = std::move(handler);
}

void Workspace::setRevealHandler(RevealHandler handler) {
    std::lock_guard lock(handlerMutex);
    revealHandler = std::move(handler);
}

void Workspace::setFileLookup(FileLookup lookup) {
    std::lock_guard lock(handlerMutex);
    fileLookup = std::move(lookup);
}

} // namespace platform
