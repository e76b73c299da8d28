#include "platform/widgets/Slider.h"

#include <algorithm>
#include <cmath>

namespace platform {

static constexpr int kSteps = 1000;

Slider::Slider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, kSteps);
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        if (settingPosition_)
            return;
        value_ = min_ + (max_ - min_) * position / kSteps;
        emit doubleValueChanged(value_);
    });
}

int Slider::positionFor(double value) const {
    if (max_ <= min_)
        return 0;
    return static_cast<int>(std::lround((std::clamp(value, min_, max_) - min_) / (max_ - min_) * kSteps));
}

void Slider::setDoubleValue(double value) {
    value_ = value;
    settingPosition_ = true;
    setValue(positionFor(value));
    settingPosition_ = false;
}

void Slider::setDoubleRange(double minimum, double maximum) {
    min_ = minimum;
    max_ = maximum;
    setDoubleValue(value_);
}

} // namespace platform
