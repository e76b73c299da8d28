/*
 * Tests how widget layers are painted and kept, and also covers the pop-up button and named-image
 * lookup. The painting tests give a top-level widget a white window colour and attach a layer
 * through setLayer or setWantsLayer. They then grab the widget to an image and compare chosen
 * pixels with expected colours within a small tolerance. LayerState checks how wanting a layer
 * keeps, drops and replaces the layer object. NamedImages resolves images from the built bundle or
 * a temporary one and restores the built bundle after each test.
 */
#include "platform/widgets/Layer.h"

#include "TestSupport.h"
#include "Utils/UIUtil.h"
#include "platform/Bundle.h"
#include "platform/widgets/NamedImage.h"
#include "platform/widgets/PopUpButton.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

const QColor canvas(255, 255, 255); // what shows where nothing paints

// A top-level widget whose unpainted pixels are `canvas`.
std::unique_ptr<QWidget> plainWidget(QSize size) {
    auto widget = std::make_unique<QWidget>();
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, canvas);
    widget->setPalette(palette);
    widget->resize(size);
    return widget;
}

// Converting to ARGB32 makes pixelColor read the same channel layout whatever format grab
// produced.
QImage grabbed(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 4) {
    // Compares only red, green and blue, using their largest difference; alpha is ignored. With
    // tolerance 4, (129,127,255) passes for (127,127,255) because the largest gap is 2.
    const int d =
        std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                  std::abs(actual.blue() - expected.blue())});
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel " << actual.name().toStdString() << " expected " << expected.name().toStdString();
}

// Reads a pixel at a point in device-independent coordinates.
QColor pixel(const QImage& image, double x, double y) {
    // Scales by the image's device pixel ratio so probes stay valid on high-density screens. At
    // ratio 2, the point (79.5, 50) reads pixel (159, 100).
    const double r = image.devicePixelRatio();
    return image.pixelColor(int(x * r), int(y * r));
}

// One gradient scenario: colours, stop locations, and a start and end point in unit coordinates
// with (0, 0) at the bottom left.
struct GradientCase {
    const char* name;
    QList<QColor> colors;
    QList<double> locations;
    QPointF start, end;
    // Expected colours at the bottom, top, left and right middles (invalid: not checked).
    QColor bottom, top, left, right;
};

// Lets googletest print the case name instead of the struct's raw bytes when it shows a parameter.
void PrintTo(const GradientCase& c, std::ostream* os) {
    *os << c.name;
}

class GradientPainting : public ::testing::TestWithParam<GradientCase> {};

TEST_P(GradientPainting, PaintsTheStopsAlongTheLine) {
    const auto& c = GetParam();
    auto widget = plainWidget({80, 100});
    platform::setLayer(widget.get(),
                       UIUtil::getLayer(QRectF(0, 0, 80, 100), c.colors, c.locations, c.start, c.end));
    const QImage image = grabbed(*widget);
    // Probes sit half a unit inside the edges, at the centre of the outermost pixel row or column.
    const struct {
        const char* where;
        double x, y;
        QColor expected;
    } probes[] = {{"bottom", 40, 99.5, c.bottom},
                  {"top", 40, 0.5, c.top},
                  {"left", 0.5, 50, c.left},
                  {"right", 79.5, 50, c.right}};
    for (const auto& p : probes) {
        SCOPED_TRACE(p.where);
        // An invalid colour marks a probe the case leaves unchecked, such as left and right in a
        // purely vertical gradient.
        if (p.expected.isValid()) {
            EXPECT_TRUE(near(pixel(image, p.x, p.y), p.expected));
        }
    }
}

const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255);

