#pragma once

// Shared by the Save, Save As and Preview tests: a main window with records made by hand or by a
// fake writer that holds its run open until the test lets it finish, and recorded workspace calls.

#include "AppFixture.h"

#include "Service/CompressService.h"
#include "View/PreviewPanel.h"
#include "app/ConfigureSaveAsViewController.h"
#include "app/ConfigureSaveAsWindow.h"
#include "app/ViewController.h"
#include "platform/Dispatch.h"
#include "platform/FileManager.h"
#include "platform/Workspace.h"
#include "platform/widgets/Alert.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <unistd.h>

namespace filetests {

struct Reveal {
    QString path;
    QString root;
};

using testsupport::readAll;
using testsupport::writeFile;

// Every entry of a folder, hidden ones included, by name.
inline QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

inline QStringList copyLeftovers(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".dralven-copy-*")}, QDir::AllEntries | QDir::Hidden);
}

using testsupport::makeUnwritable;
using testsupport::makeWritable;

using testsupport::AlertSeen;
using testsupport::inspectNextAlert;

class FileActionsFixture : public testsupport::AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        platform::Workspace::setRevealHandler(
            [this](const QString& path, const QString& root, platform::Workspace::RevealDone done) {
                reveals.push_back({path, root});
                if (holdReveal)
                    heldReveals.push_back(std::move(done)); // answered by the test, or never
                else
                    done(revealAnswer);
            });
        platform::Workspace::setOpenHandler([this](const QUrl& url) {
            opened << url;
            return true;
        });
        closeSaveAsWindow();
        if (PreviewPanel* panel = PreviewPanel::shared())
            panel->hide();
    }

    void TearDown() override {
        for (const QString& f : unwritable_)
            makeWritable(f);
        releaseWriter();
        closeSaveAsWindow();
        if (PreviewPanel* panel = PreviewPanel::shared()) {
            panel->hide();
            panel->setDataSource(nullptr);
        }
        AppFixture::TearDown();
        platform::Workspace::setRevealHandler({});
        platform::Workspace::setOpenHandler({});
    }

    // Makes the folder unwritable for the rest of the test; false when this system cannot.
    bool lockFolder(const QString& path) {
        unwritable_ << path;
        return makeUnwritable(path);
    }

    // A folder under the test's temporary folder.
    QString folder(const QString& name) {
        const QString path = tempPath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    // A history record made by hand: its input file exists; its output, when given, is written
    // into the working folder with the given bytes. It becomes the current record.
    CategoryInfoPtr addRecord(const QString& inputPath,
                              const std::optional<QByteArray>& output = QByteArray("out")) {
        EXPECT_TRUE(QFileInfo::exists(inputPath) || writeFile(inputPath, "%PDF-1.4 input"));
        std::optional<platform::Url> afterURL;
        if (output) {
            const QString outPath = workingFolder() + QStringLiteral("/output-%1.pdf").arg(++outputs_);
            EXPECT_TRUE(writeFile(outPath, *output));
            afterURL = platform::Url::fileURLWithPath(outPath);
        }
        const auto size = QFileInfo(inputPath).size();
        auto record = std::make_shared<CategoryInfo>(
            platform::Url::fileURLWithPath(inputPath).lastPathComponent(), size,
            platform::Url::fileURLWithPath(inputPath),
            static_cast<std::int64_t>(vc().cateService->cates().size()), size,
            output ? static_cast<std::int64_t>(output->size()) : -1, std::nullopt, afterURL);
        vc().cateService->append(record);
        vc().reloadCategoryTableView();
        vc().setCurrent_row(static_cast<std::int64_t>(vc().cateService->cates().size()) - 1);
        return record;
    }

    // A writer that puts a partial output in place, then waits for the test before it writes the
    // whole copy of its input.
    void installHeldFrontEnd() {
        releaseFile_ = tempPath(QStringLiteral("release-writer"));
        QFile::remove(releaseFile_);
        const QByteArray script = "#!/bin/sh\n"
                                  "n=$#\n"
                                  "eval in=\\${$((n-1))}\n"
                                  "eval out=\\${$n}\n"
                                  "printf '%%PDF-partial' > \"$out\"\n"
                                  "while [ ! -e '" +
                                  releaseFile_.toUtf8() +
                                  "' ]; do sleep 0.02; done\n"
                                  "cp \"$in\" \"$out\"\n";
        bundle_->installFrontEnd(script);
    }
    void releaseWriter() {
        if (!releaseFile_.isEmpty())
            writeFile(releaseFile_, "go");
    }

    // Drops a small PDF with the held writer installed and waits until its run has its output path.
    CategoryInfoPtr startHeldRun(const QString& name = QStringLiteral("running.pdf")) {
        installHeldFrontEnd();
        const QString input = tempPath(name);
        EXPECT_TRUE(testsupport::makeTinyPdf(input));
        EXPECT_TRUE(dropFiles({input}));
        const CategoryInfoPtr record = vc().currentRecord();
        EXPECT_TRUE(record);
        if (!record)
            return nullptr;
        EXPECT_TRUE(testsupport::waitFor(
            [&] { return record->afterURL().has_value() && CompressService::isRunning(); }));
        EXPECT_TRUE(ViewController::isScanning);
        return record;
    }
    bool finishHeldRun() {
        releaseWriter();
        return waitUntilIdle();
    }

    // The folder panel that Save As shows on the main window, once it is up.
    QFileDialog* folderPanel() {
        QFileDialog* found = nullptr;
        testsupport::waitFor(
            [&] {
                for (auto* panel : window_->findChildren<QFileDialog*>(QStringLiteral("saveAsFolderPanel")))
                    if (panel->isVisible())
                        found = panel;
                return found != nullptr;
            },
            5000);
        return found;
    }
    // Chooses a folder in the panel as the user would (its folder entered, then the accept button)
    // and lets the block that the answer schedules run.
    bool chooseFolder(QFileDialog* panel, const QString& path) {
        if (!panel)
            return false;
        panel->setDirectory(path);
        auto* buttons = panel->findChild<QDialogButtonBox*>();
        QPushButton* choose = nullptr;
        if (buttons)
            for (QAbstractButton* b : buttons->buttons())
                if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
                    choose = qobject_cast<QPushButton*>(b);
        if (!choose || !choose->isEnabled())
            return false;
        choose->click();
        settleMainQueue();
        return true;
    }
    // Runs everything already queued on the main thread.
    static void settleMainQueue() {
        bool ran = false;
        platform::dispatchMainAsync([&] { ran = true; });
        testsupport::waitFor([&] { return ran; }, 5000);
    }

    // Save As up to its window: the button, the panel, the folder. The window when it shows.
    QWidget* openSaveAs(const QString& path) {
        vc().saveasBtn->click();
        if (!chooseFolder(folderPanel(), path))
            return nullptr;
        QWidget* w = saveAsWindow();
        if (!w || !w->isVisible())
            return nullptr;
        // The proposal's free name is looked up off the GUI thread: the field holds it once that is back.
        EXPECT_TRUE(
            testsupport::waitFor([] { return saveAsContent() && !saveAsContent()->proposalPending(); }));
        return w;
    }
    static QWidget* saveAsWindow() {
        return ConfigureSaveAsWindow::windowController ? ConfigureSaveAsWindow::windowController->window()
                                                       : nullptr;
    }
    static bool saveAsShown() {
        QWidget* w = saveAsWindow();
        return w && w->isVisible();
    }
    static ConfigureSaveAsViewController* saveAsContent() {
        return ConfigureSaveAsWindow::windowController
                   ? qobject_cast<ConfigureSaveAsViewController*>(
                         ConfigureSaveAsWindow::windowController->contentViewController())
                   : nullptr;
    }
    static QString fieldText() {
        auto* content = saveAsContent();
        return content && content->outputTextField ? content->outputTextField->text() : QString();
    }
    static void closeSaveAsWindow() {
        if (QWidget* w = saveAsWindow())
            w->close();
    }
    // Presses the Save As window's Save and waits for its save to end; the text of the alert it
    // showed, if any.
    QString pressSaveAsSave() {
        auto* content = saveAsContent();
        if (!content || !content->saveBtn)
            return QStringLiteral("<no Save As window>");
        return testsupport::closeNextAlert([&] {
            content->saveBtn->click();
            waitForSave();
        });
    }
    // Presses the main window's Save and waits for its save to end; the text of the alert it
    // showed, if any.
    QString pressSave() {
        return testsupport::closeNextAlert([&] {
            vc().saveBtn->click();
            waitForSave();
        });
    }
    // Until the copy has ended and what it set off (the reveal's answer, an alert) has run.
    void waitForSave() {
        EXPECT_TRUE(testsupport::waitFor([&] { return !vc().isSaving(); }));
        settleMainQueue();
    }

    std::vector<Reveal> reveals;
    bool revealAnswer = true;
    // Reveals keep their answer back while set; the test may answer them from heldReveals.
    bool holdReveal = false;
    std::vector<platform::Workspace::RevealDone> heldReveals;
    QList<QUrl> opened;

  private:
    QStringList unwritable_;
    QString releaseFile_;
    int outputs_ = 0;
};

} // namespace filetests
