/*
 * Tests the Save As flow: the main window's Save As button opens a folder chooser, choosing a
 * folder opens the shared Save As window with an editable proposed path, and its Save copies the
 * current record's output there, reveals it and closes. The chosen record and folder live in the
 * static `ConfigureSaveAsViewController::pdfInfo` and `openURL`, which every test reads after
 * opening the window. Refused paths alert and keep the window open; failed copies alert and close.
 * Each check looks at the alert that `pressSaveAsSave` returns, the files on disk and the recorded
 * reveals.
 */
#include "FileActionsFixture.h"

#include "platform/widgets/WindowChrome.h"

#include <QLabel>

using filetests::FileActionsFixture;
using filetests::readAll;
using filetests::writeFile;

namespace {

// The Save As window is made once per process and kept; an earlier test may have made it already,
// so these tests only ever look at whether it is shown and what it holds.
class SaveAs : public FileActionsFixture {
  protected:
    // Only the two statics can be reset, since the window itself outlives each test; a record or
    // folder left by an earlier test would otherwise make the "opens nothing" checks below fail.
    void SetUp() override {
        FileActionsFixture::SetUp();
        ConfigureSaveAsViewController::pdfInfo.reset();
        ConfigureSaveAsViewController::openURL.reset();
    }
    // An ASSERT here returns only from this helper, so the calling test goes on after a failed
    // lookup.
    void setField(const QString& text) {
        auto* content = saveAsContent();
        ASSERT_TRUE(content && content->outputTextField);
        content->outputTextField->setText(text);
    }
};

TEST_F(SaveAs, FolderPanelIsAWindowModalFolderChooserOnTheMainWindow) {
    openWindow();
    addRecord(folder(QStringLiteral("in")) + QStringLiteral("/report.pdf"));
    vc().saveasBtn->click();
    QFileDialog* panel = folderPanel();
    ASSERT_TRUE(panel);
    // The chooser's top-level window is parented to the main window and modal to it alone, not to
    // the whole application.
    EXPECT_EQ(panel->window()->parentWidget(), window_.data());
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(panel->testOption(QFileDialog::ShowDirsOnly));
    // Hidden folders are left out of the listing because the filter does not include QDir::Hidden.
    EXPECT_FALSE(panel->filter() & QDir::Hidden);
    EXPECT_TRUE(QFileInfo(panel->directory().path()).isDir());
    panel->reject();
}

TEST_F(SaveAs, CancelledPanelOrEmptyHistoryOpensNothing) {
    openWindow();
    const QString chosen = folder(QStringLiteral("chosen"));
    struct Case {
        const char* label;
        bool withRecord;
        bool accept;
    } cases[] = {{"empty history", false, true}, {"panel cancelled", true, false}};
    // The order of the cases matters: "empty history" must run while no record exists yet, and the
    // second case adds one only if none is there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.withRecord && vc().cateService->cates().empty())
            addRecord(folder(QStringLiteral("in")) + QStringLiteral("/report.pdf"));
        vc().saveasBtn->click();
        QFileDialog* panel = folderPanel();
        ASSERT_TRUE(panel);
        if (c.accept) {
            chooseFolder(panel, chosen);
        } else {
            panel->reject();
            // The queue is drained so that anything queued by the rejection has run before the
            // window and statics are checked.
            settleMainQueue();
        }
        EXPECT_FALSE(saveAsShown());
        EXPECT_FALSE(ConfigureSaveAsViewController::pdfInfo);
        EXPECT_FALSE(ConfigureSaveAsViewController::openURL);
    }
}

TEST_F(SaveAs, WindowShowsTitleCaptionAndProposal) {
    openWindow();
    const CategoryInfoPtr record = addRecord(folder(QStringLiteral("in")) + QStringLiteral("/report.pdf"));
    const QString chosen = folder(QStringLiteral("chosen"));
    QWidget* w = openSaveAs(chosen);
    ASSERT_TRUE(w);
    // The title is kept but not drawn (hidden title, as the other auxiliary window).
    EXPECT_EQ(platform::WindowChrome::of(w).title(), QStringLiteral("Save As"));
    EXPECT_EQ(platform::WindowChrome::of(w).titleVisibility(),
              platform::WindowChrome::TitleVisibility::Hidden);
    auto* content = saveAsContent();
    ASSERT_TRUE(content && content->imageQualityLabel);
    EXPECT_EQ(content->imageQualityLabel->text(), QStringLiteral("Save as path:"));
    // The proposal is the chosen folder plus "Dralven-" and the input's file name, e.g.
    // ".../in/report.pdf" with folder ".../chosen" gives ".../chosen/Dralven-report.pdf".
    EXPECT_EQ(fieldText(), chosen + QStringLiteral("/Dralven-report.pdf"));
    EXPECT_FALSE(content->outputTextField->isReadOnly());
    // Choosing a folder fills both statics: the current record and the chosen folder as a file
    // URL.
    EXPECT_EQ(ConfigureSaveAsViewController::pdfInfo, record);
    ASSERT_TRUE(ConfigureSaveAsViewController::openURL);
    EXPECT_EQ(ConfigureSaveAsViewController::openURL->path(), chosen);
}

