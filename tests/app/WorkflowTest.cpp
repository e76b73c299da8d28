/*
 * Drives the compress window end to end through the test fixture's window. Tests drop files, pick
 * filter entries, open Configure and click history rows, then check records, labels and the
 * writer's command line. Workflow builds image PDFs and installs a shell front end. That front end
 * logs each argument it gets to a file and copies its second-to-last argument onto its last, so a
 * test can read back exactly what the writer was told. Intake adds GatedReader, which holds
 * first-page reads of chosen files, so the window can be checked while a read is still in
 * progress. Most tests wait with waitUntilIdle before asserting on results.
 */
#include "AppFixture.h"

#include "Service/CompressService.h"
#include "View/DestinationView.h"
#include "app/AppDelegate.h"
#include "app/ConfigureWindow.h"
#include "app/CongifureViewController.h"
#include "app/ViewController.h"
#include "platform/ByteCount.h"
#include "platform/FileManager.h"
#include "platform/widgets/ImageView.h"
#include "platform/widgets/PopUpButton.h"
#include "platform/widgets/ProgressIndicator.h"
#include "platform/widgets/Slider.h"
#include "platform/widgets/TableView.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <condition_variable>
#include <mutex>

using testsupport::AppFixture;

namespace {

class Workflow : public AppFixture {
  protected:
    // Builds a PDF of the given page count with 612 x 792 point pages under the temp folder. It
    // uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void, so a failed build is reported and the path is still returned.
    QString imagePdf(const QString& name, int pages = 2) {
        const QString path = tempPath(name);
        EXPECT_TRUE(testsupport::makeImagePdf(path, pages, 612, 792, 900));
        return path;
    }
    // Counts the history records, and gives 0 while the view controller has no cateService, so a
    // count taken before any drop is still defined.
    std::size_t records() { return vc().cateService ? vc().cateService->cates().size() : 0; }
    // A null label reads as the empty string, so a missing outlet fails the text comparison
    // instead of crashing.
    QString text(QLabel* label) { return label ? label->text() : QString(); }
    // Uses isHidden, the widget's own hidden flag, rather than isVisible, so the answer does not
    // depend on whether the window or a parent is on screen.
    bool shown(QWidget* w) { return w && !w->isHidden(); }

