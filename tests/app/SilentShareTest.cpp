// Save and Save As onto a share whose server stopped answering: every call into the target folder
// waits there (the stand-in holds the copy child's calls while a file exists), and the window, the
// proposal and quitting go on regardless.
#include "FileActionsFixture.h"

#include "View/PreviewPanel.h"
#include "app/AppDelegate.h"
#include "platform/ByteCount.h"
#include "platform/Dispatch.h"
#include "platform/FileCopy.h"
#include "platform/widgets/ImageView.h"
#include "platform/widgets/ProgressIndicator.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using filetests::FileActionsFixture;
using filetests::readAll;
using filetests::writeFile;

namespace {

// The share answers again once the test says so, or after a while: code that wrongly waits for it
// on the GUI thread shows up as a failure, not as a hung test.
class SilentShare {
  public:
    explicit SilentShare(const QString& folder)
        : hold_(folder + QStringLiteral("/hold")), entered_(folder + QStringLiteral("/entered")) {
        EXPECT_TRUE(writeFile(hold_, "hang"));
        watchdog_ = std::thread([this] {
            for (int i = 0; i < 1000 && !answered_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            QFile::remove(hold_);
        });
    }
    ~SilentShare() {
        answer();
        watchdog_.join();
    }
    platform::FileCopy::Medium medium(int calls) const {
        return testsupport::silentShare(hold_, entered_, calls);
    }
    // True once a call of the child's waits on the share.
    bool entered() const { return QFileInfo::exists(entered_); }
    bool silent() const { return QFileInfo::exists(hold_); }
    void answer() {
        answered_ = true;
        QFile::remove(hold_);
    }

  private:
    QString hold_;
    QString entered_;
    std::atomic<bool> answered_{false};
    std::thread watchdog_;
};

// A timer on the GUI thread fires while the share is silent.
bool windowAnswers(QObject* context) {
    bool fired = false;
    QTimer::singleShot(1, context, [&] { fired = true; });
    return QTest::qWaitFor([&] { return fired; }, 2000);
}

struct NamingCase {
    const char* label;
    std::vector<const char*> taken;
    const char* expected;
};

void PrintTo(const NamingCase& c, std::ostream* os) {
    *os << c.label;
}

const NamingCase kCases[] = {
    {"name free", {}, "Dralven-report.pdf"},
    {"plain name taken", {"Dralven-report.pdf"}, "Dralven-0-report.pdf"},
    {"plain and 0 taken", {"Dralven-report.pdf", "Dralven-0-report.pdf"}, "Dralven-1-report.pdf"},
};

class LookupsHeld : public FileActionsFixture, public ::testing::WithParamInterface<NamingCase> {
  protected:
    void SetUp() override {
        FileActionsFixture::SetUp();
        share = std::make_unique<SilentShare>(tempPath(QString()));
    }
    void TearDown() override {
        share.reset();
        if (window_)
            (void)testsupport::waitFor([&] { return !vc().isSaving(); });
        settleMainQueue();
        FileActionsFixture::TearDown();
    }
    // The folder the save goes into, with the case's names taken.
    QString prepare(const QString& name) {
        const QString target = folder(name);
        for (const char* taken : GetParam().taken)
            EXPECT_TRUE(writeFile(target + QLatin1Char('/') + QString::fromUtf8(taken), "taken"));
        return target;
    }
    std::unique_ptr<SilentShare> share;
};

TEST_P(LookupsHeld, SaveAnswersWhileTheNameIsLookedUpThenTakesTheRulesName) {
    openWindow();
    const QString in = prepare(QStringLiteral("in"));
    const QByteArray output = "%PDF-1.4 output";
    addRecord(in + QStringLiteral("/report.pdf"), output);
    vc().setFileCopier(
        [medium = share->medium(testsupport::Lookups)](platform::FileCopy& copy, const QString& from,
                                                       const platform::FileCopy::Candidates& candidates) {
            platform::FileCopy::Options options;
            options.medium = medium;
            return copy.copyToFirstFree(from, candidates, options);
        });
    const QString alert = testsupport::closeNextAlert([&] {
        QElapsedTimer click;
        click.start();
        vc().saveBtn->click();
        EXPECT_LT(click.elapsed(), 1000) << "Save waited for the share";
        ASSERT_TRUE(testsupport::waitFor([&] { return share->entered(); }, 5000));
        EXPECT_TRUE(windowAnswers(&vc()));
        EXPECT_TRUE(share->silent()) << "the window answered only once the share did";
        EXPECT_TRUE(vc().isSaving());
        EXPECT_FALSE(vc().saveBtn->isEnabled());
        EXPECT_FALSE(vc().saveasBtn->isEnabled());
        share->answer();
        waitForSave();
    });
    EXPECT_EQ(alert, QString());
    const QString expected = in + QLatin1Char('/') + QString::fromUtf8(GetParam().expected);
    EXPECT_EQ(readAll(expected), output);
    ASSERT_EQ(reveals.size(), 1u);
    EXPECT_EQ(reveals[0].path, expected);
    EXPECT_EQ(filetests::entries(in).size(), GetParam().taken.size() + 2); // the input and the copy
    EXPECT_TRUE(vc().saveBtn->isEnabled());
}

// The Save As proposal: the first candidate stands in while the lookup waits; the free name replaces
// it when it comes, unless the user has typed meanwhile.
TEST_P(LookupsHeld, SaveAsProposalComesLaterAndNeverOverwritesTyping) {
    openWindow();
    const QString chosen = prepare(QStringLiteral("chosen"));
    const QByteArray output = "%PDF-1.4 output";
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "typed meanwhile" : "left alone");
        share = std::make_unique<SilentShare>(
            folder(typed ? QStringLiteral("share2") : QStringLiteral("share1")));
        vc().setFreeNameFinder(
            [medium = share->medium(testsupport::Lookups)](const platform::FileCopy::Candidates& candidates) {
                return platform::FileCopy::firstFree(candidates, medium);
            });
        addRecord(folder(QStringLiteral("in")) + QStringLiteral("/report.pdf"), output);
        vc().saveasBtn->click();
        ASSERT_TRUE(chooseFolder(folderPanel(), chosen));
        ASSERT_TRUE(saveAsShown());
        ASSERT_TRUE(testsupport::waitFor([&] { return share->entered(); }, 5000));
        EXPECT_TRUE(windowAnswers(saveAsContent()));
        EXPECT_TRUE(share->silent());
        EXPECT_TRUE(saveAsContent()->proposalPending());
        EXPECT_EQ(fieldText(), chosen + QStringLiteral("/Dralven-report.pdf"));
        const QString mine = chosen + QStringLiteral("/mine.pdf");
        if (typed) {
            saveAsContent()->outputTextField->clear();
            QTest::keyClicks(saveAsContent()->outputTextField, mine);
        }
        share->answer();
        ASSERT_TRUE(testsupport::waitFor([] { return !saveAsContent()->proposalPending(); }));
        const QString expected =
            typed ? mine : chosen + QLatin1Char('/') + QString::fromUtf8(GetParam().expected);
        EXPECT_EQ(fieldText(), expected);
        EXPECT_EQ(pressSaveAsSave(), QString());
        EXPECT_EQ(readAll(expected), output);
        ASSERT_FALSE(reveals.empty());
        EXPECT_EQ(reveals.back().path, expected);
        EXPECT_TRUE(QFile::remove(expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, LookupsHeld, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::to_string(info.index); });

// A file dropped from a share that stopped answering: a child looks up its size, so the drop returns
// at once and the window answers, busy, refusing a second drop. Once the share answers, the drop goes
// on as any other: the record with its sizes, the history row, the run.
class DropFromASilentShare : public FileActionsFixture {};

TEST_F(DropFromASilentShare, TheWindowAnswersAndTheDropGoesOnOnceTheShareDoes) {
    openWindow();
    SilentShare share(tempPath(QString()));
    const QString input = tempPath(QStringLiteral("on share.pdf"));
    const QString second = tempPath(QStringLiteral("second.pdf"));
    ASSERT_TRUE(testsupport::makeTinyPdf(input));
    ASSERT_TRUE(testsupport::makeTinyPdf(second));
    int lookups = 0;
    vc().setSizeLookup([&lookups, medium = share.medium(testsupport::Lookups)](const QString& path) {
        ++lookups; // on the lookup's thread; read once both are done
        return ViewController::lookUpFileSize(path, medium);
    });
    QElapsedTimer drop;
    drop.start();
    ASSERT_TRUE(testsupport::deliverDrop(vc().destinationView, {input}));
    EXPECT_LT(drop.elapsed(), 1000) << "the drop waited for the share";
    ASSERT_TRUE(testsupport::waitFor([&] { return share.entered(); }, 5000));
    EXPECT_TRUE(windowAnswers(&vc()));
    EXPECT_TRUE(share.silent()) << "the window answered only once the share did";
    EXPECT_TRUE(vc().sizeLookupPending());
    EXPECT_TRUE(ViewController::isScanning);
    EXPECT_TRUE(vc().progressView->isVisible());
    EXPECT_TRUE(vc().progressIndicator->isAnimating());
    EXPECT_TRUE(vc().cateService->cates().empty());
    // Taken by the zone, refused by the window while the first waits.
    EXPECT_TRUE(testsupport::deliverDrop(vc().destinationView, {second}));

    share.answer();
    ASSERT_TRUE(testsupport::waitFor([&] { return !vc().sizeLookupPending(); }));
    ASSERT_EQ(vc().cateService->cates().size(), 1u);
    const CategoryInfoPtr record = vc().cateService->cates().front();
    EXPECT_EQ(record->title(), QStringLiteral("on%20share.pdf"));
    EXPECT_EQ(record->originalSize(), QFileInfo(input).size());
    EXPECT_EQ(vc().currentRecord(), record);
    EXPECT_EQ(vc().originalTextField->text(),
              QStringLiteral("Original Size : ") + platform::byteCountText(QFileInfo(input).size()));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(record->afterURL().has_value()) << "the writer never ran";
    EXPECT_EQ(lookups, 1);
}

// While the drop waits for its size, the file on show is the dropped one, as in any run: Preview shows
// it, and Save As proposes its name and refuses it, never saving the record shown before.
// Also as the session's first drop, the history still empty.
class DroppedWhileItWaits : public FileActionsFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(DroppedWhileItWaits, PreviewAndSaveAsTakeTheDroppedFile) {
    const bool earlier = GetParam();
    openWindow();
    if (earlier)
        addRecord(folder(QStringLiteral("before")) + QStringLiteral("/earlier.pdf"));
    SilentShare share(tempPath(QString()));
    const QString input = tempPath(QStringLiteral("dropped.pdf"));
    ASSERT_TRUE(testsupport::makeTinyPdf(input));
    vc().setSizeLookup([medium = share.medium(testsupport::Lookups)](const QString& path) {
        return ViewController::lookUpFileSize(path, medium);
    });
    ASSERT_TRUE(testsupport::deliverDrop(vc().destinationView, {input}));
    ASSERT_TRUE(testsupport::waitFor([&] { return share.entered(); }, 5000));

