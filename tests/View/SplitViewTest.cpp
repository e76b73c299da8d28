/*
 * Tests SplitView with two panes, whose minimum widths are 300 and 200, in a view 800 wide that
 * starts at 400 and 400, covering divider thickness, edge-to-edge layout and collapseOrExpandPane
 * requests. Every request goes through request(), which checks that the completion has not run by
 * the time the call returns, waits for it, drains the queue and checks it ran exactly once on the
 * main thread. Completion counts those calls and can run a follow-up step, which lets a test hide
 * or show a pane inside the completion.
 */
#include "View/SplitView.h"
#include "TestSupport.h"
#include "platform/Dispatch.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// Fixes showThickness at 7, so the test can see that dividerThickness and the handle width follow
// the override.
class ThickSplitView : public SplitView {
  public:
    double showThickness() const override { return 7; }
};

// Records the calls of the callback it hands out: the count, whether every call came on the main
// thread (once false it stays false), and the last done flag.
struct Completion {
    int calls = 0;
    bool onMainThread = true;
    bool value = false;
    std::function<void()> then;
    std::function<void(bool)> callback() {
        // Captures this, so the Completion must outlive any pending call; request() keeps it alive
        // by waiting for the call.
        return [this](bool done) {
            ++calls;
            onMainThread = onMainThread && platform::isMainThread();
            value = done;
            if (then)
                then();
        };
    }
};

class SplitViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        left = new QWidget;
        right = new QWidget;
        left->setMinimumWidth(300);
        right->setMinimumWidth(200);
        split.addWidget(left);
        split.addWidget(right);
        split.resize(800, 400);
        split.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&split));
        // Sizes are set once the window is exposed, so every test starts from 400 and 400 at the
        // real 800 width.
        split.setSizes({400, 400});
    }

    // Sends one request and waits for its completion; afterwards the event queue is drained, so a
    // second call would show.
    void request(QWidget* pane, std::int64_t divider, double& lastWidth, double time, bool rightward,
                 Completion& done) {
        split.collapseOrExpandPane(pane, divider, lastWidth, time, rightward, platform::LayoutConstraint(),
                                   done.callback());
        EXPECT_EQ(done.calls, 0) << "the completion runs afterwards";
        EXPECT_TRUE(testsupport::waitFor([&] { return done.calls > 0; }, 5000));
        // A few passes give a stray second call time to arrive before the count is checked.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(done.calls, 1);
        EXPECT_TRUE(done.onMainThread);
    }

    SplitView split;
    QWidget* left = nullptr;
    QWidget* right = nullptr;
};

} // namespace

TEST_F(SplitViewTest, DividersFollowShowThickness) {
    SplitView fresh;
    EXPECT_EQ(fresh.showThickness(), 0);
    EXPECT_EQ(fresh.dividerThickness(), 0);
    EXPECT_EQ(fresh.handleWidth(), 0);
    fresh.setShowThickness(3);
    EXPECT_EQ(fresh.dividerThickness(), 3);
    EXPECT_EQ(fresh.handleWidth(), 3);

    ThickSplitView thick;
    thick.addWidget(new QWidget);
    thick.addWidget(new QWidget);
    thick.resize(100, 50);
    thick.show();
    EXPECT_EQ(thick.dividerThickness(), 7);
    EXPECT_TRUE(QTest::qWaitFor([&] { return thick.handleWidth() == 7; }));
}

TEST_F(SplitViewTest, PanesMeetEdgeToEdge) {
    // With no divider thickness, the two panes fill all 800 pixels.
    EXPECT_EQ(split.sizes()[0] + split.sizes()[1], 800);
    split.setShowThickness(3);
    // 400 + 397 + a 3-wide divider = 800.
    split.setSizes({400, 397});
    // In Qt, geometry().right() is left + width - 1, so the gap between the panes is right.left -
    // left.right - 1.
    EXPECT_EQ(right->geometry().left() - left->geometry().right() - 1, 3);
}

TEST_F(SplitViewTest, CollapseAndExpandRequests) {
    struct Case {
        const char* name;
        bool rightward;
        bool paneIsRight;
        double lastWidth;
        int leftAfter;
        int rightAfter;
        double lastWidthAfter;
    };
    // Expanding the right pane to 449 leaves 800 - 449 = 351 for the left; 2000 is cut to 500 so
    // the left keeps its 300 minimum; 50 is raised to the right pane's 200 minimum. Collapsing
    // gives 800/0 and stores the right side's former 400 in lastWidth.
    const Case cases[] = {
        {"hide the history: collapse rightward", true, false, 200, 800, 0, 400},
        {"show the history: expand to 449", false, true, 449, 351, 449, 449},
        {"expand wider than the other pane allows", false, true, 2000, 300, 500, 500},
        {"expand narrower than the pane's minimum", false, true, 50, 600, 200, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one view, so each starts again from 400/400.
        split.setSizes({400, 400});
        double lastWidth = c.lastWidth;
        Completion done;
        request(c.paneIsRight ? right : left, 0, lastWidth, 0, c.rightward, done);
        EXPECT_TRUE(done.value);
        EXPECT_EQ(split.sizes(), (QList<int>{c.leftAfter, c.rightAfter}));
        EXPECT_EQ(lastWidth, c.lastWidthAfter);
    }
}

TEST_F(SplitViewTest, TheHistoryPaneComesBackAtItsWidthWhenShownInTheCompletion) {
    // How the main window uses it: collapse, hide in the completion; expand, show in the completion.
    double hideWidth = 200;
    Completion hidden;
    hidden.then = [&] { right->setHidden(true); };
    request(left, 0, hideWidth, 0, true, hidden);
    EXPECT_TRUE(right->isHidden());
    EXPECT_EQ(left->width(), 800);

    double showWidth = 449;
    Completion shown;
    shown.then = [&] { right->setHidden(false); };
    request(right, 0, showWidth, 0, false, shown);
    // Polled, because the right pane is shown only in the completion and gets laid out afterwards.
    EXPECT_TRUE(QTest::qWaitFor([&] { return right->isVisible() && right->width() == 449; }));
    EXPECT_EQ(left->width(), 351);
}

TEST_F(SplitViewTest, AnimatedRequestCompletesOnceAtTheTarget) {
    double lastWidth = 449;
    Completion done;
    // A 0.05 duration animates the divider, yet there is still one completion, and the sizes end
    // exactly at 351/449.
    request(right, 0, lastWidth, 0.05, false, done);
    EXPECT_EQ(split.sizes(), (QList<int>{351, 449}));
}

TEST_F(SplitViewTest, ARequestItCannotCarryOutStillCompletesOnce) {
    QWidget stranger;
    struct Case {
        const char* name;
        QWidget* pane;
        std::int64_t divider;
    };
    // With two panes the only divider is 0, so 1 and -1 are out of range. Each bad request
    // completes with false and leaves both the sizes and lastWidth unchanged.
    const Case cases[] = {
        {"not a pane of this split view", &stranger, 0},
        {"no pane", nullptr, 0},
        {"divider index out of range", right, 1},
        {"negative divider index", right, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double lastWidth = 449;
        Completion done;
        request(c.pane, c.divider, lastWidth, 0, false, done);
        EXPECT_FALSE(done.value);
        EXPECT_EQ(split.sizes(), (QList<int>{400, 400}));
        EXPECT_EQ(lastWidth, 449);
    }
}
