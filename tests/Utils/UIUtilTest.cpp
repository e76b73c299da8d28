/*
 * Exercises UIUtil's styling helpers on real Qt widgets: text attributes on labels and line edits,
 * button attributes on push and tool buttons, popup styling read from a theme plist, and gradient
 * layers from getLayer. Each test builds a MyUI record or a plist, calls one helper, then reads
 * back the font, palette colour, alignment and the platform layer attached to the widget. Records
 * give colours as 0–255 channels with a 0–1 alpha, and expectColor checks them as fractions, so
 * 102 becomes 0.4. The Popup fixture must make its temporary bundle the main one before setPopup
 * runs, and it restores the built bundle afterwards.
 */
#include "Utils/UIUtil.h"

#include "TestSupport.h"
#include "Utils/UIInfo.h"
#include "platform/Bundle.h"
#include "platform/widgets/PopUpButton.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using platform::PlistValue;

using testsupport::expectColor;

namespace {

// Varies only the family, the size and the text colour; weight stays 400 and the four background
// values stay zero, so text helpers have no background to apply.
MyUI fontRecord(const QString& name, double size, double r, double g, double b, double a) {
    return MyUI(name, size, 400, r, g, b, a, 0, 0, 0, 0, {});
}

// Text colour 10,20,30 fully opaque and background 255,0,102 with the given alpha, which the tests
// expect back as 1, 0, 0.4 because 102/255 = 0.4.
MyUI buttonRecord(double balpha) {
    return MyUI(QStringLiteral("DejaVu Sans"), 13, 400, 10, 20, 30, 1, 255, 0, 102, balpha, {});
}

// The family Qt falls back to when a requested family is not installed, as the missing_family case
// and the tool-button test expect.
QString defaultFamily() {
    return QApplication::font().family();
}

// setTextAttribute on both kinds of text field.
struct TextCase {
    const char* name;
    const char* text;
    QString fontName;
    std::optional<Qt::Alignment> alignment; // none: the caller leaves it out
    QString expectedFamily;                 // empty: the application's default family
    // Only the horizontal bits are compared with this; the vertical part is checked as
    // AlignVCenter for every case.
    Qt::Alignment expectedHorizontal;
};

// Lets gtest print just the case name in failure output instead of dumping the struct's bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class TextAttribute : public ::testing::TestWithParam<TextCase> {};

// QLabel colours its text with WindowText and QLineEdit with Text, so the caller passes the role
// to read; the record's 51,102,153 at 0.8 should read back as 0.2, 0.4, 0.6, 0.8.
template <typename Field> void checkTextField(const TextCase& c, QPalette::ColorRole role) {
    Field field;
    field.setText(QString::fromUtf8(c.text));
    const MyUI ui = fontRecord(c.fontName, 15, 51, 102, 153, 0.8);
    // Without an alignment the shorter overload runs, and the centre_by_default case expects
    // AlignHCenter from it.
    if (c.alignment)
        UIUtil::setTextAttribute(&field, ui, *c.alignment);
    else
        UIUtil::setTextAttribute(&field, ui);

    EXPECT_EQ(field.text(), QString::fromUtf8(c.text));
    // An empty expectedFamily stands for the fallback family, since the missing_family case cannot
    // know which font Qt substitutes.
    EXPECT_EQ(field.font().family(), c.expectedFamily.isEmpty() ? defaultFamily() : c.expectedFamily);
    EXPECT_DOUBLE_EQ(field.font().pointSizeF(), 15);
    expectColor(field.palette().color(role), 0.2, 0.4, 0.6, 0.8);
    EXPECT_EQ(field.alignment() & Qt::AlignHorizontal_Mask, c.expectedHorizontal);
    EXPECT_EQ(field.alignment() & Qt::AlignVertical_Mask, Qt::AlignVCenter);
}

TEST_P(TextAttribute, LabelKeepsTextAndTakesTheRecord) {
    checkTextField<QLabel>(GetParam(), QPalette::WindowText);
}
TEST_P(TextAttribute, LineEditKeepsTextAndTakesTheRecord) {
    checkTextField<QLineEdit>(GetParam(), QPalette::Text);
}

// The name generator turns each case's name into the instance name, so each case must have a
// distinct name that is valid as a gtest identifier.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextAttribute,
    ::testing::Values(TextCase{"right", "Filter:", QStringLiteral("DejaVu Sans"), Qt::AlignRight,
                               QStringLiteral("DejaVu Sans"), Qt::AlignRight},
                      TextCase{"left", "Size reduced by ", QStringLiteral("DejaVu Serif"), Qt::AlignLeft,
                               QStringLiteral("DejaVu Serif"), Qt::AlignLeft},
                      TextCase{"centre_by_default", "Drop your files here", QStringLiteral("DejaVu Sans"),
                               std::nullopt, QStringLiteral("DejaVu Sans"), Qt::AlignHCenter},
                      TextCase{"empty_text", "", QStringLiteral("DejaVu Sans"), Qt::AlignRight,
                               QStringLiteral("DejaVu Sans"), Qt::AlignRight},
                      TextCase{"missing_family", "Please Wait...", QStringLiteral("No Such Family Zq"),
                               Qt::AlignLeft, QString(), Qt::AlignLeft}),
    [](const auto& info) { return std::string(info.param.name); });

