/*
 * Checks that the "Main" window definitions build the main window, its view controller, the
 * history cell and the two auxiliary scenes, with every named control present, of the expected
 * class and placed inside its owner. The fixture instantiates the MainWindow scene in SetUp, and
 * TearDown clears the workspace open handler and closes any auxiliary window held in the static
 * windowController slots, so no test leaves state for the next. Outlet lists pair a name, the held
 * pointer and a kind check, and expectOutlets runs through them. The remaining tests drive the
 * popup, buttons, menu actions and shortcuts through recording hooks, then check launch loading
 * and named images against bundles.
 */
#include "AppFixture.h"

#include "Model/CategoryInfo.h"
#include "Model/CateogryService.h"
#include "Model/SettingInfo.h"
#include "View/BtnCellView.h"
#include "View/BtnView.h"
#include "View/DestinationView.h"
#include "View/HistoryCategoryCellView.h"
#include "View/PreviewPanel.h"
#include "View/SplitView.h"
#include "app/AppDelegate.h"
#include "app/ConfigureSaveAsViewController.h"
#include "app/ConfigureSaveAsWindow.h"
#include "app/ConfigureWindow.h"
#include "app/CongifureViewController.h"
#include "app/MainStoryboard.h"
#include "app/MainWindowController.h"
#include "app/ViewController.h"
#include "platform/Bundle.h"
#include "platform/Workspace.h"
#include "platform/widgets/ImageView.h"
#include "platform/widgets/NamedImage.h"
#include "platform/widgets/PopUpButton.h"
#include "platform/widgets/ProgressIndicator.h"
#include "platform/widgets/Slider.h"
#include "platform/widgets/Storyboard.h"
#include "platform/widgets/TableView.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <map>
#include <optional>
#include <set>

using testsupport::AppFixture;

