/*
 * Keeps a window's title-bar settings in one QObject child per window, found again by its object
 * name. The title is stored separately from the window, and the window is given either that title
 * or an empty one, depending on the visibility.
 */
#include "platform/widgets/WindowChrome.h"

#include <QWidget>

namespace platform {

WindowChrome::WindowChrome(QWidget* window)
    : QObject(window), window_(window), title_(window->windowTitle()) {
    setObjectName(QStringLiteral("platform_WindowChrome"));
}

// Searches direct children only, so a chrome object of a nested widget is never picked up; the
// first call creates one parented to window.
WindowChrome& WindowChrome::of(QWidget* window) {
    if (auto* existing = window->findChild<WindowChrome*>(QStringLiteral("platform_WindowChrome"),
                                                          Qt::FindDirectChildrenOnly))
        return *existing;
    return *new WindowChrome(window);
}

void WindowChrome::setTitleVisibility(TitleVisibility visibility) {
    titleVisibility_ = visibility;
    apply();
}

void WindowChrome::setTitle(const QString& title) {
    title_ = title;
    apply();
}

void WindowChrome::apply() {
    // A hidden title clears the window's title but keeps title_, so making it visible again
    // restores the text.
    window_->setWindowTitle(titleVisibility_ == TitleVisibility::Hidden ? QString() : title_);
}

} // namespace platform
