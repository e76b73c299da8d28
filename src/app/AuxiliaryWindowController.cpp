/*
 * Builds an auxiliary window on first use around content from a subclass, then styles its title
 * bar and that content. window() creates a parentless top-level widget, sizes it to the content
 * and makes Escape close it. It stores the widget before running windowDidLoad(), which records
 * the controller and applies the title bar through the virtual setWindow(). The functions in
 * namespace auxiliary style the Save button and backing views with layers, raise a window, and
 * create controllers from the "Main" storyboard; the header's open() template relies on them.
 */
#include "app/AuxiliaryWindowController.h"

#include "Utils/UIInfo.h"
#include "Utils/UIUtil.h"
#include "app/MainStoryboard.h"
#include "platform/widgets/Layer.h"
#include "platform/widgets/Storyboard.h"
#include "platform/widgets/WindowChrome.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

AuxiliaryWindowController::AuxiliaryWindowController(QObject* parent) : QObject(parent) {}

// The window has no parent, so the controller deletes it itself; the QPointer reads null if the
// window is already gone, and deleting null does nothing.
AuxiliaryWindowController::~AuxiliaryWindowController() {
    delete window_.data();
}

QWidget* AuxiliaryWindowController::window() {
    if (window_)
        return window_;
    auto* w = new QWidget(nullptr, Qt::Window);
    // With delete-on-close off, closing only hides the window, so the same window and content come
    // back on the next open.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = makeContent();
    layout->addWidget(content_);
    // Fixed at the larger of preferred and minimum size per dimension, e.g. a hint of 400x300 with
    // a minimum of 420x200 gives 420x300.
    w->setFixedSize(content_->sizeHint().expandedTo(content_->minimumSize()));
    // Escape does what the window's close control does: it closes, saving nothing.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), w);
    connect(escape, &QShortcut::activated, w, &QWidget::close);
    // Must be set before windowDidLoad(), because applyTitleBar() returns early while window_ is
    // null.
    window_ = w;
    windowDidLoad();
    return window_;
}

void AuxiliaryWindowController::windowDidLoad() {
    recordController();
    // The controller is the window's delegate: it handles none of its events.
    setWindow();
}

void AuxiliaryWindowController::setWindow() {
    applyTitleBar(windowTitle());
}

void AuxiliaryWindowController::applyTitleBar(const QString& title) {
    if (!window_)
        return;
    auto& chrome = platform::WindowChrome::of(window_);
    chrome.setTitleVisibility(platform::WindowChrome::TitleVisibility::Hidden);
    chrome.setMovableByWindowBackground(false);
    chrome.setTitlebarAppearsTransparent(true);
    chrome.addStyleMask(platform::WindowChrome::FullSizeContentView);
    chrome.setTitle(title);
}

// Puts the window's centre on the centre of its screen's available area, falling back to the
// primary screen; with no screen at all the window stays where it is.
void AuxiliaryWindowController::centre(QWidget* window) {
    if (!window)
        return;
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

namespace auxiliary {

void styleContent(QPushButton* saveBtn, QWidget* saveBtnView, QWidget* topCustomView, QWidget* customViews) {
    if (saveBtn) {
        saveBtn->setText(QStringLiteral("Save"));
        UIUtil::setBtnAttribute(saveBtn, saveBtn->text(),
                                UIInfo::nsMyUI(QStringLiteral("configure_info_ok_font")), false);
        platform::setWantsLayer(saveBtn, true);
        saveBtn->setFlat(true);
        // The border is set only when the button actually has a layer; layerChanged() then applies
        // the new values.
        if (auto layer = platform::layer(saveBtn)) {
            layer->borderWidth = 2;
            layer->masksToBounds = true;
            layer->cornerRadius = 3;
            layer->borderColor = UIInfo::nsColor(QStringLiteral("configure_save_btn_border_color"));
            platform::layerChanged(saveBtn);
        }
    }
    if (saveBtnView) {
        platform::setWantsLayer(saveBtnView, true);
        // A vertical gradient with stops at 0, 0.5 and 1 running from (0,0) to (0,1); the top view
        // below uses the reverse direction.
        platform::setLayer(saveBtnView, UIUtil::getLayer(saveBtnView->rect(),
                                                         UIInfo::nsGradualColor(QStringLiteral("bg_gradual")),
                                                         {0, 0.5, 1}, QPointF(0, 0), QPointF(0, 1)));
    }
    if (topCustomView) {
        platform::setWantsLayer(topCustomView, true);
        platform::setLayer(topCustomView, UIUtil::getLayer(topCustomView->rect(),
                                                           UIInfo::nsGradualColor(
                                                               QStringLiteral("configure_top_view_gradual")),
                                                           {0, 0.5, 1}, QPointF(0, 1), QPointF(0, 0)));
    }
    if (customViews) {
        platform::setWantsLayer(customViews, true);
        if (auto layer = platform::layer(customViews)) {
            layer->backgroundColor = UIInfo::nsColor(QStringLiteral("configure_bg_view_color"));
            platform::layerChanged(customViews);
        }
    }
}

void bringToFront(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

// Creates the controller registered under identifier in the "Main" storyboard; callers cast it to
// the type they expect and give up when the cast fails.
QObject* instantiate(const QString& identifier) {
    return platform::Storyboard(MainStoryboard::name()).instantiateController(identifier);
}

} // namespace auxiliary
