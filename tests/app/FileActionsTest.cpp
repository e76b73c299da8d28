/*
 * Checks the main window's Save and the Save As window against a table of name collisions,
 * expecting the first free "Dralven-" candidate each time. Other tests cover Save with no current
 * record, Save while a job runs, a refused row click during a job, outputs that are missing or
 * larger than their input, failed copies and failed reveals. They also cover the More Tools link
 * and the rule that a failed run's output name is never handed to a later run. Every test opens
 * the main window through the fixture and builds records by hand or by dropping files. Results are
 * read from the target folder, the recorded reveals and the alert text the fixture returns.
 */
#include "FileActionsFixture.h"

#include "Model/SettingInfo.h"
#include "platform/widgets/TableView.h"

#include <QLabel>
#include <condition_variable>
#include <mutex>

using filetests::FileActionsFixture;
using filetests::readAll;
using filetests::writeFile;

namespace {

// One table of saved-file names, run for Save (next to the input) and for the Save As proposal
// (in a chosen folder). Each case starts with these entries in the target folder and performs the
// action once per expected name, in order.
struct NamingCase {
    // Shown in the gtest trace so that a failing row can be found.
    const char* label;
    // The input file's name, created in the input folder.
    const char* input;
    // Files written with the bytes "taken" before the first save; they must still hold them at the
    // end.
    std::vector<const char*> files;
    // Folders that take a candidate name just as a file would.
    std::vector<const char*> folders;
    // The names the saves must produce, one per save, in order; for example, with
    // Dralven-report.pdf and Dralven-1-report.pdf taken, two saves give Dralven-0-report.pdf and
    // then Dralven-2-report.pdf.
    std::vector<const char*> expected;
    std::vector<const char*> danglingLinks = {}; // links to a file that is not there
};

// Candidates are tried as the plain name, then with 0, 1, 2 and so on after the prefix, and the
// first name not taken by a file, a folder or a link wins.
const NamingCase kNamingCases[] = {
    {"free name", "report.pdf", {}, {}, {"Dralven-report.pdf"}},
    {"second and third saves",
     "report.pdf",
     {},
     {},
     {"Dralven-report.pdf", "Dralven-0-report.pdf", "Dralven-1-report.pdf"}},
    {"plain name deleted, 0 remains", "report.pdf", {"Dralven-0-report.pdf"}, {}, {"Dralven-report.pdf"}},
    {"plain and 1 present",
     "report.pdf",
     {"Dralven-report.pdf", "Dralven-1-report.pdf"},
     {},
     {"Dralven-0-report.pdf", "Dralven-2-report.pdf"}},
    {"folder named like a candidate",
     "report.pdf",
     {},
     {"Dralven-report.pdf", "Dralven-0-report.pdf"},
     {"Dralven-1-report.pdf"}},
    {"spaces kept, tested decoded",
     "my report.pdf",
     {},
     {},
     {"Dralven-my report.pdf", "Dralven-0-my report.pdf"}},
    {"escapes and accents tested decoded",
     "Q3 100% été.pdf",
     {"Dralven-Q3 100% été.pdf"},
     {},
     {"Dralven-0-Q3 100% été.pdf"}},
    // Ghostscript's output or a copy would go through the link and land somewhere else.
    {"link pointing nowhere at a candidate",
     "report.pdf",
     {},
     {},
     {"Dralven-1-report.pdf"},
     {"Dralven-report.pdf", "Dralven-0-report.pdf"}},
};

enum class Action { Save, SaveAs };
// Lets gtest print an Action by name in failure messages.
void PrintTo(Action a, std::ostream* os) {
    *os << (a == Action::Save ? "Save" : "SaveAs");
}

// The parameter pairs an action with an index into kNamingCases.
class SavedFileName : public FileActionsFixture,
                      public ::testing::WithParamInterface<std::tuple<Action, int>> {};

TEST_P(SavedFileName, FirstFreeCandidateIsTaken) {
    const auto [action, index] = GetParam();
    const NamingCase& c = kNamingCases[index];
    SCOPED_TRACE(c.label);
    openWindow();
    const QString inputFolder = folder(QStringLiteral("in"));
    // Save writes next to the input, and Save As writes into the folder chosen in the panel.
    const QString target = action == Action::Save ? inputFolder : folder(QStringLiteral("chosen"));
    for (const char* name : c.files)
        ASSERT_TRUE(writeFile(target + QLatin1Char('/') + QString::fromUtf8(name), "taken"));
    for (const char* name : c.folders)
        ASSERT_TRUE(QDir().mkpath(target + QLatin1Char('/') + QString::fromUtf8(name)));
    // The link target is never created, so every link in danglingLinks points nowhere.
    const QString linkedTo = folder(QStringLiteral("elsewhere")) + QStringLiteral("/gone.pdf");
    for (const char* name : c.danglingLinks)
        ASSERT_TRUE(QFile::link(linkedTo, target + QLatin1Char('/') + QString::fromUtf8(name)));
    const QByteArray output = "%PDF-1.4 compressed output";
    // The record's output holds these bytes, so each saved copy can be compared with them.
    addRecord(inputFolder + QLatin1Char('/') + QString::fromUtf8(c.input), output);

    for (const char* name : c.expected) {
        const QString expected = target + QLatin1Char('/') + QString::fromUtf8(name);
        SCOPED_TRACE(qPrintable(expected));
        // QFileInfo::exists follows links and reports false for a dangling one, so isSymLink is
        // checked as well.
        ASSERT_FALSE(QFileInfo(expected).isSymLink() || QFileInfo::exists(expected));
        reveals.clear();
        if (action == Action::Save) {
            EXPECT_EQ(pressSave(), QString());
        } else {
            ASSERT_TRUE(openSaveAs(target));
            // The field holds the full path, with spaces and accents as they are rather than
            // percent-escaped.
            EXPECT_EQ(fieldText(), expected); // decoded: no percent escapes
            EXPECT_EQ(pressSaveAsSave(), QString());
            EXPECT_FALSE(saveAsShown());
        }
        EXPECT_EQ(readAll(expected), output);
        // Exactly one reveal per save, for the copy itself and with an empty root.
        ASSERT_EQ(reveals.size(), 1u);
        EXPECT_EQ(reveals[0].path, expected);
        EXPECT_EQ(reveals[0].root, QString());
    }
    // Nothing else was written and nothing taken was touched.
    EXPECT_EQ(filetests::entries(target).size(), c.files.size() + c.folders.size() + c.expected.size() +
                                                     c.danglingLinks.size() +
                                                     (target == inputFolder ? 1 : 0));
    for (const char* name : c.files)
        EXPECT_EQ(readAll(target + QLatin1Char('/') + QString::fromUtf8(name)), QByteArray("taken"));
    for (const char* name : c.danglingLinks)
        EXPECT_EQ(QFileInfo(target + QLatin1Char('/') + QString::fromUtf8(name)).symLinkTarget(), linkedTo);
    // Nothing was written through a link: its target is still missing.
    EXPECT_FALSE(QFileInfo::exists(linkedTo));
}

// Two actions times eight naming cases gives sixteen tests.
INSTANTIATE_TEST_SUITE_P(SaveAndSaveAs, SavedFileName,
                         ::testing::Combine(::testing::Values(Action::Save, Action::SaveAs),
                                            ::testing::Range(0, int(std::size(kNamingCases)))),
                         [](const auto& info) {
                             // Names each instance by action and case index, such as Save0 or
                             // SaveAs7.
                             return std::string(std::get<0>(info.param) == Action::Save ? "Save" : "SaveAs") +
                                    std::to_string(std::get<1>(info.param));
                         });

class FileActions : public FileActionsFixture {};

TEST_F(FileActions, SaveWithoutCurrentRecordDoesNothing) {
    openWindow();
    const QString in = folder(QStringLiteral("in"));
    struct Case {
        const char* label;
        int records;
        std::int64_t row;
    } cases[] = {{"empty history", 0, 0}, {"row past the end", 1, 1}, {"negative row", 1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The record is added once, on the first case that needs one, and then reused.
        if (c.records > 0 && vc().cateService->cates().empty())
            addRecord(in + QStringLiteral("/report.pdf"));
        vc().setCurrent_row(c.row);
        // An empty string means no alert was shown during the save.
        EXPECT_EQ(pressSave(), QString());
        EXPECT_EQ(platform::activeAlert(), nullptr);
        EXPECT_TRUE(reveals.empty());
        EXPECT_EQ(filetests::entries(in).filter(QStringLiteral("Dralven-")), QStringList());
    }
}

TEST_F(FileActions, SaveWhileAJobRunsDoesNothingThenWorksAfterIt) {
    openWindow();
    // The held writer keeps the run open, so the job is still running during the first Save.
    const CategoryInfoPtr record = startHeldRun(QStringLiteral("busy.pdf"));
    ASSERT_TRUE(record);
    const QString in = QFileInfo(record->url().path()).absolutePath();
    EXPECT_EQ(pressSave(), QString());
    EXPECT_EQ(platform::activeAlert(), nullptr);
    EXPECT_TRUE(reveals.empty());
    EXPECT_FALSE(QFileInfo::exists(in + QStringLiteral("/Dralven-busy.pdf")));

    // Releasing the writer lets it copy its input over the partial output before the run ends.
    ASSERT_TRUE(finishHeldRun());
    EXPECT_EQ(pressSave(), QString());
    // The held writer's output is a plain copy of its input, so the saved file must equal the
    // input.
    EXPECT_EQ(readAll(in + QStringLiteral("/Dralven-busy.pdf")), readAll(record->url().path()));
}

// A refused click must not move the highlight away from the record on show: Save saves that one.
TEST_F(FileActions, RowClickRefusedDuringAJobKeepsTheHighlightOnTheRecordOnShow) {
    // The running file's first page is drawn only when the test says so: the click comes meanwhile.
    struct Gate {
        // Guards open, and the reader thread waits on it.
        std::mutex mutex;
        std::condition_variable wake;
        bool open = false;
        // Opens the gate under the lock and wakes every waiting reader.
        void release() {
            std::lock_guard lock(mutex);
            open = true;
            wake.notify_all();
        }
    };
    // Shared, so that the reader closure can outlive this scope while it still waits.
    auto gate = std::make_shared<Gate>();
    // Its destructor opens the gate on every exit, a failed ASSERT included, so that a reader
    // thread is never left blocked.
    struct Opener {
        std::shared_ptr<Gate> gate;
        ~Opener() { gate->release(); }
    } opener{gate};
    openWindow();
    // Wraps the real first-page reader: the geometry is passed on first, and then the read blocks
    // until the gate opens, so it stays pending.
    vc().setFirstPageReader([gate](const QString& path, platform::PdfDocument::Road road, const QSize& pixels,
                                   qreal ratio, const ViewController::GeometryReady& geometryReady) {
        return ViewController::readFirstPage(path, road, pixels, ratio,
                                             [&](const ViewController::FirstPageRead& g) {
                                                 if (geometryReady)
                                                     geometryReady(g);
                                                 std::unique_lock lock(gate->mutex);
                                                 gate->wake.wait(lock, [&] { return gate->open; });
                                             });
    });
    const QString in = folder(QStringLiteral("in"));
    // The older record takes row 0, and the running one then takes row 1.
    addRecord(in + QStringLiteral("/older.pdf"), QByteArray("older output"));
    const CategoryInfoPtr running = startHeldRun(QStringLiteral("running.pdf"));
    ASSERT_TRUE(running);
    ASSERT_EQ(vc().currentRecord(), running);
    const std::int64_t onShow = vc().current_row();
    ASSERT_EQ(onShow, 1);

    vc().showHistoryList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vc().middleRightCustomView->isHidden(); }));
    auto* table = vc().categoryTableView.data();
    // Waits until the table has laid out its rows, so that the click has a real rectangle to hit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !table->rectOfRow(0).isEmpty(); }));
    ASSERT_EQ(table->selectedRow(), onShow);
    // The click must come while the running file's page read is still held.
    ASSERT_TRUE(vc().firstPageReadPending());
    // Clicking row 0 during the job is refused, and both the current row and the highlight stay on
    // row 1.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, table->rectOfRow(0).center());
    EXPECT_EQ(vc().current_row(), onShow);
    EXPECT_EQ(table->selectedRow(), onShow);

    // The picture of the running file lands: the highlight does not jump.
    gate->release();
    // Once the gate opens, the read finishes without moving the selection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vc().firstPageReadPending(); }));
    EXPECT_EQ(table->selectedRow(), onShow);

    ASSERT_TRUE(finishHeldRun());
    EXPECT_EQ(table->selectedRow(), onShow);
    EXPECT_EQ(pressSave(), QString());
    const QString runningFolder = QFileInfo(running->url().path()).absolutePath();
    EXPECT_EQ(readAll(runningFolder + QStringLiteral("/Dralven-running.pdf")),
              readAll(running->afterURL()->path()));
    // The running input lives outside "in", so nothing saved may appear there, not even the older
    // record's copy.
    EXPECT_EQ(filetests::entries(in).filter(QStringLiteral("Dralven-")), QStringList());
}

