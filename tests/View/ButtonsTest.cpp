/*
 * Tests three views: BtnView switches between a pointing-hand and an arrow cursor using a tracking
 * region fixed at the size it had when placed in a window; BtnCellView draws its icon ten points
 * past the icon's layout slot; CustomHighlineRowView fills a selected row with its selection
 * colour. Helpers send synthetic enter, move and leave events straight to a widget, and render
 * widgets offscreen into transparent images so single pixels can be read. RecordingBtnView logs
 * the order of the hover hooks so the tests can check the reports as well as the cursor.
 */
#include "TestSupport.h"
#include "View/BtnCellView.h"
#include "View/BtnView.h"
#include "View/CustomHighlineRowView.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Local and scene positions are the same point; the global one is mapped so the event matches
// where the widget really is.
void enterAt(QWidget* w, QPoint at) {
    const QPointF local(at);
    QEnterEvent e(local, local, w->mapToGlobal(local));
    QCoreApplication::sendEvent(w, &e);
}
void moveTo(QWidget* w, QPoint at) {
    const QPointF local(at);
    QMouseEvent e(QEvent::MouseMove, local, w->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}
void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}

// The transparent fill plus DrawChildren without DrawWindowBackground means any opaque pixel was
// painted by the widget or its children, not by the window background.
QImage rendered(QWidget* w) {
    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

// Records the order of the hover reports, after the base handling has run.
class RecordingBtnView : public BtnView {
  public:
    using BtnView::BtnView;
    QStringList reports;

  protected:
    // The base runs first, so each report lands after the cursor has already been updated.
    void mouseEntered(QEvent* event) override {
        BtnView::mouseEntered(event);
        reports << QStringLiteral("entered");
    }
    void mouseExited(QEvent* event) override {
        BtnView::mouseExited(event);
        reports << QStringLiteral("exited");
    }
};

TEST(BtnView, PointingHandInsideTheRegionItWasPlacedWith) {
    // The hand cursor must appear for disabled buttons as well as enabled ones.
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        QWidget window;
        window.resize(300, 200);
        auto* button = new RecordingBtnView(QStringLiteral("More Tools"), &window);
        button->setGeometry(10, 10, 100, 30);
        button->setEnabled(enabled);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The region is in the button's own coordinates, fixed at its 100x30 size when the window
        // was shown.
        ASSERT_EQ(button->trackingArea().rects(), std::vector<QRect>{QRect(0, 0, 100, 30)});

        // The region starts as "inside": the first entry shows the pointer was outside, so the
        // first report is an exit, and the entry itself still brings the hand.
        enterAt(button, QPoint(50, 15));
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(button->reports, (QStringList{QStringLiteral("exited"), QStringLiteral("entered")}));
        leave(button);
        EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
        enterAt(button, QPoint(50, 15));
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
        // exited, entered, exited, entered: leaving and re-entering adds exactly one exit and one
        // entry.
        EXPECT_EQ(button->reports.size(), 4);

        // Grown afterwards: the new part is outside the region fixed at placement.
        button->resize(200, 30);
        // At x 150 the pointer is inside the grown 200-wide button but outside the 100-wide
        // region, so the arrow returns.
        moveTo(button, QPoint(150, 15));
        EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
        // Moving back to x 90 is within the region, so the hand reappears without a new enter
        // event.
        moveTo(button, QPoint(90, 15));
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
        // Being checked does not keep the hand once the pointer leaves.
        button->setChecked(true);
        leave(button);
        EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
    }
}