namespace {

// Instantiating isA<T> gives a plain function that fits KindCheck. It is true for T and for any
// subclass, so isA<QWidget> accepts every widget while isA<QLabel> rejects a QLineEdit.
template <typename T> bool isA(const QObject* o) {
    return dynamic_cast<const T*>(o) != nullptr;
}
using KindCheck = bool (*)(const QObject*);

// One expected control: the objectName it must carry, the pointer the controller holds for it, and
// the class check it must pass.
struct Outlet {
    const char* name;
    QWidget* widget;
    KindCheck kind;
};

// False when either pointer is null. Following Qt's isAncestorOf, the walk up the parents stops at
// a top-level window, so a widget shown in a separate window does not count as inside.
bool isInside(const QWidget* child, const QWidget* ancestor) {
    return child && ancestor && ancestor->isAncestorOf(child);
}

// SCOPED_TRACE tags every failure with the outlet's name. An ASSERT failure on a null pointer
// returns from this helper only, so the outlets after it go unchecked while the calling test
// carries on.
void expectOutlets(const std::vector<Outlet>& outlets, const QWidget* owner) {
    for (const Outlet& o : outlets) {
        SCOPED_TRACE(o.name);
        ASSERT_NE(o.widget, nullptr);
        EXPECT_EQ(o.widget->objectName(), QString::fromLatin1(o.name)); // the control of that name
        EXPECT_TRUE(o.kind(o.widget)) << o.widget->metaObject()->className();
        EXPECT_TRUE(isInside(o.widget, owner));
    }
}

// The window definitions "Main", loaded scene by scene as the app loads them.
class WindowDefinitions : public AppFixture {
  protected:
    // An ASSERT failing in SetUp ends the test before its body runs. qobject_cast yields null if
    // the scene's object is not a MainWindowController, which stops the test there.
    void SetUp() override {
        AppFixture::SetUp();
        QObject* scene =
            platform::Storyboard(QStringLiteral("Main")).instantiateController(QStringLiteral("MainWindow"));
        window_ = qobject_cast<MainWindowController*>(scene);
        ASSERT_NE(window_, nullptr);
        delegate_ = window_->appDelegate();
        ASSERT_NE(delegate_, nullptr);
    }
    // The open handlers set in tests capture local vectors, so the handler is reset before those
    // locals are gone. Both slots are cast to their common base so that they form one initializer
    // list; the static windowController slots are left set.
    void TearDown() override {
        platform::Workspace::setOpenHandler({});
        for (auto* controller :
             {static_cast<AuxiliaryWindowController*>(ConfigureWindow::windowController),
              static_cast<AuxiliaryWindowController*>(ConfigureSaveAsWindow::windowController)})
            if (controller)
                controller->window()->close();
        AppFixture::TearDown();
    }
    // Waits until the window is exposed, so that the mouse clicks and key presses that follow
    // reach real, shown widgets.
    void show() {
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    }
    // Appends one record for path to the shared service, selects row 0 and rebuilds the window's
    // data. The preview test relies on this, since it expects the current item to be this path.
    CategoryInfoPtr addRecord(const QString& path) {
        auto record = std::make_shared<CategoryInfo>(QStringLiteral("a.pdf"), 10,
                                                     platform::Url::fileURLWithPath(path), 0, 10, -1);
        vc().cateService->append(record);
        vc().setCurrent_row(0);
        vc().initData();
        return record;
    }
    // The recorded controller of an auxiliary scene: the one an earlier opening made, else a new
    // one from the scene, whose window is then loaded (and so recorded, as an opening would).
    template <typename Controller> Controller* sceneController(const QString& identifier, Controller*& slot) {
        // A fresh controller is always made first, to check that the identifier yields the
        // requested class. The existing controller in slot, if any, wins.
        QObject* made = platform::Storyboard(QStringLiteral("Main")).instantiateController(identifier);
        auto* fresh = qobject_cast<Controller*>(made);
        EXPECT_NE(fresh, nullptr) << identifier.toStdString();
        if (!fresh) {
            delete made;
            return nullptr;
        }
        // An earlier opening left a controller in the slot; the fresh one is dropped and the
        // recorded one is returned.
        if (slot) {
            delete fresh; // never loaded, so never recorded
        } else {
            // Loading the window is expected to store the controller into slot, which is the
            // class's static windowController passed by reference. If loading does not store it,
            // the EXPECT fails and null is returned.
            fresh->window();
            EXPECT_EQ(slot, fresh);
        }
        return slot;
    }
};

// Beyond the checks on each control, this test also checks where the layout puts them: two split
// panes in order, the nesting of the table, the progress views and the title, and the bottom bar's
// controls.
TEST_F(WindowDefinitions, MainSceneConnectsAllTwentyEightOutlets) {
    ViewController& v = vc();
    const std::vector<Outlet> outlets = {
        {"splitView", v.splitView, isA<SplitView>},
        {"destinationView", v.destinationView, isA<DestinationView>},
        {"topTitle", v.topTitle, isA<QLabel>},
        {"topCustomView", v.topCustomView, isA<QWidget>},
        {"bottomCustomView", v.bottomCustomView, isA<QWidget>},
        {"sortByBtn", v.sortByBtn, isA<platform::PopUpButton>},
        {"previewBtn", v.previewBtn, isA<BtnView>},
        {"saveasBtn", v.saveasBtn, isA<BtnView>},
        {"saveBtn", v.saveBtn, isA<BtnView>},
        {"middleCustomView", v.middleCustomView, isA<QWidget>},
        {"middleLeftCustomView", v.middleLeftCustomView, isA<QWidget>},
        {"middleRightCustomView", v.middleRightCustomView, isA<QWidget>},
        {"pdfImageView", v.pdfImageView, isA<platform::ImageView>},
        {"imageViews", v.imageViews, isA<platform::ImageView>},
        {"originalTextField", v.originalTextField, isA<QLabel>},
        {"afterSizeTextField", v.afterSizeTextField, isA<QLabel>},
        {"emptyImageView", v.emptyImageView, isA<platform::ImageView>},
        {"emptyTextField", v.emptyTextField, isA<QLabel>},
        {"categoryScrollView", v.categoryScrollView, isA<QWidget>},
        {"categoryTableView", v.categoryTableView, isA<platform::TableView>},
        {"reduceTextField", v.reduceTextField, isA<QLabel>},
        {"reducePercentTextField", v.reducePercentTextField, isA<QLabel>},
        {"reduceFailTextField", v.reduceFailTextField, isA<QLabel>},
        {"progressView", v.progressView, isA<QWidget>},
        {"progressDescLabel", v.progressDescLabel, isA<QLabel>},
        {"progressIndicator", v.progressIndicator, isA<platform::ProgressIndicator>},
        {"moreToolkitBtn", v.moreToolkitBtn, isA<BtnCellView>},
        {"filterTextField", v.filterTextField, isA<QLabel>},
    };
    // The two 28s catch different errors. The size check catches an entry added to or dropped from
    // the list. The set of distinct pointers catches two names bound to one widget, which would
    // pass every per-outlet check.
    ASSERT_EQ(outlets.size(), 28u);
    expectOutlets(outlets, &v);
    std::set<QWidget*> distinct;
    for (const Outlet& o : outlets)
        distinct.insert(o.widget);
    EXPECT_EQ(distinct.size(), 28u);

    // Where the code expects them.
    ASSERT_EQ(v.splitView->count(), 2);
    // data() turns the held outlet into a raw pointer, so both sides of EXPECT_EQ have the same
    // type. The left pane must sit at index 0 and the right pane at index 1.
    EXPECT_EQ(v.splitView->widget(0), v.middleLeftCustomView.data());
    EXPECT_EQ(v.splitView->widget(1), v.middleRightCustomView.data());
    EXPECT_TRUE(isInside(v.destinationView, v.middleLeftCustomView));
    EXPECT_TRUE(isInside(v.categoryTableView, v.categoryScrollView));
    EXPECT_TRUE(isInside(v.categoryScrollView, v.middleRightCustomView));
    EXPECT_TRUE(isInside(v.progressIndicator, v.progressView));
    EXPECT_TRUE(isInside(v.progressDescLabel, v.progressView));
    EXPECT_TRUE(isInside(v.topTitle, v.topCustomView));
    // Each outlet is cast to QWidget* because the outlets have different types, and one braced
    // list needs a single element type.
    for (QWidget* w : {(QWidget*)v.sortByBtn, (QWidget*)v.filterTextField, (QWidget*)v.previewBtn,
                       (QWidget*)v.saveasBtn, (QWidget*)v.saveBtn})
        EXPECT_TRUE(isInside(w, v.bottomCustomView)) << w->objectName().toStdString();
    // The controller itself is the window's central widget, which is why &v is the owner passed to
    // expectOutlets above.
    EXPECT_EQ(window_->centralWidget(), &v);
}

// Statics such as mainController, isScanning and pdfPercent are checked along with the members, so
// they must be at these values whenever this test starts.
TEST_F(WindowDefinitions, MainSceneControllerStartsWithItsInitialState) {
    const ViewController& v = vc();
    EXPECT_EQ(v.pdfQuality, 3);
    EXPECT_TRUE(v.isAutomic);
    EXPECT_EQ(v.current_row(), 0);
    EXPECT_TRUE(v.ouputURL.isEmpty());
    EXPECT_FALSE(v.outputL.has_value());
    EXPECT_FALSE(v.outputW.has_value());
    EXPECT_FALSE(v.pageCount.has_value());
    EXPECT_EQ(v.pView, nullptr);
    EXPECT_EQ(v.categoryDD, nullptr); // made when the window first appears
    EXPECT_EQ(v.cateService, nullptr);
    EXPECT_FALSE(v.representedObject().isValid());
    EXPECT_EQ(ViewController::mainController.data(), &v);
    EXPECT_FALSE(ViewController::isScanning);
    EXPECT_EQ(ViewController::pdfPercent.load(), 0.3);
}

// Tags must run 0 to 4 in item order, and the five titles must be non-empty and distinct.
TEST_F(WindowDefinitions, FilterPopupHasFiveTaggedEntriesSendingChooseDPIAction) {
    platform::PopUpButton* popup = vc().sortByBtn;
    ASSERT_EQ(popup->count(), 5);
    std::set<QString> titles;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(popup->tagOfItem(i), i);
        EXPECT_FALSE(popup->itemText(i).isEmpty());
        titles.insert(popup->itemText(i));
    }
    EXPECT_EQ(titles.size(), 5u);

