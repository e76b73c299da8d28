#pragma once

#include "platform/Url.h"

#include <QObject>
#include <QString>
#include <memory>

class QEvent;

namespace platform {
class TerminationSignals;
}

// The application's delegate: owns the working folder (made at launch, emptied of outputs at quit),
// starts the crash-report client and carries the menu's link actions.
class AppDelegate : public QObject {
    Q_OBJECT
  public:
    enum class TerminateReply { TerminateCancel = 0, TerminateNow = 1, TerminateLater = 2 };

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // Data home + "/com.dralven." + SettingInfo::appName(): the one place outputs live.
    // Empty when the system names no data home.
    static platform::Url workingFolderURL();

    void applicationDidFinishLaunching();
    // Stops a running writer, removes the outputs from the working folder, lets the app quit.
    TerminateReply applicationShouldTerminate();
    void applicationWillTerminate();
    QString handleURL(const platform::Url& url) const;
    void checkFirstTimeLaunch();
    // The app's quit road (menu item, shortcut, closing the main window, a termination signal).
    // The clean-up runs once; asked again after an approved quit, it only asks the loop to end.
    void terminate();
    // True once the clean-up has run and the app is on its way out.
    bool quitApproved() const { return quitApproved_; }
    // How many times the quit clean-up has run (once per launch on every quit road).
    int quitCleanUpCount() const { return quitCleanUps_; }

    // SIGTERM, SIGHUP and SIGINT take the quit road from now on (false when they could not be
    // taken over); stopHandling... gives them back their usual effect once the loop is over.
    bool handleTerminationSignals();
    void stopHandlingTerminationSignals();

    // How long quitting waits for a stopped writer to exit before cleaning up anyway.
    static constexpr int writerExitWaitMs = 3000;
    // How long quitting lets a save that is still copying finish before it abandons the copy.
    static constexpr int saveFinishWaitMs = 3000;

  signals:
    // The quit clean-up is about to run: from now on the app is on its way out.
    void willCleanUp();

  public slots:
    void showHistoryList();
    void hideHistoryList();
    void openConfigure();
    void supportAction();
    void homeAction();
    void productAction();
    void helpAction();
    void fackbookAction();
    void feedbackAction();

  protected:
    // Every other road to quitting (last window closed, session end) passes the application's
    // Quit event; it runs the same quit steps once.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static void openLink(const QString& key);
    bool quitApproved_ = false;
    int quitCleanUps_ = 0;
    std::unique_ptr<platform::TerminationSignals> terminationSignals_;
};