TEST_F(SaveAs, UnknownWithoutRecordOrFolder) {
    openWindow();
    const CategoryInfoPtr record = addRecord(folder(QStringLiteral("in")) + QStringLiteral("/report.pdf"));
    const platform::Url chosen = platform::Url::fileURLWithPath(folder(QStringLiteral("chosen")));
    struct Case {
        const char* label;
        bool info;
        bool url;
    } cases[] = {{"no record", false, true}, {"no folder", true, false}, {"neither", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The statics are set by hand and the window is opened directly, bypassing the chooser, so
        // that each missing part can be tried on its own.
        ConfigureSaveAsViewController::pdfInfo = c.info ? record : nullptr;
        ConfigureSaveAsViewController::openURL =
            c.url ? std::optional<platform::Url>(chosen) : std::optional<platform::Url>();
        ConfigureSaveAsWindow::openSaveAsWindow();
        ASSERT_TRUE(saveAsShown());
        // The placeholder is compared with exactly the text the window shows.
        EXPECT_EQ(fieldText(), QStringLiteral("Unkown"));
        closeSaveAsWindow();
    }
}

TEST_F(SaveAs, RefusedPathsKeepTheWindowOpenAndTouchNothing) {
    openWindow();
    const QString chosen = folder(QStringLiteral("chosen"));
    const QString existing = chosen + QStringLiteral("/mine.pdf");
    ASSERT_TRUE(writeFile(existing, "precious"));
    const QString link = chosen + QStringLiteral("/link.pdf");
    const QString linkedTo = folder(QStringLiteral("elsewhere")) + QStringLiteral("/gone.pdf");
    // The link points at a file that does not exist; a write through it would create `linkedTo`,
    // which the last check of each case rules out.
    ASSERT_TRUE(QFile::link(linkedTo, link));
    addRecord(folder(QStringLiteral("in")) + QStringLiteral("/report.pdf"), QByteArray("output"));
    ASSERT_TRUE(openSaveAs(chosen));
    struct Case {
        const char* label;
        QString text;
        const char* alert;
    } cases[] = {
        {"empty path", QString(), "Save path cann't empty"},
        {"existing file", existing, "Cann't save compress pdf"},
        {"existing folder", chosen, "Cann't save compress pdf"},
        {"link pointing nowhere", link, "Cann't save compress pdf"},
    };
    // Each refusal must leave everything as it was: window shown, field text kept, no reveal, the
    // existing file's bytes and the folder's two entries unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        setField(c.text);
        EXPECT_EQ(pressSaveAsSave(), QString::fromLatin1(c.alert));
        EXPECT_TRUE(saveAsShown());
        EXPECT_EQ(fieldText(), c.text);
        EXPECT_TRUE(reveals.empty());
        EXPECT_EQ(readAll(existing), QByteArray("precious"));
        EXPECT_EQ(filetests::entries(chosen),
                  (QStringList{QStringLiteral("link.pdf"), QStringLiteral("mine.pdf")}));
        EXPECT_FALSE(QFileInfo::exists(linkedTo));
    }
}

TEST_F(SaveAs, RecordWithoutOutputDoesNothingAndStaysOpen) {
    openWindow();
    const QString chosen = folder(QStringLiteral("chosen"));
    // A record with no output at all: Save shows no alert and copies nothing.
    addRecord(folder(QStringLiteral("in")) + QStringLiteral("/report.pdf"), std::nullopt);
    ASSERT_TRUE(openSaveAs(chosen));
    EXPECT_EQ(pressSaveAsSave(), QString());
    EXPECT_TRUE(saveAsShown());
    EXPECT_TRUE(reveals.empty());
    EXPECT_EQ(filetests::entries(chosen), QStringList());
}

TEST_F(SaveAs, SaveCopiesToTheTypedPathRevealsAndCloses) {
    openWindow();
    const QString chosen = folder(QStringLiteral("chosen"));
    const CategoryInfoPtr record =
        addRecord(folder(QStringLiteral("in")) + QStringLiteral("/report.pdf"), QByteArray("the output"));
    ASSERT_TRUE(openSaveAs(chosen));
    const QString typed = chosen + QStringLiteral("/renamed by hand.pdf");
    setField(typed);
    EXPECT_EQ(pressSaveAsSave(), QString());
    EXPECT_FALSE(saveAsShown());
    EXPECT_EQ(readAll(typed), QByteArray("the output"));
    ASSERT_EQ(reveals.size(), 1u);
    EXPECT_EQ(reveals[0].path, typed);
    // The reveal carries the saved path and an empty root.
    EXPECT_EQ(reveals[0].root, QString());
    // The record and its output are left as they were.
    EXPECT_EQ(readAll(record->afterURL()->path()), QByteArray("the output"));
    EXPECT_EQ(ConfigureSaveAsViewController::pdfInfo, record);
}

