/*
 * Checks what the main window shows before, during and after a run of the PDF writer. Each test
 * opens the window, installs a shell script as the writer, drops a tiny PDF and then reads the
 * progress view, size lines, result row, layout or theme of the window's widgets. A writer
 * installed with `waits` polls for a marker file, so a test can look at the running state and then
 * let the run end with release(). TearDown always creates that marker first. Cases inside one test
 * share a single window, so each case starts from what the previous case left shown.
 */
#include "AppFixture.h"

#include "Model/CategoryInfo.h"
#include "Model/CateogryService.h"
#include "Model/SettingInfo.h"
#include "Utils/UIInfo.h"
#include "View/BtnCellView.h"
#include "View/DestinationView.h"
#include "app/AppDelegate.h"
#include "app/ConfigureWindow.h"
#include "app/CongifureViewController.h"
#include "app/ViewController.h"
#include "platform/widgets/ImageView.h"
#include "platform/widgets/ProgressIndicator.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using testsupport::AppFixture;

namespace {

// What the main window shows around one run of the writer. The drop intake may read the PDF on a
// worker, so everything after the synchronous part of a drop (record listed, "Original Size : "
// shown, result row cleared) is waited for.
class WindowStates : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        input_ = tempPath(QStringLiteral("tiny.pdf"));
        // The input is created afresh for every test; if it cannot be written, the test stops
        // here.
        ASSERT_TRUE(testsupport::makeTinyPdf(input_));
    }
    void TearDown() override {
        release(); // a writer still waiting must not hold the fixture's clean-up
        // The Configure window's controller is static and only exists once something has opened
        // it, so it is closed only when present.
        if (ConfigureWindow::windowController)
            ConfigureWindow::windowController->window()->close();
        AppFixture::TearDown();
    }

    // A fake writer whose shell body runs with $in and $out set to its last two arguments; with
    // `waits`, it first waits until release() is called, so the running state can be looked at.
    void installWriter(const QByteArray& body, bool waits = false) {
        const QByteArray go = tempPath(QStringLiteral("go")).toUtf8();
        // Removing the marker is what makes a new waiting writer block; a marker left over from an
        // earlier release() would let it run straight through.
        QFile::remove(QString::fromUtf8(go));
        // n holds the argument count, and each eval expands a positional parameter chosen at run
        // time. For example, with the arguments "-q a.pdf b.pdf", n=3, so in=${2}=a.pdf and
        // out=${3}=b.pdf. The doubled backslash reaches the script as \$, which keeps the
        // expansion for eval.
        QByteArray script = "#!/bin/sh\nn=$#\neval in=\\${$((n-1))}\neval out=\\${$n}\n";
        if (waits)
            script += "while [ ! -f '" + go + "' ]; do sleep 0.05; done\n";
        // The body comes after the prelude, so it can use $in and $out; the trailing newline ends
        // its last command.
        bundle_->installFrontEnd(script + body + "\n");
    }
    void release() {
        QFile go(tempPath(QStringLiteral("go")));
        // Opening for writing creates the empty marker, which is all the waiting loop checks.
        // Calling this again when the marker already exists changes nothing.
        go.open(QIODevice::WriteOnly);
    }
    // The run's end as the window shows it: the result block has hidden the progress view and
    // cleared the busy mark.
    bool waitForOutcome() {
        // Both conditions are needed, because the progress view is hidden before a drop and is
        // shown synchronously at intake. The two-minute limit leaves room for a slow worker.
        return testsupport::waitFor(
            [this] { return vc().progressView->isHidden() && !ViewController::isScanning; }, 120000);
    }
    bool dropAndFinish() {
        if (!dropFiles({input_}))
            return false;
        return waitForOutcome();
    }
    // A null widget counts as not shown. isHidden reads only the widget's own flag, not its
    // ancestors'.
    static bool shown(const QWidget* w) { return w && !w->isHidden(); }

    QString input_;
};

// Writers whose output is, against the input: the same size, one byte smaller.
const QByteArray kSameSize = "cp \"$in\" \"$out\"";
// head with a negative count copies all but the last byte.
const QByteArray kOneByteSmaller = "head -c -1 \"$in\" > \"$out\"";