    // Each case starts from quality 99 and from the opposite of the expected automatic flag, so a
    // pick that leaves either one untouched shows up. Tag 0 must set quality to 3 and the flag to
    // false. Tag 3 must leave 99 and set the flag to true. Tag 4 must leave 99, clear the flag and
    // open Configure.
    struct Case {
        int tag;
        std::int64_t quality; // after the pick, from a start of 99
        bool automatic;       // after the pick, from the opposite
        bool opensConfigure;
    } cases[] = {{0, 3, false, false},
                 {1, 4, false, false},
                 {2, 2, false, false},
                 {3, 99, true, false},
                 {4, 99, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        vc().pdfQuality = 99;
        vc().isAutomic = !c.automatic;
        ASSERT_TRUE(popup->selectItemWithTag(c.tag));
        // Selecting by tag in code is not a user pick, so the test emits activated itself with the
        // now-current index to run the popup's action.
        emit popup->activated(popup->currentIndex());
        EXPECT_EQ(vc().pdfQuality, c.quality);
        EXPECT_EQ(vc().isAutomic, c.automatic);
        // Only tag 4 may show Configure. Tag 4 comes last because nothing in the loop closes that
        // window again, so earlier cases would otherwise see it still visible.
        const bool configureShown =
            ConfigureWindow::windowController && ConfigureWindow::windowController->window()->isVisible();
        EXPECT_EQ(configureShown, c.opensConfigure);
    }
}

// The open handler records each URL instead of opening it and reports success by returning true.
// TearDown removes it, since it captures the local vector.
TEST_F(WindowDefinitions, ButtonsSendTheirActions) {
    std::vector<QUrl> opened;
    platform::Workspace::setOpenHandler([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    show();
    const QString pdf = tempPath(QStringLiteral("a.pdf"));
    ASSERT_TRUE(testsupport::makeTinyPdf(pdf));
    addRecord(pdf); // no output yet

    // More Tools opens the toolkit link.
    QTest::mouseClick(vc().moreToolkitBtn, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), QUrl(SettingInfo::valueOf(QStringLiteral("toolkit_link"))));

    // Save, with no output to save, tells so.
    const QString alert =
        testsupport::closeNextAlert([&] { QTest::mouseClick(vc().saveBtn, Qt::LeftButton); });
    // The alert's text is compared exactly, character for character, so any rewording of the
    // message fails here.
    EXPECT_EQ(alert, QStringLiteral("Cann't save compress pdf"));

    // Preview shows the current record in the shared panel.
    QTest::mouseClick(vc().previewBtn, Qt::LeftButton);
    // The panel is shared across tests, so it is polled until visible. After the check it is
    // hidden and its data source and delegate are detached, so it no longer points at this
    // fixture's controller.
    PreviewPanel* panel = PreviewPanel::shared();
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }));
    EXPECT_EQ(panel->dataSource(), static_cast<PreviewPanelDataSource*>(&vc()));
    EXPECT_EQ(panel->currentItem().path(), pdf);
    panel->hide();
    panel->setDataSource(nullptr);
    panel->setDelegate(nullptr);

    // Save As asks for a folder first.
    QTest::mouseClick(vc().saveasBtn, Qt::LeftButton);
    // The folder chooser is found among the window's children by its object name and polled, since
    // it may appear only after the click returns. It is then rejected so that no dialog stays
    // open.
    QFileDialog* chooser = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        chooser = window_->findChild<QFileDialog*>(QStringLiteral("saveAsFolderPanel"));
        return chooser && chooser->isVisible();
    }));
    if (chooser)
        chooser->reject();
}

