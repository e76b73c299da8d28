#pragma once

#include "platform/Bundle.h"

#include <QObject>
#include <QString>
#include <functional>

namespace platform {

// Window definitions by name: each scene is built by a factory the app registers once, and is
// instantiated by its identifier, as storyboard scenes are.
class Storyboard {
  public:
    using Factory = std::function<QObject*()>;

    explicit Storyboard(QString name) : name_(std::move(name)) {}
    // The window definitions that the bundle's information property list names for launch.
    static Storyboard main(const Bundle& bundle = Bundle::main()) {
        return Storyboard(bundle.mainStoryboardFile());
    }

    static void registerScene(const QString& storyboard, const QString& identifier, Factory factory);
    static void registerInitialScene(const QString& storyboard, const QString& identifier);
    static bool hasScene(const QString& storyboard, const QString& identifier);

    // A new controller of the scene; null when the storyboard has no such scene.
    QObject* instantiateController(const QString& identifier) const;
    QObject* instantiateInitialController() const;
    const QString& name() const { return name_; }

  private:
    QString name_;
};

} // namespace platform