// Case names become the test names. In half_way the stops are 0 and 0.5 going upward, so the left
// middle, at height 50 of 100, already shows the last colour.
INSTANTIATE_TEST_SUITE_P(
    Cases, GradientPainting,
    ::testing::Values(
        // (0, 0) is the bottom left: the first colour sits at the bottom.
        GradientCase{"upwards", {red, blue}, {0, 1}, {0, 0}, {0, 1}, red, blue, {}, {}},
        GradientCase{"downwards", {red, blue}, {0, 1}, {0.5, 1}, {0.5, 0}, blue, red, {}, {}},
        GradientCase{"across", {red, blue}, {0, 1}, {0, 0.5}, {1, 0.5}, {}, {}, red, blue},
        // Three colours and one location: spread evenly, so the middle colour is at the middle.
        GradientCase{"counts_differ", {red, green, blue}, {0.9}, {0, 0}, {0, 1}, red, blue, green, green},
        // Past the last location the last colour fills the rest.
        GradientCase{"half_way", {red, blue}, {0, 0.5}, {0, 0}, {0, 1}, red, blue, blue, {}},
        GradientCase{"one_colour", {green}, {0}, {0, 0}, {0, 1}, green, green, green, green},
        GradientCase{"no_colours", {}, {}, {0, 0}, {0, 1}, canvas, canvas, canvas, canvas}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayerPainting, BackgroundBorderAndCorners) {
    // The corner pixel shows what covers the outside of the shape. It is the 4-wide blue border on
    // a square layer, and white canvas where a radius of 12 cuts the corner off. It is red
    // gradient when the gradient is not masked to the rounded bounds.
    struct Case {
        const char* name;
        double radius;
        bool gradient;
        bool masks;
        QColor corner; // the very corner pixel
    } cases[] = {
        {"square", 0, false, false, blue},
        {"rounded", 12, false, false, canvas},
        {"rounded_gradient_unmasked", 12, true, false, red},
        {"rounded_gradient_masked", 12, true, true, canvas},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto widget = plainWidget({60, 40});
        auto layer = std::make_shared<platform::Layer>();
        layer->backgroundColor = green;
        // Gradient cases drop the border, so the corner reading depends only on the gradient and
        // the masking.
        layer->borderWidth = c.gradient ? 0 : 4;
        layer->borderColor = blue;
        layer->cornerRadius = c.radius;
        layer->masksToBounds = c.masks;
        if (c.gradient) {
            layer->isGradient = true;
            layer->colors = {red, red};
        }
        platform::setLayer(widget.get(), layer);
        const QImage image = grabbed(*widget);
        EXPECT_TRUE(near(pixel(image, 0.5, 0.5), c.corner));
        // The centre shows the gradient when one is set, and the green background otherwise.
        EXPECT_TRUE(near(pixel(image, 30, 20), c.gradient ? red : green));
        if (!c.gradient) {
            EXPECT_TRUE(near(pixel(image, 30, 1.5), blue));  // the border lies inside the bounds
            EXPECT_TRUE(near(pixel(image, 30, 5.5), green)); // and is 4 wide
        }
    }
}

TEST(LayerPainting, ChildWidgetsPaintTheirLayerUnderTheirContent) {
    auto parent = plainWidget({100, 60});
    auto* child = new QWidget(parent.get());
    child->setGeometry(20, 10, 50, 30);
    platform::setWantsLayer(child, true);
    platform::layer(child)->backgroundColor = QColor(0, 0, 255, 128); // translucent over the parent
    platform::layerChanged(child);
    const QImage image = grabbed(*parent);
    // Blue at alpha 128 over white gives red and green of 255 × (1 − 128/255) = 127, while blue
    // stays at 255.
    EXPECT_TRUE(near(pixel(image, 45, 25), QColor(127, 127, 255)));
    EXPECT_TRUE(near(pixel(image, 10, 25), canvas));
}

TEST(LayerPainting, ScrollAreasPaintTheLayerBehindTheirViewport) {
    auto parent = plainWidget({100, 80});
    auto* area = new QScrollArea(parent.get());
    area->setGeometry(0, 0, 100, 80);
    area->setFrameShape(QFrame::NoFrame);
    platform::setWantsLayer(area, true);
    platform::layer(area)->backgroundColor = QColor(200, 40, 40);
    const QImage image = grabbed(*parent);
    EXPECT_TRUE(near(pixel(image, 50, 40), QColor(200, 40, 40)));
    // With no frame, even the pixel one unit from the corner shows the layer, so the viewport does
    // not paint over it.
    EXPECT_TRUE(near(pixel(image, 1, 1), QColor(200, 40, 40)));
}

TEST(LayerPainting, LayeredButtonShowsItsLayerAsBackground) {
    auto parent = plainWidget({120, 40});
    auto* button = new QPushButton(QStringLiteral("Go"), parent.get());
    button->setGeometry(0, 0, 120, 40);
    button->setFlat(true);
    platform::setWantsLayer(button, true);
    platform::layer(button)->backgroundColor = QColor(40, 120, 200);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, Qt::white);
    button->setPalette(palette);

    // The pressed colour is the base blended 40/255 toward the white title colour. Under integer
    // division that gives red 40 + 215·40/255 = 73, green 120 + 135·40/255 = 141 and blue 200 +
    // 55·40/255 = 208.
    struct Case {
        const char* name;
        bool down;
        QColor expected; // at a spot away from the title
    } cases[] = {
        {"idle", false, QColor(40, 120, 200)},
        // Pressed: a wash of the title colour, no bezel of the style on top.
        {"pressed", true,
         QColor(40 + (255 - 40) * 40 / 255, 120 + (255 - 120) * 40 / 255, 200 + (255 - 200) * 40 / 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        button->setDown(c.down);
        const QImage image = grabbed(*parent);
        // Probes at two opposite corners, 6 units in, with a tolerance of 6 to allow for rounding
        // in the blend.
        EXPECT_TRUE(near(pixel(image, 6, 6), c.expected, 6));
        EXPECT_TRUE(near(pixel(image, 114, 34), c.expected, 6));
        // The title is still drawn by the button.
        bool sawTitle = false;
        // Any near-white pixel in the centre region counts as the white title, and the loops stop
        // at the first one found.
        for (int x = 40; x < 80 && !sawTitle; ++x)
            for (int y = 10; y < 30 && !sawTitle; ++y)
                sawTitle = pixel(image, x, y).lightness() > 240;
        EXPECT_TRUE(sawTitle);
    }
}

TEST(LayerState, WantingKeepsTheLayerAcrossCalls) {
    QWidget widget;
    // A widget starts with no layer, and switching the wish off before it was ever on creates
    // none.
    EXPECT_FALSE(platform::wantsLayer(&widget));
    EXPECT_EQ(platform::layer(&widget), nullptr);
    platform::setWantsLayer(&widget, false);
    EXPECT_EQ(platform::layer(&widget), nullptr);

    platform::setWantsLayer(&widget, true);
    const auto first = platform::layer(&widget);
    ASSERT_NE(first, nullptr);
    first->cornerRadius = 7;
    // Asking again keeps the existing object along with its edit to cornerRadius.
    platform::setWantsLayer(&widget, true);
    EXPECT_EQ(platform::layer(&widget), first);

    // Switching off hides the layer, and switching back on returns the same object rather than a
    // new one.
    platform::setWantsLayer(&widget, false);
    EXPECT_FALSE(platform::wantsLayer(&widget));
    EXPECT_EQ(platform::layer(&widget), nullptr);
    platform::setWantsLayer(&widget, true);
    EXPECT_EQ(platform::layer(&widget), first);

    auto gradient = UIUtil::getLayer(QRectF(0, 0, 10, 10), {red}, {0}, {0, 0}, {0, 1});
    // setLayer both installs the given layer and turns wanting on. Passing null turns it off and
    // drops the layer, so the next wish gets a new one.
    platform::setLayer(&widget, gradient);
    EXPECT_TRUE(platform::wantsLayer(&widget));
    EXPECT_EQ(platform::layer(&widget), gradient);

    platform::setLayer(&widget, nullptr);
    EXPECT_FALSE(platform::wantsLayer(&widget));
    platform::setWantsLayer(&widget, true);
    EXPECT_NE(platform::layer(&widget), gradient); // a fresh layer
    // Layers are painted without adding child widgets.
    EXPECT_EQ(widget.findChildren<QWidget*>().size(), 0);
}

TEST(PopUpButton, TagsAndSelection) {
    platform::PopUpButton popup;
    // An empty pop-up reports -1. The first added item becomes current, so tag 10 is selected.
    EXPECT_EQ(popup.selectedTag(), -1);
    popup.addItemWithTag(QStringLiteral("Low"), 10);
    popup.addItem(QStringLiteral("Untagged"));
    popup.addItemWithTag(QStringLiteral("High"), 30);
    EXPECT_EQ(popup.selectedTag(), 10);
    struct Case {
        int index;
        int tag;
    } cases[] = {{0, 10}, {1, 0}, {2, 30}, {3, -1}, {-1, -1}};
    // An item added without a tag reports 0, and an index outside 0..2 on either side reports -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(popup.tagOfItem(c.index), c.tag);
    }
    popup.setItemTag(1, 20);
    EXPECT_TRUE(popup.selectItemWithTag(20));
    EXPECT_EQ(popup.currentIndex(), 1);
    EXPECT_EQ(popup.selectedTag(), 20);
    // A tag that no item has returns false and leaves the selection at index 1.
    EXPECT_FALSE(popup.selectItemWithTag(99));
    EXPECT_EQ(popup.currentIndex(), 1);
}

TEST(PopUpButton, PaintsItsRoundedLayerAndTitle) {
    auto parent = plainWidget({160, 32});
    auto* popup = new platform::PopUpButton(parent.get());
    popup->setGeometry(0, 0, 160, 32);
    popup->addItemWithTag(QStringLiteral("Medium"), 2);
    platform::setWantsLayer(popup, true);
    auto layer = platform::layer(popup);
    layer->backgroundColor = QColor(30, 60, 90);
    layer->cornerRadius = 10;
    layer->masksToBounds = true;
    QPalette palette = popup->palette();
    palette.setColor(QPalette::ButtonText, Qt::white);
    popup->setPalette(palette);

    const QImage image = grabbed(*parent);
    EXPECT_TRUE(near(pixel(image, 0.5, 0.5), canvas));            // rounded corner
    EXPECT_TRUE(near(pixel(image, 80, 2), QColor(30, 60, 90)));   // background along the edge
    EXPECT_TRUE(near(pixel(image, 159, 16), QColor(30, 60, 90))); // right edge, past the chevron
    // Counts pixels with lightness over 200 in the left part where the title is drawn. More than
    // 10 such pixels means text was painted.
    int light = 0;
    for (int x = 10; x < 70; ++x)
        for (int y = 6; y < 26; ++y)
            light += pixel(image, x, y).lightness() > 200;
    EXPECT_GT(light, 10); // the title
    // The chevron is looked for near the right end, from 136 to 151 across, and needs more than
    // three light pixels.
    int chevron = 0;
    for (int x = 136; x < 152; ++x)
        for (int y = 10; y < 22; ++y)
            chevron += pixel(image, x, y).lightness() > 150;
    EXPECT_GT(chevron, 3);
}

class NamedImages : public ::testing::Test {
  protected:
    // A test that installs a temporary bundle as main would leave it in place, so every test ends
    // by pointing back at the built bundle.
    void TearDown() override { platform::Bundle::setMainBundlePath(testsupport::builtBundlePath()); }
};

TEST_F(NamedImages, ShippedImagesRenderAtTheRequestedSize) {
    platform::Bundle::setMainBundlePath(testsupport::builtBundlePath());
    const char* names[] = {"AppIcon", "Drop", "TransferBtn", "DralvenLogo", "PDF"};
    for (const char* n : names) {
        SCOPED_TRACE(n);
        const QString name = QString::fromUtf8(n);
        const QPixmap pixmap = platform::namedImage(name, QSize(48, 40));
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(48, 40));
        const QImage image = pixmap.toImage();
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 200;
        // More than a tenth of the pixels must be mostly opaque; at ratio 1, a 48 × 40 image needs
        // more than 192.
        EXPECT_GT(opaque, image.width() * image.height() / 10);
        EXPECT_FALSE(platform::namedImage(name).isNull()); // at its own size
        EXPECT_FALSE(platform::namedIcon(name).isNull());
    }
}