TEST_F(FileActions, SaveWithoutOutputAlerts) {
    openWindow();
    const QString in = folder(QStringLiteral("in"));
    // A record with no output; Save must alert rather than copy.
    addRecord(in + QStringLiteral("/report.pdf"), std::nullopt);
    // Two rounds check that a second click shows a new alert after the first is gone.
    for (int round = 0; round < 2; ++round) { // a new alert each time
        SCOPED_TRACE(round);
        const auto alert = filetests::inspectNextAlert([&] { vc().saveBtn->click(); });
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->text, QStringLiteral("Cann't save compress pdf"));
        EXPECT_EQ(alert->informativeText, QString());
        EXPECT_EQ(alert->buttons, QStringList{QStringLiteral("OK")});
        EXPECT_TRUE(alert->hasIcon);
        EXPECT_EQ(alert->modality, Qt::ApplicationModal);
        // Expects no alert to be left active after each round.
        EXPECT_EQ(platform::activeAlert(), nullptr);
    }
    EXPECT_TRUE(reveals.empty());
    // Only the input remains in the folder.
    EXPECT_EQ(filetests::entries(in), QStringList{QStringLiteral("report.pdf")});
}

TEST_F(FileActions, FailedCopyAlertsAndLeavesNothing) {
    openWindow();
    enum class Spoil { OutputRemoved, InputFolderGone, InputFolderUnwritable };
    struct Case {
        const char* label;
        Spoil spoil;
    } cases[] = {
        {"output removed from the working folder", Spoil::OutputRemoved},
        {"input folder gone", Spoil::InputFolderGone},
        {"input folder unwritable", Spoil::InputFolderUnwritable},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own folder (in1, in2, in3) so that no case is spoiled by an earlier
        // one.
        const QString in = folder(QStringLiteral("in%1").arg(++n));
        const CategoryInfoPtr record = addRecord(in + QStringLiteral("/report.pdf"));
        switch (c.spoil) {
        case Spoil::OutputRemoved:
            // The record still names its output, but the file is gone.
            ASSERT_TRUE(QFile::remove(record->afterURL()->path()));
            break;
        case Spoil::InputFolderGone:
            // Removes the input file together with its folder.
            ASSERT_TRUE(QDir(in).removeRecursively());
            break;
        case Spoil::InputFolderUnwritable:
            // Where the file system will not refuse writes, the case is reported as skipped and
            // the loop moves on.
            if (!lockFolder(in)) {
                std::cout << "[ skipped  ] " << c.label << ": this file system lets the folder be written\n";
                continue;
            }
            break;
        }
        reveals.clear();
        EXPECT_EQ(pressSave(), QStringLiteral("Cann't save compress pdf"));
        EXPECT_TRUE(reveals.empty());
        EXPECT_FALSE(QFileInfo::exists(in + QStringLiteral("/Dralven-report.pdf")));
        // No temporary copy matching .dralven-copy-* may stay behind in the folder.
        EXPECT_EQ(filetests::copyLeftovers(in), QStringList());
    }
}