// setBtnAttribute: the background appears only for a positive balpha, or always when asked for.
struct ButtonCase {
    const char* name;
    double balpha;
    bool addBgColor;
    bool layerBefore; // the button already has a layer with a background of its own
    // Whether wantsLayer is true afterwards; when false the layer pointer must also be null.
    bool expectLayer;
    double expectedAlpha; // of the layer's background when the function sets it
};

void PrintTo(const ButtonCase& c, std::ostream* os) {
    *os << c.name;
}

class ButtonAttribute : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(ButtonAttribute, SetsTitleBezelAndBackground) {
    const auto& c = GetParam();
    QPushButton button(QStringLiteral("old"));
    const QColor own(1, 2, 3, 4);
    if (c.layerBefore) {
        platform::setWantsLayer(&button, true);
        platform::layer(&button)->backgroundColor = own;
        platform::layer(&button)->borderWidth = 2;
    }
    // Taken before the call so that, for a button that already had a layer, the test can check the
    // same object is still attached.
    const auto layerBefore = platform::layer(&button);

    if (c.addBgColor)
        UIUtil::setBtnAttribute(&button, QStringLiteral("Preview"), buttonRecord(c.balpha), true);
    else
        UIUtil::setBtnAttribute(&button, QStringLiteral("Preview"), buttonRecord(c.balpha));

