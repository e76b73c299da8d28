// The dropped file's size lookup: a drop whose file has no size leaves the window as it was, ready
// for the next drop, and a lookup that waits holds up no other look and no copy.
#include "FileActionsFixture.h"

#include "platform/Dispatch.h"
#include "platform/FileCopy.h"
#include "platform/widgets/ProgressIndicator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>

using filetests::FileActionsFixture;

namespace {

// The window's real size lookup behind a gate: it runs once the test opens the gate (at the latest
// when the gate goes), so a test can change the file while the drop waits for its size.
class GatedLookup {
  public:
    GatedLookup() = default;
    GatedLookup(const GatedLookup&) = delete;
    GatedLookup& operator=(const GatedLookup&) = delete;
    ~GatedLookup() { open(); }

    ViewController::SizeLookup lookup() const {
        return [state = state_](const QString& path) {
            {
                std::unique_lock lock(state->mutex);
                state->entered = true;
                state->changed.wait(lock, [&] { return state->open; });
            }
            return ViewController::lookUpFileSize(path);
        };
    }
    // True once a lookup has come to the gate.
    bool entered() const {
        std::lock_guard lock(state_->mutex);
        return state_->entered;
    }
    void open() {
        {
            std::lock_guard lock(state_->mutex);
            state_->open = true;
        }
        state_->changed.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct FailedLookup {
    const char* label;
    // Puts what the drop finds at the path.
    std::function<bool(const QString& path)> make;
    // Done while the lookup waits at its gate; none lets it run at once.
    std::function<bool(const QString& path)> whileHeld;
};

void PrintTo(const FailedLookup& c, std::ostream* os) {
    *os << c.label;
}

const FailedLookup kFailedLookups[] = {
    {"DanglingLink",
     [](const QString& path) { return QFile::link(path + QStringLiteral(".gone"), path); },
     {}},
    {"Folder", [](const QString& path) { return QDir().mkdir(path); }, {}},
    {"Fifo",
     [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
     {}},
    {"FileRemovedBeforeItsLookupRuns", [](const QString& path) { return testsupport::makeTinyPdf(path); },
     [](const QString& path) { return QFile::remove(path); }},
};

class FailedSizeLookup : public FileActionsFixture, public ::testing::WithParamInterface<FailedLookup> {};

TEST_P(FailedSizeLookup, LeavesTheWindowIdleWithNoRecordAndTheNextDropRuns) {
    const FailedLookup& c = GetParam();
    openWindow();
    const QString path = tempPath(QStringLiteral("x.pdf"));
    ASSERT_TRUE(c.make(path));
    GatedLookup gate;
    if (!c.whileHeld)
        gate.open();
    vc().setSizeLookup(gate.lookup());
    const auto recordsBefore = vc().cateService->cates().size();

    ASSERT_TRUE(testsupport::deliverDrop(vc().destinationView, {path}));
    ASSERT_TRUE(testsupport::waitFor([&] { return gate.entered(); }, 5000))
        << "the drop never asked for the file's size";
    if (c.whileHeld) {
        EXPECT_TRUE(ViewController::isScanning);
        ASSERT_TRUE(c.whileHeld(path));
        gate.open();
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return !vc().sizeLookupPending(); }));
    EXPECT_FALSE(ViewController::isScanning) << "the window stays busy after a lookup that found no size";
    EXPECT_FALSE(vc().progressView->isVisible());
    EXPECT_FALSE(vc().progressIndicator->isAnimating());
    EXPECT_EQ(vc().cateService->cates().size(), recordsBefore) << "a record was made without a size";

    // Reached through a link, as a file on the desktop often is: the lookup follows it to the file.
    const QString whole = tempPath(QStringLiteral("whole.pdf"));
    const QString next = tempPath(QStringLiteral("next.pdf"));
    ASSERT_TRUE(testsupport::makeTinyPdf(whole));
    ASSERT_TRUE(QFile::link(whole, next));
    ASSERT_TRUE(dropFiles({next}));
    ASSERT_EQ(vc().cateService->cates().size(), recordsBefore + 1) << "the next drop made no record";
    const CategoryInfoPtr record = vc().cateService->cates().back();
    EXPECT_EQ(record->url().path(), next);
    EXPECT_EQ(record->originalSize(), QFileInfo(whole).size());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(record->afterURL().has_value()) << "the next drop's run never started";
}

INSTANTIATE_TEST_SUITE_P(Dropped, FailedSizeLookup, ::testing::ValuesIn(kFailedLookups),
                         [](const auto& info) { return std::string(info.param.label); });

// A drop from a share that stopped answering holds its lookup's thread for as long as the share
// is silent; a look and a Save, which run on the same pool, go on beside it.
class HeldSizeLookup : public FileActionsFixture {};

TEST_F(HeldSizeLookup, DelaysNoOtherLookAndNoCopy) {
    openWindow();
    const QString in = folder(QStringLiteral("in"));
    const QByteArray output = "%PDF-1.4 output";
    const CategoryInfoPtr saved = addRecord(in + QStringLiteral("/report.pdf"), output);
    GatedLookup gate;
    vc().setSizeLookup(gate.lookup());
    const QString dropped = tempPath(QStringLiteral("held.pdf"));
    ASSERT_TRUE(testsupport::makeTinyPdf(dropped));
    ASSERT_TRUE(testsupport::deliverDrop(vc().destinationView, {dropped}));
    ASSERT_TRUE(testsupport::waitFor([&] { return gate.entered(); }, 5000));

    // Shared with the block: after a failure it may run only once the gate opens, after this test.
    struct Look {
        std::atomic<bool> done{false};
        std::optional<platform::FileCopy::Status> status;
    };
    auto look = std::make_shared<Look>();
    platform::dispatchLookupAsync([look, dropped] {
        look->status = platform::FileCopy::statusOf(dropped);
        look->done = true;
    });
    EXPECT_TRUE(testsupport::waitFor([&] { return look->done.load(); }, 10000))
        << "a look waited for the held lookup";
    if (look->done) {
        ASSERT_TRUE(look->status.has_value());
        EXPECT_TRUE(look->status->regular);
        EXPECT_EQ(look->status->size, QFileInfo(dropped).size());
    }

    const QString copy = folder(QStringLiteral("out")) + QStringLiteral("/Dralven-report.pdf");
    ASSERT_TRUE(vc().saveCopy(saved->afterURL()->path(), [copy](std::int64_t index) {
        return index == 0 ? std::optional(platform::Url::fileURLWithPath(copy)) : std::nullopt;
    }));
    EXPECT_TRUE(testsupport::waitFor([&] { return !vc().isSaving(); }, 10000))
        << "the copy waited for the held lookup";
    EXPECT_EQ(filetests::readAll(copy), output);
    EXPECT_TRUE(vc().sizeLookupPending()) << "the held lookup was let go before the others ended";

    gate.open();
    waitForSave();
    ASSERT_TRUE(testsupport::waitFor([&] { return !vc().sizeLookupPending(); }));
    EXPECT_EQ(vc().cateService->cates().size(), 2u);
}

} // namespace
