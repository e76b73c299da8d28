/*
 * GoogleTest cases for the history pane of the window's ViewController. Each test appends records
 * to its category service, opens the pane, and selects rows either by a real mouse click on the
 * table viewport or by calling the presenter's shouldSelectRow directly. The checks then read the
 * size labels, row fonts, picture view and the split view's pane requests that the fixture's
 * observer collects. PDFs are written by hand so page sizes and counts are exact, and damaged or
 * encrypted files check that a refused read keeps earlier values. Static ViewController state
 * (isScanning, mainController) is changed inside single tests.
 */
#include "AppFixture.h"

#include "Model/CategoryInfo.h"
#include "Model/CateogryService.h"
#include "Utils/UIInfo.h"
#include "Utils/UIUtil.h"
#include "View/HistoryCategoryCellView.h"
#include "View/SplitView.h"
#include "app/AppDelegate.h"
#include "app/ViewController.h"
#include "platform/ByteCount.h"
#include "platform/PdfDocument.h"
#include "platform/widgets/ImageView.h"
#include "platform/widgets/TableView.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

using testsupport::AppFixture;

namespace {

// A PDF written by hand with the given media box on every page, so odd sizes such as 612.9 points
// can be made exactly.
bool writePdf(const QString& path, const QByteArray& mediaBox, int pages = 1) {
    // Object 1 is the catalog and object 2 the page tree, and each page is appended followed by
    // its contents stream. That puts page i at 3+2i and its stream at 4+2i, the numbers /Kids and
    // /Contents name, as long as entries are numbered from 1 in list order; with pages = 2 the
    // Kids list reads "3 0 R 5 0 R ".
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(3 + 2 * i) + " 0 R ";
    objects << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>";
    for (int i = 0; i < pages; ++i) {
        // Every page gets the same media box, so files that differ only in page count have the
        // same first page.
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [" + mediaBox + "] /Contents " +
                       QByteArray::number(4 + 2 * i) + " 0 R >>";
        objects << "<< /Length 32 >>\nstream\n0.2 0.4 0.8 rg 40 40 300 400 re f\nendstream";
    }
    return testsupport::writePdfObjects(path, objects);
}

// Truncate makes a reused path hold exactly these bytes, and a short write counts as failure; an
// empty array writes zero bytes and still returns true, which the empty-file case relies on.
bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QColor textColour(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// The text colour a theme entry gives a label.
QColor themeColour(const char* key) {
    // A throwaway label takes the theme entry, so expectations use the colour the theme really
    // gives rather than a fixed value.
    QLabel probe;
    UIUtil::setTextAttribute(&probe, UIInfo::nsMyUI(QString::fromLatin1(key)));
    return textColour(&probe);
}

class HistoryPane : public AppFixture {
  protected:
    // Every test starts with the window open, a one-page 612 x 792 PDF at page_ that records use
    // by default, and each split-view pane request pushed onto requests.
    void SetUp() override {
        AppFixture::SetUp();
        openWindow();
        page_ = tempPath(QStringLiteral("letter.pdf"));
        ASSERT_TRUE(writePdf(page_, "0 0 612 792"));
        vc().splitView->setRequestObserver(
            [this](const SplitView::PaneRequest& r) { requests.push_back(r); });
    }

    // An empty path means page_. The name and the number after the URL both come from the list
    // size before appending, so the third record is record2.pdf with 2. An after of -1 or 0 leads
    // to the not-reduced display in the tests below.
    CategoryInfoPtr addRecord(std::int64_t original, std::int64_t after, const QString& path = {}) {
        const QString file = path.isEmpty() ? page_ : path;
        auto& cates = vc().cateService->cates();
        auto record = std::make_shared<CategoryInfo>(
            QStringLiteral("record%1.pdf").arg(cates.size()), original, platform::Url::fileURLWithPath(file),
            static_cast<std::int64_t>(cates.size()), original, after);
        vc().cateService->append(record);
        return record;
    }
    std::size_t rows() const { return static_cast<std::size_t>(vc().categoryTableView->numberOfRows()); }
    static QString text(const QLabel* label) { return label ? label->text() : QString(); }
    static bool shown(const QWidget* w) { return w && !w->isHidden(); }

    // Waits until the right pane is visible, then drains events so the show completion has run;
    // clearing requests afterwards leaves only those the test itself causes.
    void openPane() {
        vc().showHistoryList();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(vc().middleRightCustomView); }));
        QCoreApplication::processEvents();
        requests.clear();
    }
    // A real click on the row, through the table's viewport.
    void clickRow(std::int64_t row) {
        auto* table = vc().categoryTableView.data();
        // Scrolling first keeps rectOfRow inside the viewport; an empty rect fails the test before
        // any click lands on the wrong place.
        table->scrollRowToVisible(row);
        const QRect rect = table->rectOfRow(row);
        ASSERT_FALSE(rect.isEmpty()) << "row " << row;
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        waitForPictures();
    }
    // The first page is read off the GUI thread: wait until every read has come back.
    void waitForPictures() {
        // qWaitFor keeps processing events while it polls, up to Qt's default timeout, so a read
        // finished off the GUI thread can deliver its result.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !vc().firstPageReadPending(); }));
    }
    void readFirstPage() {
        // getPDFImage reads the file of the current record, so callers set current_row and run
        // initData first.
        vc().getPDFImage();
        waitForPictures();
    }
    QLabel* rowTitle(std::int64_t row) const {
        // When the row has no cell or a widget of another type, the cast gives null and so does
        // the helper.
        auto* cell = qobject_cast<HistoryCategoryCellView*>(vc().categoryTableView->viewAtRow(row));
        return cell ? cell->categoryTitle.data() : nullptr;
    }
    QLabel* rowSize(std::int64_t row) const {
        auto* cell = qobject_cast<HistoryCategoryCellView*>(vc().categoryTableView->viewAtRow(row));
        return cell ? cell->categorySize.data() : nullptr;
    }
    // Only `current` carries the select fonts.
    void expectSelectFontsOn(std::int64_t current) const {
        // Colours come from the theme at run time; requiring the two title colours to differ keeps
        // the loop from passing when selected and unselected rows look alike.
        const QColor titleOn = themeColour("category_title_select_font");
        const QColor titleOff = themeColour("category_title_unselect_font");
        const QColor sizeOn = themeColour("category_size_text_select_font");
        const QColor sizeOff = themeColour("category_size_text_unselect_font");
        ASSERT_NE(titleOn, titleOff);
        for (std::int64_t row = 0; row < static_cast<std::int64_t>(rows()); ++row) {
            SCOPED_TRACE(row);
            ASSERT_NE(rowTitle(row), nullptr);
            EXPECT_EQ(textColour(rowTitle(row)), row == current ? titleOn : titleOff);
            EXPECT_EQ(textColour(rowSize(row)), row == current ? sizeOn : sizeOff);
        }
    }

    QString page_;
    std::vector<SplitView::PaneRequest> requests;
};

