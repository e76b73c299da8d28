#pragma once

#include <QObject>

class QWidget;

namespace platform {

// The title-bar settings of a window. On a Linux desktop the window manager draws the frame, so the
// window keeps its decorations; a hidden title means no title text, and the other flags are kept here
// for the code that asks about them.
class WindowChrome : public QObject {
  public:
    enum class TitleVisibility { Visible, Hidden };
    enum StyleMask : unsigned {
        Titled = 1u << 0,
        Closable = 1u << 1,
        Miniaturizable = 1u << 2,
        Resizable = 1u << 3,
        FullSizeContentView = 1u << 15
    };

    // The chrome record of a top-level window, created on first use.
    static WindowChrome& of(QWidget* window);

    TitleVisibility titleVisibility() const { return titleVisibility_; }
    void setTitleVisibility(TitleVisibility visibility);
    bool isMovableByWindowBackground() const { return movable_; }
    void setMovableByWindowBackground(bool movable) { movable_ = movable; }
    bool titlebarAppearsTransparent() const { return transparent_; }
    void setTitlebarAppearsTransparent(bool transparent) { transparent_ = transparent; }
    unsigned styleMask() const { return styleMask_; }
    void setStyleMask(unsigned mask) { styleMask_ = mask; }
    void addStyleMask(unsigned bits) { styleMask_ |= bits; }
    // The title as set, shown only while the title is visible.
    void setTitle(const QString& title);
    const QString& title() const { return title_; }

  private:
    explicit WindowChrome(QWidget* window);
    void apply();

    QWidget* window_;
    TitleVisibility titleVisibility_ = TitleVisibility::Visible;
    bool movable_ = false;
    bool transparent_ = false;
    unsigned styleMask_ = Titled | Closable | Miniaturizable | Resizable;
    QString title_;
};

} // namespace platform