// makeView builds a cell from its identifier. An unknown identifier must yield null rather than a
// default cell.
TEST_F(WindowDefinitions, HistoryCellHasItsThreeOutlets) {
    platform::TableView* table = vc().categoryTableView;
    auto* cell =
        qobject_cast<HistoryCategoryCellView*>(table->makeView(QStringLiteral("categoryCell"), nullptr));
    ASSERT_NE(cell, nullptr);
    expectOutlets({{"categoryImage", cell->categoryImage, isA<QLabel>},
                   {"categoryTitle", cell->categoryTitle, isA<QLabel>},
                   {"categorySize", cell->categorySize, isA<QLabel>}},
                  cell);
    EXPECT_EQ(table->makeView(QStringLiteral("noSuchCell"), nullptr), nullptr);

    // The presenter fills its rows with that cell.
    show();
    // The file need not exist: the row shows the record's stored name, a.pdf, not anything read
    // from disk.
    addRecord(tempPath(QStringLiteral("missing.pdf")));
    vc().showHistoryList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vc().middleRightCustomView->isVisible(); }));
    QCoreApplication::processEvents(); // the table lays its rows out at its new size
    auto* row = qobject_cast<HistoryCategoryCellView*>(table->viewAtRow(0));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->categoryTitle->text(), QStringLiteral("a.pdf"));
}

