#include "platform/FileCopy.h"

#include "platform/FileManager.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Closes the descriptor on every way out.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// 0666 less the umask. umask() cannot be read without setting it, which would race with threads
// creating files meanwhile, so it is read from /proc where it can be.
mode_t usualMode() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return 0666 & ~static_cast<mode_t>(mask);
            }
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

ssize_t readSome(int fd, char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace

bool FileCopy::copy(const QString& from, const QString& to, const Options& options) {
    if (from.isEmpty() || to.isEmpty() || FileManager::itemExists(to) || abandoned())
        return false;
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    Descriptor in(::open(source.constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;

    // An unnamed file (O_TMPFILE) has no name to leave behind, even when the app is killed midway.
    // Linking it into place goes through /proc; without /proc, or where the file system has no
    // unnamed files (FUSE, NFS, FAT: EOPNOTSUPP, EISDIR, ...), a hidden named file stands in.
    const QByteArray folder = QFile::encodeName(QFileInfo(to).absolutePath());
    Descriptor out;
    bool unnamed = false;
    if (options.unnamedTemporary && ::access("/proc/self/fd", X_OK) == 0) {
        out.reset(::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        unnamed = out.get() >= 0;
    }
    if (!unnamed) {
        QByteArray name = folder + "/.dralven-copy-XXXXXX";
        out.reset(::mkostemp(name.data(), O_CLOEXEC));
        if (out.get() < 0)
            return false;
        if (!setTemporaryName(name)) {
            ::unlink(name.constData());
            return false;
        }
    }
    const auto fail = [this] {
        dropTemporaryName();
        return false;
    };

    std::vector<char> buffer(std::size_t(1) << 18);
    std::int64_t copied = 0;
    for (;;) {
        const ssize_t n = readSome(in.get(), buffer.data(), buffer.size());
        if (n < 0)
            return fail();
        if (n == 0)
            break;
        if (!writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n)))
            return fail(); // disk full, medium gone
        copied += n;
        if (abandoned() || (options.keepGoing && !options.keepGoing(copied)))
            return fail();
    }
    // A medium that fails on the way to the disk says so here, not at the write.
    if (::fsync(out.get()) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
        return fail();
    // A temporary file is private (0600); the copy gets the permissions a new file usually has.
    ::fchmod(out.get(), usualMode());
    if (abandoned())
        return fail();

    if (unnamed) {
        // linkat() fails when the final name is taken (a link pointing nowhere included), so nothing
        // that stands there is ever replaced or written through. Unlinked, the file goes with `out`.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(out.get());
        return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0;
    }
    std::unique_lock lock(mutex_);
    if (abandoned_ || temporaryName_.isEmpty())
        return false;
    const QByteArray temp = temporaryName_;
    lock.unlock();
    if (::link(temp.constData(), target.constData()) == 0) {
        dropTemporaryName();
        return true;
    }
    if (errno == EEXIST || FileManager::itemExists(to))
        return fail();
    // Folders without hard links (some removable media): move the finished copy into place,
    // refusing a name taken meanwhile where the file system can tell.
    out.reset(-1);
    if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL || FileManager::itemExists(to) ||
            ::rename(temp.constData(), target.constData()) != 0)
            return fail();
    }
    dropTemporaryName(false);
    return true;
}

void FileCopy::abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    if (!temporaryName_.isEmpty())
        ::unlink(temporaryName_.constData());
    temporaryName_.clear();
}

bool FileCopy::abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
}

bool FileCopy::setTemporaryName(const QByteArray& name) {
    std::lock_guard lock(mutex_);
    if (abandoned_)
        return false;
    temporaryName_ = name;
    return true;
}

void FileCopy::dropTemporaryName(bool removeFile) {
    std::lock_guard lock(mutex_);
    if (removeFile && !temporaryName_.isEmpty())
        ::unlink(temporaryName_.constData());
    temporaryName_.clear();
}

} // namespace platform
