#include "View/TrackingArea.h"

#include <QEnterEvent>
#include <QMouseEvent>

TrackingArea::TrackingArea(QWidget* view, Callbacks callbacks)
    : view_(view), callbacks_(std::move(callbacks)) {
    // Movement inside the view is what crosses a rectangle smaller than the view.
    if (view)
        view->setMouseTracking(true);
}

void TrackingArea::addTrackingRect(const QRect& rect, bool assumeInside) {
    tracked_.push_back({rect, assumeInside, assumeInside});
}

std::vector<QRect> TrackingArea::rects() const {
    std::vector<QRect> out;
    for (const Tracked& t : tracked_)
        out.push_back(t.rect);
    return out;
}

void TrackingArea::handle(QEvent* event) {
    if (!view_)
        return;
    switch (event->type()) {
    case QEvent::Show:
        // Placed in a window: the first showing, or the first one after a move to another window.
        if (!placed_ || view_->window() != window_) {
            placed_ = true;
            window_ = view_->window();
            if (callbacks_.movedToWindow)
                callbacks_.movedToWindow();
        }
        break;
    case QEvent::Enter: {
        const QPoint at = static_cast<QEnterEvent*>(event)->position().toPoint();
        pointerAt(&at, event);
        break;
    }
    case QEvent::MouseMove: {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        pointerAt(&at, event);
        break;
    }
    case QEvent::Leave:
        pointerAt(nullptr, event);
        break;
    default:
        break;
    }
}

void TrackingArea::pointerAt(const QPoint* position, QEvent* event) {
    for (Tracked& t : tracked_) {
        // The view sees the pointer only while it is over the view, so an entry into the view
        // proves the pointer was outside until now: an assumed "inside" turns out false.
        if (t.assumed) {
            t.assumed = false;
            if (event->type() == QEvent::Enter && t.inside) {
                t.inside = false;
                report(false, event);
            }
        }
        const bool inside = position && t.rect.contains(*position);
        if (inside == t.inside)
            continue;
        t.inside = inside;
        report(inside, event);
    }
}

void TrackingArea::report(bool entered, QEvent* event) const {
    const auto& callback = entered ? callbacks_.entered : callbacks_.exited;
    if (callback)
        callback(event);
}
