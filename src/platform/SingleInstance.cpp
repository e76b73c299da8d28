#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Longer than any message of ours: whoever sends more is not a start of this app.
constexpr qint64 maxMessage = 16;
// A connection that says nothing is dropped after this long.
constexpr int idleConnectionMs = 2000;

bool ownedFolder(const QByteArray& path) {
    struct stat st = {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// A folder of ours that nobody else may enter: made so, or found so (a folder of ours that others
// may enter is closed to them).
bool privateFolder(const QString& folder) {
    if (!QDir().mkpath(QFileInfo(folder).absolutePath()))
        return false;
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st = {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 077) == 0 || ::chmod(path.constData(), 0700) == 0;
}

QString baseFolder(const QString& workingFolder) {
    // The session's runtime folder counts only when it is there and ours.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && ownedFolder(QFile::encodeName(runtime)))
        return QDir::cleanPath(runtime);
    return QFileInfo(workingFolder).absolutePath();
}

} // namespace

SingleInstance::SingleInstance(const QString& workingFolder, QObject* parent) : QObject(parent) {
    if (workingFolder.isEmpty())
        return;
    const QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(workingFolder));
    folder_ =
        baseFolder(folder) + QLatin1Char('/') + QFileInfo(folder).fileName() + QStringLiteral(".Instance");
    name_ = QString::fromLatin1(
        QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex().left(16));
}

SingleInstance::~SingleInstance() {
    release();
}

QString SingleInstance::lockPath() const {
    return folder_ + QLatin1Char('/') + name_ + QStringLiteral(".lock");
}

QString SingleInstance::socketPath() const {
    return folder_ + QLatin1Char('/') + name_ + QStringLiteral(".socket");
}

SingleInstance::Outcome SingleInstance::start(int waitMs) {
    if (lockFd_ >= 0)
        return Outcome::Claimed;
    if (name_.isEmpty())
        return Outcome::Unguarded;
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        switch (tryLock()) {
        case Lock::Taken:
            listen();
            return Outcome::Claimed;
        case Lock::Failed:
            return Outcome::Unguarded;
        case Lock::Held:
            break;
        }
        if (askToRaise(static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, waitMs))))
            return Outcome::Raised;
        if (deadline.hasExpired())
            return Outcome::NoAnswer;
        // The holder is still getting its socket ready, or it is on its way out.
        QThread::msleep(20);
    }
}

SingleInstance::Lock SingleInstance::tryLock() {
    if (!privateFolder(folder_))
        return Lock::Failed;
    const QByteArray path = QFile::encodeName(lockPath());
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return Lock::Failed;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EINTR)
                continue;
            return error == EWOULDBLOCK ? Lock::Held : Lock::Failed;
        }
        // A holder on its way out removes the file before it lets go: a lock on that file guards
        // nothing, so open the one that stands there now.
        struct stat locked = {};
        struct stat named = {};
        if (::fstat(fd, &locked) == 0 && ::lstat(path.constData(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            lockFd_ = fd;
            return Lock::Taken;
        }
        ::close(fd);
    }
    return Lock::Held;
}

bool SingleInstance::askToRaise(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(raiseMessage);
    socket.flush();
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
    }
    return socket.readLine(maxMessage) == answerMessage;
}

void SingleInstance::listen() {
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock: a socket standing there was left by a holder that died.
    QLocalServer::removeServer(socketPath());
    if (!server->listen(socketPath())) {
        delete server;
        return;
    }
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // The folder is private already; the peer's user is checked as well.
            struct ucred peer = {};
            socklen_t size = sizeof peer;
            if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer,
                             &size) != 0 ||
                peer.uid != ::geteuid()) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            QTimer::singleShot(idleConnectionMs, socket, [socket] { socket->abort(); });
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
            read(socket);
        }
    });
    server_ = server;
}

void SingleInstance::read(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxMessage)
            socket->abort();
        return;
    }
    if (socket->readLine(maxMessage + 1) != raiseMessage) {
        socket->abort();
        return;
    }
    socket->write(answerMessage);
    socket->flush();
    socket->disconnectFromServer();
    emit raiseRequested();
}

void SingleInstance::stopListening() {
    // Closing removes the socket file.
    delete server_.data();
}

void SingleInstance::release() {
    stopListening();
    if (lockFd_ < 0)
        return;
    // Removed while still held, so a start that opened it meanwhile sees it is gone (see tryLock).
    ::unlink(QFile::encodeName(lockPath()).constData());
    ::close(lockFd_);
    lockFd_ = -1;
}

} // namespace platform
