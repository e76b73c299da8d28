#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <vector>

class QEvent;

// Hover rectangles of a view, each fixed at the moment it is added, that report the pointer
// entering and leaving them, plus the moment the view is placed in a (new) window. The view feeds
// it every event after its own base handling, so the base always sees an event first.
class TrackingArea {
  public:
    struct Callbacks {
        std::function<void()> movedToWindow;
        std::function<void(QEvent*)> entered;
        std::function<void(QEvent*)> exited;
    };

    TrackingArea(QWidget* view, Callbacks callbacks);

    // With assumeInside the rectangle starts inside, so the first report for it is an exit when the
    // pointer turns out to be outside; a pointer that then moves in is reported entering as usual.
    void addTrackingRect(const QRect& rect, bool assumeInside);
    std::vector<QRect> rects() const;
    void handle(QEvent* event);

  private:
    struct Tracked {
        QRect rect;
        bool inside;
        // The assumed state has not yet been held against the pointer.
        bool assumed;
    };
    void pointerAt(const QPoint* position, QEvent* event);
    void report(bool entered, QEvent* event) const;

    QPointer<QWidget> view_;
    Callbacks callbacks_;
    QPointer<QWidget> window_;
    bool placed_ = false;
    std::vector<Tracked> tracked_;
};
