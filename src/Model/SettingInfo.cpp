/*
 * Reads the app's information dictionary and a settings plist into plain strings. The two names
 * are looked up once and cached in function-local statics. AllSettings rebuilds its map from the
 * file on every call, and valueOf builds on it, so each lookup rereads and reparses the whole
 * file.
 */
#include "Model/SettingInfo.h"

#include "platform/Bundle.h"

namespace {
QString infoString(const QString& key, const QString& fallback) {
    const auto* value = platform::Bundle::main().infoDictionary().find(key);
    // Without the key the app still runs: it falls back to its own name.
    return value && value->isString() ? value->toString() : fallback;
}
} // namespace

const QString& SettingInfo::fileName() {
    // Initialised once on the first call, which C++ makes thread-safe; later changes to the
    // information dictionary are not seen.
    static const QString value = infoString(QStringLiteral("Company"), QStringLiteral("Dralven"));
    return value;
}

const QString& SettingInfo::appName() {
    static const QString value = infoString(QStringLiteral("Name"), QStringLiteral("DralvenPDF"));
    return value;
}

QMap<QString, QString> SettingInfo::AllSettings() {
    QMap<QString, QString> table;
    const auto path = platform::Bundle::main().pathForResource(fileName() + QStringLiteral("Setting"),
                                                               QStringLiteral("plist"));
    if (!path)
        return table;
    const auto root = platform::readPlistFile(*path);
    if (!root || !root->isDictionary())
        return table;
    // Non-string values such as numbers or booleans are dropped, so looking them up falls back to
    // the key itself.
    for (const auto& [key, value] : root->toDictionary()) {
        if (value.isString())
            table.insert(key, value.toString());
    }
    return table;
}

QString SettingInfo::valueOf(const QString& key) {
    const auto table = AllSettings();
    const auto it = table.constFind(key);
    // A missing key echoes the key, so valueOf("Title") with no such entry returns "Title".
    return it == table.constEnd() ? key : it.value();
}
