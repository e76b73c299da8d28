#pragma once

#include "platform/widgets/TableView.h"

#include <QColor>

// The history table's row view: a selected row is one plain colour, the others let the pane behind show.
class CustomHighlineRowView : public platform::TableRowView {
  public:
    explicit CustomHighlineRowView(QWidget* parent = nullptr);

    const QColor& tableSelectColor() const { return tableSelectColor_; }
    void setTableSelectColor(const QColor& tableSelectColor);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor tableSelectColor_ = Qt::white;
};
