// Save and Save As onto a share whose server stopped answering: every call into the target folder
// waits there (the stand-in holds the copy child's calls while a file exists), and the window, the
// proposal and quitting go on regardless.
#include "FileActionsFixture.h"

#include "app/AppDelegate.h"
#include "platform/FileCopy.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <atomic>
#include <chrono>
#include <thread>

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
