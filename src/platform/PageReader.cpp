#include "platform/PageReader.h"

#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/SocketIo.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace wire = pdfpages::wire;

namespace {
std::mutex programMutex;
QString programOverride;

// Whoever installed the app learns once that a share's files are read in the app, whose descriptor of
// such a file then holds up its children while the share is silent.
void sayOnceItCannotStart(const QByteArray& exe, int error) {
    static std::once_flag said;
    std::call_once(said, [&] {
        std::fprintf(stderr,
                     "Dralven PDF: the page reader cannot be started from %s (%s); files on FUSE shares are "
                     "read in the app instead.\n",
                     exe.constData(), std::strerror(error));
    });
}
} // namespace

void PageReader::setProgram(const QString& path) {
    std::lock_guard lock(programMutex);
    programOverride = path;
}

QString PageReader::program() {
    {
        std::lock_guard lock(programMutex);
        if (!programOverride.isEmpty())
            return programOverride;
    }
    return Bundle::main().bundlePath() + QStringLiteral("/Contents/MacOS/dralven-pages");
}

std::shared_ptr<PageReader>
PageReader::start(const QString& path,
                  const std::function<void(const std::shared_ptr<PageReader>&)>& started) {
    const QByteArray exe = QFile::encodeName(program());
    const QByteArray file = QFile::encodeName(path);
    if (file.isEmpty())
        return nullptr;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;

    // posix_spawn starts it without copying the app's page tables, and the reader gets only its
    // end of the socket, a null standard input and the app's standard output and error.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], wire::kReaderFd);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, wire::kReaderFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(exe.constData()), const_cast<char*>(file.constData()), nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, exe.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    if (failed != 0) {
        ::close(pair[0]);
        sayOnceItCannotStart(exe, failed);
        return nullptr;
    }
    std::shared_ptr<PageReader> reader(new PageReader(pair[0], pid));
    if (started)
        started(reader);
    wire::Opened opened;
    if (!socketio::receiveAll(reader->fd_, &opened, sizeof opened))
        return reader; // it went at once (or was interrupted): nothing could be read
    reader->opened_ = opened.ok == 1 && opened.pages >= 0;
    reader->pages_ = reader->opened_ ? opened.pages : 0;
    return reader;
}

PageReader::~PageReader() {
    ::close(fd_);
    // Nothing of the reader is wanted any more; it may be inside a share's call, so its end is
    // waited for on a thread that may wait, never here.
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0)
        dispatchLookupAsync([pid = pid_] {
            int ended = 0;
            while (::waitpid(pid, &ended, 0) < 0 && errno == EINTR) {
            }
        });
}

void PageReader::interrupt() {
    interrupted_ = true;
    ::shutdown(fd_, SHUT_RDWR);
}

std::optional<pdfpages::Box> PageReader::mediaBox(int pageIndex) {
    wire::Request request;
    request.op = wire::Request::MediaBox;
    request.page = pageIndex;
    wire::BoxAnswer answer;
    if (interrupted_ || !opened_ || !socketio::sendAll(fd_, &request, sizeof request) ||
        !socketio::receiveAll(fd_, &answer, sizeof answer) || answer.ok != 1)
        return std::nullopt;
    return pdfpages::Box{answer.x, answer.y, answer.width, answer.height};
}

QImage PageReader::renderPage(int pageIndex, const QSize& size, const QRect& region, QSize* picture) {
    if (picture)
        *picture = QSize();
    if (interrupted_ || !opened_ || size.isEmpty() ||
        !pdfpages::withinBounds(region.width(), region.height()))
        return {};
    wire::Request request;
    request.op = wire::Request::Render;
    request.page = pageIndex;
    request.width = size.width();
    request.height = size.height();
    request.x = region.x();
    request.y = region.y();
    request.regionWidth = region.width();
    request.regionHeight = region.height();
    wire::PictureAnswer answer;
    if (!socketio::sendAll(fd_, &request, sizeof request) ||
        !socketio::receiveAll(fd_, &answer, sizeof answer)) {
        interrupt(); // gone
        return {};
    }
    if (answer.ok == 0)
        return {}; // refused or not drawn: the next picture may be
    // The picture fits inside what was asked, and the part drawn is what of the region lies within it;
    // Poppler's ARGB32 rows are packed, as a QImage's are. Anything else is no answer to this request,
    // and the rows that follow could not be told from the next answer.
    const QSize whole(answer.pictureWidth, answer.pictureHeight);
    const QRect part(answer.x, answer.y, answer.width, answer.height);
    const bool fits = answer.ok == 1 && !whole.isEmpty() && whole.width() <= size.width() &&
                      whole.height() <= size.height();
    if (!fits || part != region.intersected(QRect(QPoint(), whole)) ||
        !pdfpages::withinBounds(part.width(), part.height()) || answer.bytesPerRow != part.width() * 4) {
        interrupt();
        return {};
    }
    QImage image(part.size(), QImage::Format_ARGB32);
    if (image.isNull() || image.bytesPerLine() != answer.bytesPerRow) {
        interrupt();
        return {};
    }
    if (!socketio::receiveAll(fd_, image.bits(), static_cast<std::size_t>(image.sizeInBytes()))) {
        interrupt();
        return {};
    }
    if (picture)
        *picture = whole;
    return image;
}

} // namespace platform