// Runs initData on a controller never shown and on the window's controller: both must create the
// list and presenter, make the presenter the table's delegate and data source, and keep the same
// objects on a second call.
TEST_F(HistoryPane, InitDataOnAnEmptyHistoryCreatesListAndPresenterOnce) {
    ViewController fresh; // never shown: nothing created yet
    ASSERT_EQ(fresh.cateService, nullptr);
    ASSERT_EQ(fresh.categoryDD, nullptr);
    struct Case {
        const char* name;
        ViewController* controller;
        std::int64_t currentRow;
    } cases[] = {{"controller never shown", &fresh, 4}, {"the window's controller", &vc(), 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewController& v = *c.controller;
        v.setCurrent_row(c.currentRow);
        v.initData();
        CateogryService* list = v.cateService.get();
        HistoryCatgoryDD* presenter = v.categoryDD.get();
        ASSERT_NE(list, nullptr);
        ASSERT_NE(presenter, nullptr);
        EXPECT_EQ(v.categoryTableView->delegate(), presenter);
        EXPECT_EQ(v.categoryTableView->dataSource(), presenter);
        v.initData();
        EXPECT_EQ(v.cateService.get(), list);
        EXPECT_EQ(v.categoryDD.get(), presenter);
        // With no rows the selection is -1 and current_row keeps 4 or 7 although no row has that
        // index, unlike the reset to 0 seen when rows exist.
        EXPECT_EQ(v.categoryTableView->numberOfRows(), 0);
        EXPECT_EQ(v.categoryTableView->selectedRow(), -1);
        EXPECT_EQ(v.current_row(), c.currentRow);
    }
}

TEST_F(HistoryPane, InitDataKeepsAValidCurrentRowAndResetsAnotherToZero) {
    for (int i = 0; i < 3; ++i)
        addRecord(300, 200);
    // Each case expects a different selection from the one before it.
    struct Case {
        std::int64_t currentRow;
        std::int64_t expected;
    } cases[] = {{2, 2}, {5, 0}, {1, 1}, {3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.currentRow);
        vc().setCurrent_row(c.currentRow);
        vc().initData();
        EXPECT_EQ(rows(), 3u);
        EXPECT_EQ(vc().current_row(), c.expected);
        EXPECT_EQ(vc().categoryTableView->selectedRow(), c.expected);
    }
}

TEST_F(HistoryPane, RowSelectionShowsTheRecordsResult) {
    // The percent is the share saved: 1000 -> 755 gives 245 / 1000 = 24.50%, 300 -> 200 and 3 -> 2
    // give 33.33%, 8 -> 1 gives 87.50%. After sizes of -1 and 0 give the not-reduced state
    // instead.
    const std::pair<std::int64_t, std::int64_t> sizes[] = {{1000, 755}, {300, 200}, {3, 2},
                                                           {8, 1},      {500, -1},  {500, 0}};
    for (auto [original, after] : sizes)
        addRecord(original, after);
    openPane();
    ASSERT_EQ(rows(), 6u);

    enum class Via { Click, Presenter };
    struct Case {
        const char* name;
        std::int64_t row;
        Via via;
        const char* percent; // nullptr: the not-reduced state
    } cases[] = {
        {"not measured (-1), clicked", 4, Via::Click, nullptr},
        {"300 -> 200, clicked", 1, Via::Click, "33.33%"},
        {"measured 0 bytes, through the presenter", 5, Via::Presenter, nullptr},
        {"1000 -> 755, through the presenter", 0, Via::Presenter, "24.50%"},
        {"8 -> 1, clicked", 3, Via::Click, "87.50%"},
        {"3 -> 2, through the presenter", 2, Via::Presenter, "33.33%"},
    };
    // Cases move the selection at every step and alternate routes; calling shouldSelectRow alone
    // must update current_row, the highlight and the fonts just as a click does.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.via == Via::Click)
            clickRow(c.row);
        else
            EXPECT_TRUE(vc().categoryDD->shouldSelectRow(vc().categoryTableView, c.row));
        waitForPictures();

        EXPECT_EQ(vc().current_row(), c.row);
        EXPECT_EQ(vc().categoryTableView->selectedRow(), c.row);
        expectSelectFontsOn(c.row);
        EXPECT_TRUE(shown(vc().moreToolkitBtn));
        if (c.percent) {
            EXPECT_EQ(text(vc().afterSizeTextField),
                      QStringLiteral("After Size : ") + platform::byteCountText(sizes[c.row].second));
            EXPECT_EQ(text(vc().reduceTextField), QStringLiteral("Size reduced by "));
            EXPECT_EQ(text(vc().reducePercentTextField), QString::fromLatin1(c.percent));
            EXPECT_TRUE(shown(vc().reduceTextField));
            EXPECT_TRUE(shown(vc().reducePercentTextField));
            EXPECT_FALSE(shown(vc().reduceFailTextField));
        } else {
            EXPECT_EQ(text(vc().afterSizeTextField), QStringLiteral("After Size : -- --"));
            EXPECT_EQ(
                text(vc().reduceFailTextField),
                QStringLiteral("Could not reduce file size using this filter. Please try another filter."));
            EXPECT_TRUE(shown(vc().reduceFailTextField));
            EXPECT_FALSE(shown(vc().reduceTextField));
            EXPECT_FALSE(shown(vc().reducePercentTextField));
            // The percent label is emptied as well as hidden, so no earlier record's figure stays
            // behind it.
            EXPECT_EQ(text(vc().reducePercentTextField), QString());
        }
    }
}