    // A front end that records its arguments and copies its input to its output.
    QString installRecordingFrontEnd(const QString& extra = QString()) {
        // The script first truncates this file with ':', then appends one argument per line. Each
        // run therefore replaces the previous log, and a missing file means the front end never
        // ran since it was deleted.
        const QByteArray argsFile = tempPath(QStringLiteral("argv.txt")).toUtf8();
        // The text in extra runs after the arguments are logged and before the copy, so a sleep
        // keeps the job busy and an early exit skips the copy. The copy takes the input from the
        // second-to-last argument and writes the last. With six arguments, in is $5 and out is $6,
        // so recordedArgs index 4 is the input and index 5 the output. With eight arguments they
        // are indexes 6 and 7.
        const QByteArray script = "#!/bin/sh\n"
                                  ": > '" +
                                  argsFile +
                                  "'\n"
                                  "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                  argsFile + "'; done\n" + extra.toUtf8() +
                                  "\n"
                                  "n=$#\n"
                                  "eval in=\\${$((n-1))}\n"
                                  "eval out=\\${$n}\n"
                                  "cp \"$in\" \"$out\"\n";
        // Replaces the bundled front end with this script for the rest of the test.
        bundle_->installFrontEnd(script);
        return QString::fromUtf8(argsFile);
    }
    // An unreadable or absent log gives an empty list; tests use that to prove that no writer ran.
    // Empty lines are skipped, so an empty argument would not be counted.
    QStringList recordedArgs(const QString& file) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Selects the entry and then emits activated itself, which is the signal the window reacts to
    // as a user's choice. Tags used below: 0 ebook, 1 screen, 2 printer, 3 default (six arguments,
    // no page size), 4 opens Configure.
    void pickFilter(int tag) {
        auto* popup = vc().sortByBtn.data();
        popup->setCurrentIndex(tag);
        emit popup->activated(tag);
    }
};

// A multi-page PDF goes through the real writer. The test checks the record's title
// (percent-encoded, so the space becomes %20), the sizes and the saving line.
TEST_F(Workflow, DroppedPdfIsCompressedAndShownWithItsSaving) {
    openWindow();
    const QString input = imagePdf(QStringLiteral("photos one.pdf"), 3);
    ASSERT_TRUE(dropFiles({input}));
    ASSERT_EQ(records(), 1u);
    auto record = vc().cateService->cates().front();
    EXPECT_EQ(record->title(), QStringLiteral("photos%20one.pdf"));
    EXPECT_EQ(record->originalSize(), QFileInfo(input).size());
    EXPECT_TRUE(text(vc().originalTextField).startsWith(QStringLiteral("Original Size : ")));
    EXPECT_FALSE(shown(vc().emptyTextField));
    // isScanning is already true right after the drop, before the first page has been read.
    EXPECT_TRUE(ViewController::isScanning); // busy from the drop on
    EXPECT_TRUE(QTest::qWaitFor([&] { return record->images().has_value(); }));
    ASSERT_TRUE(waitUntilIdle());

    const QString output = workingFolder() + QStringLiteral("/output.pdf");
    ASSERT_TRUE(QFileInfo::exists(output));
    const auto outSize = QFileInfo(output).size();
    ASSERT_LT(outSize, record->originalSize());
    EXPECT_EQ(record->afterSize(), outSize);
    ASSERT_TRUE(record->afterURL().has_value());
    EXPECT_EQ(record->afterURL()->path(), output);
    EXPECT_EQ(text(vc().reduceTextField), QStringLiteral("Size reduced by "));
    // For example, an original of 1000 bytes and an output of 600 bytes give 40.00%, formatted
    // with two decimals and a percent sign.
    const double expected = double(record->originalSize() - outSize) / double(record->originalSize()) * 100.0;
    EXPECT_EQ(text(vc().reducePercentTextField), QString::asprintf("%.2f%%", expected));
    EXPECT_TRUE(text(vc().afterSizeTextField).startsWith(QStringLiteral("After Size : ")));
    EXPECT_NE(text(vc().afterSizeTextField), QStringLiteral("After Size : -- --"));
    EXPECT_TRUE(shown(vc().reduceTextField));
    EXPECT_TRUE(shown(vc().moreToolkitBtn));
    EXPECT_FALSE(shown(vc().reduceFailTextField));
    EXPECT_FALSE(shown(vc().progressView));
}

// The same input is dropped four times. The output path is argument 5 because automatic mode gives
// the writer six arguments.
TEST_F(Workflow, OutputNamesTakeTheFirstFreeSlot) {
    openWindow();
    const QString argsFile = installRecordingFrontEnd();
    const QString input = imagePdf(QStringLiteral("a.pdf"), 1);
    // Each run drops, waits until the window is idle, and returns the output path the writer was
    // given.
    auto runOnce = [&] {
        EXPECT_TRUE(dropFiles({input}));
        EXPECT_TRUE(waitUntilIdle());
        return recordedArgs(argsFile).value(5);
    };
    const QString folder = workingFolder();
    EXPECT_EQ(runOnce(), folder + QStringLiteral("/output.pdf"));
    EXPECT_EQ(runOnce(), folder + QStringLiteral("/output0.pdf"));
    EXPECT_EQ(runOnce(), folder + QStringLiteral("/output1.pdf"));
    // A name once handed out stays with its record, even when its file is gone.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/output0.pdf")));
    // output0.pdf is gone, but the next run still skips it and takes output2.pdf.
    EXPECT_EQ(runOnce(), folder + QStringLiteral("/output2.pdf"));
}

// A dangling symbolic link occupies an output name. The name must be skipped, and the writer must
// never write through the link to its target.
TEST_F(Workflow, ALinkPointingNowhereTakesItsOutputName) {
    struct Case {
        const char* label;
        bool outputTaken; // a file at output.pdf, as after the first job
        const char* link;
        const char* expected;
    } cases[] = {
        {"link at the first name", false, "output.pdf", "output0.pdf"},
        {"link at the first numbered name", true, "output0.pdf", "output1.pdf"},
    };
    // Each case leaves a link in place, so the next case needs its own folder; see the loop.
    openWindow();
    const QString argsFile = installRecordingFrontEnd();
    const QString input = imagePdf(QStringLiteral("a.pdf"), 1);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh working folder each time: the names of the earlier case stay handed out.
        qputenv("XDG_DATA_HOME", QFile::encodeName(tempPath(QStringLiteral("data%1").arg(++n))));
        const QString folder = workingFolder();
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.outputTaken) {
            ASSERT_TRUE(QFile::copy(input, folder + QStringLiteral("/output.pdf")));
        }
        const QString target = tempPath(QStringLiteral("elsewhere%1.pdf").arg(n));
        // QFile::link creates a symbolic link to a target that does not exist yet. A plain
        // existence check on that name reports false, because it follows the link.
        ASSERT_TRUE(QFile::link(target, folder + QLatin1Char('/') + QString::fromLatin1(c.link)));
        ASSERT_TRUE(dropFiles({input}));
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(recordedArgs(argsFile).value(5),
                  folder + QLatin1Char('/') + QString::fromLatin1(c.expected));
        EXPECT_FALSE(QFile::exists(target)); // nothing was written through the link
        // The run still completes with an output URL on the current record.
        EXPECT_TRUE(vc().currentRecord() && vc().currentRecord()->afterURL());
    }
}

// Uses the bundled writer on a minimal PDF. The output comes out no smaller, so afterSize is -1
// while afterURL is still set, and the failure text replaces the saving line.
TEST_F(Workflow, OutputNotSmallerShowsTheFailureText) {
    openWindow();
    const QString input = tempPath(QStringLiteral("tiny.pdf"));
    ASSERT_TRUE(testsupport::makeTinyPdf(input));
    ASSERT_TRUE(dropFiles({input}));
    ASSERT_TRUE(waitUntilIdle());
    auto record = vc().cateService->cates().front();
    EXPECT_EQ(record->afterSize(), -1);
    EXPECT_TRUE(record->afterURL().has_value());
    EXPECT_EQ(text(vc().afterSizeTextField), QStringLiteral("After Size : -- --"));
    EXPECT_TRUE(shown(vc().reduceFailTextField));
    EXPECT_EQ(text(vc().reduceFailTextField),
              QStringLiteral("Could not reduce file size using this filter. Please try another filter."));
    EXPECT_FALSE(shown(vc().reduceTextField));
    EXPECT_TRUE(shown(vc().moreToolkitBtn));
}