// A typed path without a folder of its own goes into the chosen folder, "~/" into the home folder;
// nothing ever lands in the folder the app was started from.
TEST_F(SaveAs, TypedPathIsTakenInTheChosenFolderOrHome) {
    openWindow();
    const QString chosen = folder(QStringLiteral("chosen"));
    const QString home = folder(QStringLiteral("home"));
    const QString startedIn = folder(QStringLiteral("started in"));
    const QString elsewhere = folder(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(chosen + QStringLiteral("/sub")));
    // HOME and the current folder are process-wide, so both are saved and then put back by
    // Restore's destructor, which runs even when an ASSERT leaves the test early.
    const QByteArray savedHome = qgetenv("HOME");
    const QString savedCurrent = QDir::currentPath();
    qputenv("HOME", QFile::encodeName(home));
    ASSERT_TRUE(QDir::setCurrent(startedIn));
    struct Restore {
        QByteArray home;
        QString current;
        ~Restore() {
            qputenv("HOME", home);
            QDir::setCurrent(current);
        }
    } restore{savedHome, savedCurrent};

    // The fifth case depends on the first one having already written "name.pdf" into the chosen
    // folder.
    struct Case {
        const char* label;
        QString typed;
        QString lands; // empty: refused
        const char* alert;
    } cases[] = {
        {"bare name", QStringLiteral("name.pdf"), chosen + QStringLiteral("/name.pdf"), ""},
        {"subfolder of the chosen folder", QStringLiteral("sub/name.pdf"),
         chosen + QStringLiteral("/sub/name.pdf"), ""},
        {"home folder", QStringLiteral("~/name.pdf"), home + QStringLiteral("/name.pdf"), ""},
        {"absolute path", elsewhere + QStringLiteral("/name.pdf"), elsewhere + QStringLiteral("/name.pdf"),
         ""},
        {"bare name now taken in the chosen folder", QStringLiteral("name.pdf"), QString(),
         "Cann't save compress pdf"},
        {"missing subfolder", QStringLiteral("gone/name.pdf"), QString(), "Cann't save compress pdf"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own record with different bytes, so the file that lands shows which
        // save wrote it; the third case, for instance, writes "output 3".
        const QByteArray output = "output " + QByteArray::number(++n);
        addRecord(folder(QStringLiteral("in")) + QStringLiteral("/report%1.pdf").arg(n), output);
        ASSERT_TRUE(openSaveAs(chosen));
        setField(c.typed);
        reveals.clear();
        EXPECT_EQ(pressSaveAsSave(), QString::fromLatin1(c.alert));
        if (!c.lands.isEmpty()) {
            EXPECT_FALSE(saveAsShown());
            EXPECT_EQ(readAll(c.lands), output);
            ASSERT_EQ(reveals.size(), 1u);
            EXPECT_EQ(reveals[0].path, c.lands);
        } else {
            EXPECT_TRUE(reveals.empty());
        }
        // A relative path must never resolve against the process's current folder.
        EXPECT_EQ(filetests::entries(startedIn), QStringList());
        closeSaveAsWindow();
    }
    // The refused fifth case left the first case's copy untouched.
    EXPECT_EQ(readAll(chosen + QStringLiteral("/name.pdf")), QByteArray("output 1"));
}

TEST_F(SaveAs, RevealFailureAlertsClosesAndTheCopyStays) {
    openWindow();
    const QString chosen = folder(QStringLiteral("chosen"));
    addRecord(folder(QStringLiteral("in")) + QStringLiteral("/report.pdf"), QByteArray("the output"));
    ASSERT_TRUE(openSaveAs(chosen));
    // The fixture's reveal now reports failure; the copy has already been made by then.
    revealAnswer = false;
    EXPECT_EQ(pressSaveAsSave(), QStringLiteral("Cann't open compress pdf"));
    EXPECT_FALSE(saveAsShown());
    EXPECT_EQ(readAll(chosen + QStringLiteral("/Dralven-report.pdf")), QByteArray("the output"));
}

TEST_F(SaveAs, FailedCopyAlertsAndCloses) {
    openWindow();
    struct Case {
        const char* label;
        bool outputMissing;
        const char* typedName; // relative to the chosen folder; null keeps the proposal
        bool readOnlyFolder;
    } cases[] = {
        {"output removed from the working folder", true, nullptr, false},
        {"typed folder does not exist", false, "no such folder/copy.pdf", false},
        {"chosen folder unwritable", false, nullptr, true},
    };
    // Each case uses its own folder (chosen1, chosen2, chosen3), so the final empty-folder check
    // is not affected by earlier cases.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QString chosen = folder(QStringLiteral("chosen%1").arg(++n));
        const CategoryInfoPtr record =
            addRecord(folder(QStringLiteral("in")) + QStringLiteral("/report.pdf"));
        if (c.outputMissing) {
            // Removing the record's output from the working folder makes the copy source vanish
            // after the window has opened.
            ASSERT_TRUE(QFile::remove(record->afterURL()->path()));
        }
        ASSERT_TRUE(openSaveAs(chosen));
        if (c.typedName) {
            setField(chosen + QLatin1Char('/') + QString::fromUtf8(c.typedName));
        }
        // When the folder cannot be made unwritable, the case is reported as skipped and the
        // window is closed, so the next case opens it afresh.
        if (c.readOnlyFolder && !lockFolder(chosen)) {
            std::cout << "[ skipped  ] " << c.label << ": this file system lets the folder be written\n";
            closeSaveAsWindow();
            continue;
        }
        reveals.clear();
        EXPECT_EQ(pressSaveAsSave(), QStringLiteral("Cann't save compress pdf"));
        EXPECT_FALSE(saveAsShown());
        EXPECT_TRUE(reveals.empty());
        // A failed copy leaves no partial or temporary file in the target folder.
        EXPECT_EQ(filetests::entries(chosen), QStringList());
    }
}

