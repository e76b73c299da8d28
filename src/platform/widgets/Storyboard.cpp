/*
 * A process-wide registry maps "storyboard/identifier" keys to scene factories and maps each
 * storyboard name to its initial scene identifier. Storyboard objects hold only a name and look
 * everything up here, so scenes must be registered before they are instantiated. Nothing here
 * takes a lock.
 */
#include "platform/widgets/Storyboard.h"

#include <QHash>

namespace platform {

namespace {
struct Registry {
    QHash<QString, Storyboard::Factory> scenes;
    QHash<QString, QString> initial;
};
// A function-local static, built on first use, so registrations made during other static
// initialisation find it already constructed.
Registry& registry() {
    static Registry r;
    return r;
}
QString sceneKey(const QString& storyboard, const QString& identifier) {
    return storyboard + QLatin1Char('/') + identifier;
}
} // namespace

void Storyboard::registerScene(const QString& storyboard, const QString& identifier, Factory factory) {
    // Inserting under an existing key replaces the earlier factory; the initial-scene map behaves
    // the same way.
    registry().scenes.insert(sceneKey(storyboard, identifier), std::move(factory));
}

void Storyboard::registerInitialScene(const QString& storyboard, const QString& identifier) {
    registry().initial.insert(storyboard, identifier);
}

bool Storyboard::hasScene(const QString& storyboard, const QString& identifier) {
    return registry().scenes.contains(sceneKey(storyboard, identifier));
}

QObject* Storyboard::instantiateController(const QString& identifier) const {
    const auto it = registry().scenes.constFind(sceneKey(name_, identifier));
    // The caller gets whatever the factory returns; the registry keeps no reference to it.
    return it == registry().scenes.constEnd() ? nullptr : (*it)();
}

QObject* Storyboard::instantiateInitialController() const {
    const auto it = registry().initial.constFind(name_);
    // An initial identifier with no registered scene gives null, just like an unknown identifier.
    return it == registry().initial.constEnd() ? nullptr : instantiateController(*it);
}

} // namespace platform
