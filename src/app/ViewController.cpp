/*
 * Builds the main window's controller from the generated form. The constructor copies the form's
 * widgets into guarded outlets, wires the buttons and popup, styles a few widgets, rebuilds two
 * rows with wrapping layouts, and lets the first instance claim `mainController`. Each
 * non-spontaneous show that is not a return runs `initData`, `setWindowWithoutTitle` and `setView`
 * in that order. `setView` tests every outlet before styling it, since any may already be gone.
 * Its last step decides the result row from the presenter's record count and `isScanning`.
 */
#include "app/ViewController.h"

#include "Model/SettingInfo.h"
#include "Utils/UIInfo.h"
#include "Utils/UIUtil.h"
#include "View/BtnCellView.h"
#include "View/BtnView.h"
#include "View/HistoryCategoryCellView.h"
#include "View/SplitView.h"
#include "View/WrappingRowLayout.h"
#include "platform/widgets/ImageView.h"
#include "platform/widgets/Layer.h"
#include "platform/widgets/NamedImage.h"
#include "platform/widgets/PopUpButton.h"
#include "platform/widgets/ProgressIndicator.h"
#include "platform/widgets/TableView.h"
#include "platform/widgets/WindowChrome.h"
#include "ui_ViewController.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

namespace {

// The row's controls, margins and spacing as the window definition gives them, in a layout that
// puts the last control on a line of its own when the row is too narrow for one line.
void wrapWhenNarrow(QWidget* row) {
    // Only a box layout is rebuilt; a row with any other layout, or none, keeps it unchanged.
    auto* box = qobject_cast<QBoxLayout*>(row->layout());
    if (!box)
        return;
    // Margins and spacing are read before the box is deleted, which discards them.
    const QMargins margins = box->contentsMargins();
    const int spacing = box->spacing();
    QList<QWidget*> controls;
    // Spacers and nested layouts have no widget and are not carried over; widgets keep their
    // order.
    for (int i = 0; i < box->count(); ++i)
        if (QWidget* w = box->itemAt(i)->widget())
            controls << w;
    // Deleting a layout leaves its widgets alive as children of `row`. A widget holds only one
    // layout, so the old one must go before the new one is made with `row` as parent.
    delete box;
    auto* layout = new WrappingRowLayout(row);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    for (QWidget* w : controls)
        layout->addWidget(w);
}

} // namespace

// Set only by the first `viewDidLoad`. The guarded pointer clears itself when that widget is
// destroyed, letting a later instance claim it.
QPointer<QWidget> ViewController::mainController;
bool ViewController::isScanning = false;
std::atomic<double> ViewController::pdfPercent{0.3};

ViewController::ViewController(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::ViewController>()) {
    // Must run first: every outlet below reads a widget it creates.
    ui_->setupUi(this);
    // The window definition connects the outlets.
    splitView = ui_->splitView;
    destinationView = ui_->destinationView;
    topTitle = ui_->topTitle;
    topCustomView = ui_->topCustomView;
    bottomCustomView = ui_->bottomCustomView;
    sortByBtn = ui_->sortByBtn;
    previewBtn = ui_->previewBtn;
    saveasBtn = ui_->saveasBtn;
    saveBtn = ui_->saveBtn;
    middleCustomView = ui_->middleCustomView;
    middleLeftCustomView = ui_->middleLeftCustomView;
    middleRightCustomView = ui_->middleRightCustomView;
    pdfImageView = ui_->pdfImageView;
    imageViews = ui_->imageViews;
    originalTextField = ui_->originalTextField;
    afterSizeTextField = ui_->afterSizeTextField;
    emptyImageView = ui_->emptyImageView;
    emptyTextField = ui_->emptyTextField;
    categoryScrollView = ui_->categoryScrollView;
    categoryTableView = ui_->categoryTableView;
    reduceTextField = ui_->reduceTextField;
    reducePercentTextField = ui_->reducePercentTextField;
    reduceFailTextField = ui_->reduceFailTextField;
    progressView = ui_->progressView;
    progressDescLabel = ui_->progressDescLabel;
    progressIndicator = ui_->progressIndicator;
    moreToolkitBtn = ui_->moreToolkitBtn;
    filterTextField = ui_->filterTextField;

    // The rest of the definition: popup tags, actions, the history cell, static looks.
    for (int tag = 0; tag < ui_->sortByBtn->count(); ++tag)
        ui_->sortByBtn->setItemTag(tag, tag);
    // The window starts in automatic mode, so the popup says so.
    ui_->sortByBtn->setCurrentIndex(3);
    // `activated` is emitted only for a user's pick, so the `setCurrentIndex` above does not run
    // `chooseDPIAction`.
    connect(ui_->sortByBtn, &QComboBox::activated, this, [this] { chooseDPIAction(ui_->sortByBtn); });
    connect(ui_->previewBtn, &QPushButton::clicked, this, &ViewController::previewAction);
    // The Save button runs `openAction`.
    connect(ui_->saveBtn, &QPushButton::clicked, this, &ViewController::openAction);
    connect(ui_->saveasBtn, &QPushButton::clicked, this, &ViewController::saveasAction);
    connect(ui_->moreToolkitBtn, &QPushButton::clicked, this, &ViewController::moreToolkitBtnAction);
    HistoryCategoryCellView::registerWith(ui_->categoryTableView);
    ui_->pdfImageView->setFramesPicture(true);
    ui_->imageViews->setStretchesNamedImage(true);
    ui_->reduceFailTextField->setWordWrap(true);
    ui_->historyHeader->setStyleSheet(
        QStringLiteral("QLabel { color: #5b6b7f; font-weight: 600; border-bottom: 1px solid #dde3ea; }"));
    ui_->middleRightCustomView->setAutoFillBackground(true);
    QPalette pane = ui_->middleRightCustomView->palette();
    pane.setColor(QPalette::Window, QColor(0xee, 0xf2, 0xf6));
    ui_->middleRightCustomView->setPalette(pane);
    for (auto* label : {ui_->reduceTextField, ui_->reducePercentTextField, ui_->reduceFailTextField})
        label->hide();
    ui_->moreToolkitBtn->hide();
    ui_->progressView->hide();
    // Beside the open history pane at the smallest window, one line is too narrow for them.
    wrapWhenNarrow(ui_->sizeRow);
    wrapWhenNarrow(ui_->resultRow);

    viewDidLoad();
}

