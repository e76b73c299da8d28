#pragma once

#include "View/TrackingArea.h"

#include <QPushButton>

// A push button that shows the pointing hand while the pointer is over it and the arrow once it
// has left, enabled or not. The hover region is the button's bounds at the moment it is placed
// in a window; it does not follow later resizing.
class BtnView : public QPushButton {
  public:
    explicit BtnView(QWidget* parent = nullptr);
    explicit BtnView(const QString& text, QWidget* parent = nullptr);

    const TrackingArea& trackingArea() const { return tracking_; }

  protected:
    bool event(QEvent* event) override;
    virtual void viewDidMoveToWindow();
    virtual void mouseEntered(QEvent* event);
    virtual void mouseExited(QEvent* event);

  private:
    TrackingArea tracking_;
};