TEST_F(FileActions, NotReducedOutputIsStillCopied) {
    openWindow();
    // A writer whose output comes out larger than its input.
    bundle_->installFrontEnd("#!/bin/sh\nn=$#\neval in=\\${$((n-1))}\neval out=\\${$n}\n"
                             "cat \"$in\" \"$in\" > \"$out\"\n");
    const QString input = folder(QStringLiteral("in")) + QStringLiteral("/tiny.pdf");
    ASSERT_TRUE(testsupport::makeTinyPdf(input));
    ASSERT_TRUE(dropFiles({input}));
    ASSERT_TRUE(waitUntilIdle());
    const CategoryInfoPtr record = vc().currentRecord();
    ASSERT_TRUE(record && record->afterURL());
    // An afterSize of -1 marks the run as not reduced, while afterURL still names its output.
    ASSERT_EQ(record->afterSize(), -1);
    ASSERT_TRUE(vc().reduceFailTextField && !vc().reduceFailTextField->isHidden());

    EXPECT_EQ(pressSave(), QString());
    const QString copy = QFileInfo(input).absolutePath() + QStringLiteral("/Dralven-tiny.pdf");
    EXPECT_EQ(readAll(copy), readAll(record->afterURL()->path()));
    // The saved copy is the larger output, not the input.
    EXPECT_GT(QFileInfo(copy).size(), QFileInfo(input).size());
    // The output stays in the working folder: copied, not moved.
    EXPECT_TRUE(QFileInfo::exists(record->afterURL()->path()));
}

