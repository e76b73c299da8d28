/*
 * Lays out panes side by side with dividers whose width follows showThickness(), and carries out
 * collapse-or-expand requests by working out new pane sizes and handing them to moveTo. moveTo
 * either applies the sizes at once or animates towards them, and only then reports through the
 * caller's completion. The divider width is re-applied at construction, on each thickness change,
 * show and resize, and before each request, so a subclass's overridden showThickness() keeps
 * reaching the handles.
 */
#include "View/SplitView.h"

#include "platform/Dispatch.h"

#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// An explicit minimum width or height set on the widget wins. Only when it is 0 does the size-hint
// minimum count, clamped so a negative hint gives 0.
int minimumExtent(const QWidget* widget, Qt::Orientation orientation) {
    const bool horizontal = orientation == Qt::Horizontal;
    const int fixed = horizontal ? widget->minimumWidth() : widget->minimumHeight();
    if (fixed > 0)
        return fixed;
    const QSize hint = widget->minimumSizeHint();
    return std::max(0, horizontal ? hint.width() : hint.height());
}

} // namespace

SplitView::SplitView(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    applyDividerThickness();
}

void SplitView::setShowThickness(double showThickness) {
    showThickness_ = showThickness;
    applyDividerThickness();
}

int SplitView::dividerThickness() const {
    const double t = showThickness();
    // Rounded to the nearest pixel, so 1.6 gives 2. NaN, infinity, 0 and negatives all give 0,
    // which leaves the panes edge to edge.
    return std::isfinite(t) && t > 0 ? static_cast<int>(std::lround(t)) : 0;
}

void SplitView::applyDividerThickness() {
    // Read afresh at every layout, so a subclass's own showThickness() reaches the handles too.
    const int thickness = dividerThickness();
    // Calling setHandleWidth only on a change keeps the frequent show and resize calls from
    // touching the handles needlessly.
    if (handleWidth() != thickness)
        setHandleWidth(thickness);
}

void SplitView::showEvent(QShowEvent* event) {
    applyDividerThickness();
    QSplitter::showEvent(event);
}

void SplitView::resizeEvent(QResizeEvent* event) {
    applyDividerThickness();
    QSplitter::resizeEvent(event);
}

void SplitView::collapseOrExpandPane(QWidget* pane, std::int64_t dividerIndex, double& lastWidth,
                                     double animationTime, bool collapsesRightward,
                                     const platform::LayoutConstraint& /*widthConstraint*/,
                                     std::function<void(bool)> completion) {
    if (observer_)
        observer_(PaneRequest{pane, dividerIndex, lastWidth, animationTime, collapsesRightward});
    // The completion is moved into the lambda and posted with dispatchMainAsync, so it never runs
    // inside this call. It runs just once, on either the failure path or after moveTo has
    // finished.
    auto finish = [completion = std::move(completion)](bool done) {
        if (completion)
            platform::dispatchMainAsync([completion, done] { completion(done); });
    };
    const int paneIndex = pane ? indexOf(pane) : -1;
    // The observer has already seen the request by now. A divider index must lie in 0 to
    // count()-2, so a splitter with a single pane rejects every request.
    if (paneIndex < 0 || dividerIndex < 0 || dividerIndex >= count() - 1) {
        finish(false);
        return;
    }
    applyDividerThickness();
    const int divider = static_cast<int>(dividerIndex);
    QList<int> sizes = this->sizes();
    int total = std::accumulate(sizes.begin(), sizes.end(), 0);
    // All sizes are 0 before the first layout. The splitter's width or height minus every divider
    // then stands in as the amount to share out.
    if (total <= 0) {
        // Not laid out yet: share out the splitter's own extent.
        const int extent = orientation() == Qt::Horizontal ? width() : height();
        total = std::max(0, extent - dividerThickness() * (count() - 1));
    }

    if (collapsesRightward) {
        int freed = 0;
        for (int i = divider + 1; i < count(); ++i) {
            freed += sizes[i];
            sizes[i] = 0;
            // Only a collapsible pane goes down to 0.
            setCollapsible(i, true);
        }
        // A pane left of or on the divider gets all of the freed width. A pane past the divider is
        // itself zeroed, so the freed width goes to the pane just left of the divider.
        const int receiver = paneIndex <= divider ? paneIndex : divider;
        sizes[receiver] += freed;
        // When every size is still 0 (never laid out), the receiver gets the whole total, so
        // something stays visible.
        if (std::accumulate(sizes.begin(), sizes.end(), 0) <= 0)
            sizes[receiver] = total;
        if (freed > 0)
            lastWidth = freed;
    } else {
        // The neighbour is the pane across the divider from `pane`. For sizes [300, 200] with
        // divider 0 and pane 1, the neighbour is 0 and the pool is 500.
        const int neighbour = paneIndex > divider ? divider : divider + 1;
        int pool = sizes[paneIndex] + sizes[neighbour];
        if (pool <= 0) {
            int others = 0;
            for (int i = 0; i < count(); ++i)
                if (i != paneIndex && i != neighbour)
                    others += sizes[i];
            pool = std::max(0, total - others);
        }
        const int minPane = minimumExtent(pane, orientation());
        const int minNeighbour = minimumExtent(widget(neighbour), orientation());
        const double wanted = std::isfinite(lastWidth) ? lastWidth : 0;
        int target = static_cast<int>(std::lround(std::max(0.0, wanted)));
        // Clamps are applied in order, so the pane's own minimum wins over the neighbour's but
        // never goes past the pool. With pool 500, lastWidth 200, minNeighbour 100 and minPane 50,
        // the target stays 200, giving [300, 200].
        target = std::min(target, std::max(0, pool - minNeighbour));
        target = std::max(target, std::min(minPane, pool));
        sizes[paneIndex] = target;
        sizes[neighbour] = pool - target;
        lastWidth = target;
    }
    moveTo(sizes, animationTime, [finish] { finish(true); });
}

void SplitView::moveTo(const QList<int>& target, double animationTime, std::function<void()> done) {
    // A hidden splitter, a zero, negative or NaN time, or an infinite one all skip the animation.
    // The sizes are applied at once and done() runs right away.
    if (!(animationTime > 0) || !std::isfinite(animationTime) || !isVisible()) {
        setSizes(target);
        done();
        return;
    }
    const QList<int> start = sizes();
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Capped at 10 seconds and turned into milliseconds, so 0.25 gives 250.
    animation->setDuration(static_cast<int>(std::lround(std::min(animationTime, 10.0) * 1000)));
    connect(animation, &QVariantAnimation::valueChanged, this, [this, start, target](const QVariant& v) {
        const double t = v.toDouble();
        QList<int> now = target;
        for (qsizetype i = 0; i < now.size() && i < start.size(); ++i)
            now[i] = static_cast<int>(std::lround(start[i] + (target[i] - start[i]) * t));
        setSizes(now);
    });
    connect(animation, &QVariantAnimation::finished, this, [this, target, done] {
        // The exact target is set once more at the end, so any rounding in the last animation step
        // cannot remain.
        setSizes(target);
        done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
