/*
 * Handles the Save As button. It opens a window-modal, non-native folder chooser that starts in
 * `startFolder()` and offers only non-hidden folders. When a folder is accepted, its URL is posted
 * through `platform::dispatchMainAsync` together with the record the window is about. The Save As
 * window reads both from static fields of `ConfigureSaveAsViewController`. A guarded pointer lets
 * every step stop quietly if the controller is destroyed first.
 */
#include "app/ViewController.h"

#include "app/ConfigureSaveAsViewController.h"
#include "app/ConfigureSaveAsWindow.h"
#include "platform/Dispatch.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace {

// "/Users/<login>/Document" is where the folder panel starts; a Linux desktop has no such folder, so
// the user's Documents folder (else home) stands in for it.
QString startFolder() {
    // `USER` is tried first and `LOGNAME` only when `USER` is unset; an empty login still yields a
    // path, which then just fails the existence test.
    const QString login = qEnvironmentVariable("USER", qEnvironmentVariable("LOGNAME"));
    const QString given = QStringLiteral("/Users/") + login + QStringLiteral("/Document");
    if (QDir(given).exists())
        return given;
    // `writableLocation` gives an empty string when the location is unknown, hence the emptiness
    // test before the existence test.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists())
        return documents;
    return QDir::homePath();
}

} // namespace

void ViewController::saveasAction() {
    auto* panel = new QFileDialog(window(), QString(), startFolder());
    panel->setObjectName(QStringLiteral("saveAsFolderPanel"));
    // The panel has no other owner: closing it is what frees it.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot); // hidden folders not shown
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    panel->setWindowModality(Qt::WindowModal);
    // Both callbacks test `self`, because the controller may be destroyed while the panel is open
    // or before the posted block runs.
    QPointer<ViewController> self(this);
    connect(panel, &QFileDialog::finished, this, [self, panel](int answer) {
        if (answer != QDialog::Accepted || !self)
            return;
        // In directory mode the selection is the chosen folder; only its first entry is used.
        const QStringList chosen = panel->selectedFiles();
        if (chosen.isEmpty())
            return;
        const platform::Url folder = platform::Url::fileURLWithPath(chosen.front());
        platform::dispatchMainAsync([self, folder] {
            if (!self)
                return;
            // The record is looked up when the block runs, not at the click, so a drop still
            // waiting for its size is the one handed over.
            const CategoryInfoPtr record = self->shownRecord();
            if (!record)
                return;
            // Both static fields must be set before `openSaveAsWindow()`, which reads them.
            ConfigureSaveAsViewController::openURL = folder;
            ConfigureSaveAsViewController::pdfInfo = record;
            ConfigureSaveAsWindow::openSaveAsWindow();
        });
    });
    panel->open();
}
