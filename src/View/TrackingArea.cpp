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
    tracked_.push_back({rect, assumeInside});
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
    for (std::size_t i = 0; i < tracked_.size(); ++i) {
        const bool inside = position && tracked_[i].rect.contains(*position);
        if (inside == tracked_[i].inside)
            continue;
        tracked_[i].inside = inside;
        const auto& report = inside ? callbacks_.entered : callbacks_.exited;
        if (report)
            report(event);
    }
}