TEST_F(WindowStates, RunningStateLastsWhileTheWriterRuns) {
    openWindow();
    installWriter(kSameSize, true);
    // The window must be idle before the drop, so the checks that follow show states caused by the
    // run.
    ASSERT_TRUE(vc().progressView->isHidden());
    ASSERT_FALSE(vc().progressIndicator->isAnimating());

    ASSERT_TRUE(dropFiles({input_}));
    // The progress view appears at intake, before the indicator starts, which may only happen
    // later on the worker.
    EXPECT_TRUE(shown(vc().progressView)) << "shown at intake";
    ASSERT_TRUE(testsupport::waitFor([&] { return vc().progressIndicator->isAnimating(); }));
    EXPECT_TRUE(shown(vc().progressView));
    EXPECT_TRUE(shown(vc().progressIndicator));
    EXPECT_EQ(vc().progressDescLabel->text(), QStringLiteral("Please Wait..."));
    EXPECT_TRUE(ViewController::isScanning);
    // Lets the waiting writer finish; the indicator must then stop once the outcome is shown.
    release();
    ASSERT_TRUE(waitForOutcome());
    EXPECT_FALSE(vc().progressIndicator->isAnimating());
}

TEST_F(WindowStates, NewDropClearsThePreviousResultRow) {
    struct Case {
        const char* name;
        QByteArray writer;
        // This is a plain function pointer, so the captureless lambdas below convert to it. It
        // lists the widgets that the first run of each case must have left visible.
        std::vector<QWidget*> (*shownBefore)(ViewController&);
    } cases[] = {
        {"after a run that reduced nothing", kSameSize,
         [](ViewController& v) -> std::vector<QWidget*> {
             return {v.reduceFailTextField, v.moreToolkitBtn};
         }},
        {"after a reduced run", kOneByteSmaller,
         [](ViewController& v) -> std::vector<QWidget*> {
             return {v.reduceTextField, v.reducePercentTextField, v.moreToolkitBtn};
         }},
    };
    openWindow();
    // The empty window's picture and text, until a file is shown.
    EXPECT_TRUE(shown(vc().emptyImageView));
    EXPECT_TRUE(shown(vc().emptyTextField));
    // The cases run in order on one window. The second case therefore starts after the first
    // case's waiting same-size run, which ends in the not-reduced row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installWriter(c.writer);
        ASSERT_TRUE(dropAndFinish());
        EXPECT_FALSE(shown(vc().emptyImageView));
        EXPECT_FALSE(shown(vc().emptyTextField));
        for (QWidget* w : c.shownBefore(vc())) {
            SCOPED_TRACE(w->objectName().toStdString());
            ASSERT_TRUE(shown(w));
        }

        // A waiting writer keeps the new run unfinished, so the checks below see intake, not a new
        // outcome.
        installWriter(kSameSize, true);
        ASSERT_TRUE(dropFiles({input_}));
        // Cleared at intake, before anything else of the new run happens.
        for (QWidget* w :
             {static_cast<QWidget*>(vc().reduceFailTextField), static_cast<QWidget*>(vc().reduceTextField),
              static_cast<QWidget*>(vc().reducePercentTextField),
              static_cast<QWidget*>(vc().moreToolkitBtn)}) {
            SCOPED_TRACE(w->objectName().toStdString());
            EXPECT_FALSE(shown(w));
        }
        EXPECT_EQ(vc().afterSizeTextField->text(), QStringLiteral("After Size : -- --"));
        // Once a record exists, the empty picture stays hidden even while the new run is going.
        EXPECT_FALSE(shown(vc().emptyImageView));
        release();
        ASSERT_TRUE(waitForOutcome());
    }
}

