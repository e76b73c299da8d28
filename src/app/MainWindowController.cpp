#include "app/MainWindowController.h"

#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "ui_MainWindow.h"

#include <QCloseEvent>
#include <QTimer>
#include <cstdio>

MainWindowController::MainWindowController(AppDelegate* delegate, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::MainWindow>()), delegate_(delegate) {
    ui_->setupUi(this);
    content_ = new ViewController(this);
    setCentralWidget(content_);
    delete ui_->centralwidget;
    resize(1000, 680);
    setMinimumSize(740, 560);
    reportFirstPaint_ = qEnvironmentVariableIsSet("DRALVEN_REPORT_FIRST_PAINT");

    // The menu sends its actions to the application delegate.
    connect(ui_->actionShowHistory, &QAction::triggered, delegate, &AppDelegate::showHistoryList);
    connect(ui_->actionHideHistory, &QAction::triggered, delegate, &AppDelegate::hideHistoryList);
    connect(ui_->actionConfigure, &QAction::triggered, delegate, &AppDelegate::openConfigure);
    connect(ui_->actionSupport, &QAction::triggered, delegate, &AppDelegate::supportAction);
    connect(ui_->actionHome, &QAction::triggered, delegate, &AppDelegate::homeAction);
    connect(ui_->actionProduct, &QAction::triggered, delegate, &AppDelegate::productAction);
    connect(ui_->actionHelp, &QAction::triggered, delegate, &AppDelegate::helpAction);
    connect(ui_->actionFackbook, &QAction::triggered, delegate, &AppDelegate::fackbookAction);
    connect(ui_->actionFeedback, &QAction::triggered, delegate, &AppDelegate::feedbackAction);
    connect(ui_->actionQuit, &QAction::triggered, delegate, &AppDelegate::terminate);
}

MainWindowController::~MainWindowController() = default;

ViewController* MainWindowController::contentViewController() const {
    return content_;
}

AppDelegate* MainWindowController::appDelegate() const {
    return delegate_;
}

bool MainWindowController::event(QEvent* event) {
    if (reportFirstPaint_ && event->type() == QEvent::Paint) {
        reportFirstPaint_ = false;
        // The children paint after the window itself; report once the whole frame is done.
        QTimer::singleShot(0, this, [] {
            std::fputs("DralvenPDF: first paint\n", stderr);
            std::fflush(stderr);
        });
    }
    return QMainWindow::event(event);
}

void MainWindowController::closeEvent(QCloseEvent* event) {
    // Closing the main window quits, through the delegate's clean-up. Qt closes every window once
    // the quit is under way: the window goes then, and the clean-up is not asked for again.
    if (!delegate_) {
        event->ignore();
        return;
    }
    if (!delegate_->quitApproved())
        delegate_->terminate();
    event->setAccepted(delegate_ && delegate_->quitApproved());
}