// Row 2 is not reduced, so a click that got through would swap the visible labels; the checks
// compare with the texts taken while row 1 was shown.
TEST_F(HistoryPane, RowClickWhileScanningChangesNothing) {
    addRecord(300, 200);
    addRecord(300, 200);
    addRecord(500, -1);
    openPane();
    clickRow(1);
    ASSERT_EQ(vc().current_row(), 1);
    const QString after = text(vc().afterSizeTextField);
    const QString percent = text(vc().reducePercentTextField);

    // isScanning is static; the highlight is read while it is set, and it is cleared before the
    // checks below so later tests do not start while scanning.
    ViewController::isScanning = true;
    clickRow(2);
    // Besides the click, the presenter itself must refuse the row while scanning.
    EXPECT_FALSE(vc().categoryDD->shouldSelectRow(vc().categoryTableView, 2));
    QCoreApplication::processEvents();
    const std::int64_t highlighted = vc().categoryTableView->selectedRow();
    ViewController::isScanning = false;

    EXPECT_EQ(vc().current_row(), 1);
    EXPECT_EQ(highlighted, 1); // the highlight stays on the record on show
    expectSelectFontsOn(1);
    EXPECT_EQ(text(vc().afterSizeTextField), after);
    EXPECT_EQ(text(vc().reducePercentTextField), percent);
    EXPECT_TRUE(shown(vc().reduceTextField));
    EXPECT_FALSE(shown(vc().reduceFailTextField));
}