// The Configure scene is reached through the recorded slot, so it may be the controller an earlier
// opening made, not a new one.
TEST_F(WindowDefinitions, ConfigureSceneHasItsClassesOutletsAndActions) {
    ConfigureWindow* controller = sceneController<ConfigureWindow>(QStringLiteral("ConfigureWindow"),
                                                                   ConfigureWindow::windowController);
    ASSERT_NE(controller, nullptr);
    auto* content = qobject_cast<CongifureViewController*>(controller->contentViewController());
    ASSERT_NE(content, nullptr);
    expectOutlets({{"imageQualityLabel", content->imageQualityLabel, isA<QLabel>},
                   {"silderView", content->silderView, isA<platform::Slider>},
                   {"percentLabel", content->percentLabel, isA<QLabel>},
                   {"customViews", content->customViews, isA<QWidget>},
                   {"saveBtn", content->saveBtn, isA<QPushButton>},
                   {"saveBtnView", content->saveBtnView, isA<QWidget>},
                   {"topCustomView", content->topCustomView, isA<QWidget>}},
                  content);
    EXPECT_TRUE(isInside(content, controller->window()));

    // silderAction: moving the slider updates the percentage; saveAction: Save stores it.
    content->silderView->setValue(content->silderView->maximum());
    EXPECT_EQ(content->percentLabel->text(), QStringLiteral("100%"));
    QTest::mouseClick(content->saveBtn, Qt::LeftButton);
    EXPECT_EQ(ViewController::pdfPercent.load(), 1.0);
}

TEST_F(WindowDefinitions, SaveAsSceneHasItsClassesOutletsAndAction) {
    ConfigureSaveAsWindow* controller = sceneController<ConfigureSaveAsWindow>(
        QStringLiteral("ConfigureSaveAsWindow"), ConfigureSaveAsWindow::windowController);
    ASSERT_NE(controller, nullptr);
    auto* content = qobject_cast<ConfigureSaveAsViewController*>(controller->contentViewController());
    ASSERT_NE(content, nullptr);
    expectOutlets({{"imageQualityLabel", content->imageQualityLabel, isA<QLabel>},
                   {"outputTextField", content->outputTextField, isA<QLineEdit>},
                   {"customViews", content->customViews, isA<QWidget>},
                   {"saveBtn", content->saveBtn, isA<QPushButton>},
                   {"saveBtnView", content->saveBtnView, isA<QWidget>},
                   {"topCustomView", content->topCustomView, isA<QWidget>}},
                  content);

    // saveAction: with no path it says so.
    content->outputTextField->clear();
    const QString alert =
        testsupport::closeNextAlert([&] { QTest::mouseClick(content->saveBtn, Qt::LeftButton); });
    EXPECT_EQ(alert, QStringLiteral("Save path cann't empty"));
}