// The extension is told apart ignoring case: scanners write SCAN.PDF. Every file here is the same PDF.
TEST_F(Workflow, ExtensionDecidesWhatIsTaken) {
    // A first good drop gives the later rejected drops a previous line and picture to keep.
    openWindow();
    const QString argsFile = installRecordingFrontEnd();
    const QString good = imagePdf(QStringLiteral("report.pdf"), 1);
    ASSERT_TRUE(dropFiles({good}));
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(shown(vc().reduceTextField) || shown(vc().reduceFailTextField));
    QString originalLine = text(vc().originalTextField);
    QImage picture = vc().pdfImageView->image();

    // The table pins that report.pdfx is taken as a PDF, while .txt in either case is not.
    struct Case {
        const char* name;
        bool taken;
    } cases[] = {{"SCAN.PDF", true},
                 {"report.Pdf", true},
                 {"notes.txt", false},
                 {"report.pdfx", true},
                 {"NOTES.TXT", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tempPath(QString::fromLatin1(c.name));
        QFile::copy(good, path);
        // Removing the log before each drop lets an empty list prove that no writer ran for a
        // rejected file.
        QFile::remove(argsFile);
        const auto before = records();
        ASSERT_TRUE(dropFiles({path}));
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(records(), before + (c.taken ? 1 : 0));
        const QStringList args = recordedArgs(argsFile);
        if (c.taken) {
            // Compressed: the writer ran on this very file, and the row shows how it went.
            EXPECT_EQ(args.value(args.size() - 2), path);
            EXPECT_TRUE(shown(vc().reduceTextField) || shown(vc().reduceFailTextField));
            EXPECT_TRUE(shown(vc().moreToolkitBtn));
            ASSERT_TRUE(vc().currentRecord());
            EXPECT_EQ(vc().currentRecord()->url(), platform::Url::fileURLWithPath(path));
            // The baseline is refreshed after each taken file, so a later rejection is compared
            // with the record just shown.
            originalLine = text(vc().originalTextField);
            picture = vc().pdfImageView->image();
        } else {
            EXPECT_TRUE(args.isEmpty());
            // The row is cleared; the previous record's line and picture stay.
            EXPECT_EQ(text(vc().afterSizeTextField), QStringLiteral("After Size : -- --"));
            EXPECT_FALSE(shown(vc().reduceTextField));
            EXPECT_FALSE(shown(vc().reducePercentTextField));
            EXPECT_FALSE(shown(vc().moreToolkitBtn));
            EXPECT_FALSE(shown(vc().progressView));
            EXPECT_EQ(text(vc().originalTextField), originalLine);
            // Equal cacheKey values mean the very same image is still shown, not a redraw of it.
            EXPECT_EQ(vc().pdfImageView->image().cacheKey(), picture.cacheKey());
        }
    }
}

// The sleep in the front end keeps the first job running while the test drops again and picks a
// filter.
TEST_F(Workflow, BusyWindowIgnoresDropsAndFilterRerunsButKeepsSettings) {
    openWindow();
    const QString argsFile = installRecordingFrontEnd(QStringLiteral("sleep 1"));
    const QString input = imagePdf(QStringLiteral("slow.pdf"), 1);
    ASSERT_TRUE(dropFiles({input}));
    ASSERT_TRUE(ViewController::isScanning);
    EXPECT_TRUE(dropFiles({input})); // accepted by the zone, ignored by the window
    // pdfQuality becomes 4 and automatic mode turns off, but no rerun starts while busy.
    pickFilter(1);                   // /screen, for the next run only
    EXPECT_EQ(records(), 1u);
    EXPECT_EQ(vc().pdfQuality, 4);
    EXPECT_FALSE(vc().isAutomic);
    ASSERT_TRUE(waitUntilIdle());
    // Six arguments is the automatic command line. The eight-argument form carries the preset and
    // page size at indexes 1 to 3.
    EXPECT_EQ(recordedArgs(argsFile).size(), 6); // the running job kept automatic mode
    // Once the result is in, a drop is taken again, with the new settings.
    ASSERT_TRUE(dropFiles({input}));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(records(), 2u);
    const QStringList args = recordedArgs(argsFile);
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[1], QStringLiteral("-dPDFSETTINGS=/screen"));
}

