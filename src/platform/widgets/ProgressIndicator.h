/*
 * A twelve-spoke spinner widget whose animation state is simply whether its timer is running.
 */
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace platform {

// A spinning progress indicator: turns between startAnimation() and stopAnimation().
class ProgressIndicator : public QWidget {
    Q_OBJECT
  public:
    explicit ProgressIndicator(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_.isActive(); }
    void setColor(const QColor& color);
    QSize sizeHint() const override { return {28, 28}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // Its activity is the animating state, read by both isAnimating and paintEvent.
    QTimer timer_;
    // The index, 0–11, of the brightest spoke.
    int step_ = 0;
    QColor color_{60, 90, 130};
};

} // namespace platform