// The name is ignored; all set-up is in the other constructor.
ViewController::ViewController(const QString& /*nibName*/, QWidget* parent) : ViewController(parent) {}

// This body runs before the base destructor deletes the children, so the table normally still
// exists. The guarded-pointer test covers one deleted earlier.
ViewController::~ViewController() {
    // The table must not ask a presenter that is already gone.
    if (categoryTableView) {
        categoryTableView->setDelegate(nullptr);
        categoryTableView->setDataSource(nullptr);
    }
}

void ViewController::setRepresentedObject(const QVariant& value) {
    representedObject_ = value;
    // Nothing observes the represented object.
}

void ViewController::viewDidLoad() {
    if (!mainController)
        mainController = this;
}

void ViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as a restore from minimised; only the
    // application's own `show()` sets the view up.
    if (event->spontaneous())
        return;
    // Brought back to the user, not a new appearance: what it shows stays as it was.
    if (returning_) {
        returning_ = false;
        return;
    }
    // This runs on every qualifying show, not just the first, so data and looks are rebuilt each
    // time the window is shown again.
    viewWillAppear();
    viewDidAppear();
}

void ViewController::viewWillAppear() {
    // `setView` comes after `initData`; its last step counts `cateService`'s records as they stand
    // then.
    initData();
    setWindowWithoutTitle();
    setView();
}

void ViewController::viewDidAppear() {}

void ViewController::resultHandle(bool, const QString&) {}

void ViewController::convertAction() {}

void ViewController::setWindowWithoutTitle() {
    // `window()` returns the controller itself when it has no top-level parent; then no window
    // chrome is touched.
    auto step = [this](auto apply) {
        if (QWidget* w = window(); w && w != this)
            apply(platform::WindowChrome::of(w));
    };
    step([](platform::WindowChrome& c) {
        c.setTitleVisibility(platform::WindowChrome::TitleVisibility::Hidden);
    });
    step([](platform::WindowChrome& c) { c.setMovableByWindowBackground(false); });
    step([](platform::WindowChrome& c) { c.setTitlebarAppearsTransparent(true); });
    step([](platform::WindowChrome& c) { c.addStyleMask(platform::WindowChrome::FullSizeContentView); });
}

void ViewController::setBtn(QPushButton* btn, double radius) {
    if (!btn)
        return;
    // Layers are turned on before the layer is asked for; if none comes back, the button is left
    // unstyled.
    platform::setWantsLayer(btn, true);
    if (auto layer = platform::layer(btn)) {
        layer->borderWidth = 1;
        layer->masksToBounds = true;
        layer->cornerRadius = radius;
        layer->borderColor = UIInfo::nsColor(QStringLiteral("sortby_border_color"));
        platform::layerChanged(btn);
    }
}

static void setGradientStrip(QWidget* strip) {
    if (!strip)
        return;
    platform::setWantsLayer(strip, true);
    // The gradient is sized from the strip's geometry at this moment. Its stops 0, 0.5 and 1 run
    // from (0,0) to (0,1), a change in y only.
    platform::setLayer(strip, UIUtil::getLayer(strip->geometry(),
                                               UIInfo::nsGradualColor(QStringLiteral("bg_gradual")),
                                               {0, 0.5, 1}, QPointF(0, 0), QPointF(0, 1)));
}