// Each pick with a current file starts a new run on that file and adds one record, so the record
// count climbs by one per case.
TEST_F(Workflow, FilterPicksRerunTheCurrentFile) {
    openWindow();
    const QString argsFile = installRecordingFrontEnd();
    const QString input = imagePdf(QStringLiteral("letter.pdf"), 1);
    // With an empty history a pick only changes the settings.
    pickFilter(2);
    EXPECT_EQ(records(), 0u);
    EXPECT_EQ(vc().pdfQuality, 2);

    ASSERT_TRUE(dropFiles({input}));
    ASSERT_TRUE(waitUntilIdle());
    struct Case {
        int tag;
        std::size_t records;
        int argCount;
        const char* preset;
    } cases[] = {{0, 2, 8, "/ebook"}, {1, 3, 8, "/screen"}, {2, 4, 8, "/printer"}, {3, 5, 6, "/default"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        pickFilter(c.tag);
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(records(), c.records);
        const QStringList args = recordedArgs(argsFile);
        ASSERT_EQ(args.size(), c.argCount);
        EXPECT_EQ(args[1], QStringLiteral("-dPDFSETTINGS=") + QString::fromLatin1(c.preset));
    }
}

TEST_F(Workflow, ConfigureEntryTurnsAutomaticOffWithoutARun) {
    openWindow();
    const QString argsFile = installRecordingFrontEnd();
    const QString input = imagePdf(QStringLiteral("letter.pdf"), 1);
    ASSERT_TRUE(dropFiles({input}));
    ASSERT_TRUE(waitUntilIdle());
    // Tag 4 is the Configure entry. It opens the Configure window and turns automatic mode off,
    // but does not rerun the file.
    pickFilter(4);
    EXPECT_EQ(records(), 1u);
    EXPECT_FALSE(vc().isAutomic);
    EXPECT_EQ(vc().sortByBtn->selectedTag(), 0); // the popup names the preset the next run uses
    ASSERT_NE(ConfigureWindow::windowController, nullptr);
    ConfigureWindow::windowController->window()->close();
    // The quarter fraction is stored directly, as Configure's Save would store it, and the next
    // drop reads it.
    ViewController::pdfPercent.store(0.25);
    ASSERT_TRUE(dropFiles({input}));
    ASSERT_TRUE(waitUntilIdle());
    const QStringList args = recordedArgs(argsFile);
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[1], QStringLiteral("-dPDFSETTINGS=/ebook"));
    // 612 x 10 x 0.25 = 1530 and 792 x 10 x 0.25 = 1980.
    EXPECT_EQ(args[2], QStringLiteral("-g1530x1980")); // 612 x 792 points at a quarter
    EXPECT_EQ(args[3], QStringLiteral("-dPDFFitPage"));
}

TEST_F(Workflow, MissingFrontEndReturnsToIdleWithoutFailureText) {
    openWindow();
    // Deletes the bundled front end, so the job cannot start at all.
    QFile::remove(bundle_->resources() + QStringLiteral("/ps2pdfwr"));
    const QString input = imagePdf(QStringLiteral("a.pdf"), 1);
    ASSERT_TRUE(dropFiles({input}));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(text(vc().afterSizeTextField), QStringLiteral("After Size : -- --"));
    EXPECT_FALSE(shown(vc().reduceFailTextField));
    EXPECT_FALSE(shown(vc().reduceTextField));
    EXPECT_FALSE(shown(vc().progressView));
    // A second drop is taken and adds a record, showing the window came back out of busy.
    ASSERT_TRUE(dropFiles({input}));
    EXPECT_EQ(records(), 2u);
    ASSERT_TRUE(waitUntilIdle());
}

// A valid PDF runs first, so the current record holds real page geometry when the junk file
// arrives.
TEST_F(Workflow, UnreadablePdfIsListedButNotCompressed) {
    openWindow();
    const QString argsFile = installRecordingFrontEnd();
    const QString good = imagePdf(QStringLiteral("good.pdf"), 1);
    ASSERT_TRUE(dropFiles({good}));
    ASSERT_TRUE(waitUntilIdle());
    QFile::remove(argsFile);

    const QString junk = tempPath(QStringLiteral("junk.pdf"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 200 bytes of 'x' carry a .pdf name but no PDF structure, so the reader cannot open them.
    f.write(QByteArray(200, 'x'));
    f.close();
    ASSERT_TRUE(dropFiles({junk}));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(records(), 2u);
    auto record = vc().cateService->cates().back();
    EXPECT_FALSE(record->afterURL().has_value());
    EXPECT_FALSE(record->images().has_value());
    EXPECT_TRUE(shown(vc().reduceFailTextField));
    EXPECT_FALSE(shown(vc().progressView));
    EXPECT_FALSE(QFile::exists(argsFile)); // no writer ran with the previous file's geometry
}

// Checks the window's look on its first showing, on a re-show while a job runs, and on a re-show
// once records exist and the window is idle.
TEST_F(Workflow, AppearanceStates) {
    openWindow();
    // First appearance.
    EXPECT_EQ(text(vc().originalTextField), QStringLiteral("Original Size : -- --"));
    EXPECT_EQ(text(vc().afterSizeTextField), QStringLiteral("After Size : -- --"));
    EXPECT_EQ(text(vc().emptyTextField), QStringLiteral("Drop your files here"));
    for (QWidget* w : {(QWidget*)vc().progressView, (QWidget*)vc().reduceFailTextField,
                       (QWidget*)vc().reduceTextField, (QWidget*)vc().reducePercentTextField,
                       (QWidget*)vc().moreToolkitBtn, (QWidget*)vc().middleRightCustomView})
        EXPECT_FALSE(shown(w)) << w->objectName().toStdString();

    // The one-second sleep keeps the job running across the hide and show below.
    installRecordingFrontEnd(QStringLiteral("sleep 1"));
    const QString input = imagePdf(QStringLiteral("b.pdf"), 1);
    ASSERT_TRUE(dropFiles({input}));
    // The history list is opened so the test can see the running job close it again.
    vc().showHistoryList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(vc().middleRightCustomView); }));
    // A second appearance while the job runs.
    window_->hide();
    window_->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown(vc().progressView));
    EXPECT_FALSE(shown(vc().moreToolkitBtn));
    EXPECT_FALSE(shown(vc().reduceTextField));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown(vc().middleRightCustomView); }));
    ASSERT_TRUE(waitUntilIdle());
    // And one with records and no job: the saving texts come back, the size lines reset.
    window_->hide();
    window_->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown(vc().progressView));
    EXPECT_TRUE(shown(vc().reduceTextField));
    EXPECT_TRUE(shown(vc().reducePercentTextField));
    EXPECT_TRUE(shown(vc().moreToolkitBtn));
    EXPECT_EQ(text(vc().originalTextField), QStringLiteral("Original Size : -- --"));
    EXPECT_EQ(text(vc().afterSizeTextField), QStringLiteral("After Size : -- --"));
    EXPECT_FALSE(shown(vc().emptyTextField));
}

} // namespace

