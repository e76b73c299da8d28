/*
 * Answers FileManager's questions with std::filesystem calls that report errors through error
 * codes, so a failure becomes false or none instead of an exception. Folder creation uses mkdir
 * and chmod directly, so the final folder gets exactly the permissions asked for. Each copy goes
 * to a FileCopy made for that one call. No state is kept between calls.
 */
#include "platform/FileManager.h"

#include "platform/FileCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace platform {

static fs::path toPath(const QString& path) {
    return fs::path(path.toStdString());
}

bool FileManager::fileExists(const QString& path) {
    if (path.isEmpty())
        return false;
    std::error_code ec;
    // fs::status follows links, so a dangling link or a failed lookup gives a not-found or unknown
    // status, and exists reports false for both.
    return fs::exists(fs::status(toPath(path), ec));
}

bool FileManager::itemExists(const QString& path) {
    if (path.isEmpty())
        return false;
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link counts as present even when its target
    // is gone.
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
    // Checking for a regular file first means a folder or a device gives none, never a size.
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
        // Missing parents come from create_directories with default permissions; only the last
        // folder gets `permissions`. For "/a/b/c", "/a/b" is made here and "c" by mkdir.
        if (parent != path && !QFileInfo::exists(parent)) {
            std::error_code ec;
            fs::create_directories(toPath(parent), ec);
            if (ec)
                return false;
        }
    }
    // mkdir fails when anything already stands at the path, so an existing folder gives false.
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
    // remove_all counts what it removed, so a path with nothing at it gives 0 and false.
    return !ec && removed > 0;
}

std::optional<QStringList> FileManager::visibleEntries(const QString& folder) {
    std::error_code ec;
    fs::directory_iterator it(toPath(folder), ec);
    if (ec)
        return std::nullopt;
    QStringList entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error part-way through stops the listing, and the entries gathered so far are still
        // returned.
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
    // A FileCopy copies only once, so each call makes its own.
    FileCopy copy;
    return copy.copy(from, to);
}

} // namespace platform