TEST_F(WindowStates, OnlyASmallerOutputIsReduced) {
    struct Case {
        const char* name;
        QByteArray writer;
        bool reduced;
    } cases[] = {{"exactly as large", kSameSize, false}, {"one byte smaller", kOneByteSmaller, true}};
    openWindow();
    // A run counts as reduced only when the output is smaller. For example, a 300-byte input gives
    // an afterSize of 299 with kOneByteSmaller, and -1 with kSameSize, because an equal size is
    // not a reduction.
    const qint64 inputSize = QFileInfo(input_).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installWriter(c.writer);
        ASSERT_TRUE(dropAndFinish());
        // The record of the run just finished; its afterSize carries the outcome the row reflects.
        const CategoryInfoPtr record = vc().currentRecord();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->afterSize(), c.reduced ? inputSize - 1 : -1);
        EXPECT_EQ(shown(vc().reduceFailTextField), !c.reduced);
        EXPECT_EQ(shown(vc().reduceTextField), c.reduced);
        EXPECT_EQ(shown(vc().reducePercentTextField), c.reduced);
        EXPECT_TRUE(shown(vc().moreToolkitBtn));
        if (c.reduced) {
            EXPECT_TRUE(vc().afterSizeTextField->text().startsWith(QStringLiteral("After Size : ")));
            EXPECT_NE(vc().afterSizeTextField->text(), QStringLiteral("After Size : -- --"));
        } else {
            EXPECT_EQ(vc().afterSizeTextField->text(), QStringLiteral("After Size : -- --"));
            EXPECT_EQ(
                vc().reduceFailTextField->text(),
                QStringLiteral("Could not reduce file size using this filter. Please try another filter."));
        }
    }
}

// Beside the open history pane the failure text wraps onto several lines; they all show, inside the column.
TEST_F(WindowStates, FailureTextShowsWholeBesideTheHistoryPane) {
    openWindow();
    installWriter(kSameSize);
    ASSERT_TRUE(dropAndFinish());
    // Opening the history pane narrows the middle column, which makes the failure text wrap.
    vc().showHistoryList();
    QLabel* fail = vc().reduceFailTextField;
    ASSERT_TRUE(shown(fail));
    const int lines = fail->fontMetrics().lineSpacing();
    // The text needs at least two line spacings at the label's current width, so this proves the
    // text has wrapped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fail->heightForWidth(fail->width()) >= 2 * lines; }))
        << "the pane leaves the text " << fail->width() << " px: one line";
    // The layout may set the label's height after the width change, so the height is waited for
    // rather than read once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fail->height() >= fail->heightForWidth(fail->width()); }, 2000))
        << fail->height() << " px for text that needs " << fail->heightForWidth(fail->width());
    QWidget* column = vc().middleLeftCustomView;
    // The label's rectangle in column coordinates, so it can be tested against the column's own
    // rect.
    const QRect inColumn(fail->mapTo(column, QPoint(0, 0)), fail->size());
    EXPECT_TRUE(column->rect().contains(inColumn));
}

