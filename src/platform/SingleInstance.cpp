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
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

struct SingleInstance::Record {
    enum class State { None, Listening, Quitting, Unreachable };
    State state = State::None;
    qint64 pid = 0;
    QString socket;
};

namespace {

constexpr char raiseWord[] = "raise";
// Longer than any message of ours: whoever sends more is not a start of this app.
constexpr qint64 maxMessage = sizeof raiseWord + SingleInstance::maxStartupId + 1;
// A connection that says nothing is dropped after this long.
constexpr int idleConnectionMs = 2000;

bool ownedDirectory(const QByteArray& path, struct stat& st) {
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
    if (!ownedDirectory(path, st))
        return false;
    return (st.st_mode & 077) == 0 || ::chmod(path.constData(), 0700) == 0;
}

// A folder of ours that is already closed to everyone else (a session's runtime folder): used as it
// is, never changed.
bool closedFolder(const QString& folder) {
    struct stat st = {};
    return QDir::isAbsolutePath(folder) && ownedDirectory(QFile::encodeName(folder), st) &&
           (st.st_mode & 077) == 0;
}

// The path with every link resolved, also where its last parts do not exist yet (the working folder
// is made at launch, after this check).
QString canonicalPath(const QString& path) {
    QString existing = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    QStringList missing;
    for (;;) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty()) {
            missing.prepend(canonical);
            return QDir::cleanPath(missing.join(QLatin1Char('/')));
        }
        const QFileInfo info(existing);
        if (info.isRoot() || existing.isEmpty())
            return QDir::cleanPath(QDir::current().absoluteFilePath(path));
        missing.prepend(info.fileName());
        existing = info.absolutePath();
    }
}

bool fitsLocalSocket(const QString& path) {
    return static_cast<std::size_t>(QFile::encodeName(path).size()) < sizeof(sockaddr_un::sun_path);
}

// A socket a later start may talk to: ours, in a folder that nobody else may write to, so nobody else
// can have put it there.
bool trustedSocket(const QString& path) {
    if (!QDir::isAbsolutePath(path) || !fitsLocalSocket(path))
        return false;
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
        st.st_uid != ::geteuid())
        return false;
    struct stat folder = {};
    return ownedDirectory(QFile::encodeName(QFileInfo(path).absolutePath()), folder) &&
           (folder.st_mode & 022) == 0;
}

bool peerIsUs(qintptr descriptor, qint64* pid) {
    struct ucred peer = {};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::geteuid())
        return false;
    if (pid)
        *pid = peer.pid;
    return true;
}

} // namespace

bool SingleInstance::isValidStartupId(const QByteArray& id) {
    if (id.isEmpty() || id.size() > maxStartupId)
        return false;
    // Printable, without blanks or the characters a startup notification message would have to escape.
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return c > ' ' && c < 0x7f && c != '"' && c != '\\'; });
}

SingleInstance::Places SingleInstance::Places::fromEnvironment() {
    Places places;
    places.runtimeDir = QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    places.userRuntimeDir = QStringLiteral("/run/user/") + QString::number(::geteuid());
    places.temporaryDirs = {QDir::tempPath(), QStringLiteral("/tmp")};
    return places;
}

QStringList SingleInstance::Places::socketFolders(int* runtimeFolders) const {
    // Runtime folders are used as they are; a folder of ours in the temporary folder is made only when
    // no runtime folder will do.
    // A desktop's runtime folder is logind's, and the temporary folder is often /tmp: each is tried once.
    QStringList folders{runtimeDir};
    if (userRuntimeDir != runtimeDir)
        folders << userRuntimeDir;
    if (runtimeFolders)
        *runtimeFolders = static_cast<int>(folders.size());
    const QString uid = QString::number(::geteuid());
    for (const QString& temp : temporaryDirs) {
        const QString folder = QDir::cleanPath(temp) + QStringLiteral("/dralven-") + uid;
        if (QDir::isAbsolutePath(temp) && !folders.contains(folder))
            folders << folder;
    }
    return folders;
}

SingleInstance::SingleInstance(const QString& workingFolder, QObject* parent)
    : SingleInstance(workingFolder, Places::fromEnvironment(), parent) {}

