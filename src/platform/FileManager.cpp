#include "platform/FileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

static fs::path toPath(const QString& path) {
    return fs::path(path.toStdString());
}

bool FileManager::fileExists(const QString& path) {
    if (path.isEmpty())
        return false;
    std::error_code ec;
    return fs::exists(fs::status(toPath(path), ec));
}

bool FileManager::itemExists(const QString& path) {
    if (path.isEmpty())
        return false;
    std::error_code ec;
    return fs::exists(fs::symlink_status(toPath(path), ec));
}

bool FileManager::isDirectory(const QString& path) {
    std::error_code ec;
    return !path.isEmpty() && fs::is_directory(toPath(path), ec);
}

std::optional<std::int64_t> FileManager::fileSize(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    std::error_code ec;
    const auto status = fs::status(toPath(path), ec);
    if (ec || !fs::is_regular_file(status))
        return std::nullopt;
    const auto size = fs::file_size(toPath(path), ec);
    if (ec)
        return std::nullopt;
    return static_cast<std::int64_t>(size);
}

bool FileManager::createDirectory(const QString& path, bool withIntermediateDirectories,
                                  unsigned permissions) {
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    if (withIntermediateDirectories) {
        const QString parent = QFileInfo(QDir::cleanPath(path)).path();
        if (parent != path && !QFileInfo::exists(parent)) {
            std::error_code ec;
            fs::create_directories(toPath(parent), ec);
            if (ec)
                return false;
        }
    }
    if (::mkdir(native.constData(), static_cast<mode_t>(permissions)) != 0)
        return false;
    // mkdir honours the umask; set exactly what was asked for.
    ::chmod(native.constData(), static_cast<mode_t>(permissions));
    return true;
}

bool FileManager::removeItem(const QString& path) {
    if (path.isEmpty())
        return false;
    std::error_code ec;
    const auto removed = fs::remove_all(toPath(path), ec);
    return !ec && removed > 0;
}

std::optional<QStringList> FileManager::visibleEntries(const QString& folder) {
    std::error_code ec;
    fs::directory_iterator it(toPath(folder), ec);
    if (ec)
        return std::nullopt;
    QStringList entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const QString name = QString::fromStdString(it->path().filename().string());
        if (name.startsWith(QLatin1Char('.')))
            continue;
        entries << QString::fromStdString(it->path().string());
    }
    return entries;
}

bool FileManager::copyItem(const QString& from, const QString& to) {
    if (from.isEmpty() || to.isEmpty() || itemExists(to))
        return false;
    QFile source(from);
    if (!QFileInfo(from).isFile() || !source.open(QIODevice::ReadOnly))
        return false;
    const QString folder = QFileInfo(to).absolutePath();
    QTemporaryFile temp(folder + QStringLiteral("/.dralven-copy-XXXXXX"));
    temp.setAutoRemove(true);
    if (!temp.open())
        return false;
    char buffer[1 << 16];
    for (;;) {
        const qint64 n = source.read(buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (temp.write(buffer, n) != n)
            return false;
    }
    if (!temp.flush())
        return false;
    ::fsync(temp.handle());
    const QByteArray tempName = QFile::encodeName(temp.fileName());
    const QByteArray finalName = QFile::encodeName(to);
    // link() fails when the final name is taken (a link pointing nowhere included), so nothing that
    // stands there is ever replaced or written through.
    if (::link(tempName.constData(), finalName.constData()) != 0) {
        if (errno == EEXIST || itemExists(to))
            return false;
        // Folders without hard links (some removable media): move the finished copy into place,
        // refusing a name taken meanwhile where the file system can tell.
        temp.close();
        if (::renameat2(AT_FDCWD, tempName.constData(), AT_FDCWD, finalName.constData(), RENAME_NOREPLACE) !=
            0) {
            if (errno != EINVAL || itemExists(to) ||
                ::rename(tempName.constData(), finalName.constData()) != 0)
                return false;
        }
        temp.setAutoRemove(false);
    }
    // A copy made through a temporary file is private (0600); give it the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(finalName.constData(), 0666 & ~mask);
    return true; // the temporary name goes with `temp`
}

} // namespace platform