    EXPECT_EQ(button.text(), QStringLiteral("Preview"));
    EXPECT_TRUE(button.isFlat());
    EXPECT_EQ(button.font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_DOUBLE_EQ(button.font().pointSizeF(), 13);
    expectColor(button.palette().color(QPalette::ButtonText), 10 / 255.0, 20 / 255.0, 30 / 255.0, 1);

    EXPECT_EQ(platform::wantsLayer(&button), c.expectLayer);
    const auto layer = platform::layer(&button);
    if (!c.expectLayer) {
        EXPECT_EQ(layer, nullptr);
        return;
    }
    ASSERT_NE(layer, nullptr);
    if (c.layerBefore) {
        EXPECT_EQ(layer, layerBefore); // the same layer, never replaced
    }
    // The rule under test: the background is written when asked for or when balpha is positive;
    // otherwise a pre-existing layer keeps its own colour untouched.
    const bool setsBackground = c.addBgColor || c.balpha > 0;
    if (setsBackground) {
        expectColor(layer->backgroundColor, 1, 0, 0.4, c.expectedAlpha);
    } else {
        EXPECT_EQ(layer->backgroundColor, own);
    }
    if (c.layerBefore) {
        EXPECT_DOUBLE_EQ(layer->borderWidth, 2); // the border is not the function's business
    }
}

// For example, "negative" (-0.5, not asked) leaves no layer at all, while "asked_for_at_negative"
// (-1, asked) creates one whose background alpha the test expects to be 0.
INSTANTIATE_TEST_SUITE_P(Cases, ButtonAttribute,
                         ::testing::Values(ButtonCase{"zero", 0, false, false, false, 0},
                                           ButtonCase{"zero_keeps_own_layer", 0, false, true, true, 0},
                                           ButtonCase{"a_little", 0.01, false, false, true, 0.01},
                                           ButtonCase{"opaque_over_own_layer", 1, false, true, true, 1},
                                           ButtonCase{"negative", -0.5, false, false, false, 0},
                                           ButtonCase{"asked_for_at_zero", 0, true, false, true, 0},
                                           ButtonCase{"asked_for_at_negative", -1, true, false, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A tool button shows the flat look through autoRaise; the unknown family falls back to the
// default, and balpha 0.5 still yields a layer background 1, 0, 0.4 at 0.5.
TEST(ButtonAttributeKinds, ToolButtonsAndMissingFontsAreStyledToo) {
    QToolButton tool;
    MyUI ui = buttonRecord(0.5);
    ui.name = QStringLiteral("No Such Family Zq");
    UIUtil::setBtnAttribute(&tool, QStringLiteral("More Tools"), ui);
    EXPECT_EQ(tool.text(), QStringLiteral("More Tools"));
    EXPECT_TRUE(tool.autoRaise());
    EXPECT_EQ(tool.font().family(), defaultFamily());
    ASSERT_NE(platform::layer(&tool), nullptr);
    expectColor(platform::layer(&tool)->backgroundColor, 1, 0, 0.4, 0.5);
}

// setPopup reads its two keys from the theme file.
class Popup : public ::testing::Test {
  protected:
    // Writes the two theme dictionaries setPopup reads: font 255,51,0 at 0.9 comes back as 1, 0.2,
    // 0 and colour 204 as 0.8; makeMain must follow the write so the file is found.
    void SetUp() override {
        PlistValue font = PlistValue::dictionary();
        font.set(QStringLiteral("name"), PlistValue::string(QStringLiteral("DejaVu Sans")));
        font.set(QStringLiteral("size"), PlistValue::integer(14));
        font.set(QStringLiteral("red"), PlistValue::integer(255));
        font.set(QStringLiteral("green"), PlistValue::integer(51));
        font.set(QStringLiteral("blue"), PlistValue::integer(0));
        font.set(QStringLiteral("alpha"), PlistValue::real(0.9));
        PlistValue color = PlistValue::dictionary();
        color.set(QStringLiteral("red"), PlistValue::integer(204));
        color.set(QStringLiteral("green"), PlistValue::integer(221));
        color.set(QStringLiteral("blue"), PlistValue::integer(238));
        color.set(QStringLiteral("alpha"), PlistValue::real(0.5));
        PlistValue root = PlistValue::dictionary();
        root.set(QStringLiteral("sortby_button_font"), font);
        root.set(QStringLiteral("sortby_button_color"), color);
        bundle_.writePlistResource(QStringLiteral("DralvenUI.plist"), root);
        bundle_.makeMain();
    }
    // Points the main bundle back at the built bundle so later tests do not read this fixture's
    // temporary theme.
    void TearDown() override { platform::Bundle::setMainBundlePath(testsupport::builtBundlePath()); }

    // The look both populated and empty popups must share: widget font and text colour from the
    // font key, and a clipped layer with corner radius 10 filled from the colour key.
    static void expectPopupLook(QComboBox& popup) {
        EXPECT_EQ(popup.font().family(), QStringLiteral("DejaVu Sans"));
        EXPECT_DOUBLE_EQ(popup.font().pointSizeF(), 14);
        expectColor(popup.palette().color(QPalette::ButtonText), 1, 0.2, 0, 0.9);
        ASSERT_TRUE(platform::wantsLayer(&popup));
        const auto layer = platform::layer(&popup);
        ASSERT_NE(layer, nullptr);
        EXPECT_TRUE(layer->masksToBounds);
        EXPECT_DOUBLE_EQ(layer->cornerRadius, 10);
        expectColor(layer->backgroundColor, 0.8, 221 / 255.0, 238 / 255.0, 0.5);
    }

    testsupport::TempBundle bundle_;
};

// Beyond the widget's look, each item must get the theme font, the foreground colour and left
// alignment while its title, its tag and the current selection stay as they were.
TEST_F(Popup, StylesItemsWithoutChangingThem) {
    platform::PopUpButton popup;
    popup.addItemWithTag(QStringLiteral("Low"), 1);
    popup.addItemWithTag(QStringLiteral("Medium"), 2);
    popup.addItemWithTag(QStringLiteral("High"), 3);
    popup.setCurrentIndex(1);

    UIUtil::setPopup(&popup);

    expectPopupLook(popup);
    ASSERT_EQ(popup.count(), 3);
    const char* titles[] = {"Low", "Medium", "High"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(popup.itemText(i), QString::fromUtf8(titles[i]));
        EXPECT_EQ(popup.tagOfItem(i), i + 1);
        const QFont font = popup.itemData(i, Qt::FontRole).value<QFont>();
        EXPECT_EQ(font.family(), QStringLiteral("DejaVu Sans"));
        EXPECT_DOUBLE_EQ(font.pointSizeF(), 14);
        expectColor(popup.itemData(i, Qt::ForegroundRole).value<QBrush>().color(), 1, 0.2, 0, 0.9);
        EXPECT_EQ(Qt::Alignment(popup.itemData(i, Qt::TextAlignmentRole).toInt()) & Qt::AlignHorizontal_Mask,
                  Qt::AlignLeft);
    }
    EXPECT_EQ(popup.currentIndex(), 1);
    EXPECT_EQ(popup.selectedTag(), 2);
}

TEST_F(Popup, WithoutItemsStillGetsItsLook) {
    QComboBox plain;
    UIUtil::setPopup(&plain);
    expectPopupLook(plain);
    EXPECT_EQ(plain.count(), 0);
}

// A second, empty bundle made main here replaces the fixture's theme; the popup still gets its
// rounded layer and a usable font size, and TearDown restores the built bundle.
TEST_F(Popup, MissingThemeStillStylesThePopup) {
    testsupport::TempBundle empty;
    empty.makeMain();
    platform::PopUpButton popup;
    popup.addItemWithTag(QStringLiteral("Low"), 1);
    UIUtil::setPopup(&popup);
    ASSERT_NE(platform::layer(&popup), nullptr);
    EXPECT_DOUBLE_EQ(platform::layer(&popup)->cornerRadius, 10);
    EXPECT_GT(popup.font().pointSizeF(), 0);
    EXPECT_EQ(popup.itemText(0), QStringLiteral("Low"));
}

// A use_count of 1 shows getLayer keeps no other reference to the layer, and the last check shows
// each call makes a new layer.
TEST(GetLayer, KeepsWhatItIsGivenAndInstallsNowhere) {
    struct LayerCase {
        const char* name;
        QList<QColor> colors;
        QList<double> locations;
    } cases[] = {
        {"no colours", {}, {}},
        {"two stops", {QColor(Qt::red), QColor(0, 0, 255, 128)}, {0, 1}},
        {"counts differ", {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}, {0.2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF rect(3, 4, 120, 36);
        const auto layer = UIUtil::getLayer(rect, c.colors, c.locations, QPointF(0, 0), QPointF(0, 1));
        ASSERT_NE(layer, nullptr);
        EXPECT_TRUE(layer->isGradient);
        EXPECT_EQ(layer->colors, c.colors);
        EXPECT_EQ(layer->locations, c.locations);
        EXPECT_EQ(layer->startPoint, QPointF(0, 0));
        EXPECT_EQ(layer->endPoint, QPointF(0, 1));
        EXPECT_EQ(layer->frame, rect);
        EXPECT_EQ(layer.use_count(), 1);
    }
    EXPECT_NE(UIUtil::getLayer({}, {}, {}, {}, {}), UIUtil::getLayer({}, {}, {}, {}, {}));
}

} // namespace
