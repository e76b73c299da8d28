/*
 * A virtualised, single-selection table built on a scroll area. reloadData asks the data source
 * for the row count and the delegate for each row height, and stores cumulative row tops.
 * layoutRows then shows only the rows that meet the viewport, each as a row view with the
 * delegate's cell raised above it. Widgets that leave the view are recycled: row views go to a
 * spare list, and cells go to per-identifier pools that makeView draws on before calling a
 * registered factory. Scrolling, resizing, clicks and arrow keys all lead to layoutRows or
 * setSelection, and setSelection emits selectionDidChange.
 */
#include "platform/widgets/TableView.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace platform {

namespace {
// The identifier a cell was made under, kept on the cell itself so a deleted cell leaves nothing behind.
const char* const kCellIdentifier = "platformTableCellIdentifier";
// Used for every row when there is no delegate.
constexpr double kDefaultRowHeight = 24;
// One 120-unit wheel notch scrolls 60 px, animated over 160 ms.
constexpr int kWheelStepPixels = 60;
constexpr int kWheelAnimationMs = 160;
} // namespace

TableRowView::TableRowView(QWidget* parent) : QWidget(parent) {}

void TableRowView::setSelected(bool selected) {
    if (selected_ == selected)
        return;
    selected_ = selected;
    update();
}

TableView::TableView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    // The pane behind the table shows through rows that are not selected.
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(20);
    rowViewFactory_ = [] { return new TableRowView; };

    wheelAnimation_ = new QVariantAnimation(this);
    wheelAnimation_->setDuration(kWheelAnimationMs);
    wheelAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    // The animation drives the scroll bar value; scrollContentsBy then lays the rows out again.
    connect(wheelAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });
}

TableView::~TableView() = default;

void TableView::setDataSource(TableViewDataSource* dataSource) {
    dataSource_ = dataSource;
}
void TableView::setDelegate(TableViewDelegate* delegate) {
    delegate_ = delegate;
}

void TableView::registerCellFactory(const QString& identifier, std::function<QWidget*()> factory) {
    // A null factory unregisters the identifier; cells made under it are then deleted, not pooled,
    // when they are recycled.
    if (factory)
        factories_.insert(identifier, std::move(factory));
    else
        factories_.remove(identifier);
}

QWidget* TableView::makeView(const QString& identifier, QObject* /*owner*/) {
    auto pool = reusable_.find(identifier);
    if (pool != reusable_.end()) {
        // Pooled cells are held by QPointer, so a cell deleted while waiting in the pool comes
        // back null and is skipped.
        while (!pool->empty()) {
            QPointer<QWidget> cell = pool->back();
            pool->pop_back();
            if (cell)
                return cell;
        }
    }
    const auto factory = factories_.constFind(identifier);
    if (factory == factories_.constEnd())
        return nullptr;
    QWidget* cell = (*factory)();
    if (!cell)
        return nullptr;
    // A new cell stays hidden until layoutRows places it; the identifier property tells recycle
    // which pool it goes back to.
    cell->setParent(viewport());
    cell->hide();
    cell->setProperty(kCellIdentifier, identifier);
    ++cellsCreated_;
    return cell;
}

void TableView::setRowViewFactory(std::function<TableRowView*()> factory) {
    // Shown rows are recycled first so their row views land in the spare list and are deleted with
    // it; rows are then rebuilt with the new factory.
    recycleAll();
    for (TableRowView* spare : spareRowViews_)
        delete spare;
    spareRowViews_.clear();
    rowViewFactory_ = factory ? std::move(factory) : [] { return new TableRowView; };
    layoutRows();
}

void TableView::reloadData() {
    recycleAll();
    // A negative row count is treated as zero.
    const std::int64_t rows = dataSource_ ? std::max<std::int64_t>(0, dataSource_->numberOfRows(this)) : 0;
    rowCount_ = static_cast<std::size_t>(rows);
    // rowTops_ holds rowCount_ + 1 entries, the last being the total height: heights 24, 30 and 0
    // give tops 0, 24, 54 and 54.
    rowTops_.assign(rowCount_ + 1, 0);
    std::int64_t y = 0;
    for (std::size_t r = 0; r < rowCount_; ++r) {
        rowTops_[r] = y;
        const double h =
            delegate_ ? delegate_->heightOfRow(this, static_cast<std::int64_t>(r)) : kDefaultRowHeight;
        // Heights are rounded, so 24.6 becomes 25; non-finite or non-positive heights give rows of
        // height 0.
        y += std::isfinite(h) && h > 0 ? static_cast<std::int64_t>(std::lround(h)) : 0;
    }
    rowTops_[rowCount_] = y;
    // A selection past the new end is cleared and reported; a selection within the new range is
    // kept.
    if (selectedRow_ >= rows)
        setSelection(-1);
    updateScrollBars();
    layoutRows();
}

