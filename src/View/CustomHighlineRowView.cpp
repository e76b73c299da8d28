#include "View/CustomHighlineRowView.h"

#include <QPaintEvent>
#include <QPainter>

CustomHighlineRowView::CustomHighlineRowView(QWidget* parent) : platform::TableRowView(parent) {}

void CustomHighlineRowView::setTableSelectColor(const QColor& tableSelectColor) {
    tableSelectColor_ = tableSelectColor;
    update();
}

void CustomHighlineRowView::paintEvent(QPaintEvent* event) {
    platform::TableRowView::paintEvent(event);
    // The base row view draws nothing of its own, so an unselected row stays transparent and the
    // pane shows through; filling with a clear colour would punch a hole into the window instead.
    if (!isSelected())
        return;
    QPainter painter(this);
    painter.fillRect(event->rect(), tableSelectColor_);
}
