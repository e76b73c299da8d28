#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QHash>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class QVariantAnimation;

namespace platform {

class TableView;

class TableViewDataSource {
  public:
    virtual ~TableViewDataSource() = default;
    virtual std::int64_t numberOfRows(TableView* table) = 0;
};

class TableViewDelegate {
  public:
    virtual ~TableViewDelegate() = default;
    virtual double heightOfRow(TableView* table, std::int64_t row) = 0;
    // The cell of a row; nullptr leaves the row empty.
    virtual QWidget* viewFor(TableView* table, std::int64_t column, std::int64_t row) = 0;
    // Asked before a click changes the selection; false keeps the selection as it is.
    virtual bool shouldSelectRow(TableView* table, std::int64_t row) = 0;
};

// The view behind one row, under its cell. It knows whether its row is selected; the base paints
// nothing, subclasses paint the selection.
class TableRowView : public QWidget {
  public:
    explicit TableRowView(QWidget* parent = nullptr);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

  private:
    bool selected_ = false;
};

// A small view-based table with one column: it asks its data source for the number of rows and its
// delegate for heights and cells, builds cells only for the rows in sight and hands cells that
// scroll out back through makeView(). Single selection. Main thread only.
class TableView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit TableView(QWidget* parent = nullptr);
    ~TableView() override;

    // Both non-owning: they must outlive the table or be unset first.
    void setDataSource(TableViewDataSource* dataSource);
    void setDelegate(TableViewDelegate* delegate);
    TableViewDataSource* dataSource() const { return dataSource_; }
    TableViewDelegate* delegate() const { return delegate_; }

    // Cell definitions by identifier. makeView() gives a cell that left the screen under that
    // identifier, or a new one from the factory; nullptr for an unknown identifier. The owner is
    // accepted for symmetry with the delegate's call and not used: the table keeps the cell.
    // A cell the delegate builds itself (not through makeView) belongs to the table once handed
    // over and is deleted when its row leaves the screen.
    void registerCellFactory(const QString& identifier, std::function<QWidget*()> factory);
    QWidget* makeView(const QString& identifier, QObject* owner);
    // The row views the table draws its rows with (a plain TableRowView when unset).
    void setRowViewFactory(std::function<TableRowView*()> factory);

    // Asks the data source and delegate again for everything and rebuilds the rows in sight.
    // The selection stays when its row still exists.
    void reloadData();
    // Selects one row without asking the delegate; an index out of range leaves the selection
    // alone. This table selects one row at a time, so extending is the same as replacing.
    void selectRowIndexes(std::int64_t row, bool byExtendingSelection);
    void deselectAll();
    std::int64_t selectedRow() const { return selectedRow_; }
    std::int64_t numberOfRows() const { return static_cast<std::int64_t>(rowCount_); }

    // The cell currently shown for a row in sight, or nullptr.
    QWidget* viewAtRow(std::int64_t row) const;
    TableRowView* rowViewAtRow(std::int64_t row) const;
    // The row's rectangle in the viewport's coordinates (empty for a row that does not exist).
    QRect rectOfRow(std::int64_t row) const;
    // The row under a point of the viewport, or -1.
    std::int64_t rowAtPoint(const QPoint& viewportPoint) const;
    void scrollRowToVisible(std::int64_t row);

    // Counters for measuring reuse: cells and row views ever built.
    std::int64_t cellsCreated() const { return cellsCreated_; }
    std::int64_t rowViewsCreated() const { return rowViewsCreated_; }

  signals:
    void selectionDidChange(std::int64_t row);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    struct Shown {
        TableRowView* rowView = nullptr;
        QPointer<QWidget> cell;
    };

    void clickRow(std::int64_t row);
    void setSelection(std::int64_t row);
    void updateScrollBars();
    void layoutRows();
    void recycle(Shown& shown);
    void recycleAll();
    std::int64_t rowAtContentY(std::int64_t y) const;
    std::int64_t contentHeight() const;

    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* delegate_ = nullptr;
    QHash<QString, std::function<QWidget*()>> factories_;
    QHash<QString, std::vector<QPointer<QWidget>>> reusable_;
    std::function<TableRowView*()> rowViewFactory_;
    std::vector<TableRowView*> spareRowViews_;
    std::map<std::int64_t, Shown> shown_;

    std::size_t rowCount_ = 0;
    // Top of every row and the bottom of the last: 8 bytes per row, so a long history costs little.
    std::vector<std::int64_t> rowTops_{0};
    std::int64_t selectedRow_ = -1;
    bool layingOut_ = false;

    QVariantAnimation* wheelAnimation_ = nullptr;
    int wheelTarget_ = 0;

    std::int64_t cellsCreated_ = 0;
    std::int64_t rowViewsCreated_ = 0;
};

} // namespace platform
