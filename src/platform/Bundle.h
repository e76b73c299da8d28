#pragma once

#include "platform/Plist.h"
#include "platform/Url.h"

#include <QString>
#include <optional>

namespace platform {

// An application bundle folder: <path>/Contents/{Info.plist,MacOS,Resources}.
class Bundle {
  public:
    explicit Bundle(const QString& bundlePath);

    // The bundle around the running executable (Contents/MacOS/<exe>); tests point it elsewhere.
    static const Bundle& main();
    // Replaces the main bundle for the rest of the process (tests, tools).
    static void setMainBundlePath(const QString& bundlePath);

    const QString& bundlePath() const { return path_; }
    Url bundleURL() const { return Url::fileURLWithPath(path_ + QLatin1Char('/')); }
    // The information property list; an empty dictionary when it is missing or unreadable.
    const PlistValue& infoDictionary() const { return info_; }
    // Contents/Resources/<name>.<type> when something is there; none otherwise.
    std::optional<QString> pathForResource(const QString& name, const QString& type) const;
    QString resourcesPath() const { return path_ + QStringLiteral("/Contents/Resources"); }
    // The name of the window definitions to load at launch (NSMainStoryboardFile); empty when the
    // information property list names none.
    QString mainStoryboardFile() const;

  private:
    QString path_;
    PlistValue info_;
};

} // namespace platform