namespace {

// A first-page reader that holds reads of chosen files until the test lets them go, so a read can be
// caught while it is in progress, as it is for a large real file: held whole (before the file is
// opened), or held in its drawing (the page size and count handed over, the page not yet drawn).
class GatedReader {
  public:
    // Holds the whole read: the read blocks before readFirstPage is called, so the file is not
    // even opened.
    void hold(const QString& path) {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    // Holds only the drawing: geometryReady is still forwarded first, so the window gets the page
    // size and count while the picture is pending.
    void holdDrawing(const QString& path) {
        std::lock_guard lock(mutex_);
        drawingHeld_.insert(path);
    }
    // Clears both kinds of hold for the path and wakes every waiter. Each waiter rechecks its own
    // path, so other held files stay blocked.
    void release(const QString& path) {
        std::lock_guard lock(mutex_);
        held_.remove(path);
        drawingHeld_.remove(path);
        wake_.notify_all();
    }
    // The number of reads blocked right now. Tests poll it to know that a read has reached its
    // hold.
    int waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    // The lambda captures this, so the gate must outlive every read it wraps.
    ViewController::FirstPageReader reader() {
        return [this](const QString& path, platform::PdfDocument::Road road, const QSize& pixels, qreal ratio,
                      const ViewController::GeometryReady& geometryReady) {
            // Blocks until the path leaves held_, then runs the real read.
            waitWhileHeld(held_, path);
            return ViewController::readFirstPage(path, road, pixels, ratio,
                                                 [&](const ViewController::FirstPageRead& geometry) {
                                                     if (geometryReady)
                                                         geometryReady(geometry);
                                                     waitWhileHeld(drawingHeld_, path);
                                                 });
        };
    }
    // Drops every hold and then waits until no read is blocked. Without this, a read thread could
    // still wait on a mutex and condition variable that are being destroyed.
    ~GatedReader() {
        std::unique_lock lock(mutex_);
        held_.clear();
        drawingHeld_.clear();
        wake_.notify_all();
        wake_.wait(lock, [&] { return waiting_ == 0; });
    }

  private:
    // Counts itself as waiting for the whole block. The notify after the decrement wakes the
    // destructor, which is waiting for the count to reach zero.
    void waitWhileHeld(const QSet<QString>& held, const QString& path) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        // held is one of the two sets and is read only under the lock, inside the predicate.
        wake_.wait(lock, [&] { return !held.contains(path); });
        --waiting_;
        wake_.notify_all();
    }
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    QSet<QString> held_;
    QSet<QString> drawingHeld_;
    int waiting_ = 0;
};

class Intake : public Workflow {
  protected:
    void TearDown() override {
        // Reads are released while the view controller still exists, so none finishes against a
        // window that is gone.
        gate_.reset(); // lets every held read go before the window goes
        Workflow::TearDown();
    }
    // The gate is created and installed on first use only, so tests that never call it keep the
    // default reader.
    GatedReader& gate() {
        if (!gate_) {
            gate_ = std::make_unique<GatedReader>();
            vc().setFirstPageReader(gate_->reader());
        }
        return *gate_;
    }
    std::unique_ptr<GatedReader> gate_;
};

// Gates the whole read of a single-page photo PDF whose page is 700 x 500 points.
TEST_F(Intake, PhotoPageIsReadOffTheWindowAndCompressedWithItsOwnPageSize) {
    openWindow();
    const QString argsFile = installRecordingFrontEnd();
    pickFilter(0); // a preset, so the writer gets the page size
    const QString photo = tempPath(QStringLiteral("photo.pdf"));
    ASSERT_TRUE(testsupport::makePhotoPdf(photo, 3000, 700, 500));
    gate().hold(photo);

    ASSERT_TRUE(dropFiles({photo}));
    // Back in the event loop while the reader still holds the file: listed, sized, busy, no job yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate().waiting() == 1; }));
    ASSERT_EQ(records(), 1u);
    auto record = vc().cateService->cates().front();
    EXPECT_TRUE(text(vc().originalTextField).startsWith(QStringLiteral("Original Size : ")));
    EXPECT_TRUE(ViewController::isScanning);
    EXPECT_TRUE(shown(vc().progressView));
    EXPECT_TRUE(vc().progressIndicator->isAnimating());
    EXPECT_FALSE(record->images().has_value());
    EXPECT_FALSE(record->afterURL().has_value());
    // No log file yet: the writer is not started until the page size is known.
    EXPECT_FALSE(QFile::exists(argsFile));

    gate().release(photo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return record->images().has_value(); }));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(vc().pdfImageView->image().isNull());
    EXPECT_EQ(vc().outputL, 700);
    EXPECT_EQ(vc().outputW, 500);
    const QStringList args = recordedArgs(argsFile);
    ASSERT_EQ(args.size(), 8);
    // At the default fraction, 700 x 10 x 0.3 = 2100 and 500 x 10 x 0.3 = 1500. The input is
    // argument 6 of eight.
    EXPECT_EQ(args[2], QStringLiteral("-g2100x1500")); // 700 x 500 points x 10 x 0.3
    EXPECT_EQ(args[6], photo);
}

