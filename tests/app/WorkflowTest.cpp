#include "AppFixture.h"

#include "Service/CompressService.h"
#include "View/DestinationView.h"
#include "app/ConfigureWindow.h"
#include "app/ViewController.h"
#include "platform/FileManager.h"
#include "platform/widgets/ImageView.h"
#include "platform/widgets/PopUpButton.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using testsupport::AppFixture;

namespace {

class Workflow : public AppFixture {
  protected:
    QString imagePdf(const QString& name, int pages = 2) {
        const QString path = tempPath(name);
        EXPECT_TRUE(testsupport::makeImagePdf(path, pages, 612, 792, 900));
        return path;
    }
    std::size_t records() { return vc().cateService ? vc().cateService->cates().size() : 0; }
    QString text(QLabel* label) { return label ? label->text() : QString(); }
    bool shown(QWidget* w) { return w && !w->isHidden(); }

    // A front end that records its arguments and copies its input to its output.
    QString installRecordingFrontEnd(const QString& extra = QString()) {
        const QByteArray argsFile = tempPath(QStringLiteral("argv.txt")).toUtf8();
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
        bundle_->installFrontEnd(script);
        return QString::fromUtf8(argsFile);
    }
    QStringList recordedArgs(const QString& file) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void pickFilter(int tag) {
        auto* popup = vc().sortByBtn.data();
        popup->setCurrentIndex(tag);
        emit popup->activated(tag);
    }
};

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
    const double expected = double(record->originalSize() - outSize) / double(record->originalSize()) * 100.0;
    EXPECT_EQ(text(vc().reducePercentTextField), QString::asprintf("%.2f%%", expected));
    EXPECT_TRUE(text(vc().afterSizeTextField).startsWith(QStringLiteral("After Size : ")));
    EXPECT_NE(text(vc().afterSizeTextField), QStringLiteral("After Size : -- --"));
    EXPECT_TRUE(shown(vc().reduceTextField));
    EXPECT_TRUE(shown(vc().moreToolkitBtn));
    EXPECT_FALSE(shown(vc().reduceFailTextField));
    EXPECT_FALSE(shown(vc().progressView));
}

TEST_F(Workflow, OutputNamesTakeTheFirstFreeSlot) {
    openWindow();
    const QString argsFile = installRecordingFrontEnd();
    const QString input = imagePdf(QStringLiteral("a.pdf"), 1);
    auto runOnce = [&] {
        EXPECT_TRUE(dropFiles({input}));
        EXPECT_TRUE(waitUntilIdle());
        return recordedArgs(argsFile).value(5);
    };
    const QString folder = workingFolder();
    EXPECT_EQ(runOnce(), folder + QStringLiteral("/output.pdf"));
    EXPECT_EQ(runOnce(), folder + QStringLiteral("/output0.pdf"));
    EXPECT_EQ(runOnce(), folder + QStringLiteral("/output1.pdf"));
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/output0.pdf")));
    EXPECT_EQ(runOnce(), folder + QStringLiteral("/output0.pdf"));
}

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

TEST_F(Workflow, ExtensionDecidesWhatIsTaken) {
    openWindow();
    installRecordingFrontEnd();
    const QString good = imagePdf(QStringLiteral("report.pdf"), 1);
    ASSERT_TRUE(dropFiles({good}));
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(shown(vc().reduceTextField) || shown(vc().reduceFailTextField));
    const QString originalLine = text(vc().originalTextField);
    const QImage picture = vc().pdfImageView->image();

    struct Case {
        const char* name;
        bool taken;
    } cases[] = {{"report.PDF", false}, {"notes.txt", false}, {"report.pdfx", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tempPath(QString::fromLatin1(c.name));
        QFile::copy(good, path);
        const auto before = records();
        ASSERT_TRUE(dropFiles({path}));
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(records(), before + (c.taken ? 1 : 0));
        if (!c.taken) {
            // The row is cleared; the previous record's line and picture stay.
            EXPECT_EQ(text(vc().afterSizeTextField), QStringLiteral("After Size : -- --"));
            EXPECT_FALSE(shown(vc().reduceTextField));
            EXPECT_FALSE(shown(vc().reducePercentTextField));
            EXPECT_FALSE(shown(vc().moreToolkitBtn));
            EXPECT_FALSE(shown(vc().progressView));
            EXPECT_EQ(text(vc().originalTextField), originalLine);
            EXPECT_EQ(vc().pdfImageView->image().cacheKey(), picture.cacheKey());
        }
    }
}

TEST_F(Workflow, BusyWindowIgnoresDropsAndFilterRerunsButKeepsSettings) {
    openWindow();
    const QString argsFile = installRecordingFrontEnd(QStringLiteral("sleep 1"));
    const QString input = imagePdf(QStringLiteral("slow.pdf"), 1);
    ASSERT_TRUE(dropFiles({input}));
    ASSERT_TRUE(ViewController::isScanning);
    EXPECT_TRUE(dropFiles({input})); // accepted by the zone, ignored by the window
    pickFilter(1);                   // /screen, for the next run only
    EXPECT_EQ(records(), 1u);
    EXPECT_EQ(vc().pdfQuality, 4);
    EXPECT_FALSE(vc().isAutomic);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(recordedArgs(argsFile).size(), 6); // the running job kept automatic mode
    // Once the result is in, a drop is taken again, with the new settings.
    ASSERT_TRUE(dropFiles({input}));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(records(), 2u);
    const QStringList args = recordedArgs(argsFile);
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[1], QStringLiteral("-dPDFSETTINGS=/screen"));
}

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
    pickFilter(4);
    EXPECT_EQ(records(), 1u);
    EXPECT_FALSE(vc().isAutomic);
    EXPECT_EQ(vc().sortByBtn->selectedTag(), 0); // the popup names the preset the next run uses
    ASSERT_NE(ConfigureWindow::windowController, nullptr);
    ConfigureWindow::windowController->window()->close();
    ViewController::pdfPercent.store(0.25);
    ASSERT_TRUE(dropFiles({input}));
    ASSERT_TRUE(waitUntilIdle());
    const QStringList args = recordedArgs(argsFile);
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[1], QStringLiteral("-dPDFSETTINGS=/ebook"));
    EXPECT_EQ(args[2], QStringLiteral("-g1530x1980")); // 612 x 792 points at a quarter
    EXPECT_EQ(args[3], QStringLiteral("-dPDFFitPage"));
}

TEST_F(Workflow, MissingFrontEndReturnsToIdleWithoutFailureText) {
    openWindow();
    QFile::remove(bundle_->resources() + QStringLiteral("/ps2pdfwr"));
    const QString input = imagePdf(QStringLiteral("a.pdf"), 1);
    ASSERT_TRUE(dropFiles({input}));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(text(vc().afterSizeTextField), QStringLiteral("After Size : -- --"));
    EXPECT_FALSE(shown(vc().reduceFailTextField));
    EXPECT_FALSE(shown(vc().reduceTextField));
    EXPECT_FALSE(shown(vc().progressView));
    ASSERT_TRUE(dropFiles({input}));
    EXPECT_EQ(records(), 2u);
    ASSERT_TRUE(waitUntilIdle());
}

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

    installRecordingFrontEnd(QStringLiteral("sleep 1"));
    const QString input = imagePdf(QStringLiteral("b.pdf"), 1);
    ASSERT_TRUE(dropFiles({input}));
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
