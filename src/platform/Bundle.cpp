/*
 * Builds bundle objects from a folder path. Each one reads Contents/Info.plist once, at
 * construction, and keeps its default value unless the file parses as a dictionary. One
 * process-wide main bundle is created lazily under a mutex from the executable's folder, or
 * replaced outright by setMainBundlePath.
 */
#include "platform/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <memory>
#include <mutex>

namespace platform {

namespace {
std::mutex mainMutex;
std::unique_ptr<Bundle> mainBundle;

QString discoverMainBundlePath() {
    // <bundle>/Contents/MacOS/<exe>
    QDir dir(QCoreApplication::applicationDirPath());
    // Climbs two levels only when both folder names match, so /opt/X.app/Contents/MacOS gives
    // /opt/X.app.
    if (dir.dirName() == QLatin1String("MacOS") && dir.cdUp() && dir.dirName() == QLatin1String("Contents") &&
        dir.cdUp())
        return dir.absolutePath();
    // Otherwise the executable's own folder stands as the bundle.
    return QCoreApplication::applicationDirPath();
}
} // namespace

Bundle::Bundle(const QString& bundlePath) : path_(QDir::cleanPath(bundlePath)) {
    if (auto info = readPlistFile(path_ + QStringLiteral("/Contents/Info.plist"));
        info && info->isDictionary())
        info_ = std::move(*info);
}

QString Bundle::mainStoryboardFile() const {
    const PlistValue* name = info_.find(QStringLiteral("NSMainStoryboardFile"));
    // A key holding anything but a string also yields an empty name.
    return name && name->isString() ? name->toString() : QString();
}

const Bundle& Bundle::main() {
    std::lock_guard lock(mainMutex);
    if (!mainBundle)
        mainBundle = std::make_unique<Bundle>(discoverMainBundlePath());
    return *mainBundle;
}

void Bundle::setMainBundlePath(const QString& bundlePath) {
    std::lock_guard lock(mainMutex);
    mainBundle = std::make_unique<Bundle>(bundlePath);
}

std::optional<QString> Bundle::pathForResource(const QString& name, const QString& type) const {
    QString file = resourcesPath() + QLatin1Char('/') + name;
    // With an empty type no dot is added, so the name is taken as the whole file name.
    if (!type.isEmpty())
        file += QLatin1Char('.') + type;
    if (!QFileInfo::exists(file))
        return std::nullopt;
    return file;
}

} // namespace platform
