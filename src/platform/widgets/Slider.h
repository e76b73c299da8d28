#pragma once

#include <QSlider>

namespace platform {

// A horizontal slider whose value is a real number, kept exactly as set; dragging moves it in steps
// of 1/1000 of the range.
class Slider : public QSlider {
    Q_OBJECT
  public:
    explicit Slider(QWidget* parent = nullptr);

    double doubleValue() const { return value_; }
    void setDoubleValue(double value);
    void setDoubleRange(double minimum, double maximum);
    double minDoubleValue() const { return min_; }
    double maxDoubleValue() const { return max_; }

  signals:
    void doubleValueChanged(double value);

  private:
    int positionFor(double value) const;
    double min_ = 0;
    double max_ = 1;
    double value_ = 0;
    bool settingPosition_ = false;
};

} // namespace platform
