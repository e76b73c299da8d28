/*
 * Places its shown items in one line, or moves the last one onto a centred second line when
 * place() decides to wrap. lineOf shares out a line's width and measures its height, and placeLine
 * turns that into rectangles starting at (0, 0). place() is the single decision point:
 * heightForWidth, sizeHint, wrapsAt and setGeometry each call it afresh with a contents width, so
 * no placement is stored between calls. Items for which isEmpty() is true take no space and get no
 * geometry.
 */
#include "View/WrappingRowLayout.h"

#include <QWidget>
#include <algorithm>

namespace {

// The least width a control can do with in a line: a wrapping label its longest word, any other
// its preferred width.
int baseWidth(const QLayoutItem* item) {
    return item->hasHeightForWidth() ? item->minimumSize().width() : item->sizeHint().width();
}

int heightAt(const QLayoutItem* item, int width) {
    const int wanted = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    // The height is always capped at the item's maximum height, for word-wrapping labels too.
    return std::min(wanted, item->maximumSize().height());
}

struct Line {
    QList<int> widths;
    int height = 0;
    int baseTotal = 0; // the base widths and the gaps between them
};

// One line of controls `width` wide, shared out as a horizontal box does.
Line lineOf(const QList<QLayoutItem*>& items, int width, int gap) {
    Line line;
    line.widths.resize(items.size());
    // One gap between each pair of items, so an empty list adds no gap at all.
    line.baseTotal = gap * std::max<int>(0, static_cast<int>(items.size()) - 1);
    QList<int> expanding;
    for (int i = 0; i < items.size(); ++i) {
        line.widths[i] = baseWidth(items[i]);
        line.baseTotal += line.widths[i];
        if (items[i]->expandingDirections() & Qt::Horizontal)
            expanding << i;
    }
    // What is left evens out the expanding controls' widths; none gets less than its own.
    if (const int space = width - line.baseTotal; space > 0 && !expanding.isEmpty()) {
        // Expanding items wider than an even share keep their base width and leave the pool, and
        // this repeats until no more drop out. Example: width 300, no gap, expanding A 50 and B
        // 150, fixed C 40. Space is 60 and the pool is 260. With a share of 130, B drops out and
        // the pool becomes 110. A alone then gets 110, so the widths sum to 300.
        int pool = space;
        for (int i : expanding)
            pool += line.widths[i];
        for (bool dropped = true; dropped && !expanding.isEmpty();) {
            dropped = false;
            const int share = pool / static_cast<int>(expanding.size());
            for (auto it = expanding.begin(); it != expanding.end();) {
                if (line.widths[*it] > share) {
                    pool -= line.widths[*it];
                    it = expanding.erase(it);
                    dropped = true;
                } else {
                    ++it;
                }
            }
        }
        if (!expanding.isEmpty()) {
            const int share = pool / static_cast<int>(expanding.size());
            // The remainder of the division goes out one pixel at a time to the first items. A
            // pool of 101 over two items gives 51 and 50.
            int rest = pool - share * static_cast<int>(expanding.size());
            for (int i : expanding)
                line.widths[i] = share + (rest-- > 0 ? 1 : 0);
        }
    }
    for (int i = 0; i < items.size(); ++i)
        line.height = std::max(line.height, heightAt(items[i], line.widths[i]));
    return line;
}

// The controls of a line side by side, each as tall as the line allows it, centred on the line.
void placeLine(const QList<QLayoutItem*>& items, const Line& line, int top, int gap, QList<QRect>& rects) {
    int x = 0;
    for (int i = 0; i < items.size(); ++i) {
        const int h = std::min(line.height, items[i]->maximumSize().height());
        // Each item is centred vertically in the line. Its height is the line height, capped at
        // the item's maximum height.
        rects << QRect(x, top + (line.height - h) / 2, line.widths[i], h);
        x += line.widths[i] + gap;
    }
}

} // namespace

WrappingRowLayout::WrappingRowLayout(QWidget* parent) : QLayout(parent) {}

WrappingRowLayout::~WrappingRowLayout() {
    // takeAt removes each item from the list before it is deleted, so the loop ends once the list
    // is empty.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void WrappingRowLayout::addItem(QLayoutItem* item) {
    items_ << item;
    // invalidate makes Qt ask for sizes and geometry again, so the change is taken into account.
    invalidate();
}

int WrappingRowLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* WrappingRowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* WrappingRowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size())
        return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations WrappingRowLayout::expandingDirections() const {
    return Qt::Horizontal;
}

bool WrappingRowLayout::hasHeightForWidth() const {
    return true;
}

int WrappingRowLayout::horizontalMargins() const {
    const QMargins m = contentsMargins();
    return m.left() + m.right();
}

int WrappingRowLayout::verticalMargins() const {
    const QMargins m = contentsMargins();
    return m.top() + m.bottom();
}

WrappingRowLayout::Placement WrappingRowLayout::place(int contentsWidth) const {
    Placement p;
    // Empty items, such as hidden widgets, are left out of the placement. They therefore never
    // decide whether the row wraps.
    for (QLayoutItem* item : items_)
        if (!item->isEmpty())
            p.items << item;
    if (p.items.isEmpty())
        return p;
    const int gap = std::max(0, spacing());
    const Line one = lineOf(p.items, contentsWidth, gap);
    if (p.items.size() == 1) {
        placeLine(p.items, one, 0, gap, p.rects);
        p.height = one.height;
        return p;
    }

    const QList<QLayoutItem*> first = p.items.first(p.items.size() - 1);
    QLayoutItem* last = p.items.last();
    const Line top = lineOf(first, contentsWidth, gap);
    // A word-wrapping last item may use the full width on its own line. Any other last item keeps
    // its preferred width, capped at the contents width.
    const int lastWidth =
        last->hasHeightForWidth() ? contentsWidth : std::min(last->sizeHint().width(), contentsWidth);
    const int lastHeight = heightAt(last, lastWidth);
    const int twoLines = top.height + gap + lastHeight;
    const bool wraps = std::any_of(p.items.begin(), p.items.end(),
                                   [](const QLayoutItem* item) { return item->hasHeightForWidth(); });
    // The row wraps when the base widths alone overflow the width. It also wraps when some
    // word-wrapping item makes the single line taller than the two lines would be; without such an
    // item, height never causes a wrap.
    p.wrapped = one.baseTotal > contentsWidth || (wraps && one.height > twoLines);
    if (!p.wrapped) {
        placeLine(p.items, one, 0, gap, p.rects);
        p.height = one.height;
        return p;
    }
    placeLine(first, top, 0, gap, p.rects);
    // The second line is centred horizontally, one gap below the first line.
    p.rects << QRect((contentsWidth - lastWidth) / 2, top.height + gap, lastWidth, lastHeight);
    p.height = twoLines;
    return p;
}

bool WrappingRowLayout::wrapsAt(int width) const {
    return place(width - horizontalMargins()).wrapped;
}

int WrappingRowLayout::heightForWidth(int width) const {
    return place(width - horizontalMargins()).height + verticalMargins();
}

QSize WrappingRowLayout::sizeHint() const {
    int width = 0;
    int shown = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        width += item->sizeHint().width();
        ++shown;
    }
    width += std::max(0, spacing()) * std::max(0, shown - 1);
    // The hinted width is the sum of preferred widths plus the gaps. Placement at that contents
    // width gives the height, which is usually a single line.
    return QSize(width + horizontalMargins(), place(width).height + verticalMargins());
}

QSize WrappingRowLayout::minimumSize() const {
    // As narrow as two lines allow, and at least one line tall; the height at a width comes from
    // heightForWidth().
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty())
            shown << item;
    int width = 0;
    int height = 0;
    if (!shown.isEmpty()) {
        const int gap = std::max(0, spacing());
        // Width 0 leaves no space to share out, so baseTotal is just the base widths and gaps of
        // the first line. The minimum width is the wider of that line and the last item's base
        // width.
        const Line top = lineOf(shown.first(shown.size() - 1), 0, gap);
        width = std::max(top.baseTotal, baseWidth(shown.last()));
        for (QLayoutItem* item : shown)
            height = std::max(height, std::min(item->sizeHint().height(), item->maximumSize().height()));
    }
    return QSize(width + horizontalMargins(), height + verticalMargins());
}

void WrappingRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = contentsRect();
    const Placement p = place(area.width());
    // Centred in a taller row, as a box centres what it cannot stretch.
    const QPoint origin = area.topLeft() + QPoint(0, std::max(0, (area.height() - p.height) / 2));
    for (int i = 0; i < p.items.size(); ++i)
        p.items[i]->setGeometry(p.rects[i].translated(origin));
}
