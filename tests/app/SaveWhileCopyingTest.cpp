// Save and Save As while their copy is still under way: the copy is held by the test on its worker.
#include "FileActionsFixture.h"

#include "app/AppDelegate.h"
#include "platform/FileCopy.h"

#include <QLineEdit>
#include <atomic>
#include <condition_variable>
#include <mutex>

using filetests::FileActionsFixture;
using filetests::readAll;

namespace {

// A copy through the real FileCopy (into a named temporary file, so a leftover would show) that
// stops after its first chunk until the test lets it go on. Off the GUI thread only: a copy run on
// the GUI thread is not held, so a window that waits for it shows up as "never held", not as a hang.
struct CopyHold {
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    bool failPartWay = false;   // the medium goes away after the first chunk
    bool ignoreAbandon = false; // a copy stuck in a write that never comes back by itself
    std::atomic<int> copies{0};
    std::atomic<bool> holding{false};
    std::atomic<bool> ended{false};

    void release() {
        std::lock_guard lock(mutex);
        released = true;
        wake.notify_all();
    }
    ViewController::FileCopier copier(const std::shared_ptr<CopyHold>& self) {
        return [self](platform::FileCopy& copy, const QString& from,
                      const platform::FileCopy::Candidates& candidates) {
            ++self->copies;
            const bool worker = !platform::isMainThread();
            platform::FileCopy::Options options;
            options.unnamedTemporary = false;
            options.keepGoing = [self, worker, &copy](std::int64_t) {
                if (self->failPartWay)
                    return false;
                if (!worker)
                    return true;
                std::unique_lock lock(self->mutex);
                self->holding = true;
                // The worker's own wait; it looks at the abandon flag as a real copy does at each chunk.
                while (!self->released && (self->ignoreAbandon || !copy.abandoned()))
                    self->wake.wait_for(lock, std::chrono::milliseconds(5));
                self->holding = false;
                return true;
            };
            const auto result = copy.copyToFirstFree(from, candidates, options);
            self->ended = true;
            return result;
        };
    }
};

enum class Action { Save, SaveAs };
enum class Case {
    WindowAnswers,
    SaveAgain,
    FailsPartWay,
    QuitCopyEnds,
    QuitCopyHeld,
    QuitCopyStuck,
    RevealHeld
};

const char* caseName(Case c) {
    switch (c) {
    case Case::WindowAnswers:
        return "WindowAnswers";
    case Case::SaveAgain:
        return "SaveAgain";
    case Case::FailsPartWay:
        return "FailsPartWay";
    case Case::QuitCopyEnds:
        return "QuitCopyEndsWithinTheWait";
    case Case::QuitCopyHeld:
        return "QuitCopyHeldPastTheWait";
    case Case::QuitCopyStuck:
        return "QuitCopyStuckInAWrite";
    case Case::RevealHeld:
        return "RevealHeld";
    }
    return "?";
}

class SaveWhileCopying : public FileActionsFixture,
                         public ::testing::WithParamInterface<std::tuple<Action, Case>> {
  protected:
    void TearDown() override {
        hold->release();
        for (auto& done : heldReveals)
            done(true);
        heldReveals.clear();
        if (window_)
            (void)testsupport::waitFor([&] { return !vc().isSaving(); });
        settleMainQueue();
        FileActionsFixture::TearDown();
    }

    // Starts the save under test; for Save the Save As window is opened first, so that its Save can
    // be pressed while the copy runs.
    void press(Action action) {
        ASSERT_TRUE(openSaveAs(chosen));
        if (action == Action::Save)
            vc().saveBtn->click();
        else
            saveAsContent()->saveBtn->click();
    }
    QStringList saved() const {
        return filetests::entries(in).filter(QStringLiteral("Dralven-")) +
               filetests::entries(chosen).filter(QStringLiteral("Dralven-"));
    }
    bool buttonsOff() {
        return !vc().saveBtn->isEnabled() && !vc().saveasBtn->isEnabled() &&
               !saveAsContent()->saveBtn->isEnabled();
    }
    bool buttonsOn() {
        return vc().saveBtn->isEnabled() && vc().saveasBtn->isEnabled() &&
               saveAsContent()->saveBtn->isEnabled();
    }

    std::shared_ptr<CopyHold> hold = std::make_shared<CopyHold>();
    QString in;
    QString chosen;
};

TEST_P(SaveWhileCopying, TheWindowGoesOnAndNothingIsLeftHalfDone) {
    const auto [action, c] = GetParam();
    SCOPED_TRACE(caseName(c));
    openWindow();
    in = folder(QStringLiteral("in"));
    chosen = folder(QStringLiteral("chosen"));
    const QString target = (action == Action::Save ? in : chosen) + QStringLiteral("/Dralven-report.pdf");
    const QString targetFolder = QFileInfo(target).absolutePath();
    QByteArray output(3 << 20, 'x'); // several chunks
    output.prepend("%PDF-1.4 ");
    addRecord(in + QStringLiteral("/report.pdf"), output);
    vc().setFileCopier(hold->copier(hold));
    hold->failPartWay = c == Case::FailsPartWay;
    hold->ignoreAbandon = c == Case::QuitCopyStuck;
    holdReveal = c == Case::RevealHeld;
    if (c == Case::RevealHeld)
        hold->release();

    if (c == Case::FailsPartWay) {
        EXPECT_EQ(testsupport::closeNextAlert([&] {
                      press(action);
                      waitForSave();
                  }),
                  QStringLiteral("Cann't save compress pdf"));
        EXPECT_EQ(saved(), QStringList());
        EXPECT_EQ(filetests::copyLeftovers(targetFolder), QStringList());
        EXPECT_TRUE(reveals.empty());
        EXPECT_EQ(saveAsShown(), action == Action::Save); // Save As closes after a failed copy too
        EXPECT_TRUE(buttonsOn());
        return;
    }

    press(action);
    if (c != Case::RevealHeld) {
        ASSERT_TRUE(testsupport::waitFor([&] { return hold->holding.load(); })) << "the copy was never held";
        // The copy writes into its temporary file now; the final name is still free.
        EXPECT_EQ(filetests::copyLeftovers(targetFolder).size(), 1);
        EXPECT_FALSE(QFileInfo::exists(target));
        // The GUI thread runs its events: a timer fires while the copy is held.
        bool fired = false;
        QTimer::singleShot(1, &vc(), [&] { fired = true; });
        EXPECT_TRUE(testsupport::waitFor([&] { return fired; }));
        EXPECT_TRUE(vc().isSaving());
        EXPECT_TRUE(buttonsOff());
        // and look it: their titles fade.
        for (QPushButton* b : {vc().saveBtn.data(), vc().saveasBtn.data(), saveAsContent()->saveBtn.data()})
            EXPECT_LT(b->palette().color(QPalette::Disabled, QPalette::ButtonText).alphaF(),
                      b->palette().color(QPalette::Active, QPalette::ButtonText).alphaF());
    }

    switch (c) {
    case Case::WindowAnswers:
    case Case::SaveAgain:
        if (c == Case::WindowAnswers) {
            // Preview and a history click go on as ever; the save keeps the record it was pressed for.
            addRecord(in + QStringLiteral("/other.pdf"), QByteArray("other output"));
            vc().categoryClickEvent(0);
            EXPECT_EQ(vc().current_row(), 0);
            vc().categoryClickEvent(1);
            EXPECT_EQ(vc().current_row(), 1);
            vc().previewBtn->click();
            ASSERT_TRUE(QTest::qWaitFor([] { return PreviewPanel::shared()->isVisible(); }));
            EXPECT_EQ(PreviewPanel::shared()->currentItem().path(), in + QStringLiteral("/other.pdf"));
            PreviewPanel::shared()->hide();
        }
        if (c == Case::SaveAgain) {
            // Any save of any record, by any road, while the copy runs: nothing, and no alert (not even
            // the one a record without an output gets).
            const CategoryInfoPtr record = vc().currentRecord();
            addRecord(in + QStringLiteral("/other.pdf"), std::nullopt);
            ConfigureSaveAsViewController::pdfInfo = record;
            saveAsContent()->outputTextField->clear(); // which would say "Save path cann't empty"
            EXPECT_EQ(testsupport::closeNextAlert([&] {
                          vc().saveBtn->click();
                          vc().openAction();
                          saveAsContent()->saveBtn->click();
                          QTest::keyClick(saveAsContent()->outputTextField, Qt::Key_Return);
                          settleMainQueue();
                      }),
                      QString());
            EXPECT_EQ(hold->copies.load(), 1);
            EXPECT_TRUE(saveAsShown());
        }
        hold->release();
        waitForSave();
        EXPECT_EQ(saved(), QStringList{QStringLiteral("Dralven-report.pdf")});
        EXPECT_EQ(readAll(target), output);
        EXPECT_EQ(filetests::copyLeftovers(targetFolder), QStringList());
        ASSERT_EQ(reveals.size(), 1u);
        EXPECT_EQ(reveals[0].path, target);
        EXPECT_TRUE(buttonsOn());
        EXPECT_EQ(saveAsShown(), action == Action::Save);
        EXPECT_EQ(hold->copies.load(), 1);
        break;
    case Case::QuitCopyEnds:
    case Case::QuitCopyHeld:
    case Case::QuitCopyStuck: {
        // Let go just before quitting: the copy ends while quitting waits for it.
        if (c == Case::QuitCopyEnds)
            hold->release();
        EXPECT_EQ(delegate_->applicationShouldTerminate(), AppDelegate::TerminateReply::TerminateNow);
        EXPECT_EQ(filetests::copyLeftovers(targetFolder), QStringList());
        if (c == Case::QuitCopyEnds) {
            EXPECT_EQ(readAll(target), output);
        } else {
            EXPECT_EQ(saved(), QStringList());
        }
        // The clean-up ran: the outputs are gone from the working folder.
        EXPECT_EQ(filetests::entries(workingFolder()).filter(QStringLiteral("output")), QStringList());
        // A copy stuck in its write comes back later, and still leaves nothing.
        hold->release();
        EXPECT_TRUE(testsupport::waitFor([&] { return hold->ended.load(); }));
        EXPECT_EQ(testsupport::closeNextAlert([&] { settleMainQueue(); }), QString());
        EXPECT_EQ(filetests::copyLeftovers(targetFolder), QStringList());
        if (c != Case::QuitCopyEnds) {
            EXPECT_EQ(saved(), QStringList());
        }
        EXPECT_TRUE(reveals.empty()) << "nothing is shown for a save that quitting dealt with";
        EXPECT_FALSE(vc().isSaving());
        break;
    }
    case Case::RevealHeld: {
        // The file viewer never answers: the copy is done, the window is free, another save works.
        waitForSave();
        ASSERT_EQ(heldReveals.size(), 1u);
        EXPECT_EQ(readAll(target), output);
        EXPECT_TRUE(buttonsOn());
        bool fired = false;
        QTimer::singleShot(1, &vc(), [&] { fired = true; });
        EXPECT_TRUE(testsupport::waitFor([&] { return fired; }));
        EXPECT_EQ(pressSave(), QString());
        EXPECT_EQ(readAll(in + QStringLiteral("/Dralven-") +
                          (action == Action::Save ? QStringLiteral("0-") : QString()) +
                          QStringLiteral("report.pdf")),
                  output);
        ASSERT_EQ(heldReveals.size(), 2u);
        // When the first one fails at last, it still says so.
        auto first = std::move(heldReveals.front());
        heldReveals.erase(heldReveals.begin());
        EXPECT_EQ(testsupport::closeNextAlert([&] {
                      first(false);
                      settleMainQueue();
                  }),
                  QStringLiteral("Cann't open compress pdf"));
        break;
    }
    case Case::FailsPartWay:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(SaveAndSaveAs, SaveWhileCopying,
                         ::testing::Combine(::testing::Values(Action::Save, Action::SaveAs),
                                            ::testing::Values(Case::WindowAnswers, Case::SaveAgain,
                                                              Case::FailsPartWay, Case::QuitCopyEnds,
                                                              Case::QuitCopyHeld, Case::QuitCopyStuck,
                                                              Case::RevealHeld)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Action::Save ? "Save" : "SaveAs") +
                                    caseName(std::get<1>(info.param));
                         });

} // namespace