    vc().previewBtn->click();
    PreviewPanel* panel = PreviewPanel::shared();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->currentItem(), platform::Url::fileURLWithPath(input));
    panel->close();

    const QString chosen = folder(QStringLiteral("chosen"));
    ASSERT_TRUE(openSaveAs(chosen));
    EXPECT_EQ(fieldText(), chosen + QStringLiteral("/Dralven-dropped.pdf"));
    EXPECT_EQ(pressSaveAsSave(), QStringLiteral("Cann't save compress pdf"));
    EXPECT_EQ(filetests::entries(chosen), QStringList());
    closeSaveAsWindow();
    EXPECT_TRUE(share.silent());

    share.answer();
    ASSERT_TRUE(testsupport::waitFor([&] { return !vc().sizeLookupPending(); }));
    ASSERT_EQ(vc().cateService->cates().size(), earlier ? 2u : 1u);
    EXPECT_EQ(vc().currentRecord()->url(), platform::Url::fileURLWithPath(input));
    EXPECT_TRUE(waitUntilIdle());
}

INSTANTIATE_TEST_SUITE_P(DropFromASilentShare, DroppedWhileItWaits, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "AfterAnEarlierFile" : "AsTheFirst");
});

// Quitting during a copy onto a slow medium (a session's end, say): a copy that the wait lets finish
// at the pace it keeps is waited for, pauses of the medium and its final sync included; one that
// could not finish in time is abandoned at once, and one whose medium stopped answering once it has
// been silent a second and well past its pace, so its half-made file goes well before the whole wait.
class QuitDuringASlowCopy : public FileActionsFixture {};

