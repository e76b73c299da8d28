/*
 * Tests the Configure window opened from the menu action or from the filter popup: its slider and
 * percent label, key steps, the Save button that stores the fraction in
 * ViewController::pdfPercent, its placement and its look. The window is held in the static
 * ConfigureWindow::windowController, so SetUp opens it, TearDown closes it, and the helpers reach
 * the content controller through that pointer. pdfPercent is static too, so several tests store
 * 0.3 back when they finish.
 */
#include "AppFixture.h"

#include "Model/CategoryInfo.h"
#include "Model/CateogryService.h"
#include "Service/CompressService.h"
#include "Utils/UIInfo.h"
#include "Utils/UIUtil.h"
#include "app/AppDelegate.h"
#include "app/ConfigureWindow.h"
#include "app/CongifureViewController.h"
#include "app/ViewController.h"
#include "platform/widgets/Layer.h"
#include "platform/widgets/PopUpButton.h"
#include "platform/widgets/Slider.h"
#include "platform/widgets/WindowChrome.h"

#include <QApplication>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

using testsupport::AppFixture;

namespace {

// The Configure window lives for the whole process (an earlier test may have made it already), so
// every test works with whichever window the opening rule gives and leaves it closed.
class ConfigureWindowTest : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        openWindow();
    }
    void TearDown() override {
        // The controller may be missing if a test deleted it.
        if (ConfigureWindow::windowController)
            ConfigureWindow::windowController->window()->close();
        AppFixture::TearDown();
    }

    // Opens through the menu action and returns the window shown.
    QWidget* openFromMenu() {
        delegate_->openConfigure();
        return shownWindow();
    }
    // Opens through the filter popup's entry with tag 4.
    QWidget* openFromPopup() {
        auto* popup = vc().sortByBtn.data();
        EXPECT_TRUE(popup->selectItemWithTag(4));
        // activated is emitted by hand, as a user's choice would emit it.
        emit popup->activated(popup->currentIndex());
        return shownWindow();
    }
    QWidget* shownWindow() {
        // Null when no controller exists, which is why tests assert on the result first.
        if (!ConfigureWindow::windowController)
            return nullptr;
        QWidget* w = ConfigureWindow::windowController->window();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return w;
    }
    CongifureViewController* content() const {
        return ConfigureWindow::windowController
                   ? qobject_cast<CongifureViewController*>(
                         ConfigureWindow::windowController->contentViewController())
                   : nullptr;
    }
    // Moves the slider as the user does: the value, then the slider's action.
    void slideTo(double value) {
        content()->silderView->setDoubleValue(value);
        // silderAction takes the sender; setting the value alone leaves the label as it was.
        content()->silderAction(content()->silderView);
    }
    // Counts content controllers across every top-level window, to show that opening again makes
    // no second one.
    static int configureContentsAlive() {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += static_cast<int>(w->findChildren<CongifureViewController*>().size());
        return n;
    }
    static double distanceFromScreenCentre(const QWidget* w) {
        // Pixels between the window's centre and the centre of its screen's available area.
        const QPoint d = w->geometry().center() - w->screen()->availableGeometry().center();
        return std::hypot(d.x(), d.y());
    }
};

