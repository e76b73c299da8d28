/*
 * Hands every event to its TrackingArea after normal handling. The area's callbacks add the hover
 * rectangle when the button reaches a window and switch the cursor on enter and exit.
 */
#include "View/BtnView.h"

BtnView::BtnView(QWidget* parent) : BtnView(QString(), parent) {}

BtnView::BtnView(const QString& text, QWidget* parent)
    : QPushButton(text, parent),
      tracking_(this, {[this] { viewDidMoveToWindow(); }, [this](QEvent* e) { mouseEntered(e); },
                       [this](QEvent* e) { mouseExited(e); }}) {}

bool BtnView::event(QEvent* event) {
    // The base class's result is returned unchanged; tracking only observes the event.
    const bool handled = QPushButton::event(event);
    tracking_.handle(event);
    return handled;
}

void BtnView::viewDidMoveToWindow() {
    tracking_.addTrackingRect(rect(), true);
}

void BtnView::mouseEntered(QEvent* /*event*/) {
    setCursor(Qt::PointingHandCursor);
}

void BtnView::mouseExited(QEvent* /*event*/) {
    setCursor(Qt::ArrowCursor);
}
