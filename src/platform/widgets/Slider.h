#pragma once

#include <QSlider>

namespace platform {

// A horizontal slider whose value is a real number, kept exactly as set. Dragging moves it in
// steps of 1/1000 of the range; the arrow keys and Page Up / Page Down move the value itself by
// doubleSingleStep and doublePageStep, so a value off the drag grid keeps its decimals.
class Slider : public QSlider {
    Q_OBJECT
    Q_PROPERTY(double minDoubleValue READ minDoubleValue WRITE setMinDoubleValue)
    Q_PROPERTY(double maxDoubleValue READ maxDoubleValue WRITE setMaxDoubleValue)
    Q_PROPERTY(double doubleValue READ doubleValue WRITE setDoubleValue NOTIFY doubleValueChanged)
    Q_PROPERTY(double doubleSingleStep READ doubleSingleStep WRITE setDoubleSingleStep)
    Q_PROPERTY(double doublePageStep READ doublePageStep WRITE setDoublePageStep)
  public:
    explicit Slider(QWidget* parent = nullptr);

    double doubleValue() const { return value_; }
    void setDoubleValue(double value);
    void setDoubleRange(double minimum, double maximum);
    double minDoubleValue() const { return min_; }
    double maxDoubleValue() const { return max_; }
    void setMinDoubleValue(double minimum) { setDoubleRange(minimum, max_); }
    void setMaxDoubleValue(double maximum) { setDoubleRange(min_, maximum); }
    double doubleSingleStep() const { return singleStep_; }
    void setDoubleSingleStep(double step);
    double doublePageStep() const { return pageStep_; }
    void setDoublePageStep(double step);

  signals:
    void doubleValueChanged(double value);

  private:
    int positionFor(double value) const;
    int positionsFor(double step) const;
    void syncSteps();
    void stepFor(int action);
    double min_ = 0;
    double max_ = 1;
    double value_ = 0;
    double singleStep_ = 0.01;
    double pageStep_ = 0.1;
    bool settingPosition_ = false;
};

} // namespace platform
