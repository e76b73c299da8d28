#pragma once

#include "Utils/MyUI.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QMap>
#include <QString>

// Theme lookups by theme key. The theme file (SettingInfo::fileName() + "UI.plist") is read and
// parsed again at every lookup; nothing is cached.
class UIInfo {
  public:
    UIInfo() = default;

    static QMap<QString, MyUI> AllUIs();
    static MyUI nsMyUI(const QString& key);
    static QColor nsColor(const QString& key);
    static QColor nsFontColor(const QString& key);
    static QList<QColor> nsGradualColor(const QString& key);
    static QFont nsFont(const QString& key);

    // "Light" from the start; no lookup reads it.
    static QString& colorModel();
};