TEST_F(QuitDuringASlowCopy, WaitsOnlyForACopyThatCanEndInTime) {
    struct Case {
        const char* label;
        int chunks; // of 256 KiB
        int chunkMs;
        int pauseEvery; // the medium pauses before every this many chunks; 0: never
        int pauseMs;
        int stallAfter; // chunks written before the medium stops answering; -1: never
        int fsyncMs;    // the final sync, once every byte is written
        bool saved;
        int slowerByMs = 0; // each chunk takes this much longer than the one before
    } cases[] = {
        {"done well within the wait: saved", 4, 100, 0, 0, -1, 0, true},
        {"far from done: abandoned at once", 60, 100, 0, 0, -1, 0, false},
        {"fast, then stopped: abandoned after a second's silence", 60, 10, 0, 0, 8, 0, false},
        {"pausing as media do: saved whole", 16, 5, 4, 500, -1, 0, true},
        {"every byte written, a long final sync: saved whole", 4, 10, 0, 0, -1, 2000, true},
        {"stopped after its first chunk: abandoned", 8, 50, 0, 0, 1, 0, false},
        {"slow chunks, stopped just before the end: abandoned", 10, 250, 0, 0, 9, 0, false},
        // A second and more between chunks, yet within the time left at that pace: not stopped.
        {"slow and slowing, chunks over a second apart: saved", 3, 400, 0, 0, -1, 0, true, 700},
    };
    openWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString in = folder(QStringLiteral("in-%1").arg(&c - cases));
        const QString hold = tempPath(QStringLiteral("stall-hold"));
        const QString entered = tempPath(QStringLiteral("stall-entered"));
        ASSERT_TRUE(writeFile(hold, "hang"));
        QFile::remove(entered);
        QByteArray output(c.chunks << 18, 'x');
        output.replace(0, 9, "%PDF-1.4 ");
        addRecord(in + QStringLiteral("/report.pdf"), output);
        std::atomic<platform::FileCopy*> running{nullptr};
        std::atomic<bool> ended{false};
        vc().setFileCopier([&](platform::FileCopy& copy, const QString& from,
                               const platform::FileCopy::Candidates& candidates) {
            running = &copy;
            platform::FileCopy::Options options;
            options.unnamedTemporary = false; // as on FUSE and network shares
            // Both run in the copy's child, which counts its own writes.
            options.medium.write = [c, written = 0, hold = QFile::encodeName(hold),
                                    entered = QFile::encodeName(entered)](int fd, const void* data,
                                                                          std::size_t size) mutable {
                if (c.stallAfter >= 0 && written >= c.stallAfter) {
                    ::close(::open(entered.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
                    const struct timespec tick = {0, 10 * 1000 * 1000};
                    while (::access(hold.constData(), F_OK) == 0)
                        ::nanosleep(&tick, nullptr);
                }
                if (c.pauseEvery > 0 && written > 0 && written % c.pauseEvery == 0) {
                    const struct timespec pause = {c.pauseMs / 1000, (c.pauseMs % 1000) * 1000L * 1000L};
                    ::nanosleep(&pause, nullptr);
                }
                const int chunkMs = c.chunkMs + written * c.slowerByMs;
                ++written;
                const struct timespec pause = {chunkMs / 1000, (chunkMs % 1000) * 1000L * 1000L};
                ::nanosleep(&pause, nullptr);
                return ::write(fd, data, size);
            };
            if (c.fsyncMs > 0) {
                options.medium.fsync = [c, entered = QFile::encodeName(entered)](int fd) {
                    ::close(::open(entered.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
                    const struct timespec sync = {c.fsyncMs / 1000, (c.fsyncMs % 1000) * 1000L * 1000L};
                    ::nanosleep(&sync, nullptr);
                    return ::fsync(fd);
                };
            }
            const auto result = copy.copyToFirstFree(from, candidates, options);
            ended = true;
            return result;
        });
        vc().saveBtn->click();
        if (c.stallAfter >= 0 || c.fsyncMs > 0) {
            // Held in the medium: with one chunk written, its pace is not known yet.
            ASSERT_TRUE(testsupport::waitFor([&] { return QFileInfo::exists(entered); }, 10000));
        } else {
            // The pace is known once two chunks are written.
            ASSERT_TRUE(
                testsupport::waitFor([&] { return running.load() && running.load()->remainingMs(); }, 10000));
        }

        QElapsedTimer quit;
        quit.start();
        vc().finishSaving(AppDelegate::saveFinishWaitMs);
        if (!c.saved) {
            EXPECT_LT(quit.elapsed(), AppDelegate::saveFinishWaitMs - 1000)
                << "waited for a copy that could not end";
        }
        QFile::remove(hold); // the medium answers again: the abandoned copy cleans up
        EXPECT_TRUE(testsupport::waitFor([&] { return ended.load(); }));
        EXPECT_TRUE(testsupport::waitFor([&] { return filetests::copyLeftovers(in).isEmpty(); }, 5000));
        // Compared whole, told by size: a failure prints no megabytes.
        const QByteArray saved = readAll(in + QStringLiteral("/Dralven-report.pdf"));
        EXPECT_EQ(saved.size(), c.saved ? output.size() : 0);
        EXPECT_TRUE(saved == (c.saved ? output : QByteArray())) << "the saved file is not the result";
        settleMainQueue();
    }
    EXPECT_TRUE(reveals.empty()) << "nothing is shown for a save that quitting dealt with";
}

// A share's first pages wait apart from the threads that draw local ones: the look at where a file
// lives and the share's page reader may wait for as long as the share is silent, and a local file's
// page, which a drop's writer waits for, must not queue behind them however many rows were clicked.
// A row clicked again while its read waits joins that read.
class HistoryReadsOfASilentShare : public FileActionsFixture, public ::testing::WithParamInterface<int> {};

TEST_P(HistoryReadsOfASilentShare, HoldUpNoLocalFirstPage) {
    testsupport::FuseShare share(tempPath(QStringLiteral("share")));
    if (const QString why = share.mount(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    openWindow();
    const int held = GetParam() * platform::readerThreads();
    std::vector<CategoryInfoPtr> remote;
    for (int i = 0; i < held; ++i) {
        const QString name = QStringLiteral("remote-%1.pdf").arg(i);
        ASSERT_TRUE(testsupport::makeTextPdf(share.backing() + QLatin1Char('/') + name));
        remote.push_back(addRecord(share.point() + QLatin1Char('/') + name));
    }
    const QString local = folder(QStringLiteral("local")) + QStringLiteral("/local.pdf");
    ASSERT_TRUE(testsupport::makeImagePdf(local, 1));
    const CategoryInfoPtr onDisk = addRecord(local);
    std::mutex mutex;
    QMap<QString, int> reads;
    vc().setFirstPageReader([&](const QString& path, platform::PdfDocument::Road road, const QSize& pixels,
                                qreal ratio, const ViewController::GeometryReady& geometryReady) {
        {
            std::lock_guard lock(mutex);
            ++reads[path];
        }
        return ViewController::readFirstPage(path, road, pixels, ratio, geometryReady);
    });

    ASSERT_TRUE(writeFile(share.silent(), "silent"));
    for (int round = 0; round < 2; ++round) {
        for (int row = 0; row < held; ++row)
            vc().categoryClickEvent(row);
    }
    vc().categoryClickEvent(held);
    // The share stays silent meanwhile: a wait that runs out is the local page queued behind it.
    EXPECT_TRUE(testsupport::waitFor([&] { return onDisk->images().has_value(); }, 20000))
        << "the local file's first page waits for " << held << " reads of a silent share's files";
    EXPECT_EQ(vc().currentRecord(), onDisk);
    EXPECT_FALSE(vc().pdfImageView->image().isNull());

    QFile::remove(share.silent());
    ASSERT_TRUE(testsupport::waitFor([&] { return !vc().firstPageReadPending(); }, 30000));
    std::lock_guard lock(mutex);
    for (const CategoryInfoPtr& record : remote) {
        SCOPED_TRACE(record->url().path().toStdString());
        EXPECT_EQ(reads.value(record->url().path()), 1) << "a row clicked again read its file again";
        EXPECT_TRUE(record->images().has_value()) << "the row has no picture once the share answers";
    }
}

INSTANTIATE_TEST_SUITE_P(ReadsRunning, HistoryReadsOfASilentShare, ::testing::Values(0, 1, 4),
                         [](const auto& info) {
                             return info.param == 0 ? std::string("None")
                                                    : std::to_string(info.param) + "TimesTheReaders";
                         });

class QuitWhileTheShareHangs : public FileActionsFixture {};

// The copy's writes and its temporary file's removal never come back while the share is silent:
// quitting ends within its bounded waits, the working folder is cleaned, and the hidden partial file
// stays on the share (nothing on the GUI thread tried to remove it) until the share answers.
TEST_F(QuitWhileTheShareHangs, QuitEndsWithinItsWaitsAndTheChildCleansUpLater) {
    openWindow();
    SilentShare share(tempPath(QString()));
    const QString in = folder(QStringLiteral("in"));
    QByteArray output(3 << 20, 'x');
    output.prepend("%PDF-1.4 ");
    addRecord(in + QStringLiteral("/report.pdf"), output);
    std::atomic<bool> ended{false};
    vc().setFileCopier(
        [&ended, medium = share.medium(testsupport::Writes | testsupport::Removals)](
            platform::FileCopy& copy, const QString& from, const platform::FileCopy::Candidates& candidates) {
            platform::FileCopy::Options options;
            options.medium = medium;
            options.unnamedTemporary = false; // as on FUSE and network shares
            const auto result = copy.copyToFirstFree(from, candidates, options);
            ended = true;
            return result;
        });
    vc().saveBtn->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return share.entered(); }, 5000));

    QElapsedTimer quit;
    quit.start();
    EXPECT_EQ(delegate_->applicationShouldTerminate(), AppDelegate::TerminateReply::TerminateNow);
    EXPECT_LT(quit.elapsed(), 4000);
    EXPECT_TRUE(share.silent()) << "quitting waited until the share answered";
    EXPECT_EQ(filetests::entries(workingFolder()).filter(QStringLiteral("output")), QStringList());
    EXPECT_FALSE(vc().isSaving());
    EXPECT_EQ(filetests::copyLeftovers(in).size(), 1);
    EXPECT_FALSE(ended.load());

    share.answer();
    EXPECT_TRUE(testsupport::waitFor([&] { return ended.load(); }));
    EXPECT_EQ(testsupport::closeNextAlert([&] { settleMainQueue(); }), QString());
    EXPECT_EQ(filetests::entries(in), QStringList{QStringLiteral("report.pdf")});
    EXPECT_TRUE(reveals.empty());
}

} // namespace
