#include "View/HistoryCategoryCellView.h"

#include "View/CustomHighlineRowView.h"
#include "platform/widgets/TableView.h"
#include "ui_HistoryCategoryCell.h"

HistoryCategoryCellView::HistoryCategoryCellView(QWidget* parent) : QWidget(parent) {}

HistoryCategoryCellView* HistoryCategoryCellView::fromDefinition(QWidget* parent) {
    auto* cell = new HistoryCategoryCellView(parent);
    Ui::HistoryCategoryCell form;
    form.setupUi(cell);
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