// Same busy rules as above, here during the read rather than during the writer's run.
TEST_F(Intake, WhileTheFileIsReadTheWindowIsBusy) {
    openWindow();
    const QString argsFile = installRecordingFrontEnd();
    const QString first = imagePdf(QStringLiteral("first.pdf"), 1);
    const QString second = imagePdf(QStringLiteral("second.pdf"), 1);
    gate().hold(first);
    ASSERT_TRUE(dropFiles({first}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate().waiting() == 1; }));

    EXPECT_TRUE(dropFiles({second})); // taken by the zone, ignored by the window
    pickFilter(1);                    // changes the next run only
    EXPECT_EQ(records(), 1u);
    EXPECT_EQ(vc().pdfQuality, 4);

    gate().release(first);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(records(), 1u);
    // The pick changed settings, but the pending file still ran with the six automatic arguments,
    // with the input at index 4.
    EXPECT_EQ(recordedArgs(argsFile).size(), 6); // the file dropped in automatic mode ran so
    EXPECT_EQ(recordedArgs(argsFile).value(4), first);
}

// Pins that the fraction in force at the drop is used, even though the writer only starts after
// Configure's Save.
TEST_F(Intake, ImageQualitySavedWhileTheFileIsReadAppliesToTheNextRun) {
    openWindow();
    const QString argsFile = installRecordingFrontEnd();
    pickFilter(0); // a preset, so the fraction scales the page size
    const QString first = imagePdf(QStringLiteral("first.pdf"), 1);
    gate().hold(first);
    ASSERT_TRUE(dropFiles({first}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate().waiting() == 1; }));

    // Configure stays usable while the window is busy; its Save is taken at once.
    delegate_->openConfigure();
    ASSERT_TRUE(ConfigureWindow::windowController);
    auto* configure =
        qobject_cast<CongifureViewController*>(ConfigureWindow::windowController->contentViewController());
    ASSERT_TRUE(configure && configure->silderView && configure->saveBtn);
    // Sets the slider and calls its action as a user's drag would, then clicks Save.
    configure->silderView->setDoubleValue(0.5);
    configure->silderAction(configure->silderView);
    QTest::mouseClick(configure->saveBtn, Qt::LeftButton);
    ASSERT_EQ(ViewController::pdfPercent.load(), 0.5);

    gate().release(first);
    ASSERT_TRUE(waitUntilIdle());
    // 612 x 10 x 0.3 = 1836 and 792 x 10 x 0.3 = 2376.
    EXPECT_EQ(recordedArgs(argsFile).value(2), QStringLiteral("-g1836x2376")); // 612 x 792 at 0.3

    ASSERT_TRUE(dropFiles({first}));
    ASSERT_TRUE(waitUntilIdle());
    // 612 x 10 x 0.5 = 3060 and 792 x 10 x 0.5 = 3960.
    EXPECT_EQ(recordedArgs(argsFile).value(2), QStringLiteral("-g3060x3960")); // at 0.5
}

TEST_F(Intake, FilesThatAreNoPdfEndNotReducedWithoutAJob) {
    openWindow();
    const QString argsFile = installRecordingFrontEnd();
    const QString zeros = tempPath(QStringLiteral("download.pdf"));
    // Poppler alone would scan this for half a minute or more.
    ASSERT_TRUE(testsupport::makeZerosFile(zeros, 1ll << 30));
    ASSERT_TRUE(dropFiles({zeros}));
    // The longer wait allows for the window to rule the file out.
    ASSERT_TRUE(waitUntilIdle(10000));
    ASSERT_EQ(records(), 1u);
    EXPECT_TRUE(shown(vc().reduceFailTextField));
    EXPECT_EQ(text(vc().afterSizeTextField), QStringLiteral("After Size : -- --"));
    EXPECT_FALSE(shown(vc().progressView));
    EXPECT_FALSE(vc().progressIndicator->isAnimating());
    // The generic picture stands in when no page could be read.
    EXPECT_EQ(vc().pdfImageView->namedImage(), QStringLiteral("PDF"));
    EXPECT_FALSE(vc().cateService->cates().front()->afterURL().has_value());
    EXPECT_FALSE(QFile::exists(argsFile));
    // And the window takes the next drop.
    ASSERT_TRUE(dropFiles({imagePdf(QStringLiteral("next.pdf"), 1)}));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(records(), 2u);
    EXPECT_TRUE(QFile::exists(argsFile));
}

