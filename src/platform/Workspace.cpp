#include "platform/Workspace.h"

#include "platform/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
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

bool showItemsOverDBus(const QString& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // The default time-out is 25 s; a file viewer that does not answer in a few seconds is not coming.
    const QDBusMessage reply = bus.call(call, QDBus::Block, Workspace::dbusTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool revealWithDesktop(const QString& path, const QString& rootPath) {
    if (path.isEmpty()) {
        if (!FileManager::isDirectory(rootPath))
            return false;
        return openWithDesktop(QUrl::fromLocalFile(QFileInfo(rootPath).absoluteFilePath()));
    }
    if (!FileManager::fileExists(path))
        return false;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (showItemsOverDBus(absolute))
        return true;
    return openWithDesktop(QUrl::fromLocalFile(QFileInfo(absolute).absolutePath()));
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

bool Workspace::selectFile(const QString& path, const QString& rootedAtPath) {
    RevealHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = revealHandler;
    }
    return handler ? handler(path, rootedAtPath) : revealWithDesktop(path, rootedAtPath);
}

void Workspace::setOpenHandler(OpenHandler handler) {
    std::lock_guard lock(handlerMutex);
    openHandler = std::move(handler);
}

void Workspace::setRevealHandler(RevealHandler handler) {
    std::lock_guard lock(handlerMutex);
    revealHandler = std::move(handler);
}

} // namespace platform