// Every text and control of the size lines and the result row shows whole: the text's own width
// fits the width the label is given, the button's title and icon lie inside it, nothing lies
// outside the column or on another control. Checked at the smallest window and upwards, with and
// without the history pane, in both states, with the widest texts the sizes give.
TEST_F(WindowStates, ResultRowShowsWholeAtEverySizeFromTheSmallest) {
    openWindow();
    const QSize smallest = window_->minimumSize();
    // The sweep below starts at this minimum, so a changed minimum fails here first.
    ASSERT_EQ(smallest, QSize(740, 560));
    struct Record {
        std::int64_t original, after;
    } const records[] = {{999, 899}, {999, -1}}; // "999 bytes", "899 bytes", "10.01%"; not reduced
    for (const Record& r : records) {
        auto& cates = vc().cateService->cates();
        // Records are appended straight to the service, without a run. The count taken before each
        // append names them record0.pdf and record1.pdf, the reduced one first, matching
        // categoryClickEvent(0) and (1) later.
        vc().cateService->append(
            std::make_shared<CategoryInfo>(QStringLiteral("record%1.pdf").arg(cates.size()), r.original,
                                           platform::Url::fileURLWithPath(input_),
                                           static_cast<std::int64_t>(cates.size()), r.original, r.after));
    }
    // Several rounds of processEvents, so that layout work posted while handling one round is also
    // carried out.
    auto settle = [] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    };
    auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        QWidget* column = vc().middleLeftCustomView;
        QList<QWidget*> shownOnes;
        for (QWidget* w :
             {static_cast<QWidget*>(vc().originalTextField), static_cast<QWidget*>(vc().afterSizeTextField),
              static_cast<QWidget*>(vc().reduceTextField), static_cast<QWidget*>(vc().reducePercentTextField),
              static_cast<QWidget*>(vc().reduceFailTextField), static_cast<QWidget*>(vc().moreToolkitBtn)}) {
            // isVisibleTo also looks at ancestors up to the column, so fields hidden in this state
            // are skipped, both here and in the overlap check.
            if (!w->isVisibleTo(column))
                continue;
            SCOPED_TRACE(w->objectName().toStdString());
            shownOnes << w;
            if (auto* label = qobject_cast<QLabel*>(w)) {
                const QRect room = label->contentsRect();
                if (label->wordWrap()) {
                    EXPECT_LE(label->minimumSizeHint().width(), label->width()) << "its longest word";
                    EXPECT_LE(label->heightForWidth(label->width()), label->height());
                } else {
                    // A label that does not wrap must fit its whole text on one line inside its
                    // contents rect.
                    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), room.width())
                        << label->text().toStdString();
                    EXPECT_LE(label->fontMetrics().height(), room.height());
                }
            } else if (auto* button = dynamic_cast<BtnCellView*>(w)) {
                EXPECT_LE(button->sizeHint().width(), button->width());
                EXPECT_LE(button->sizeHint().height(), button->height());
                EXPECT_TRUE(button->rect().contains(button->titleRect()));
                ASSERT_FALSE(button->drawnImageRect().isEmpty()) << "the icon is shown";
                // drawnImageRect is compared as a QRectF, so a fractional icon rectangle is not
                // rounded before the test.
                EXPECT_TRUE(QRectF(button->rect()).contains(button->drawnImageRect()));
            }
            // Inside every widget it lies in, up to the column: nothing cuts it off.
            for (QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
                SCOPED_TRACE(a->objectName().toStdString());
                EXPECT_TRUE(a->rect().contains(QRect(w->mapTo(a, QPoint(0, 0)), w->size())));
                // Ancestors above the column are not checked; the loop also ends at the top-level
                // widget if the column is never reached.
                if (a == column)
                    break;
            }
        }
        // The drop zone, the size lines and the result row follow each other down the column.
        int bottom = 0;
        // The blocks are found by object name, so renaming one fails the ASSERT instead of
        // skipping its check.
        for (const char* block : {"destinationView", "sizeRow", "resultArea"}) {
            SCOPED_TRACE(block);
            QWidget* w = column->findChild<QWidget*>(QString::fromLatin1(block));
            ASSERT_NE(w, nullptr);
            const QRect inColumn(w->mapTo(column, QPoint(0, 0)), w->size());
            EXPECT_GE(inColumn.top(), bottom);
            EXPECT_TRUE(column->rect().contains(inColumn));
            // QRect::bottom() is the last row inside the rect, so the next block may start one row
            // below it but not higher.
            bottom = inColumn.bottom() + 1;
        }
        // Every pair of checked widgets is compared once.
        for (int i = 0; i < shownOnes.size(); ++i)
            for (int j = i + 1; j < shownOnes.size(); ++j) {
                const QRect a(shownOnes[i]->mapTo(column, QPoint(0, 0)), shownOnes[i]->size());
                const QRect b(shownOnes[j]->mapTo(column, QPoint(0, 0)), shownOnes[j]->size());
                EXPECT_FALSE(a.intersects(b)) << shownOnes[i]->objectName().toStdString() << " on "
                                              << shownOnes[j]->objectName().toStdString();
            }
    };

    struct Case {
        const char* name;
        bool pane;
    } const cases[] = {{"history pane open", true}, {"history pane closed", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pane)
            vc().showHistoryList();
        else
            vc().hideHistoryList();
        // Waits until the right-hand view matches the pane state before any width is tried.
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(vc().middleRightCustomView) == c.pane; }));
        // Widths 740, 780, … up to 1300, which is 740 + 14·40, so 15 widths in all, each at the
        // minimum height.
        for (int width = smallest.width(); width <= 1300; width += 40) {
            SCOPED_TRACE(testing::Message() << "window " << width << " x " << smallest.height());
            window_->resize(width, smallest.height());
            settle();
            // The record is selected again after each resize, so the row is filled and laid out at
            // this width.
            vc().categoryClickEvent(0);
            settle();
            ASSERT_TRUE(shown(vc().reduceTextField));
            check("reduced");
            vc().categoryClickEvent(1);
            settle();
            ASSERT_TRUE(shown(vc().reduceFailTextField));
            check("not reduced");
        }
    }
}