TEST_F(SaveAs, SecondSaveAsFrontsTheSameWindowWithTheFieldUnchanged) {
    openWindow();
    const QString first = folder(QStringLiteral("first"));
    const QString second = folder(QStringLiteral("second"));
    addRecord(folder(QStringLiteral("in")) + QStringLiteral("/a.pdf"), QByteArray("output of a"));
    QWidget* w = openSaveAs(first);
    ASSERT_TRUE(w);
    const QString proposal = fieldText();
    ASSERT_EQ(proposal, first + QStringLiteral("/Dralven-a.pdf"));
    // The controller pointer is kept so that it can be compared after the second open.
    auto* controller = ConfigureSaveAsWindow::windowController;

    const CategoryInfoPtr newer =
        addRecord(folder(QStringLiteral("in")) + QStringLiteral("/b.pdf"), QByteArray("output of b"));
    // Opening again reuses the same widget and controller; the statics move to the newer record
    // and folder, but the field keeps the first proposal.
    EXPECT_EQ(openSaveAs(second), w);
    EXPECT_EQ(ConfigureSaveAsWindow::windowController, controller);
    EXPECT_EQ(fieldText(), proposal);
    EXPECT_EQ(ConfigureSaveAsViewController::pdfInfo, newer);
    EXPECT_EQ(ConfigureSaveAsViewController::openURL->path(), second);
    // Save copies the newer record's output to the path the field shows.
    EXPECT_EQ(pressSaveAsSave(), QString());
    // The copy follows the field text, so it lands in the first folder and the second stays empty.
    EXPECT_EQ(readAll(proposal), QByteArray("output of b"));
    EXPECT_EQ(filetests::entries(second), QStringList());
}

TEST_F(SaveAs, UnfinishedOutputIsNotCopiedUntilItsRunEnds) {
    openWindow();
    const QString chosen = folder(QStringLiteral("chosen"));
    const CategoryInfoPtr record = startHeldRun(QStringLiteral("busy.pdf"));
    ASSERT_TRUE(record);
    // Save As can still be opened while a held run is in progress.
    ASSERT_TRUE(openSaveAs(chosen)); // Save As stays available while a job runs
    EXPECT_EQ(ConfigureSaveAsViewController::pdfInfo, record);
    const QString target = chosen + QStringLiteral("/Dralven-busy.pdf");
    EXPECT_EQ(fieldText(), target);
    // While the run is unfinished, Save is refused with the save alert and the window stays open
    // with nothing written.
    EXPECT_EQ(pressSaveAsSave(), QStringLiteral("Cann't save compress pdf"));
    EXPECT_TRUE(saveAsShown());
    EXPECT_EQ(filetests::entries(chosen), QStringList());
    EXPECT_TRUE(reveals.empty());

    ASSERT_TRUE(finishHeldRun());
    EXPECT_EQ(pressSaveAsSave(), QString());
    EXPECT_FALSE(saveAsShown());
    // After the run ends, the copy matches the record's finished file at `url()`.
    EXPECT_EQ(readAll(target), readAll(record->url().path())); // the finished output, not the partial one
    EXPECT_EQ(reveals.size(), 1u);
}

} // namespace