TEST_F(FileActions, RevealFailureAlertsAndTheCopyStays) {
    openWindow();
    const QString in = folder(QStringLiteral("in"));
    addRecord(in + QStringLiteral("/report.pdf"), QByteArray("output bytes"));
    // The fake reveal handler now answers false, which Save must report with its open alert.
    revealAnswer = false;
    EXPECT_EQ(pressSave(), QStringLiteral("Cann't open compress pdf"));
    ASSERT_EQ(reveals.size(), 1u);
    EXPECT_EQ(reveals[0].path, in + QStringLiteral("/Dralven-report.pdf"));
    // The copy is written before the reveal and is kept after the reveal fails.
    EXPECT_EQ(readAll(in + QStringLiteral("/Dralven-report.pdf")), QByteArray("output bytes"));
}

TEST_F(FileActions, MoreToolsOpensTheToolkitLinkAlsoWhileAJobRuns) {
    openWindow();
    const QString link = SettingInfo::valueOf(QStringLiteral("toolkit_link"));
    // Requires a value other than the key's own name, so the link is known to be set.
    ASSERT_NE(link, QStringLiteral("toolkit_link"));
    vc().moreToolkitBtn->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl(link));

    // With a job running, the button must still open the same link.
    ASSERT_TRUE(startHeldRun());
    vc().moreToolkitBtn->click();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1], QUrl(link));
}