TEST_F(ConfigureWindowTest, PercentShowsTheSliderAndSaveStoresItExactly) {
    struct Case {
        double value;
        const char* percent;
    } cases[] = {{1.0, "100%"}, {0.3, "30%"}, {0.456, "46%"}, {0.999, "100%"}, {0.994, "99%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        QWidget* w = openFromMenu();
        ASSERT_NE(w, nullptr);
        // A marker value: it must still be there after the slider moves.
        ViewController::pdfPercent.store(0.77);
        slideTo(c.value);
        EXPECT_EQ(content()->percentLabel->text(), QString::fromLatin1(c.percent));
        EXPECT_EQ(ViewController::pdfPercent.load(), 0.77); // moving the slider saves nothing
        QTest::mouseClick(content()->saveBtn, Qt::LeftButton);
        EXPECT_EQ(ViewController::pdfPercent.load(), c.value);
        // Save also closes the window.
        EXPECT_FALSE(w->isVisible());
    }
}

TEST_F(ConfigureWindowTest, DraggingTheSliderUpdatesThePercent) {
    ASSERT_NE(openFromMenu(), nullptr);
    platform::Slider* slider = content()->silderView;
    // Setting the integer position makes the slider update the label by itself; the maximum maps
    // to 1.0.
    slider->setValue(slider->maximum());
    EXPECT_EQ(content()->percentLabel->text(), QStringLiteral("100%"));
    EXPECT_EQ(slider->doubleValue(), 1.0);
    slider->setValue(slider->minimum());
    EXPECT_EQ(content()->percentLabel->text(), QString::asprintf("%.0f%%", slider->minDoubleValue() * 100));
    // An action from anything but a slider changes nothing.
    QObject stranger;
    content()->silderAction(&stranger);
    EXPECT_EQ(content()->percentLabel->text(), QString::asprintf("%.0f%%", slider->minDoubleValue() * 100));
}

TEST_F(ConfigureWindowTest, ArrowKeysMoveOnePercentAndPageKeysTen) {
    struct Case {
        Qt::Key key;
        int presses;
        const char* percent;
        double saved;
    } cases[] = {{Qt::Key_Right, 1, "31%", 0.31},   {Qt::Key_Left, 1, "29%", 0.29},
                 {Qt::Key_Right, 3, "33%", 0.33},   {Qt::Key_PageUp, 1, "40%", 0.4},
                 {Qt::Key_PageDown, 1, "20%", 0.2}, {Qt::Key_PageDown, 3, "10%", 0.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.presses << " x " << QKeySequence(c.key).toString().toStdString());
        ASSERT_NE(openFromMenu(), nullptr);
        platform::Slider* slider = content()->silderView;
        EXPECT_EQ(slider->minDoubleValue(), 0.1);
        EXPECT_EQ(slider->maxDoubleValue(), 1.0);
        slideTo(0.3);
        for (int i = 0; i < c.presses; ++i)
            QTest::keyClick(slider, c.key);
        EXPECT_EQ(content()->percentLabel->text(), QString::fromLatin1(c.percent));
        QTest::mouseClick(content()->saveBtn, Qt::LeftButton);
        // Stepping adds in floating point, so 0.3 + 0.01 need not equal 0.31 exactly.
        EXPECT_DOUBLE_EQ(ViewController::pdfPercent.load(), c.saved);
    }
    ViewController::pdfPercent.store(0.3);
}

TEST_F(ConfigureWindowTest, FirstOpeningCentresTheNewWindow) {
    // Whichever test opened the window before, start again from no window at all.
    delete ConfigureWindow::windowController;
    ConfigureWindow::windowController = nullptr;
    ASSERT_EQ(configureContentsAlive(), 0);

    QWidget* w = openFromMenu();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(configureContentsAlive(), 1);
    EXPECT_TRUE(w->isVisible());
    // Within 40 pixels of the screen's centre.
    EXPECT_LE(distanceFromScreenCentre(w), 40);
    // The window starts where the slider's definition puts it.
    EXPECT_EQ(content()->silderView->doubleValue(), 0.3);
    EXPECT_EQ(content()->percentLabel->text(), QStringLiteral("30%"));
}

TEST_F(ConfigureWindowTest, MenuAndPopupOpenOneWindowWhereTheSliderWasLeft) {
    ConfigureWindow* before = ConfigureWindow::windowController;
    QWidget* first = openFromMenu();
    ASSERT_NE(first, nullptr);
    ConfigureWindow* controller = ConfigureWindow::windowController;
    if (before) {
        EXPECT_EQ(controller, before);
    }
    EXPECT_TRUE(first->isVisible());
    EXPECT_LE(distanceFromScreenCentre(first), 40);

    // Moved and closed with the window's own close control: the fraction stays.
    slideTo(0.456);
    first->move(0, 0);
    first->close();
    EXPECT_EQ(ViewController::pdfPercent.load(), 0.3);

    // The popup reopens the same window, centred again after the move to 0,0, with the slider
    // where it was left.
    QWidget* second = openFromPopup();
    EXPECT_EQ(ConfigureWindow::windowController, controller);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(second->isVisible());
    EXPECT_LE(distanceFromScreenCentre(second), 40); // centred again
    EXPECT_EQ(content()->silderView->doubleValue(), 0.456);
    EXPECT_EQ(content()->percentLabel->text(), QStringLiteral("46%"));
    EXPECT_FALSE(vc().isAutomic);

    // Asking again while it is open brings the same window forward.
    ConfigureWindow::openConfigureWindow();
    EXPECT_EQ(shownWindow(), first);
    EXPECT_EQ(configureContentsAlive(), 1);
    EXPECT_EQ(ViewController::pdfPercent.load(), 0.3);
}

TEST_F(ConfigureWindowTest, PercentIsRecomputedAtEachOpening) {
    ASSERT_NE(openFromMenu(), nullptr);
    // The label recomputes on reopening: 0.61 gives 61%.
    content()->silderView->setDoubleValue(0.61); // no action sent: the label is stale until it appears
    ConfigureWindow::windowController->window()->close();
    ASSERT_NE(openFromMenu(), nullptr);
    EXPECT_EQ(content()->percentLabel->text(), QStringLiteral("61%"));
}

TEST_F(ConfigureWindowTest, SaveAddsNoRecordAndStartsNoRun) {
    // Each run of the writer leaves a line; a run waits for "go" so one can be caught running.
    const QByteArray runs = tempPath(QStringLiteral("runs.txt")).toUtf8();
    const QByteArray go = tempPath(QStringLiteral("go")).toUtf8();
    // $# is the argument count, so "in" is the next-to-last argument and "out" is the last; the
    // script copies one to the other.
    bundle_->installFrontEnd("#!/bin/sh\necho run >> '" + runs + "'\nwhile [ ! -f '" + go +
                             "' ]; do sleep 0.05; done\nn=$#\neval in=\\${$((n-1))}\neval out=\\${$n}\n"
                             "cp \"$in\" \"$out\"\n");
    auto countRuns = [&] {
        QFile f(QString::fromUtf8(runs));
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    };
    const QString input = tempPath(QStringLiteral("in.pdf"));
    ASSERT_TRUE(testsupport::makeTinyPdf(input));

    struct Case {
        const char* name;
        bool jobRunning;
    } cases[] = {{"idle window with a record", false}, {"while a job runs", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed so the next run waits until the test creates it.
        QFile::remove(QString::fromUtf8(go));
        const int runsBeforeDrop = countRuns();
        ASSERT_TRUE(dropFiles({input}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return countRuns() == runsBeforeDrop + 1; }, 30000));
        // In the idle case the job is let go and finished before Save.
        if (!c.jobRunning) {
            ASSERT_TRUE(QFile(QString::fromUtf8(go)).open(QIODevice::WriteOnly));
            ASSERT_TRUE(waitUntilIdle());
        }
        ASSERT_EQ(ViewController::isScanning, c.jobRunning);
        const std::size_t records = vc().cateService->cates().size();
        const CategoryInfoPtr current = vc().currentRecord();
        ASSERT_NE(current, nullptr);
        const std::int64_t afterSize = current->afterSize();
        const int runsBefore = countRuns();

        ASSERT_NE(openFromMenu(), nullptr);
        slideTo(0.456);
        QTest::mouseClick(content()->saveBtn, Qt::LeftButton);
        // Lets anything Save posts run before the checks.
        QCoreApplication::processEvents();
        EXPECT_EQ(ViewController::pdfPercent.load(), 0.456);
        EXPECT_EQ(vc().cateService->cates().size(), records);
        EXPECT_EQ(vc().currentRecord(), current);
        EXPECT_EQ(ViewController::isScanning, c.jobRunning);

        // Lets a still-running job finish; in the idle case the file is already there.
        QFile(QString::fromUtf8(go)).open(QIODevice::WriteOnly);
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(countRuns(), runsBefore); // the running job went on; nothing new started
        if (!c.jobRunning) {
            // Save did not run the idle record through the writer again.
            EXPECT_EQ(current->afterSize(), afterSize);
        }
        ViewController::pdfPercent.store(0.3);
    }
}

TEST_F(ConfigureWindowTest, WindowFollowsTheAuxiliaryRecipe) {
    QWidget* w = openFromMenu();
    ASSERT_NE(w, nullptr);
    const auto& chrome = platform::WindowChrome::of(w);
    EXPECT_EQ(chrome.title(), QStringLiteral("Configure"));
    EXPECT_EQ(chrome.titleVisibility(), platform::WindowChrome::TitleVisibility::Hidden);
    EXPECT_FALSE(chrome.isMovableByWindowBackground());
    EXPECT_TRUE(chrome.titlebarAppearsTransparent());
    EXPECT_EQ(chrome.styleMask() & 0x8000u, 0x8000u);
    EXPECT_EQ(chrome.styleMask() & platform::WindowChrome::Closable, platform::WindowChrome::Closable);

    CongifureViewController* c = content();
    EXPECT_EQ(c->imageQualityLabel->text(), QStringLiteral("Image Quality:"));
    // The probe gets the configure_info_font attributes and is the reference for both labels.
    QLabel probe;
    UIUtil::setTextAttribute(&probe, UIInfo::nsMyUI(QStringLiteral("configure_info_font")));
    for (QLabel* label : {c->imageQualityLabel.data(), c->percentLabel.data()}) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_EQ(label->font(), probe.font());
        EXPECT_EQ(label->palette().color(QPalette::WindowText), probe.palette().color(QPalette::WindowText));
        EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
    }

    EXPECT_EQ(c->saveBtn->text(), QStringLiteral("Save"));
    auto button = platform::layer(c->saveBtn);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->borderWidth, 2);
    EXPECT_EQ(button->cornerRadius, 3);
    EXPECT_TRUE(button->masksToBounds);
    EXPECT_EQ(button->borderColor, UIInfo::nsColor(QStringLiteral("configure_save_btn_border_color")));

    // The Save strip's gradient runs from (0,0) to (0,1), and the top strip's runs the other way.
    struct Strip {
        const char* name;
        QWidget* view;
        const char* colours;
        QPointF start, end;
    } strips[] = {
        {"Save strip", c->saveBtnView, "bg_gradual", {0, 0}, {0, 1}},
        {"top strip", c->topCustomView, "configure_top_view_gradual", {0, 1}, {0, 0}},
    };
    for (const Strip& s : strips) {
        SCOPED_TRACE(s.name);
        auto layer = platform::layer(s.view);
        ASSERT_NE(layer, nullptr);
        EXPECT_TRUE(layer->isGradient);
        EXPECT_EQ(layer->colors, UIInfo::nsGradualColor(QString::fromLatin1(s.colours)));
        // Guards against a missing colour entry passing by matching an empty list.
        EXPECT_FALSE(layer->colors.isEmpty());
        EXPECT_EQ(layer->locations, (QList<double>{0, 0.5, 1}));
        EXPECT_EQ(layer->startPoint, s.start);
        EXPECT_EQ(layer->endPoint, s.end);
        // The layer's frame follows the view's size.
        EXPECT_EQ(layer->frame.size(), QSizeF(s.view->size()));
    }
    auto panel = platform::layer(c->customViews);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->backgroundColor, UIInfo::nsColor(QStringLiteral("configure_bg_view_color")));
    EXPECT_NE(panel->backgroundColor, QColor(Qt::transparent));
}

} // namespace