// The writer needs only the page size and count: it must not wait for the page to be drawn.
struct DrawingHeldCase {
    const char* name;
    bool writerHeld; // the writer waits for the test, so the picture comes before the result
    bool moveOn;     // once the result is shown, a click on an older record while the page is drawn
};
// Without this, gtest would print the parameter as raw bytes in failure messages.
void PrintTo(const DrawingHeldCase& c, std::ostream* os) {
    *os << c.name;
}

class DrawingHeld : public Intake, public ::testing::WithParamInterface<DrawingHeldCase> {};

// Holds the tall file's drawing and checks that the writer starts anyway. Then the picture and the
// result arrive in either order, or the user moves to another record before the picture lands, and
// the window must end in the right state.
TEST_P(DrawingHeld, WriterStartsWhileThePageIsDrawnAndEitherOrderEndsRight) {
    const DrawingHeldCase& c = GetParam();
    openWindow();
    // The writer spins until this file exists, so creating it is what lets the writer finish.
    const QString go = tempPath(QStringLiteral("go"));
    const QString smaller = tempPath(QStringLiteral("smaller.pdf"));
    ASSERT_TRUE(testsupport::makeImagePdf(smaller, 1, 400, 600, 40));
    // Records its arguments, waits for the go file, then leaves a smaller one-page PDF.
    const QString argsFile =
        installRecordingFrontEnd(QStringLiteral("while [ ! -e '%1' ]; do sleep 0.01; done\n"
                                                "eval out=\\${$#}\n"
                                                "cp '%2' \"$out\"\n"
                                                "exit 0")
                                     .arg(go, smaller));
    // Creating the go file up front lets the writer finish at once. The temporary QFile closes as
    // the statement ends, leaving an empty file behind.
    if (!c.writerHeld)
        QFile(go).open(QIODevice::WriteOnly);
    pickFilter(0); // a preset, so the page size is on the writer's command line
    auto aspect = [](const QImage& image) { return double(image.width()) / image.height(); };

    // An older record is processed first and its log removed, so the eight-argument wait below
    // only sees the tall file's run.
    if (c.moveOn) {
        ASSERT_TRUE(dropFiles({imagePdf(QStringLiteral("older.pdf"), 1)}));
        ASSERT_TRUE(waitUntilIdle());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !vc().firstPageReadPending(); }));
        QFile::remove(argsFile);
    }
    const QString tall = tempPath(QStringLiteral("tall.pdf"));
    ASSERT_TRUE(testsupport::makeImagePdf(tall, 1, 400, 600, 900));
    // The tall file's geometry is delivered, but its drawing blocks until release.
    gate().holdDrawing(tall);
    ASSERT_TRUE(dropFiles({tall}));
    ASSERT_FALSE(vc().cateService->cates().empty());
    const auto record = vc().cateService->cates().back();

    // The writer runs with this file's page size while its page is still being drawn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recordedArgs(argsFile).size() == 8; }, 5000));
    // 400 x 10 x 0.3 = 1200 and 600 x 10 x 0.3 = 1800.
    EXPECT_EQ(recordedArgs(argsFile).value(2), QStringLiteral("-g1200x1800")); // 400 x 600 pt x 10 x 0.3
    EXPECT_EQ(recordedArgs(argsFile).value(6), tall);
    // The single waiter is the tall read, blocked in its drawing.
    EXPECT_EQ(gate().waiting(), 1);
    EXPECT_FALSE(record->images().has_value());

    if (c.writerHeld) {
        gate().release(tall);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !vc().firstPageReadPending(); }));
        EXPECT_TRUE(ViewController::isScanning); // the picture came while the writer still runs
        EXPECT_TRUE(shown(vc().progressView));
        // Only now may the writer finish.
        QFile(go).open(QIODevice::WriteOnly);
        ASSERT_TRUE(waitUntilIdle());
    } else {
        ASSERT_TRUE(waitUntilIdle()); // the result first
        EXPECT_FALSE(record->images().has_value());
        if (c.moveOn) {
            vc().showHistoryList();
            ASSERT_TRUE(QTest::qWaitFor([&] { return shown(vc().middleRightCustomView); }));
            QCoreApplication::processEvents(); // the table lays out its rows
            // A click on row 0, the older record, moves the window off the tall file while its
            // page is still being drawn.
            auto* table = vc().categoryTableView.data();
            table->scrollRowToVisible(0);
            QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                              table->rectOfRow(0).center());
            ASSERT_EQ(vc().current_row(), 0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !vc().pdfImageView->image().isNull(); }));
        }
        gate().release(tall);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !vc().firstPageReadPending(); }));
    }

    // The row always gets its own picture; the window shows the record on show, with its result.
    ASSERT_TRUE(record->images().has_value());
    EXPECT_NEAR(aspect(*record->images()), 400.0 / 600.0, 0.03);
    // After moving on, the window keeps the older record's shape, 612 x 792, while the late
    // picture lands only on its own row.
    EXPECT_NEAR(aspect(vc().pdfImageView->image()), c.moveOn ? 612.0 / 792.0 : 400.0 / 600.0, 0.03);
    EXPECT_EQ(vc().outputL, c.moveOn ? 612 : 400);
    EXPECT_GT(record->afterSize(), 0);
    if (!c.moveOn) {
        EXPECT_EQ(vc().currentRecord(), record);
        EXPECT_EQ(text(vc().afterSizeTextField),
                  QStringLiteral("After Size : ") + platform::byteCountText(record->afterSize()));
        EXPECT_TRUE(shown(vc().reducePercentTextField));
        EXPECT_FALSE(shown(vc().reduceFailTextField));
    }
    EXPECT_FALSE(shown(vc().progressView));
}

