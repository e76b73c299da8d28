/*
 * Brings a widget's top-level window forward. On X11 it talks to the window manager directly over
 * the xcb connection Qt already holds; otherwise it falls back to Qt's own activateWindow.
 * bringToFront shows, unminimizes and raises the window, then calls activate. It does so at once,
 * or, for a window that was hidden on X11, through an ExposeWatcher that waits for the first
 * expose or a 500 ms timer. activate tries activateOnX11 first. That function completes the
 * startup notification, moves the window to the current desktop and sends _NET_ACTIVE_WINDOW. The
 * helpers above it intern atoms, read one 32-bit property and send client messages to the root
 * window.
 */
#include "platform/widgets/WindowActivation.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

namespace platform {

namespace {

// Owns an xcb reply: xcb allocates replies with malloc and leaves freeing them to the caller.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Interns the atom, creating it when absent since only_if_exists is 0; a failed request gives
// XCB_ATOM_NONE. Each call is a blocking round trip to the server.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr),
                                               &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Asks for one 32-bit unit at offset 0 and returns the first item. Nullopt for a failed request, a
// missing property, a property stored in 8- or 16-bit items, or one that returns fewer than four
// bytes.
std::optional<uint32_t> property32(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                   xcb_atom_t type) {
    const auto cookie = xcb_get_property(connection, 0, window, name, type, 0, 1);
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr),
                                                &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

// Sends a format-32 client message about window to the root with the substructure masks, so a
// window manager listening on the root receives it. data fills data32 from the start; the
// remaining slots stay zero from the value-initialised event.
void sendToRoot(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                std::initializer_list<uint32_t> data) {
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::size_t i = 0;
    for (const uint32_t value : data)
        event.data.data32[i++] = value;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

// The launch time a startup id carries ("..._TIME<server time>"), or 0 (now) when it has none.
uint32_t launchTime(const QByteArray& startupId) {
    // The last _TIME marker counts. For example, "app-42_TIME12345" gives 12345, while "_TIMEabc"
    // or a value above 32 bits gives 0.
    const qsizetype at = startupId.lastIndexOf("_TIME");
    if (at < 0)
        return 0;
    bool ok = false;
    const qulonglong time = startupId.mid(at + 5).toULongLong(&ok);
    return ok && time <= 0xffffffffULL ? static_cast<uint32_t>(time) : 0;
}

// Ends the launcher's startup notification for this id: "remove: ID=..." in pieces of 20 bytes, as
// the startup notification protocol has it.
void completeStartup(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                     const QByteArray& startupId) {
    const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    if (begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE)
        return;
    // The NUL sent after the text marks its end. A 30-byte text plus the NUL goes out as 20 bytes
    // under the BEGIN type and 11 under the follow-on type, with the rest of that last event zero.
    QByteArray message = "remove: ID=\"" + startupId + '"';
    message.append('\0');
    for (qsizetype offset = 0; offset < message.size(); offset += 20) {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = window;
        event.type = offset == 0 ? begin : more;
        const qsizetype piece = std::min<qsizetype>(20, message.size() - offset);
        std::memcpy(event.data.data8, message.constData() + offset, static_cast<std::size_t>(piece));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
}

// Asks an EWMH window manager to bring the window over to the current workspace and to activate it.
// False when no such window manager runs.
bool activateOnX11(QWindow& window, const QByteArray& startupId) {
    // Qt's X11 native interface exists only on the xcb platform; anywhere else connection stays
    // null and the caller falls back to Qt.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const xcb_window_t id = static_cast<xcb_window_t>(window.winId());
    // The query-tree reply supplies the root of the window's screen, which every request below is
    // addressed to.
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr), &std::free);
    if (!tree)
        return false;
    const xcb_window_t root = tree->root;
    // Sent before the window-manager check, so the startup notification is completed even when no
    // EWMH manager is found.
    if (!startupId.isEmpty())
        completeStartup(connection, root, id, startupId);
    // The mere presence of _NET_SUPPORTING_WM_CHECK on the root counts as a running EWMH manager;
    // its value is not followed.
    const bool managed =
        property32(connection, root, atom(connection, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW)
            .has_value();
    if (managed) {
        // A window on another workspace comes to the one the user is on.
        const xcb_atom_t desktopAtom = atom(connection, "_NET_WM_DESKTOP");
        const auto current =
            property32(connection, root, atom(connection, "_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL);
        const auto desktop = property32(connection, id, desktopAtom, XCB_ATOM_CARDINAL);
        // 0xffffffff is EWMH's "on all desktops" value, and such a window is left where it is. The
        // 2 is the source indication, as for activation.
        if (current && desktop && *desktop != 0xffffffffU && *desktop != *current)
            sendToRoot(connection, root, id, desktopAtom, {*current, 2});
        // The data is source indication 2, then the launch time (0 without a startup id), then no
        // currently active window of this client.
        sendToRoot(connection, root, id, atom(connection, "_NET_ACTIVE_WINDOW"),
                   {2, launchTime(startupId), XCB_WINDOW_NONE});
    }
    // Flushes so the requests reach the server now rather than with Qt's next batch of output.
    xcb_flush(connection);
    return managed;
}

void activate(QWidget& widget, const QByteArray& startupId) {
    QWindow* handle = widget.windowHandle();
    if (handle && activateOnX11(*handle, startupId))
        return;
    // Qt on Wayland hands this token to the compositor with the activation request.
    if (!startupId.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland"))
        qputenv("XDG_ACTIVATION_TOKEN", startupId);
    // Reached on Wayland, on other platforms, and on X11 without an EWMH manager or without a
    // native window.
    widget.activateWindow();
}

// Asks once the window is exposed, then goes.
class ExposeWatcher : public QObject {
  public:
    // Parented to the window, so it goes with it; window_ is guarded in case the window dies while
    // the watcher waits for deleteLater.
    ExposeWatcher(QWidget& window, const QByteArray& startupId)
        : QObject(&window), window_(&window), startupId_(startupId) {}
    void ask() {
        // Both the expose filter and the 500 ms timer call ask; asked_ keeps the second call from
        // activating again before deleteLater takes effect.
        if (asked_)
            return;
        asked_ = true;
        if (window_)
            activate(*window_, startupId_);
        deleteLater();
    }

  protected:
    // Installed on the QWindow, which receives the expose events. It returns false so the event
    // still reaches the window.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed() && window_) {
            watched->removeEventFilter(this);
            ask();
        }
        return false;
    }

  private:
    QPointer<QWidget> window_;
    QByteArray startupId_;
    bool asked_ = false;
};

} // namespace

void bringToFront(QWidget& window, const QByteArray& startupId) {
    // Read before show() changes it: only a window that was hidden has to wait to be mapped before
    // the request can work.
    const bool wasHidden = window.isHidden();
    if (wasHidden)
        window.show();
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.raise();
    QWindow* handle = window.windowHandle();
    // Activates at once for a window already shown, for one without a native window, and on any
    // platform other than xcb.
    if (!wasHidden || !handle || QGuiApplication::platformName() != QLatin1String("xcb")) {
        activate(window, startupId);
        return;
    }
    // A window that was not mapped is the window manager's only once it shows: ask then (or after a
    // moment, should it never be exposed).
    auto* watcher = new ExposeWatcher(window, startupId);
    handle->installEventFilter(watcher);
    // The watcher is the timer's context object, so the timed call is dropped if the expose path
    // has already deleted it.
    QTimer::singleShot(500, watcher, [watcher] { watcher->ask(); });
}

} // namespace platform