void TableView::selectRowIndexes(std::int64_t row, bool /*byExtendingSelection*/) {
    if (row < 0 || row >= numberOfRows())
        return;
    setSelection(row);
}

void TableView::deselectAll() {
    setSelection(-1);
}

void TableView::setSelection(std::int64_t row) {
    if (row == selectedRow_)
        return;
    selectedRow_ = row;
    for (auto& [r, shown] : shown_)
        shown.rowView->setSelected(r == selectedRow_);
    emit selectionDidChange(selectedRow_);
}

QWidget* TableView::viewAtRow(std::int64_t row) const {
    const auto it = shown_.find(row);
    return it == shown_.end() ? nullptr : it->second.cell.data();
}

TableRowView* TableView::rowViewAtRow(std::int64_t row) const {
    const auto it = shown_.find(row);
    return it == shown_.end() ? nullptr : it->second.rowView;
}

QRect TableView::rectOfRow(std::int64_t row) const {
    if (row < 0 || row >= numberOfRows())
        return {};
    const auto r = static_cast<std::size_t>(row);
    // In viewport coordinates, so the top is negative for rows scrolled above the viewport.
    const std::int64_t top = rowTops_[r] - verticalScrollBar()->value();
    return QRect(0, static_cast<int>(top), viewport()->width(),
                 static_cast<int>(rowTops_[r + 1] - rowTops_[r]));
}

std::int64_t TableView::rowAtPoint(const QPoint& viewportPoint) const {
    if (viewportPoint.x() < 0 || viewportPoint.x() >= viewport()->width())
        return -1;
    // Points left or right of the viewport give -1.
    return rowAtContentY(static_cast<std::int64_t>(viewportPoint.y()) + verticalScrollBar()->value());
}

std::int64_t TableView::rowAtContentY(std::int64_t y) const {
    if (rowCount_ == 0 || y < 0 || y >= rowTops_[rowCount_])
        return -1;
    // The last top at or above y; rows of height 0 are skipped over by taking the last such top.
    const auto it = std::upper_bound(rowTops_.begin(), rowTops_.end(), y);
    return static_cast<std::int64_t>(it - rowTops_.begin()) - 1;
}

std::int64_t TableView::contentHeight() const {
    return rowTops_[rowCount_];
}

void TableView::scrollRowToVisible(std::int64_t row) {
    if (row < 0 || row >= numberOfRows())
        return;
    const auto r = static_cast<std::size_t>(row);
    QScrollBar* bar = verticalScrollBar();
    const std::int64_t top = rowTops_[r], bottom = rowTops_[r + 1];
    const int height = viewport()->height();
    // Scrolls as little as possible: up to the row's top if it is above the view, otherwise down
    // until its bottom meets the view's bottom. A fully visible row causes no scrolling.
    if (top < bar->value())
        bar->setValue(static_cast<int>(top));
    else if (bottom > bar->value() + height)
        bar->setValue(static_cast<int>(bottom - height));
}

void TableView::updateScrollBars() {
    QScrollBar* bar = verticalScrollBar();
    const int page = viewport()->height();
    // The maximum is the content height minus one page, at least 0, capped at INT32_MAX because
    // the scroll bar range is an int.
    const std::int64_t maxValue = std::max<std::int64_t>(0, contentHeight() - page);
    bar->setPageStep(std::max(1, page));
    bar->setRange(0, static_cast<int>(std::min<std::int64_t>(maxValue, INT32_MAX)));
}

void TableView::recycle(Shown& shown) {
    shown.rowView->hide();
    // Deselected before it joins the spare list, so a reused row view starts unselected.
    shown.rowView->setSelected(false);
    spareRowViews_.push_back(shown.rowView);
    shown.rowView = nullptr;
    if (QWidget* cell = shown.cell.data()) {
        cell->hide();
        const QString identifier = cell->property(kCellIdentifier).toString();
        // Only cells whose identifier is still registered are pooled; any other cell, such as a
        // delegate's own widget, is deleted later by the event loop.
        if (!identifier.isEmpty() && factories_.contains(identifier))
            reusable_[identifier].push_back(cell);
        else
            cell->deleteLater();
    }
    shown.cell = nullptr;
}

void TableView::recycleAll() {
    for (auto& [row, shown] : shown_)
        recycle(shown);
    shown_.clear();
}