TEST_F(WindowStates, TitleComesFromTheProductName) {
    struct Case {
        const char* name;
        bool withKey;
        QString expected;
    } cases[] = {{"value of product_name", true, QStringLiteral("A Title Of Our Own")},
                 {"key missing: the key itself", false, QStringLiteral("product_name")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings are rebuilt for each case; without the key, valueOf gives back the key name
        // itself, as the second case expects.
        platform::PlistValue settings = platform::PlistValue::dictionary();
        settings.set(QStringLiteral("help_link"),
                     platform::PlistValue::string(QStringLiteral("https://example.org/")));
        if (c.withKey)
            settings.set(QStringLiteral("product_name"), platform::PlistValue::string(c.expected));
        bundle_->writePlistResource(QStringLiteral("DralvenSetting.plist"), settings);
        ASSERT_EQ(SettingInfo::valueOf(QStringLiteral("product_name")), c.expected);
        // The window and delegate are deleted so that openWindow builds a new title from the
        // settings just written; the delegate pointer is cleared so it is not used after deletion.
        delete window_.data();
        delete delegate_;
        delegate_ = nullptr;
        openWindow();
        EXPECT_EQ(vc().topTitle->text(), c.expected);
    }
}

TEST_F(WindowStates, ClickOnTheDropZoneOpensNothing) {
    openWindow();
    DestinationView* zone = vc().destinationView;
    // The zone does not offer an open panel even before any click.
    EXPECT_FALSE(zone->canOpenPanel());
    const QCursor before = zone->cursor();
    QTest::mouseClick(zone, Qt::LeftButton, Qt::NoModifier, zone->rect().center());
    QCoreApplication::processEvents();
    EXPECT_EQ(zone->openPanel(), nullptr);
    // A visible file dialog among the top-level widgets would mean the click opened one.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        SCOPED_TRACE(w->metaObject()->className());
        EXPECT_FALSE(qobject_cast<QFileDialog*>(w) && w->isVisible());
    }
    EXPECT_EQ(zone->cursor().shape(), before.shape());
    // The click must not have added a record either.
    EXPECT_EQ(vc().cateService->cates().size(), 0u);
}