SingleInstance::SingleInstance(const QString& workingFolder, Places places, QObject* parent)
    : QObject(parent), places_(std::move(places)) {
    if (workingFolder.isEmpty())
        return;
    const QFileInfo folder(canonicalPath(workingFolder));
    folder_ = folder.absolutePath() + QLatin1Char('/') + folder.fileName() + QStringLiteral(".Instance");
    name_ = QString::fromLatin1(
        QCryptographicHash::hash(QFile::encodeName(folder.filePath()), QCryptographicHash::Sha256)
            .toHex()
            .left(16));
}

SingleInstance::~SingleInstance() {
    release();
}

QString SingleInstance::lockPath() const {
    return folder_ + QLatin1Char('/') + name_ + QStringLiteral(".lock");
}

QString SingleInstance::recordPath() const {
    return folder_ + QLatin1Char('/') + name_ + QStringLiteral(".record");
}

SingleInstance::Outcome SingleInstance::start(int waitMs, const QByteArray& startupId) {
    if (lockFd_ >= 0)
        return Outcome::Claimed;
    if (name_.isEmpty())
        return Outcome::Unguarded;
    QDeadlineTimer deadline(waitMs);
    bool quitting = false;
    for (;;) {
        switch (tryLock()) {
        case Lock::Taken:
            holderPid_ = 0;
            listen();
            return Outcome::Claimed;
        case Lock::Failed:
            return Outcome::Unguarded;
        case Lock::Held:
            break;
        }
        const Record record = readRecord();
        holderPid_ = record.pid;
        // A holder that is alive but answers nowhere is on its way out (or has only just taken the
        // lock): wait for the lock, as long as a quit may take.
        const auto waitForTheLock = [&] {
            if (!quitting)
                deadline = QDeadlineTimer(quitWaitMs);
            quitting = true;
        };
        const auto timeLeft = [&] {
            return static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, waitMs));
        };
        Ask ask = Ask::NotThere;
        switch (record.state) {
        case Record::State::Quitting:
            waitForTheLock();
            break;
        case Record::State::Listening:
            ask = askToRaise(record.socket, timeLeft(), startupId);
            // Gone from where the record says: a record that could not be rewritten as the holder
            // began its quit, or one a dead holder left; the holder may answer where it listens now.
            if (ask == Ask::Gone)
                ask = askAnySocket(timeLeft(), startupId);
            if (ask == Ask::Gone)
                waitForTheLock();
            break;
        case Record::State::Unreachable:
            return Outcome::NoAnswer;
        case Record::State::None:
            // No record (a full disk kept the holder from writing one): ask it where it listens.
            ask = askAnySocket(timeLeft(), startupId);
            if (ask == Ask::Gone)
                waitForTheLock();
            break;
        }
        if (ask == Ask::Answered)
            return Outcome::Raised;
        if (ask == Ask::Silent)
            return Outcome::NoAnswer;
        if (deadline.hasExpired())
            return Outcome::NoAnswer;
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

SingleInstance::Record SingleInstance::readRecord() const {
    Record record;
    QFile file(recordPath());
    if (!QFileInfo(file).isFile() || QFileInfo(file).isSymLink() || !file.open(QIODevice::ReadOnly))
        return record;
    const QByteArray text = file.read(4096);
    // "pid N\n" and then "socket PATH\n", "quitting\n" or "unreachable\n"; written whole (renamed into
    // place), so anything else is not ours.
    const qsizetype end = text.indexOf('\n');
    if (!text.startsWith("pid ") || end < 0 || !text.endsWith('\n'))
        return record;
    bool ok = false;
    const qint64 pid = text.mid(4, end - 4).toLongLong(&ok);
    if (!ok || pid <= 0)
        return record;
    const QByteArray state = text.mid(end + 1, text.size() - end - 2);
    if (state.startsWith("socket ")) {
        record.state = Record::State::Listening;
        record.socket = QFile::decodeName(state.mid(7));
    } else if (state == "quitting") {
        record.state = Record::State::Quitting;
    } else if (state == "unreachable") {
        record.state = Record::State::Unreachable;
    } else {
        return record;
    }
    record.pid = pid;
    return record;
}