// Names each instance by its case name, such as
// Intake/DrawingHeld.WriterStartsWhileThePageIsDrawnAndEitherOrderEndsRight/moved_on.
INSTANTIATE_TEST_SUITE_P(Intake, DrawingHeld,
                         ::testing::Values(DrawingHeldCase{"writer_first", true, false},
                                           DrawingHeldCase{"picture_last", false, false},
                                           DrawingHeldCase{"moved_on", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The wrapper keeps the real geometry but empties both pictures, as when a page opens but does not
// draw.
TEST_F(Intake, PageThatOpensButDoesNotDrawStillRunsWithTheGenericPicture) {
    openWindow();
    const QString argsFile = installRecordingFrontEnd();
    vc().setFirstPageReader([](const QString& path, platform::PdfDocument::Road road, const QSize& pixels,
                               qreal ratio, const ViewController::GeometryReady& geometryReady) {
        ViewController::FirstPageRead read =
            ViewController::readFirstPage(path, road, pixels, ratio, geometryReady);
        read.picture = read.rowPicture = QImage();
        return read;
    });
    const QString file = imagePdf(QStringLiteral("undrawable.pdf"), 1);
    ASSERT_TRUE(dropFiles({file}));
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vc().firstPageReadPending(); }));
    // In automatic mode the input is argument 4 of six, so the writer ran despite the missing
    // picture.
    EXPECT_EQ(recordedArgs(argsFile).value(4), file);
    EXPECT_EQ(vc().pdfImageView->namedImage(), QStringLiteral("PDF"));
    EXPECT_FALSE(vc().cateService->cates().front()->images().has_value());
    EXPECT_TRUE(shown(vc().reduceFailTextField)); // the copy is as large as the input
}

// Row 0 is reread and held. A click on row 1 then shows the quick file, and the slow picture, once
// released, must not replace it.
TEST_F(Intake, PictureOfAnEarlierClickNeverLandsOnTheWindow) {
    openWindow();
    installRecordingFrontEnd();
    const QString slow = tempPath(QStringLiteral("slow.pdf"));
    ASSERT_TRUE(testsupport::makePhotoPdf(slow, 800, 612, 792));
    const QString quick = tempPath(QStringLiteral("quick.pdf"));
    // A 400 x 600 page against the slow file's 612 x 792 page, so the shown picture's aspect tells
    // which file it came from.
    ASSERT_TRUE(testsupport::makeImagePdf(quick, 1, 400, 600, 300)); // another shape: tells them apart
    for (const QString& file : {slow, quick}) {
        ASSERT_TRUE(dropFiles({file}));
        ASSERT_TRUE(waitUntilIdle());
    }
    vc().showHistoryList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(vc().middleRightCustomView); }));
    auto slowRecord = vc().cateService->cates().at(0);
    // Clearing the picture forces a fresh read when row 0 is clicked again.
    slowRecord->setImages(std::nullopt);

    gate().hold(slow);
    auto click = [&](int row) {
        auto* table = vc().categoryTableView.data();
        table->scrollRowToVisible(row);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, table->rectOfRow(row).center());
    };
    // Lets the table lay out its rows before any rectOfRow is used.
    QCoreApplication::processEvents();
    click(0);
    ASSERT_EQ(vc().current_row(), 0);
    // The slow read is blocked before opening the file, so row 0 has no picture yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate().waiting() == 1; }));
    click(1); // the quick file, while the slow one is still being read
    // Row 1 already holds a picture from its earlier run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vc().pdfImageView->image().isNull(); }));
    gate().release(slow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vc().firstPageReadPending(); }));

    EXPECT_EQ(vc().current_row(), 1);
    const QImage shownPicture = vc().pdfImageView->image();
    EXPECT_NEAR(double(shownPicture.width()) / shownPicture.height(), 400.0 / 600.0, 0.03);
    // outputL is the quick file's width, so the slow read did not update the window's geometry
    // either.
    EXPECT_EQ(vc().outputL, 400);
    // The slow read still gave its own row its picture.
    ASSERT_TRUE(slowRecord->images().has_value());
    EXPECT_NEAR(double(slowRecord->images()->width()) / slowRecord->images()->height(), 612.0 / 792.0, 0.03);
}

} // namespace