static void setStyledText(QLabel* field, const QString& text, const QString& key, Qt::Alignment alignment) {
    if (!field)
        return;
    field->setText(text);
    UIUtil::setTextAttribute(field, UIInfo::nsMyUI(key), alignment);
}

void ViewController::setView() {
    // 1. The drop zone takes drops only.
    if (destinationView) {
        // All three choosing routes are off, leaving drag and drop as the only intake.
        destinationView->setCanCHooseFolder(false);
        destinationView->setCanChooseFile(false);
        destinationView->setCanOpenPanel(false);
        destinationView->setDelegate(this);
        // Drops are accepted for exactly the types the view itself reports.
        destinationView->registerForDraggedTypes(destinationView->acceptableTypes());
    }
    // 2-4. Strips and middle area.
    setGradientStrip(topCustomView);
    if (middleCustomView) {
        platform::setWantsLayer(middleCustomView, true);
        if (auto layer = platform::layer(middleCustomView)) {
            layer->backgroundColor = UIInfo::nsColor(QStringLiteral("middle_color"));
            platform::layerChanged(middleCustomView);
        }
    }
    setGradientStrip(bottomCustomView);
    // 5-8. Texts and the popup.
    setStyledText(topTitle, SettingInfo::valueOf(QStringLiteral("product_name")),
                  QStringLiteral("top_title_font"), Qt::AlignHCenter);
    setStyledText(filterTextField, QStringLiteral("Filter:"), QStringLiteral("filter_title_font"),
                  Qt::AlignRight);
    setStyledText(emptyTextField, QStringLiteral("Drop your files here"),
                  QStringLiteral("top_empty_title_font"), Qt::AlignHCenter);
    if (sortByBtn)
        UIUtil::setPopup(sortByBtn);
    // 9-11. The three buttons share one style.
    const MyUI previewFont = UIInfo::nsMyUI(QStringLiteral("preview_font"));
    // `data()` is null for a button already destroyed, and the `continue` skips it.
    for (auto [btn, title] : {std::pair{previewBtn.data(), QStringLiteral("Preview")},
                              std::pair{saveasBtn.data(), QStringLiteral("Save As")},
                              std::pair{saveBtn.data(), QStringLiteral("Save")}}) {
        if (!btn)
            continue;
        UIUtil::setBtnAttribute(btn, title, previewFont);
        // With `masksToBounds` set in `setBtn`, radius 5 clips each button's content to its
        // rounded corners.
        setBtn(btn, 5);
    }
    // 12-15. Size lines and pictures.
    setStyledText(originalTextField, QStringLiteral("Original Size : -- --"),
                  QStringLiteral("middle_info_font"), Qt::AlignHCenter);
    setStyledText(afterSizeTextField, QStringLiteral("After Size : -- --"),
                  QStringLiteral("middle_info_font"), Qt::AlignHCenter);
    if (imageViews)
        imageViews->setNamedImage(QStringLiteral("Drop"));
    if (emptyImageView)
        emptyImageView->setNamedImage(QStringLiteral("TransferBtn"));
    // 16-17. History pane collapsed; progress view by the busy mark.
    hideHistoryList();
    if (progressView)
        progressView->setVisible(isScanning);
    // 18. More Tools.
    if (moreToolkitBtn) {
        moreToolkitBtn->setIcon(platform::namedIcon(QStringLiteral("DralvenLogo")));
        UIUtil::setBtnAttribute(moreToolkitBtn, QStringLiteral("More Tools"),
                                UIInfo::nsMyUI(QStringLiteral("more_toolkit_font")));
        // `setBtn` applies the shared border colour first. The lines below then overwrite it with
        // the More Tools colour; swapped, the shared colour would win.
        setBtn(moreToolkitBtn, 5);
        if (auto layer = platform::layer(moreToolkitBtn)) {
            layer->borderColor = UIInfo::nsColor(QStringLiteral("moretool_border_color"));
            platform::layerChanged(moreToolkitBtn);
        }
    }
    // 19. First visibility of the result row.
    const auto count = cateService ? cateService->cates().size() : 0;
    auto setShown = [](QWidget* w, bool shown) {
        if (w)
            w->setVisible(shown);
    };
    // For example, with 2 records and no scan the reduce labels and More Tools are shown and the
    // fail label is left as it was. With 0 records, or during a scan, all four are hidden.
    if (count == 0 || isScanning) {
        setShown(reduceFailTextField, false);
        setShown(reduceTextField, false);
        setShown(reducePercentTextField, false);
        setShown(moreToolkitBtn, false);
    } else {
        setShown(reduceTextField, true);
        setShown(reducePercentTextField, true);
        setShown(moreToolkitBtn, true);
    }
}
