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

    // Components on 0-255, opacity 0-1 unchanged (both clamped to their range).
    static QColor colorOf(double red, double green, double blue, double alpha);
    // The font of that family at `size` points; the application's default family when the
    // platform has no such font, and the default size when `size` is not positive.
    static QFont fontNamed(const QString& name, double size);
};
