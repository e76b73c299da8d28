#pragma once

#include <QByteArray>

class QWidget;

namespace platform {

// Brings a top-level window to the user, as a click on it in a task bar or pager would: shown and not
// minimized, on the current workspace, on top, and with the keyboard focus. `startupId` is what the
// launcher handed to the start that asked for it (DESKTOP_STARTUP_ID on X11, an activation token on
// Wayland), if anything: its time tells the window manager how fresh the request is, and its
// startup notification is completed, so the launcher stops showing a start in progress.
//
// On X11 the request goes to the window manager as a pager's (EWMH source indication 2): window
// managers keep a background app from taking the focus on its own, but not the user's own request,
// which this is. Without a window manager, and on other platforms, Qt's own activation is used.
void bringToFront(QWidget& window, const QByteArray& startupId = {});

} // namespace platform
