#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace platform {
class TableView;
}

// One history row: the first-page picture, the shortened file name and the input size.
// A bare view has no outlets; fromDefinition() builds the cell of the definition "categoryCell"
// (resources/ui/HistoryCategoryCell.ui) and connects the three outlets by their object names.
class HistoryCategoryCellView : public QWidget {
    Q_OBJECT
  public:
    explicit HistoryCategoryCellView(QWidget* parent = nullptr);

    static HistoryCategoryCellView* fromDefinition(QWidget* parent = nullptr);
    // The history table's definitions: cells made under "categoryCell" and rows drawn by
    // CustomHighlineRowView.
    static void registerWith(platform::TableView* table);
    static QString identifier() { return QStringLiteral("categoryCell"); }

    QPointer<QLabel> categoryImage;
    QPointer<QLabel> categoryTitle;
    QPointer<QLabel> categorySize;

  protected:
    // The picture sits on white inside a thin border, drawn here so the image view stays plain.
    void paintEvent(QPaintEvent* event) override;
};