// Nine actions in all: six links, two pane actions and Configure. collect walks nested submenus
// recursively, skips separators and keys each action by its objectName, so two actions with the
// same name would leave only the last one.
TEST_F(WindowDefinitions, MenuSendsTheNineActionsToTheDelegate) {
    show();
    ASSERT_EQ(ViewController::mainController.data(), &vc());
    std::map<QString, QAction*> actions;
    std::function<void(QMenu*)> collect = [&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->menu())
                collect(a->menu());
            else if (!a->isSeparator())
                actions[a->objectName()] = a;
        }
    };
    for (QAction* top : window_->menuBar()->actions())
        if (top->menu())
            collect(top->menu());

    std::vector<QUrl> opened;
    platform::Workspace::setOpenHandler([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    std::vector<SplitView::PaneRequest> requests;
    // The observer records each pane request, so the test can check which pane an action asked for
    // as well as what ends up visible.
    vc().splitView->setRequestObserver([&](const SplitView::PaneRequest& r) { requests.push_back(r); });

    struct Case {
        const char* action;
        const char* link; // the settings key a link action opens
    } links[] = {{"actionSupport", "support_link"},   {"actionHome", "home_link"},
                 {"actionProduct", "product_link"},   {"actionHelp", "help_link"},
                 {"actionFackbook", "fackbook_link"}, {"actionFeedback", "feedback_link"}};
    // Each link action must open exactly one URL, equal to its settings value. The set of six
    // distinct URLs catches two actions that open the same link.
    std::set<QString> linksOpened;
    for (const Case& c : links) {
        SCOPED_TRACE(c.action);
        ASSERT_TRUE(actions.count(QString::fromLatin1(c.action)));
        opened.clear();
        actions[QString::fromLatin1(c.action)]->trigger();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened.front(), QUrl(SettingInfo::valueOf(QString::fromLatin1(c.link))));
        linksOpened.insert(opened.front().toString());
    }
    EXPECT_EQ(linksOpened.size(), 6u);

    struct PaneCase {
        const char* action;
        QWidget* pane;
        bool paneShownAfter;
    } panes[] = {{"actionShowHistory", vc().middleRightCustomView, true},
                 {"actionHideHistory", vc().middleLeftCustomView, false}};
    for (const PaneCase& c : panes) {
        SCOPED_TRACE(c.action);
        ASSERT_TRUE(actions.count(QString::fromLatin1(c.action)));
        requests.clear();
        actions[QString::fromLatin1(c.action)]->trigger();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests.front().pane.data(), c.pane);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return vc().middleRightCustomView->isVisible() == c.paneShownAfter; }));
    }

    // Configure must show its window, and it must neither open a link nor request a pane.
    ASSERT_TRUE(actions.count(QStringLiteral("actionConfigure")));
    opened.clear();
    requests.clear();
    actions[QStringLiteral("actionConfigure")]->trigger();
    ASSERT_NE(ConfigureWindow::windowController, nullptr);
    EXPECT_TRUE(ConfigureWindow::windowController->window()->isVisible());
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(requests.empty());
}

// Only direct children of the main window that have a shortcut are collected, keyed by the
// shortcut's text form.
TEST_F(WindowDefinitions, MenuShortcutsWorkFromEveryWindow) {
    show();
    std::map<QString, QAction*> actions;
    for (QAction* a : window_->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
        if (!a->shortcut().isEmpty())
            actions[a->shortcut().toString()] = a;
    // The menu belongs to the application. On a desktop a window shortcut of the main window's menu
    // does not fire in another window; the offscreen platform lets it through, so the context is
    // held here as well as the key presses below.
    for (auto& [key, action] : actions) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(action->shortcutContext(), Qt::ApplicationShortcut);
    }
    // What each action does is the delegate's (the menu test above); here only whether a key
    // press reaches the action, so the actions are cut loose from the delegate.
    for (auto& [key, action] : actions)
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);

    // The auxiliary windows come from their recorded controllers, and are made here when no
    // earlier test opened them.
    const QWidget* configure =
        sceneController<ConfigureWindow>(QStringLiteral("ConfigureWindow"), ConfigureWindow::windowController)
            ->window();
    const QWidget* saveAs = sceneController<ConfigureSaveAsWindow>(QStringLiteral("ConfigureSaveAsWindow"),
                                                                   ConfigureSaveAsWindow::windowController)
                                ->window();
    struct Where {
        const char* name;
        QWidget* window;
    } windows[] = {{"main window", window_},
                   {"Configure", const_cast<QWidget*>(configure)},
                   {"Save As", const_cast<QWidget*>(saveAs)},
                   {"preview panel", PreviewPanel::shared()}};
    // Each key text is parsed into a QKeySequence and turned back into text before the lookup, so
    // it matches the keys the map was built from.
    const char* keys[] = {"Ctrl+Q", "F1", "Ctrl+Shift+H", "Ctrl+Alt+H", "Ctrl+,"};
    for (const Where& w : windows) {
        SCOPED_TRACE(w.name);
        w.window->show();
        w.window->raise();
        w.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.window));
        for (const char* key : keys) {
            SCOPED_TRACE(key);
            const QKeySequence sequence(QString::fromLatin1(key));
            ASSERT_TRUE(actions.count(sequence.toString()));
            QAction* action = actions[sequence.toString()];
            // A fresh counter is connected for each press and cut right after it, so each press
            // counts only itself. Exactly 1 is expected: 0 means the key never arrived, and 2
            // means it fired twice.
            int triggered = 0;
            const auto counter = QObject::connect(action, &QAction::triggered, [&] { ++triggered; });
            // Through the window system, as a key press on that window arrives.
            QTest::keySequence(w.window->windowHandle(), sequence);
            QObject::disconnect(counter);
            EXPECT_EQ(triggered, 1);
        }
    }
    PreviewPanel::shared()->hide();
}

