#pragma once

#include "TestSupport.h"
#include "app/MainWindowController.h"

#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

class AppDelegate;

class ViewController;
class DestinationView;

namespace testsupport {

// A whole main window on the offscreen platform, with a private data home (working folder), a
// temporary bundle holding the built theme, settings and images, and the system's ps2pdfwr
// (or a fake front end installed by the test).
class AppFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Builds and shows the main window (viewWillAppear runs).
    void openWindow();
    ViewController& vc() const;
    QString workingFolder() const;
    QString tempPath(const QString& name) const { return files_.filePath(name); }

    // Delivers a drop of the given files onto the drop zone through real drag events and waits for
    // the window's look at the file; returns whether the drop was accepted.
    bool dropFiles(const QStringList& paths);
    // Waits until no compression is running and the window has shown its result.
    bool waitUntilIdle(int timeoutMs = 120000);

    std::unique_ptr<TempBundle> bundle_;
    QPointer<MainWindowController> window_;
    AppDelegate* delegate_ = nullptr;

  private:
    QTemporaryDir home_;
    QTemporaryDir files_;
    QByteArray savedDataHome_;
    QByteArray savedConfigHome_;
};

// Sends a drag enter + drop with these files to a widget; returns whether the drop was accepted.
bool deliverDrop(QWidget* target, const QStringList& paths, bool enterFirst = true);
// A tiny PDF written by hand: Ghostscript's rewrite of it is larger than the file itself.
bool makeTinyPdf(const QString& path);
// What an alert looked like when the test closed it.
struct AlertSeen {
    QString text;
    QString informativeText;
    QStringList buttons;
    bool hasIcon = false;
    Qt::WindowModality modality = Qt::NonModal;
};
// Runs the block, closes the first alert it opens with its button and reports how it looked.
std::optional<AlertSeen> inspectNextAlert(const std::function<void()>& block);
// Closes the alert that the block opens (from a timer) and returns its message text.
QString closeNextAlert(const std::function<void()>& block);

} // namespace testsupport
