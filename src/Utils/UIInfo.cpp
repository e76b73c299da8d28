/*
 * Loads the theme plist named SettingInfo::fileName() plus "UI" into MyUI records, then turns them
 * into Qt colours, gradient colour lists and fonts. readRecord decides which sub-keys to read from
 * the words color, font, button and gradual in each top-level key. Every ns accessor goes through
 * nsMyUI and AllUIs, so each lookup rereads the whole file, and a key that is missing yields a
 * default MyUI.
 */
#include "Utils/UIInfo.h"

#include "Model/SettingInfo.h"
#include "platform/Bundle.h"
#include "platform/Plist.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <optional>

using platform::PlistValue;

namespace {

// A whole number is a plist integer, or a real that carries no fraction.
std::optional<double> wholeNumber(const PlistValue* value) {
    if (!value)
        return std::nullopt;
    if (value->isInteger())
        return static_cast<double>(value->toInteger());
    if (value->isReal()) {
        const double v = value->toReal();
        // 3.0 passes, while 3.5, NaN and infinities are rejected.
        if (std::isfinite(v) && std::trunc(v) == v)
            return v;
    }
    return std::nullopt;
}

std::optional<double> number(const PlistValue* value) {
    // Fractions are allowed here, as opacity and point size need them; NaN and infinities are
    // rejected.
    if (!value || !value->isNumber())
        return std::nullopt;
    const double v = value->toReal();
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

// Case-sensitive, so "fontTitle" matches "font" but "FontTitle" does not.
bool contains(const QString& key, const char* word) {
    return key.contains(QLatin1String(word), Qt::CaseSensitive);
}

// An absent sub-key takes `absent`; one of the wrong kind keeps the value the record already has.
void readWhole(const PlistValue& entry, const char* subKey, double absent, double& field) {
    const PlistValue* value = entry.find(QLatin1String(subKey));
    if (!value)
        field = absent;
    else if (const auto v = wholeNumber(value))
        field = *v;
}

void readNumber(const PlistValue& entry, const char* subKey, double absent, double& field) {
    const PlistValue* value = entry.find(QLatin1String(subKey));
    if (!value)
        field = absent;
    else if (const auto v = number(value))
        field = *v;
}

MyUI::Stop readStop(const PlistValue& stop) {
    MyUI::Stop s{0, 0, 0, 0};
    const char* keys[] = {"red", "green", "blue", "alpha"};
    for (std::size_t i = 0; i < 4; ++i)
        s[i] = wholeNumber(stop.find(QLatin1String(keys[i]))).value_or(0);
    return s;
}

MyUI readRecord(const QString& key, const PlistValue& entry) {
    MyUI ui;
    if (!entry.isDictionary())
        return ui;
    // Font keys read text colour too; a key such as "buttonfont" collects both the font and the
    // button fields.
    if (contains(key, "color") || contains(key, "font")) {
        readWhole(entry, "red", 0, ui.red);
        readWhole(entry, "green", 0, ui.green);
        readWhole(entry, "blue", 0, ui.blue);
        readNumber(entry, "alpha", 1, ui.alpha);
    }
    if (contains(key, "font")) {
        const PlistValue* name = entry.find(QStringLiteral("name"));
        // An absent name gives Times-Roman, while a non-string name keeps the default Arial.
        if (!name)
            ui.name = QStringLiteral("Times-Roman");
        else if (name->isString())
            ui.name = name->toString();
        readNumber(entry, "size", 12, ui.size);
        // Weight passes through a double so that readWhole can be reused for it; an absent weight
        // gives 12.
        double weight = static_cast<double>(ui.weight);
        readWhole(entry, "weight", 12, weight);
        // A whole number far outside the 64-bit range cannot be stored; keep the default then.
        if (weight >= -9.2e18 && weight <= 9.2e18)
            ui.weight = static_cast<std::int64_t>(weight);
    }
    if (contains(key, "button")) {
        readWhole(entry, "bred", 0, ui.bred);
        readWhole(entry, "bgreen", 0, ui.bgreen);
        readWhole(entry, "bblue", 0, ui.bblue);
        readNumber(entry, "balpha", 0, ui.balpha);
    }
    if (contains(key, "gradual")) {
        const PlistValue* colors = entry.find(QStringLiteral("colors"));
        if (colors && colors->isArray()) {
            for (const PlistValue& stop : colors->toArray()) {
                // Non-dictionary entries are skipped, so the list can be shorter than the plist
                // array.
                if (stop.isDictionary())
                    ui.gradual.push_back(readStop(stop));
            }
        }
    }
    return ui;
}

float unit(double v) {
    return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

} // namespace

// Out-of-range values are clamped: Qt turns an opacity above 1 into an invalid colour, and a
// stop opacity of 255 must stay opaque.
QColor UIInfo::colorOf(double red, double green, double blue, double alpha) {
    // Components are divided by 255 and then clamped: red 300 gives 1.18, stored as 1. A stop
    // alpha of 255 becomes 1, so the stop stays opaque.
    return QColor::fromRgbF(unit(red / 255.0), unit(green / 255.0), unit(blue / 255.0), unit(alpha));
}

QFont UIInfo::fontNamed(const QString& name, double size) {
    // An empty name or one not installed falls back to the application's font family instead of a
    // Qt substitute.
    QFont font = !name.isEmpty() && QFontDatabase::hasFamily(name) ? QFont(name)
                                                                   : QFont(QGuiApplication::font().family());
    // A size of zero or less keeps the chosen family's default point size.
    if (size > 0)
        font.setPointSizeF(size);
    return font;
}

QMap<QString, MyUI> UIInfo::AllUIs() {
    QMap<QString, MyUI> uis;
    const auto path = platform::Bundle::main().pathForResource(SettingInfo::fileName() + QStringLiteral("UI"),
                                                               QStringLiteral("plist"));
    if (!path)
        return uis;
    const auto root = platform::readPlistFile(*path);
    if (!root || !root->isDictionary())
        return uis;
    for (const auto& [key, entry] : root->toDictionary())
        uis.insert(key, readRecord(key, entry));
    return uis;
}

MyUI UIInfo::nsMyUI(const QString& key) {
    // A missing key gives the default record: Arial 12, opaque black text, transparent button
    // colour and no gradient stops.
    return AllUIs().value(key, MyUI());
}

QColor UIInfo::nsColor(const QString& key) {
    const MyUI ui = nsMyUI(key);
    return colorOf(ui.red, ui.green, ui.blue, ui.alpha);
}

QColor UIInfo::nsFontColor(const QString& key) {
    // Text colour uses the same red, green, blue and alpha fields as nsColor.
    return nsColor(key);
}

QList<QColor> UIInfo::nsGradualColor(const QString& key) {
    QList<QColor> colors;
    for (const MyUI::Stop& stop : nsMyUI(key).gradual)
        colors.append(colorOf(stop[0], stop[1], stop[2], stop[3]));
    return colors;
}

QFont UIInfo::nsFont(const QString& key) {
    const MyUI ui = nsMyUI(key);
    return fontNamed(ui.name, ui.size);
}

QString& UIInfo::colorModel() {
    // Returned by reference, so any assignment through it changes the one shared value, which
    // starts as "Light".
    static QString model = QStringLiteral("Light");
    return model;
}
