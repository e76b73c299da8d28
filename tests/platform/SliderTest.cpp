/*
 * Checks that Slider, a slider carrying a double value over an integer handle grid, moves its
 * value by exact decimal key and page steps, emits one doubleValueChanged per real change, keeps a
 * value set in code untouched even outside the range, and maps handle positions back onto the
 * double range. Each test builds a fresh slider through setUp, so no state carries between cases.
 */
#include "platform/widgets/Slider.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using platform::Slider;

namespace {

// The Configure window's slider: 0.1 to 1.0, one key step 0.01, one page 0.1.
void setUp(Slider& slider, double start) {
    slider.setDoubleRange(0.1, 1.0);
    slider.setDoubleSingleStep(0.01);
    slider.setDoublePageStep(0.1);
    slider.setDoubleValue(start);
}

// Each case starts a new slider, so signal counts and values come from that case's keys alone.
TEST(Slider, KeysMoveTheValueByItsSteps) {
    struct Case {
        const char* name;
        double start;
        std::vector<Qt::Key> keys;
        double expected;
        int reports; // doubleValueChanged signals
    } cases[] = {
        {"right", 0.3, {Qt::Key_Right}, 0.31, 1},
        {"left", 0.3, {Qt::Key_Left}, 0.29, 1},
        {"up", 0.3, {Qt::Key_Up}, 0.31, 1},
        {"page up", 0.3, {Qt::Key_PageUp}, 0.4, 1},
        {"page down", 0.3, {Qt::Key_PageDown}, 0.2, 1},
        {"ten rights are one page", 0.3, std::vector<Qt::Key>(10, Qt::Key_Right), 0.4, 10},
        {"off the drag grid, decimals kept", 0.456, {Qt::Key_Right}, 0.466, 1},
        {"home", 0.456, {Qt::Key_Home}, 0.1, 1},
        {"end", 0.456, {Qt::Key_End}, 1.0, 1},
        {"page down stops at the minimum", 0.15, {Qt::Key_PageDown}, 0.1, 1},
        {"right stops at the maximum", 0.995, {Qt::Key_Right, Qt::Key_Right}, 1.0, 1},
        {"nothing beyond the maximum", 1.0, {Qt::Key_Right}, 1.0, 0},
    };
    // In "right stops at the maximum", 0.995 plus 0.01 is clamped to 1.0, and the second Right
    // changes nothing, so only one signal is counted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Slider slider;
        setUp(slider, c.start);
        QSignalSpy reports(&slider, &Slider::doubleValueChanged);
        for (Qt::Key key : c.keys)
            QTest::keyClick(&slider, key);
        EXPECT_DOUBLE_EQ(slider.doubleValue(), c.expected);
        // A value rounded to nine decimals must equal itself, so ten steps of 0.01 from 0.3 land
        // on 0.4 and not on a value a few ulps away.
        EXPECT_EQ(std::round(slider.doubleValue() * 1e9) / 1e9, slider.doubleValue()) << "no binary noise";
        ASSERT_EQ(reports.size(), c.reports);
        if (!reports.isEmpty()) {
            // The last signal carries the value the slider settled on, not an intermediate one.
            EXPECT_EQ(reports.last().at(0).toDouble(), slider.doubleValue());
        }
        // The range stays as it was.
        EXPECT_EQ(slider.minDoubleValue(), 0.1);
        EXPECT_EQ(slider.maxDoubleValue(), 1.0);
    }
}

TEST(Slider, ValueIsKeptExactlyAsSetAndDragsMoveByTheGrid) {
    Slider slider;
    setUp(slider, 0.456);
    EXPECT_EQ(slider.doubleValue(), 0.456);
    // A value outside the range is kept too; only the handle stops at the end.
    slider.setDoubleValue(1.5);
    EXPECT_EQ(slider.doubleValue(), 1.5);
    // The handle stops at its last position while doubleValue still reports 1.5.
    EXPECT_EQ(slider.value(), slider.maximum());

    QSignalSpy reports(&slider, &Slider::doubleValueChanged);
    // The asserted numbers fit a grid of 1000 positions over the span of 0.9: 0.1 + 500 × 0.9 /
    // 1000 = 0.55.
    slider.setValue(slider.minimum() + 500);
    EXPECT_DOUBLE_EQ(slider.doubleValue(), 0.55);
    ASSERT_EQ(reports.size(), 1);
    slider.setValue(slider.maximum());
    EXPECT_EQ(slider.doubleValue(), 1.0);
    // The wheel and other position moves go by about the same amounts as the keys.
    EXPECT_EQ(slider.singleStep(), 11);
    EXPECT_EQ(slider.pageStep(), 111);
}

} // namespace