TEST_F(FileActions, MoreToolsWithALinkThatIsNoURLOpensNothing) {
    // A link containing a space and angle brackets, which QUrl does not accept as a valid URL.
    bundle_->writePlistResource(
        QStringLiteral("DralvenSetting.plist"),
        platform::PlistValue::dictionary(
            {{QStringLiteral("toolkit_link"),
              platform::PlistValue::string(QStringLiteral("http://exa mple.com/<tools>"))}}));
    openWindow();
    vc().moreToolkitBtn->click();
    // The open handler was never called.
    EXPECT_TRUE(opened.isEmpty());
}

// A failed run's output is removed, but its record keeps the output name: that name must never go
// to a later run, or saving the failed record would copy another document's result under its name.
enum class Writer { FailsOnBrokenInput, Ghostscript };

class FailedRunOutput : public FileActionsFixture,
                        public ::testing::WithParamInterface<std::tuple<Action, Writer>> {
  protected:
    // A real click on the history row, through the table's viewport, with the pane shown.
    void clickRow(std::int64_t row) {
        // Shows the history pane first when it is hidden, since the rows are clicked in its table.
        if (vc().middleRightCustomView->isHidden()) {
            vc().showHistoryList();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !vc().middleRightCustomView->isHidden(); }));
        }
        auto* table = vc().categoryTableView.data();
        // Scrolls the row into view so that its rectangle is not empty.
        table->scrollRowToVisible(row);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !table->rectOfRow(row).isEmpty(); })) << "row " << row;
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, table->rectOfRow(row).center());
        // Waits for the row's first page to be read before checking that the current row moved.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !vc().firstPageReadPending(); }));
        ASSERT_EQ(vc().current_row(), row);
    }
    // Saves the current record by the action under test; the alert shown, if any.
    QString save(Action action, const QString& chosen) {
        // Save writes next to the input; Save As goes through the folder panel to chosen.
        if (action == Action::Save)
            return pressSave();
        if (!openSaveAs(chosen))
            return QStringLiteral("<no Save As window>");
        return pressSaveAsSave();
    }
};