// Every styled field of the result row in both states, the running label and the Configure
// window's Save button, held against the theme's entries.
TEST_F(WindowStates, FieldsTakeTheirThemeEntries) {
    enum class State { Running, Reduced, NotReduced, Configure };
    struct Row {
        const char* field;
        State state;
        // A captureless lambda fetches each widget when its state is reached; the Save button only
        // exists after the Configure window opens.
        QWidget* (*widget)(ViewController&);
        const char* key;
        std::optional<Qt::Alignment> alignment; // none: a button, whose title is centred by its layout
    };
    // afterSizeTextField and reducePercentTextField appear once per state, so their styling is
    // checked in both the reduced and the not-reduced row.
    const Row rows[] = {
        {"progressDescLabel", State::Running,
         [](ViewController& v) -> QWidget* { return v.progressDescLabel; }, "middle_progress_desc_font",
         Qt::AlignHCenter},
        {"originalTextField", State::Reduced,
         [](ViewController& v) -> QWidget* { return v.originalTextField; }, "middle_info_font",
         Qt::AlignHCenter},
        {"afterSizeTextField", State::Reduced,
         [](ViewController& v) -> QWidget* { return v.afterSizeTextField; }, "middle_info_font",
         Qt::AlignHCenter},
        {"reduceTextField", State::Reduced, [](ViewController& v) -> QWidget* { return v.reduceTextField; },
         "middle_reduced_font", Qt::AlignRight},
        {"reducePercentTextField", State::Reduced,
         [](ViewController& v) -> QWidget* { return v.reducePercentTextField; },
         "middle_reduced_percent_font", Qt::AlignLeft},
        {"afterSizeTextField", State::NotReduced,
         [](ViewController& v) -> QWidget* { return v.afterSizeTextField; }, "middle_info_font",
         Qt::AlignHCenter},
        {"reduceFailTextField", State::NotReduced,
         [](ViewController& v) -> QWidget* { return v.reduceFailTextField; }, "middle_reduced_fail_font",
         Qt::AlignHCenter},
        {"reducePercentTextField", State::NotReduced,
         [](ViewController& v) -> QWidget* { return v.reducePercentTextField; },
         "middle_reduced_percent_font", Qt::AlignLeft},
        {"saveBtn", State::Configure,
         [](ViewController&) -> QWidget* {
             // This row is only checked after openConfigure, when the static controller is set.
             auto* content = qobject_cast<CongifureViewController*>(
                 ConfigureWindow::windowController->contentViewController());
             return content->saveBtn;
         },
         "configure_info_ok_font", std::nullopt},
    };
    auto check = [&](State state) {
        for (const Row& r : rows) {
            if (r.state != state)
                continue;
            SCOPED_TRACE(testing::Message() << r.field << " / " << r.key << " / state " << int(state));
            QWidget* w = r.widget(vc());
            ASSERT_NE(w, nullptr);
            const MyUI entry = UIInfo::nsMyUI(QString::fromLatin1(r.key));
            // The family expected is the one fontNamed resolves for the entry, so a theme name
            // that maps to another installed family still matches.
            EXPECT_EQ(w->font().family(), UIInfo::fontNamed(entry.name, entry.size).family());
            EXPECT_DOUBLE_EQ(w->font().pointSizeF(), entry.size);
            // Rows with an alignment are labels and use WindowText; the single button row uses
            // ButtonText.
            const QPalette::ColorRole role = r.alignment ? QPalette::WindowText : QPalette::ButtonText;
            // The entry's channels are divided by 255 for expectColor, while alpha is passed
            // unchanged.
            testsupport::expectColor(w->palette().color(role), entry.red / 255, entry.green / 255,
                                     entry.blue / 255, entry.alpha);
            if (r.alignment) {
                auto* label = qobject_cast<QLabel*>(w);
                ASSERT_NE(label, nullptr);
                // Only the horizontal bits are compared; vertical alignment is left out.
                EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, *r.alignment);
            }
        }
    };
    openWindow();
    // The waiting, one-byte-smaller writer gives first the running state and then the reduced
    // state from one run.
    installWriter(kOneByteSmaller, true);
    ASSERT_TRUE(dropFiles({input_}));
    ASSERT_TRUE(testsupport::waitFor([&] { return vc().progressIndicator->isAnimating(); }));
    check(State::Running);
    release();
    ASSERT_TRUE(waitForOutcome());
    ASSERT_TRUE(shown(vc().reduceTextField));
    check(State::Reduced);

    // A writer that does not wait, so dropAndFinish goes straight to the not-reduced row.
    installWriter(kSameSize);
    ASSERT_TRUE(dropAndFinish());
    ASSERT_TRUE(shown(vc().reduceFailTextField));
    check(State::NotReduced);

    delegate_->openConfigure();
    ASSERT_NE(ConfigureWindow::windowController, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ConfigureWindow::windowController->window()));
    check(State::Configure);
}

TEST_F(WindowStates, WriterLinkPointingNowhereEndsTheRunWithoutFailureText) {
    openWindow();
    const QString frontEnd = bundle_->resources() + QStringLiteral("/ps2pdfwr");
    QFile::remove(frontEnd);
    // The writer is replaced by a symbolic link to a path that is never created, so each run has
    // no writer to start.
    ASSERT_TRUE(QFile::link(tempPath(QStringLiteral("uninstalled/ps2pdfwr")), frontEnd));

    // A second drop shows that the first run leaves the window ready to take another file.
    for (int drop = 1; drop <= 2; ++drop) {
        SCOPED_TRACE(drop);
        ASSERT_TRUE(dropFiles({input_}));
        // The record count grows by one per drop: 1 after the first, 2 after the second.
        EXPECT_EQ(vc().cateService->cates().size(), static_cast<std::size_t>(drop)) << "each drop is taken";
        ASSERT_TRUE(waitForOutcome());
        EXPECT_EQ(vc().afterSizeTextField->text(), QStringLiteral("After Size : -- --"));
        EXPECT_FALSE(shown(vc().reduceFailTextField));
        EXPECT_FALSE(shown(vc().reduceTextField));
        EXPECT_FALSE(shown(vc().reducePercentTextField));
        EXPECT_FALSE(shown(vc().moreToolkitBtn));
        EXPECT_FALSE(vc().progressIndicator->isAnimating());
        ASSERT_NE(vc().currentRecord(), nullptr);
        // With no output, the record keeps an afterSize of -1, as in a run that reduced nothing.
        EXPECT_EQ(vc().currentRecord()->afterSize(), -1);
    }
}

} // namespace
