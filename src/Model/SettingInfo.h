#pragma once

#include <QMap>
#include <QString>

// Read-only configuration from the application bundle.
class SettingInfo {
  public:
    SettingInfo() = default;

    // The information key "Company": names the settings and theme files. Fixed after first use.
    static const QString& fileName();
    // The information key "Name": names the working folder. Fixed after first use.
    static const QString& appName();
    // The settings file (fileName() + "Setting.plist"), read afresh at every access; string values only.
    static QMap<QString, QString> AllSettings();
    // The settings value of a key, or the key itself.
    static QString valueOf(const QString& key);
};