TEST_P(FailedRunOutput, SavingTheFailedRecordNeverCopiesALaterResult) {
    const auto [action, writer] = GetParam();
    // This writer copies every input, then exits with 1 for any path containing "broken", so that
    // run fails after writing its output.
    if (writer == Writer::FailsOnBrokenInput)
        bundle_->installFrontEnd("#!/bin/sh\nn=$#\neval in=\\${$((n-1))}\neval out=\\${$n}\n"
                                 "cp \"$in\" \"$out\"\n"
                                 "case \"$in\" in *broken*) exit 1;; esac\n");
    openWindow();
    const QString in = folder(QStringLiteral("in"));
    const QString chosen = folder(QStringLiteral("chosen"));
    const QString target = action == Action::Save ? in : chosen;

    // Poppler counts the two pages that the page tree claims; Ghostscript writes the one that is there,
    // so the real writer's output fails the page check and is removed.
    const QString broken = in + QStringLiteral("/broken.pdf");
    const QByteArray content = "BT /F1 24 Tf 72 700 Td (one page) Tj ET";
    ASSERT_TRUE(testsupport::writePdfObjects(
        broken,
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 << "
         "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
         "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream"}));
    // Dropped first, so the failed record is row 0.
    ASSERT_TRUE(dropFiles({broken}));
    ASSERT_TRUE(waitUntilIdle());
    const CategoryInfoPtr failed = vc().currentRecord();
    ASSERT_TRUE(failed && failed->afterURL());
    // The record keeps its output URL even though the file was removed.
    ASSERT_FALSE(QFileInfo::exists(failed->afterURL()->path())) << "the failed run's output is removed";

    const QString good = in + QStringLiteral("/good.pdf");
    ASSERT_TRUE(testsupport::makeImagePdf(good, 1, 612, 792, 400));
    ASSERT_TRUE(dropFiles({good}));
    ASSERT_TRUE(waitUntilIdle());
    const CategoryInfoPtr done = vc().currentRecord();
    ASSERT_TRUE(done && done != failed && done->afterURL());
    const QByteArray goodOutput = readAll(done->afterURL()->path());
    ASSERT_TRUE(goodOutput.startsWith("%PDF-"));
    // The good run must get its own output path, not the failed record's name.
    EXPECT_NE(done->afterURL()->path(), failed->afterURL()->path());

    const QStringList before = filetests::entries(target);
    // Row 0 is the failed record; saving it must alert and leave the target folder as it was.
    clickRow(0);
    EXPECT_EQ(save(action, chosen), QStringLiteral("Cann't save compress pdf"));
    EXPECT_EQ(filetests::entries(target), before);
    EXPECT_TRUE(reveals.empty());

    // Row 1 is the good record; its save copies its own output and reveals it once.
    clickRow(1);
    EXPECT_EQ(save(action, chosen), QString());
    EXPECT_EQ(readAll(target + QStringLiteral("/Dralven-good.pdf")), goodOutput);
    // No file takes the failed record's name in either folder.
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/Dralven-broken.pdf")));
    EXPECT_EQ(reveals.size(), 1u);
}

// Two actions times two writers gives four tests, named such as SaveWithGhostscript.
INSTANTIATE_TEST_SUITE_P(SaveAndSaveAs, FailedRunOutput,
                         ::testing::Combine(::testing::Values(Action::Save, Action::SaveAs),
                                            ::testing::Values(Writer::FailsOnBrokenInput,
                                                              Writer::Ghostscript)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Action::Save ? "Save" : "SaveAs") +
                                    (std::get<1>(info.param) == Writer::Ghostscript ? "WithGhostscript"
                                                                                    : "WithFailingWriter");
                         });

} // namespace
