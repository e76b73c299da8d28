#pragma once

#include "platform/widgets/LayoutConstraint.h"

#include <QPointer>
#include <QSplitter>
#include <cstdint>
#include <functional>

// The main window's split view. Its dividers are showThickness points thick (0 from creation, so
// the panes meet edge to edge), and it carries out the collapse-or-expand requests that show and
// hide the history pane.
class SplitView : public QSplitter {
  public:
    explicit SplitView(QWidget* parent = nullptr);

    virtual double showThickness() const { return showThickness_; }
    virtual void setShowThickness(double showThickness);
    // showThickness() through its overridable getter, in whole pixels; used as the handle width.
    int dividerThickness() const;

    // Expanding (collapsesRightward false) gives `pane` the width lastWidth, clamped so the pane
    // across the divider keeps its minimum; collapsing rightward sets the panes after the divider
    // to 0 and gives their width to `pane`. lastWidth is written back: the width given on expanding,
    // the width taken on collapsing. An animation time above 0 moves the divider over that time.
    // The width constraint has no counterpart in a splitter and is not used. completion runs once,
    // afterwards, posted to the main thread: true when the request was carried out, false for a
    // pane that is not a child or a divider index out of range.
    void collapseOrExpandPane(QWidget* pane, std::int64_t dividerIndex, double& lastWidth,
                              double animationTime, bool collapsesRightward,
                              const platform::LayoutConstraint& widthConstraint,
                              std::function<void(bool)> completion);

    // A request's arguments as it arrived (lastWidth before it is written back).
    struct PaneRequest {
        QPointer<QWidget> pane;
        std::int64_t dividerIndex = 0;
        double lastWidth = 0;
        double animationTime = 0;
        bool collapsesRightward = false;
    };
    // Told of every request before it is carried out, so the callers' values can be checked.
    void setRequestObserver(std::function<void(const PaneRequest&)> observer) {
        observer_ = std::move(observer);
    }

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void applyDividerThickness();
    void moveTo(const QList<int>& sizes, double animationTime, std::function<void()> done);

    double showThickness_ = 0;
    std::function<void(const PaneRequest&)> observer_;
};