TEST_F(NamedImages, PngFallbackAndMissingNames) {
    testsupport::TempBundle bundle;
    QImage square(8, 8, QImage::Format_ARGB32);
    square.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    square.save(&buffer, "PNG");
    bundle.writeResource(QStringLiteral("Dot.png"), png);
    bundle.writeResource(QStringLiteral("Broken.svg"), "not an svg");
    // makeMain makes the lookups below resolve against this temporary bundle.
    bundle.makeMain();

    // Dot exists only as a PNG. It is found, scaled from 8 to 16 units, and still reads pure red
    // at an inner pixel.
    const QPixmap dot = platform::namedImage(QStringLiteral("Dot"), QSize(16, 16));
    ASSERT_FALSE(dot.isNull());
    EXPECT_EQ(dot.deviceIndependentSize().toSize(), QSize(16, 16));
    EXPECT_EQ(dot.toImage().pixelColor(4, 4), QColor(Qt::red));
    EXPECT_TRUE(platform::namedImage(QStringLiteral("Missing")).isNull());
    EXPECT_TRUE(platform::namedIcon(QStringLiteral("Missing")).isNull());
    // An SVG that fails to parse gives a null pixmap, just as an unknown name or an empty name
    // does.
    EXPECT_TRUE(platform::namedImage(QStringLiteral("Broken")).isNull());
    EXPECT_TRUE(platform::namedImage(QString()).isNull());
}

} // namespace
