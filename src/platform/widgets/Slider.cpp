#include "platform/widgets/Slider.h"

#include <algorithm>
#include <cmath>

namespace platform {

static constexpr int kSteps = 1000;

Slider::Slider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, kSteps);
    syncSteps();
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        if (settingPosition_)
            return;
        // A key step has already set the exact value that this position shows.
        if (position != positionFor(value_))
            value_ = min_ + (max_ - min_) * position / kSteps;
        emit doubleValueChanged(value_);
    });
    connect(this, &QAbstractSlider::actionTriggered, this, &Slider::stepFor);
}

int Slider::positionFor(double value) const {
    if (!(max_ > min_))
        return 0;
    return static_cast<int>(std::lround((std::clamp(value, min_, max_) - min_) / (max_ - min_) * kSteps));
}

int Slider::positionsFor(double step) const {
    if (!(max_ > min_) || !(step > 0))
        return 1;
    return std::clamp(static_cast<int>(std::lround(step / (max_ - min_) * kSteps)), 1, kSteps);
}

void Slider::syncSteps() {
    // The wheel and anything else that moves by positions moves by about the same amounts.
    setSingleStep(positionsFor(singleStep_));
    setPageStep(positionsFor(pageStep_));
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
    syncSteps();
    setDoubleValue(value_);
}

void Slider::setDoubleSingleStep(double step) {
    singleStep_ = step;
    syncSteps();
}

void Slider::setDoublePageStep(double step) {
    pageStep_ = step;
    syncSteps();
}

void Slider::stepFor(int action) {
    double target = 0;
    switch (action) {
    case SliderSingleStepAdd:
        target = value_ + singleStep_;
        break;
    case SliderSingleStepSub:
        target = value_ - singleStep_;
        break;
    case SliderPageStepAdd:
        target = value_ + pageStep_;
        break;
    case SliderPageStepSub:
        target = value_ - pageStep_;
        break;
    case SliderToMinimum:
        target = min_;
        break;
    case SliderToMaximum:
        target = max_;
        break;
    default:
        return; // drags and the wheel move by positions
    }
    // Sums of decimal steps gather binary noise (0.3 + 0.01 + 0.01 ...); nine decimals are plenty.
    target = std::clamp(std::round(target * 1e9) / 1e9, min_, max_);
    if (target == value_)
        return;
    value_ = target;
    const int position = positionFor(target);
    // The base commits this position once this action's signal returns; when it is the one shown
    // already, nothing would report the new value.
    const bool positionMoves = position != value();
    setSliderPosition(position);
    if (!positionMoves)
        emit doubleValueChanged(value_);
}

} // namespace platform