// The three size lines always speak of one record: a selected row shows its own input size.
TEST_F(HistoryPane, OriginalSizeLineShowsTheSelectedRecordsInputSize) {
    // The writer copies its input: the drop ends not reduced, quickly.
    bundle_->installFrontEnd(
        "#!/bin/sh\nn=$#\neval in=\\${$((n-1))}\neval out=\\${$n}\ncp \"$in\" \"$out\"\n");
    // B is appended first and sits at row 0; the dropped file A is appended after it and becomes
    // row 1 and the current record.
    addRecord(300, 200); // B, older
    const QString a = tempPath(QStringLiteral("newer.pdf"));
    ASSERT_TRUE(writePdf(a, "0 0 595 842", 3));
    ASSERT_TRUE(dropFiles({a}));
    ASSERT_TRUE(waitUntilIdle());
    // The expected line is built from A's size on disk.
    const QString lineOfA = QStringLiteral("Original Size : ") + platform::byteCountText(QFileInfo(a).size());
    ASSERT_EQ(text(vc().originalTextField), lineOfA);
    ASSERT_EQ(vc().current_row(), 1);

    openPane();
    QLabel intakeStyle; // styled as the intake styles the line
    UIUtil::setTextAttribute(&intakeStyle, UIInfo::nsMyUI(QStringLiteral("middle_info_font")));
    struct Case {
        const char* name;
        std::int64_t row;
        QString original, after, percent;
    } cases[] = {
        {"older record B", 0, QStringLiteral("Original Size : ") + platform::byteCountText(300),
         QStringLiteral("After Size : ") + platform::byteCountText(200), QStringLiteral("33.33%")},
        {"back to the dropped record A", 1, lineOfA, QStringLiteral("After Size : -- --"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clickRow(c.row);
        EXPECT_EQ(vc().current_row(), c.row);
        EXPECT_EQ(text(vc().originalTextField), c.original);
        EXPECT_EQ(text(vc().afterSizeTextField), c.after);
        EXPECT_EQ(text(vc().reducePercentTextField), c.percent);
        // Switching rows changes only the text: font, colour and centred alignment keep the intake
        // style.
        EXPECT_EQ(vc().originalTextField->font(), intakeStyle.font());
        EXPECT_EQ(textColour(vc().originalTextField), textColour(&intakeStyle));
        EXPECT_EQ(vc().originalTextField->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    }
}

// Width and height are the media box extents truncated: 612.9 gives 612, 841.89 gives 841, and the
// box 10 20 615.5 862.99 gives 605.5 -> 605 by 842.99 -> 842.
TEST_F(HistoryPane, FirstPageMediaBoxGivesTruncatedSizeAndPageCount) {
    struct Case {
        const char* name;
        QByteArray mediaBox;
        int pages;
        std::int64_t width, height;
    } cases[] = {
        {"612.9 x 792", "0 0 612.9 792", 1, 612, 792},
        {"A4 in fractions", "0 0 595.28 841.89", 2, 595, 841},
        {"box away from the origin", "10 20 615.5 862.99", 3, 605, 842},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tempPath(QString::fromLatin1(c.name) + QStringLiteral(".pdf"));
        ASSERT_TRUE(writePdf(path, c.mediaBox, c.pages));
        auto record = addRecord(1000, -1, path);
        // The new record is always the last one; pointing current_row at it before initData makes
        // readFirstPage read that file.
        vc().setCurrent_row(static_cast<std::int64_t>(vc().cateService->cates().size()) - 1);
        vc().initData();
        readFirstPage();
        // outputL receives the page width and outputW the height.
        EXPECT_EQ(vc().outputL, c.width);
        EXPECT_EQ(vc().outputW, c.height);
        EXPECT_EQ(vc().pageCount, c.pages);
        EXPECT_TRUE(record->images().has_value());
        EXPECT_FALSE(vc().pdfImageView->image().isNull());
    }
}

class UnopenablePdf : public HistoryPane {
  protected:
    // A readable record first, then one that Poppler refuses: nothing it holds changes, and the
    // window goes on working.
    void expectRefusedAndWindowUsable(const QString& badPath) {
        // The file is checked first, so a case fails at once if the reader opens it after all.
        ASSERT_EQ(platform::PdfDocument::open(badPath), nullptr) << "the file must be unreadable";
        addRecord(300, 200);
        openPane();
        // The good page is shown first so the later checks can tell whether the bad file replaced
        // its 612 x 792, one-page figures.
        clickRow(0);
        ASSERT_EQ(vc().outputL, 612);
        const QImage shownPicture = vc().pdfImageView->image();
        ASSERT_FALSE(shownPicture.isNull());

        auto bad = addRecord(900, -1, badPath);
        vc().setCurrent_row(1);
        vc().initData();
        readFirstPage();
        // A refused read keeps outputL, outputW and pageCount from the good page rather than
        // zeroing them.
        EXPECT_EQ(vc().outputL, 612);
        EXPECT_EQ(vc().outputW, 792);
        EXPECT_EQ(vc().pageCount, 1);
        // The generic picture its row shows, never the page of the file shown before.
        EXPECT_TRUE(vc().pdfImageView->image().isNull());
        EXPECT_EQ(vc().pdfImageView->namedImage(), QStringLiteral("PDF"));
        EXPECT_FALSE(bad->images().has_value());

        // Clicking the bad row shows its (not reduced) result; the good row still works after it.
        clickRow(1);
        EXPECT_EQ(vc().current_row(), 1);
        EXPECT_TRUE(shown(vc().reduceFailTextField));
        EXPECT_FALSE(bad->images().has_value());
        clickRow(0);
        EXPECT_EQ(vc().current_row(), 0);
        EXPECT_EQ(text(vc().reducePercentTextField), QStringLiteral("33.33%"));
        EXPECT_FALSE(ViewController::isScanning);
    }
};

TEST_F(UnopenablePdf, DamagedFilesStopTheFirstPageRead) {
    QFile good(page_);
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray whole = good.readAll();
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"not a PDF", QByteArray(300, 'x')},
        {"header only", "%PDF-1.4\n%%EOF\n"},
        {"empty file", QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tempPath(QString::fromLatin1(c.name) + QStringLiteral(".pdf"));
        ASSERT_TRUE(writeBytes(path, c.bytes));
        // Clearing the list between cases keeps the good record at row 0 and the bad one at row 1,
        // the rows the helper clicks.
        vc().cateService->cates().clear();
        expectRefusedAndWindowUsable(path);
    }
}

TEST_F(UnopenablePdf, FileLockedWithAUserPasswordStopsTheFirstPageRead) {
    // The encrypted file is made with Ghostscript's pdfwrite device; without gs on the path the
    // test is skipped, not failed.
    const QString gs = QStandardPaths::findExecutable(QStringLiteral("gs"));
    if (gs.isEmpty())
        GTEST_SKIP() << "Ghostscript (gs) is needed to make an encrypted PDF";
    const QString locked = tempPath(QStringLiteral("locked.pdf"));
    QProcess p;
    p.start(gs, {QStringLiteral("-q"), QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"),
                 QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=pdfwrite"),
                 QStringLiteral("-sOwnerPassword=o"), QStringLiteral("-sUserPassword=u"),
                 QStringLiteral("-sOutputFile=") + locked, page_});
    // Gs gets up to 60 seconds; a non-zero exit reports its standard error.
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QFile f(locked);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The /Encrypt check shows gs really encrypted the output, so a refused open comes from the
    // password.
    ASSERT_TRUE(f.readAll().contains("/Encrypt"));
    expectRefusedAndWindowUsable(locked);
}

// The record keeps a small picture, at most 160 px a side and 64 KiB, while the view gets one
// fitted to its own size and at least twice as wide.
TEST_F(HistoryPane, RecordKeepsARowSizedPictureWhileTheViewGetsALargeOne) {
    auto record = addRecord(1000, 500);
    openPane();
    clickRow(0);
    ASSERT_TRUE(record->images().has_value());
    const QImage row = *record->images();
    ASSERT_FALSE(row.isNull());
    EXPECT_LE(row.width(), 160);
    EXPECT_LE(row.height(), 160);
    EXPECT_LE(row.sizeInBytes(), 64 * 1024);

    const QImage big = vc().pdfImageView->image();
    ASSERT_FALSE(big.isNull());
    // Dividing by the device pixel ratio turns image pixels into the logical size the widget is
    // measured in.
    const QSizeF shownSize = QSizeF(big.size()) / big.devicePixelRatio();
    const QSize view = vc().pdfImageView->size();
    ASSERT_GE(view.width(), 200);
    ASSERT_GE(view.height(), 200);
    // Fitted to the view: inside it, and filling it one way.
    EXPECT_LE(shownSize.width(), view.width() + 1);
    EXPECT_LE(shownSize.height(), view.height() + 1);
    // One side within 2 px of the view means the picture fills it that way; the 1 px slack above
    // allows for rounding.
    EXPECT_TRUE(std::abs(shownSize.width() - view.width()) <= 2 ||
                std::abs(shownSize.height() - view.height()) <= 2)
        << shownSize.width() << "x" << shownSize.height() << " in " << view.width() << "x" << view.height();
    EXPECT_GE(big.width(), 2 * row.width());
    // Both keep the page's shape (612 x 792).
    EXPECT_NEAR(double(row.width()) / row.height(), 612.0 / 792.0, 0.03);
    EXPECT_NEAR(double(big.width()) / big.height(), 612.0 / 792.0, 0.03);
}

TEST_F(HistoryPane, ShowAndHideRequestsCarryTheirValuesAndCompletions) {
    for (int i = 0; i < 3; ++i)
        addRecord(300, 200); // not yet in the table
    ASSERT_EQ(rows(), 0u);
    struct Case {
        const char* name;
        bool show;
        QWidget* pane;
        double lastWidth;
        bool rightward;
    } cases[] = {
        {"show", true, vc().middleRightCustomView, 449, false},
        {"hide", false, vc().middleLeftCustomView, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requests.clear();
        if (c.show)
            vc().showHistoryList();
        else
            vc().hideHistoryList();
        ASSERT_EQ(requests.size(), 1u);
        const auto& r = requests.front();
        EXPECT_EQ(r.pane.data(), c.pane);
        EXPECT_EQ(r.dividerIndex, 0);
        // Show asks for the right pane with last width 449, hide names the left pane with 200 and
        // collapses rightward; both use divider 0 and no animation.
        EXPECT_EQ(r.lastWidth, c.lastWidth);
        EXPECT_EQ(r.animationTime, 0.0);
        EXPECT_EQ(r.collapsesRightward, c.rightward);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown(vc().middleRightCustomView) == c.show; }));
        QCoreApplication::processEvents();
        // Still one request once the pane has settled: the completion sends none of its own.
        EXPECT_EQ(requests.size(), 1u);
        if (c.show) {
            EXPECT_EQ(rows(), 3u); // the completion refilled the table
            EXPECT_EQ(vc().categoryTableView->selectedRow(), 0);
        }
    }
}

