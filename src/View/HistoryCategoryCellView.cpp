/*
 * A history cell built from its form definition, with its label outlets found by object name.
 * Behind the picture label it paints a white box with a grey border. registerWith installs the
 * cell and row factories on the table.
 */
#include "View/HistoryCategoryCellView.h"

#include "View/CustomHighlineRowView.h"
#include "platform/widgets/TableView.h"
#include "ui_HistoryCategoryCell.h"

#include <QPainter>

HistoryCategoryCellView::HistoryCategoryCellView(QWidget* parent) : QWidget(parent) {}

void HistoryCategoryCellView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // Missing or hidden picture: nothing extra is drawn.
    if (!categoryImage || categoryImage->isHidden())
        return;
    QPainter painter(this);
    const QRect box = categoryImage->geometry();
    painter.fillRect(box, Qt::white);
    painter.setPen(QColor(206, 210, 216));
    // Shrunk by one pixel so the one-pixel pen stays inside the label's geometry.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
}

HistoryCategoryCellView* HistoryCategoryCellView::fromDefinition(QWidget* parent) {
    auto* cell = new HistoryCategoryCellView(parent);
    Ui::HistoryCategoryCell form;
    form.setupUi(cell);
    // findChild gives null for a missing name, and paintEvent then draws no box.
    cell->categoryImage = cell->findChild<QLabel*>(QStringLiteral("categoryImage"));
    cell->categoryTitle = cell->findChild<QLabel*>(QStringLiteral("categoryTitle"));
    cell->categorySize = cell->findChild<QLabel*>(QStringLiteral("categorySize"));
    return cell;
}

void HistoryCategoryCellView::registerWith(platform::TableView* table) {
    if (!table)
        return;
    table->registerCellFactory(identifier(), [] { return fromDefinition(); });
    table->setRowViewFactory([] { return new CustomHighlineRowView; });
}