// Each case uses a fresh window and grows the button to 200 before the first event, so the region
// covers only the left 100 pixels.
TEST(BtnView, FirstReportsAfterPlacement) {
    // Where the pointer is first seen after placement, and what the button reports for it.
    struct Case {
        const char* name;
        std::function<void(QWidget*)> first;
        QStringList reports;
        Qt::CursorShape cursor;
    };
    const Case cases[] = {
        {"entering inside the region",
         [](QWidget* b) { enterAt(b, QPoint(50, 15)); },
         {QStringLiteral("exited"), QStringLiteral("entered")},
         Qt::PointingHandCursor},
        {"entering the part grown beyond the region",
         [](QWidget* b) { enterAt(b, QPoint(150, 15)); },
         {QStringLiteral("exited")},
         Qt::ArrowCursor},
        {"already inside, moving", [](QWidget* b) { moveTo(b, QPoint(50, 15)); }, {}, Qt::ArrowCursor},
        {"already inside, leaving",
         [](QWidget* b) { leave(b); },
         {QStringLiteral("exited")},
         Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(300, 200);
        auto* button = new RecordingBtnView(QStringLiteral("Save"), &window);
        button->setGeometry(10, 10, 100, 30);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        button->resize(200, 30);
        c.first(button);
        EXPECT_EQ(button->reports, c.reports);
        EXPECT_EQ(button->cursor().shape(), c.cursor);
    }
}

// Hiding and showing in the same window adds nothing; moving into another window adds a second
// region at the current 60-pixel width while the first one, at 40, stays.
TEST(BtnView, EachPlacementInAWindowAddsOneRegion) {
    QWidget first, second;
    auto* button = new BtnView(&first);
    button->resize(40, 20);
    first.show();
    button->hide();
    button->show();
    EXPECT_EQ(button->trackingArea().rects().size(), 1u);
    button->resize(60, 20);
    button->setParent(&second);
    second.show();
    button->show();
    EXPECT_EQ(button->trackingArea().rects(), (std::vector<QRect>{QRect(0, 0, 40, 20), QRect(0, 0, 60, 20)}));
}

// The drawn rect is the normalized frame moved right by its width plus 10: {30,6,-20,20}
// normalizes to x 10, width 20, so it is drawn at x 10 + 20 + 10 = 40.
TEST(BtnCellView, ImageGoesTenPointsBeyondItsFrame) {
    struct Case {
        QRectF frame;
        QRectF drawn;
    };
    const Case cases[] = {
        {{4, 6, 20, 20}, {34, 6, 20, 20}},   {{30, 6, -20, 20}, {40, 6, 20, 20}},
        {{4, 6, 0, 0}, {14, 6, 0, 0}},       {{0, 30, 16, -10}, {26, 20, 16, 10}},
        {{2.5, 3, 10, 7}, {22.5, 3, 10, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.x() << "," << c.frame.y() << "," << c.frame.width() << ","
                                        << c.frame.height());
        EXPECT_EQ(BtnCellView::imageRect(c.frame), c.drawn);
    }
}

TEST(BtnCellView, DrawsItsIconAtTheMovedPlaceOnly) {
    QPixmap red(16, 16);
    red.fill(Qt::red);
    // At its own size and wider, as a layout may make it.
    for (int extraWidth : {0, 120}) {
        SCOPED_TRACE(extraWidth);
        BtnCellView button(QStringLiteral("More Tools"));
        button.setIcon(QIcon(red));
        button.setIconSize(QSize(16, 16));
        QPalette palette = button.palette();
        palette.setColor(QPalette::ButtonText, Qt::black);
        button.setPalette(palette);
        button.resize(button.sizeHint() + QSize(extraWidth, 0));
        const QRectF frame = button.imageFrame();
        const QRectF drawn = button.drawnImageRect();
        ASSERT_FALSE(frame.isEmpty());
        EXPECT_EQ(drawn, BtnCellView::imageRect(frame));
        // The moved icon lies past the frame, so this only holds if sizeHint reserves the extra
        // room.
        EXPECT_TRUE(button.rect().contains(drawn.toRect())) << "the size hint leaves room for the moved icon";

        // The title and the icon's slot are centred together, as the layout puts them: the moved
        // icon does not push the title aside.
        QStyleOptionButton option;
        option.initFrom(&button);
        const QRect contents =
            button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
        const QRect title = button.titleRect();
        const double groupCentre = (title.left() + frame.right()) / 2.0;
        EXPECT_NEAR(groupCentre, contents.center().x(), 1.5);
        // QRect::right is left + width - 1, so the +1 gives the title's true end before the
        // 4-pixel gap.
        EXPECT_EQ(title.right() + 1 + 4, frame.left()) << "the slot lies 4 pixels after the title";

        const QImage image = rendered(&button);
        auto isRed = [&](QPointF p) { return image.pixelColor(p.toPoint()) == QColor(Qt::red); };
        EXPECT_TRUE(isRed(drawn.center()));
        // The slot's centre must not be red: the icon is painted only at the moved place, not also
        // at its layout slot.
        EXPECT_FALSE(isRed(frame.center()));
        // The title is painted inside its place.
        int textLeft = image.width(), textRight = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // With ButtonText set to black, dark, mostly opaque pixels mark the title's
                // glyphs; the loose thresholds accept antialiased edges.
                if (c.alpha() > 200 && c.red() < 80 && c.green() < 80 && c.blue() < 80) {
                    textLeft = std::min(textLeft, x);
                    textRight = std::max(textRight, x);
                }
            }
        ASSERT_GE(textRight, 0) << "no title painted";
        // One pixel of slack on each side allows for glyph overhang and rounding.
        EXPECT_GE(textLeft, title.left() - 1);
        EXPECT_LE(textRight, title.right() + 1);
    }

    BtnCellView plain(QStringLiteral("Plain"));
    // With no icon set, the icon's slot is empty.
    EXPECT_TRUE(plain.imageFrame().isEmpty());
}

// The colour starts white; an unselected row stays transparent even when a colour has been set.
TEST(CustomHighlineRowView, FillsASelectedRowWithItsColour) {
    struct Case {
        const char* name;
        bool selected;
        std::optional<QColor> color;
        QColor expected;
    };
    const Case cases[] = {
        {"selected, white from the start", true, std::nullopt, Qt::white},
        {"selected, another colour", true, QColor(10, 120, 200), QColor(10, 120, 200)},
        {"not selected", false, std::nullopt, Qt::transparent},
        {"not selected, another colour", false, QColor(10, 120, 200), Qt::transparent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CustomHighlineRowView row;
        EXPECT_EQ(row.tableSelectColor(), QColor(Qt::white));
        row.resize(120, 69);
        if (c.color)
            row.setTableSelectColor(*c.color);
        row.setSelected(c.selected);
        const QImage image = rendered(&row);
        // Two corners and the centre of the 120x69 row, so the whole area is filled, not just part
        // of it.
        for (const QPoint p : {QPoint(0, 0), QPoint(60, 34), QPoint(119, 68)})
            EXPECT_EQ(image.pixelColor(p), c.expected) << p.x() << "," << p.y();
    }
}

// Shows the table builds its rows through the factory and draws only the selected row with the
// colour.
TEST(CustomHighlineRowView, TheTableDrawsItsRowsWithIt) {
    platform::TableView table;
    table.setRowViewFactory([] { return new CustomHighlineRowView; });
    struct OneRow : platform::TableViewDataSource, platform::TableViewDelegate {
        std::int64_t numberOfRows(platform::TableView*) override { return 3; }
        double heightOfRow(platform::TableView*, std::int64_t) override { return 69; }
        // Returning no cell views leaves the row view's own fill as the only thing painted at the
        // sampled points.
        QWidget* viewFor(platform::TableView*, std::int64_t, std::int64_t) override { return nullptr; }
        bool shouldSelectRow(platform::TableView*, std::int64_t) override { return true; }
    } rows;
    table.setDataSource(&rows);
    table.setDelegate(&rows);
    table.resize(100, 300);
    table.show();
    table.reloadData();
    table.selectRowIndexes(1, false);
    // The cast succeeds only if the table made this row through the factory.
    auto* selected = dynamic_cast<CustomHighlineRowView*>(table.rowViewAtRow(1));
    ASSERT_NE(selected, nullptr);
    EXPECT_TRUE(selected->isSelected());
    EXPECT_EQ(rendered(selected).pixelColor(50, 30), QColor(Qt::white));
    EXPECT_EQ(rendered(table.rowViewAtRow(0)).pixelColor(50, 30), QColor(Qt::transparent));
}