void SingleInstance::writeRecord(const QByteArray& state) {
    const QByteArray text =
        "pid " + QByteArray::number(static_cast<qint64>(::getpid())) + '\n' + state + '\n';
    const QByteArray next = QFile::encodeName(recordPath() + QStringLiteral(".new"));
    const int fd = ::open(next.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const bool whole = ::write(fd, text.constData(), static_cast<std::size_t>(text.size())) == text.size();
    ::close(fd);
    // Renamed into place, so a later start reads a record whole or not at all.
    if (!whole || ::rename(next.constData(), QFile::encodeName(recordPath()).constData()) != 0)
        ::unlink(next.constData());
}

SingleInstance::Ask SingleInstance::askToRaise(const QString& socketPath, int timeoutMs,
                                               const QByteArray& startupId) {
    struct stat st = {};
    if (!QDir::isAbsolutePath(socketPath) || ::lstat(QFile::encodeName(socketPath).constData(), &st) != 0)
        return Ask::Gone;
    if (!trustedSocket(socketPath))
        return Ask::NotThere;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return deadline.hasExpired() ? Ask::Silent : Ask::Gone;
    // Only our own user's app is asked (and told the startup id).
    qint64 pid = 0;
    if (!peerIsUs(socket.socketDescriptor(), &pid))
        return Ask::NotThere;
    if (pid > 0)
        holderPid_ = pid;
    QByteArray message = raiseWord;
    if (isValidStartupId(startupId))
        message += ' ' + startupId;
    socket.write(message + '\n');
    socket.flush();
    while (!socket.canReadLine()) {
        if (socket.state() != QLocalSocket::ConnectedState)
            return Ask::Gone; // it stopped listening: on its way out
        if (deadline.hasExpired())
            return Ask::Silent;
        socket.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    return socket.readLine(maxMessage) == answerMessage ? Ask::Answered : Ask::NotThere;
}

SingleInstance::Ask SingleInstance::askAnySocket(int timeoutMs, const QByteArray& startupId) {
    const QDeadlineTimer deadline(timeoutMs);
    for (const QString& folder : places_.socketFolders()) {
        if (folder.isEmpty())
            continue;
        const Ask ask =
            askToRaise(folder + QLatin1Char('/') + socketName(),
                       static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)), startupId);
        if (ask == Ask::Answered || ask == Ask::Silent)
            return ask;
    }
    return Ask::Gone;
}

QString SingleInstance::socketName() const {
    return QStringLiteral("dralven-") + name_ + QStringLiteral(".socket");
}

void SingleInstance::listen() {
    // A record a dead holder left must not speak for this app should its own not get written (a full
    // disk): a later start then looks for this app's socket by its name.
    ::unlink(QFile::encodeName(recordPath()).constData());
    // Short private places for the socket: the session's runtime folder when it is ours and closed to
    // others, else a private folder in the temporary folder.
    int runtimeFolders = 0;
    const QStringList folders = places_.socketFolders(&runtimeFolders);

    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    for (int i = 0; i < folders.size() && socket_.isEmpty(); ++i) {
        const QString path = folders[i] + QLatin1Char('/') + socketName();
        if (!fitsLocalSocket(path) ||
            !(i < runtimeFolders ? closedFolder(folders[i]) : privateFolder(folders[i])))
            continue;
        // We hold the lock: a socket standing there was left by a holder that died.
        QLocalServer::removeServer(path);
        if (server->listen(path))
            socket_ = path;
    }
    if (socket_.isEmpty()) {
        delete server;
        // Later starts learn at once that this app cannot be reached, rather than waiting for it.
        writeRecord("unreachable");
        return;
    }
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // The socket's folder is private already; the peer's user is checked as well.
            if (!peerIsUs(socket->socketDescriptor(), nullptr)) {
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
    writeRecord("socket " + QFile::encodeName(socket_));
}

void SingleInstance::read(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxMessage)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(maxMessage + 1);
    QByteArray startupId;
    if (line != raiseMessage) {
        const QByteArray prefix = QByteArray(raiseWord) + ' ';
        if (line.startsWith(prefix) && line.endsWith('\n'))
            startupId = line.mid(prefix.size(), line.size() - prefix.size() - 1);
        if (!isValidStartupId(startupId)) {
            socket->abort();
            return;
        }
    }
    socket->write(answerMessage);
    socket->flush();
    socket->disconnectFromServer();
    emit raiseRequested(startupId);
}

void SingleInstance::stopListening() {
    if (lockFd_ >= 0)
        writeRecord("quitting");
    // Closing removes the socket file.
    delete server_.data();
    socket_.clear();
}

void SingleInstance::release() {
    stopListening();
    if (lockFd_ < 0)
        return;
    ::unlink(QFile::encodeName(recordPath()).constData());
    // Removed while still held, so a start that opened it meanwhile sees it is gone (see tryLock).
    ::unlink(QFile::encodeName(lockPath()).constData());
    ::close(lockFd_);
    lockFd_ = -1;
}

} // namespace platform