// Each case writes an Info dictionary into a temporary bundle and makes that bundle the main one.
// Only the string "Main" under NSMainStoryboardFile may load a window and fill the delegate. A
// missing key, another name or a value that is not a string must leave both null.
TEST_F(WindowDefinitions, LaunchLoadsTheDefinitionsThatInfoPlistNames) {
    using platform::PlistValue;
    struct Case {
        const char* name;
        std::optional<PlistValue> storyboard; // the NSMainStoryboardFile value; none: no key
        bool loads;
    } cases[] = {
        {"Main", PlistValue::string(QStringLiteral("Main")), true},
        {"another name", PlistValue::string(QStringLiteral("Other")), false},
        {"no key", std::nullopt, false},
        {"not a string", PlistValue::boolean(true), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlistValue info = PlistValue::dictionary();
        if (c.storyboard)
            info.set(QStringLiteral("NSMainStoryboardFile"), *c.storyboard);
        testsupport::TempBundle bundle(info);
        bundle.makeMain();
        AppDelegate* delegate = nullptr;
        MainWindowController* window = MainStoryboard::loadInitialScene(delegate);
        EXPECT_EQ(window != nullptr, c.loads);
        EXPECT_EQ(delegate != nullptr, c.loads);
        // A loaded window must report the delegate handed back through the out parameter and must
        // carry a content controller. Deleting null in the other cases does nothing.
        if (window) {
            EXPECT_EQ(window->appDelegate(), delegate);
            EXPECT_NE(window->contentViewController(), nullptr);
        }
        delete window;
        delete delegate;
    }
    // The built bundle names the definitions the program carries.
    EXPECT_EQ(platform::Bundle(testsupport::builtBundlePath()).mainStoryboardFile(), MainStoryboard::name());
    // The fixture's bundle_ is made main again, so later tests do not run against the built bundle
    // or a temporary one.
    bundle_->makeMain();
}

TEST_F(WindowDefinitions, NamedImagesAreInTheBuiltBundle) {
    // Images are resolved from the built bundle, so this checks the shipped resources, not ones in
    // the source tree.
    platform::Bundle::setMainBundlePath(testsupport::builtBundlePath());
    const QString resources = testsupport::builtBundlePath() + QStringLiteral("/Contents/Resources/");
    for (const char* name : {"AppIcon", "Drop", "TransferBtn", "DralvenLogo", "PDF"}) {
        SCOPED_TRACE(name);
        const QString n = QString::fromLatin1(name);
        EXPECT_TRUE(QFileInfo::exists(resources + n + QStringLiteral(".svg")) ||
                    QFileInfo::exists(resources + n + QStringLiteral(".png")));
        // Each image is rendered at 64 by 64 and must not be null, so a file that exists but
        // cannot be drawn still fails.
        const QImage picture = platform::namedImage(n, QSize(64, 64)).toImage();
        ASSERT_FALSE(picture.isNull());
        int opaque = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                opaque += qAlpha(picture.pixel(x, y)) > 0;
        // At 64 by 64 there are 4096 pixels, and 4096 / 20 = 204 in integer division. At least 205
        // pixels must therefore have any opacity, so a fully transparent image fails.
        EXPECT_GT(opaque, picture.width() * picture.height() / 20); // something is drawn
    }
    // An unknown name must give a null image, not a placeholder.
    EXPECT_TRUE(platform::namedImage(QStringLiteral("NoSuchImage")).isNull());
    bundle_->makeMain();
}

} // namespace