void TableView::layoutRows() {
    // Moving, showing or fetching cells can trigger resize or scroll handling that calls back in;
    // the flag makes such nested calls return at once.
    if (layingOut_)
        return;
    layingOut_ = true;
    const int top = verticalScrollBar()->value();
    const int width = viewport()->width();
    const int height = viewport()->height();
    // first = -1 and last = -2 mean nothing is visible, so every shown row is recycled and none is
    // added.
    std::int64_t first = -1, last = -2;
    if (rowCount_ > 0 && width > 0 && height > 0) {
        first = rowAtContentY(top);
        last = rowAtContentY(static_cast<std::int64_t>(top) + height - 1);
        // A viewport reaching past the end of the content gives -1, so the range runs to the last
        // row.
        if (last < 0)
            last = static_cast<std::int64_t>(rowCount_) - 1;
    }

    for (auto it = shown_.begin(); it != shown_.end();) {
        // Rows that left the range are recycled before new ones are made, so their widgets can be
        // reused in this same pass.
        if (first < 0 || it->first < first || it->first > last) {
            recycle(it->second);
            it = shown_.erase(it);
        } else {
            ++it;
        }
    }

    for (std::int64_t row = first; first >= 0 && row <= last; ++row) {
        const auto r = static_cast<std::size_t>(row);
        const int rowTop = static_cast<int>(rowTops_[r] - top);
        const int rowHeight = static_cast<int>(rowTops_[r + 1] - rowTops_[r]);
        auto found = shown_.find(row);
        if (found == shown_.end()) {
            Shown shown;
            if (!spareRowViews_.empty()) {
                shown.rowView = spareRowViews_.back();
                spareRowViews_.pop_back();
            } else {
                shown.rowView = rowViewFactory_();
                shown.rowView->setParent(viewport());
                ++rowViewsCreated_;
            }
            shown.rowView->setSelected(row == selectedRow_);
            // The column is always 0.
            QWidget* cell = delegate_ ? delegate_->viewFor(this, 0, row) : nullptr;
            // A delegate handing back a cell that another row still shows gets an empty row instead.
            for (const auto& [otherRow, other] : shown_)
                if (cell && other.cell == cell)
                    cell = nullptr;
            if (cell && cell->parentWidget() != viewport())
                cell->setParent(viewport());
            shown.cell = cell;
            found = shown_.emplace(row, shown).first;
        }
        Shown& shown = found->second;
        shown.rowView->setGeometry(0, rowTop, width, rowHeight);
        shown.rowView->show();
        // Existing rows are moved as well, since the scroll offset changes every row's top.
        if (QWidget* cell = shown.cell.data()) {
            cell->setGeometry(0, rowTop, width, rowHeight);
            cell->show();
            // Raised so the cell draws above its row view.
            cell->raise();
        }
    }
    layingOut_ = false;
}

void TableView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A resize changes the page height, which changes both the scroll range and the set of visible
    // rows.
    updateScrollBars();
    layoutRows();
}

// The deltas are ignored: rows are placed absolutely from the scroll bar value.
void TableView::scrollContentsBy(int /*dx*/, int /*dy*/) {
    layoutRows();
}

void TableView::clickRow(std::int64_t row) {
    if (row < 0 || row >= numberOfRows())
        return;
    // The delegate may reload the table while it decides; the row is checked again afterwards.
    const bool allowed = delegate_ ? delegate_->shouldSelectRow(this, row) : true;
    if (allowed && row < numberOfRows())
        setSelection(row);
}

void TableView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    event->accept();
    // A click that hits no row gives -1, which clickRow ignores, so the selection stays as it was.
    clickRow(rowAtPoint(event->position().toPoint()));
}

void TableView::mouseReleaseEvent(QMouseEvent* event) {
    // The press did the selecting.
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QAbstractScrollArea::mouseReleaseEvent(event);
}

void TableView::wheelEvent(QWheelEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    if (!event->pixelDelta().isNull()) {
        // Touchpads already deliver smooth pixel steps.
        wheelAnimation_->stop();
        // Pixel deltas are applied directly and stop any wheel animation still running.
        bar->setValue(bar->value() - event->pixelDelta().y());
        event->accept();
        return;
    }
    const int angle = event->angleDelta().y();
    if (angle == 0) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    if (wheelAnimation_->state() != QAbstractAnimation::Running)
        wheelTarget_ = bar->value();
    wheelTarget_ = std::clamp(wheelTarget_ - angle * kWheelStepPixels / 120, bar->minimum(), bar->maximum());
    wheelAnimation_->stop();
    wheelAnimation_->setStartValue(bar->value());
    wheelAnimation_->setEndValue(wheelTarget_);
    wheelAnimation_->start();
    event->accept();
}

void TableView::keyPressEvent(QKeyEvent* event) {
    std::int64_t row = -1;
    // From no selection (-1), both Up and Down go to row 0. Down on the last row gives that same
    // row and returns. In an empty table, Down gives -1 and Up gives 0, which clickRow rejects.
    if (event->key() == Qt::Key_Up)
        row = selectedRow_ > 0 ? selectedRow_ - 1 : 0;
    else if (event->key() == Qt::Key_Down)
        row = selectedRow_ + 1 < numberOfRows() ? selectedRow_ + 1 : numberOfRows() - 1;
    else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
    if (row < 0 || row == selectedRow_)
        return;
    clickRow(row);
    // Scrolls to selectedRow_ rather than row, so when the delegate refuses the new row, the view
    // follows the selection that was kept.
    scrollRowToVisible(selectedRow_);
}

} // namespace platform