// Two picks send two requests with equal values; the second is not dropped, and the pane stays
// shown.
TEST_F(HistoryPane, TwoMenuPicksSendTwoIdenticalShowRequests) {
    delegate_->showHistoryList();
    QCoreApplication::processEvents();
    delegate_->showHistoryList();
    QCoreApplication::processEvents();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.pane.data(), vc().middleRightCustomView.data());
        EXPECT_EQ(r.dividerIndex, 0);
        EXPECT_EQ(r.lastWidth, 449.0);
        EXPECT_EQ(r.animationTime, 0.0);
        EXPECT_FALSE(r.collapsesRightward);
    }
    EXPECT_TRUE(shown(vc().middleRightCustomView));
}

TEST_F(HistoryPane, MenuActionsReachOnlyTheFirstViewController) {
    QWidget plain;
    struct Case {
        const char* name;
        QWidget* mainController;
    } cases[] = {{"no main controller", nullptr}, {"a controller of another class", &plain}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With no main controller, or one that is not a ViewController, the delegate's actions
        // send no request and the pane stays hidden.
        ViewController::mainController = c.mainController;
        delegate_->showHistoryList();
        QCoreApplication::processEvents();
        EXPECT_TRUE(requests.empty());
        EXPECT_FALSE(shown(vc().middleRightCustomView));
        delegate_->hideHistoryList();
        QCoreApplication::processEvents();
        EXPECT_TRUE(requests.empty());
    }

    // Putting the window's controller back lets the last part check the normal route.
    ViewController::mainController = &vc();
    ViewController later; // a later controller never takes the first one's place
    EXPECT_EQ(ViewController::mainController.data(), &vc());
    std::size_t laterRequests = 0;
    // Counting the later controller's requests shows that the menu actions never reach it.
    later.splitView->setRequestObserver([&](const SplitView::PaneRequest&) { ++laterRequests; });

    delegate_->showHistoryList();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(vc().middleRightCustomView); }));
    delegate_->hideHistoryList();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown(vc().middleRightCustomView); }));
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(laterRequests, 0u);
}

} // namespace
