#include "FileActionsFixture.h"

#include "View/MyQLPreviewView.h"
#include "platform/Dispatch.h"
#include "platform/PageReader.h"

#include <QApplication>
#include <QFileInfo>
#include <QScrollBar>

using filetests::FileActionsFixture;

namespace {

class Preview : public FileActionsFixture {
  protected:
    QString pdf(const QString& name, int pages = 1) {
        const QString path = folder(QStringLiteral("in")) + QLatin1Char('/') + name;
        EXPECT_TRUE(testsupport::makeTextPdf(path, pages));
        return path;
    }
    static PreviewPanel* panel() { return PreviewPanel::shared(); }
};

TEST_F(Preview, ShowsTheCurrentRecordsFile) {
    openWindow();
    const QString first = pdf(QStringLiteral("first file.pdf"), 3);
    addRecord(first);
    addRecord(pdf(QStringLiteral("second.pdf")));
    vc().setCurrent_row(0);
    vc().previewBtn->click();
    ASSERT_TRUE(panel());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel()));
    EXPECT_EQ(panel()->dataSource(), static_cast<PreviewPanelDataSource*>(&vc()));
    EXPECT_EQ(panel()->delegate(), &vc());
    EXPECT_EQ(panel()->currentItem(), platform::Url::fileURLWithPath(first));
    EXPECT_EQ(panel()->windowTitle(), QStringLiteral("first file.pdf"));
    ASSERT_TRUE(panel()->previewView());
    // The pages are read on the view's own thread; they come later.
    ASSERT_TRUE(testsupport::waitFor([] { return panel()->previewView()->hasDocument(); }));
    EXPECT_EQ(panel()->previewView()->pageCount(), 3);
}

// A local file is read in place, only what its pages need (Poppler keeps it open meanwhile), and let
// go once the Preview closes or moves on, so a stick can be taken out.
TEST_F(Preview, ReadsALocalFileInPlaceAndLetsItGo) {
    openWindow();
    const QString shown = pdf(QStringLiteral("shown.pdf"), 2);
    const QString other = pdf(QStringLiteral("other.pdf"));
    addRecord(shown);
    addRecord(other);
    vc().setCurrent_row(0);
    vc().previewBtn->click();
    ASSERT_TRUE(testsupport::waitFor([] { return panel()->previewView()->isPageRendered(0); }));
    EXPECT_TRUE(testsupport::holdsDescriptorOf(shown)) << "the file on show was not read in place";

    panel()->close();
    EXPECT_FALSE(panel()->previewView()->hasDocument());
    EXPECT_TRUE(testsupport::waitFor([] { return platform::busyReaders() == 0; }));
    EXPECT_FALSE(testsupport::holdsDescriptorOf(shown)) << "after the Preview closed";
    // Shown again, it is read again.
    vc().previewBtn->click();
    ASSERT_TRUE(testsupport::waitFor([] { return panel()->previewView()->hasDocument(); }));
    EXPECT_EQ(panel()->previewView()->pageCount(), 2);

    vc().setCurrent_row(1);
    vc().previewBtn->click();
    ASSERT_TRUE(testsupport::waitFor([] { return panel()->previewView()->hasDocument(); }));
    EXPECT_EQ(panel()->previewView()->pageCount(), 1);
    EXPECT_TRUE(testsupport::waitFor([] { return platform::busyReaders() == 0; }));
    EXPECT_FALSE(testsupport::holdsDescriptorOf(shown)) << "after it moved to another file";
    panel()->close();
}

// Poppler takes a file of any size in place: a PDF of 2.5 GB (past what a length in an int can hold)
// previews as any other.
TEST_F(Preview, ShowsAFileOfGigabytes) {
    openWindow();
    const QString large = folder(QStringLiteral("in")) + QStringLiteral("/large.pdf");
    ASSERT_TRUE(testsupport::makeLargePdf(large, 5ll << 29)); // sparse: it costs no disk
    ASSERT_GT(QFileInfo(large).size(), 0x7fffffffll);
    addRecord(large);
    vc().setCurrent_row(0);
    vc().previewBtn->click();
    ASSERT_TRUE(testsupport::waitFor([] { return panel()->previewView()->isPageRendered(0); }, 10000));
    EXPECT_EQ(panel()->previewView()->pageCount(), 1);
    panel()->close();
}

// A share's file is read by a page reader, holding no descriptor here; a reader whose share stopped
// answering holds up no other file: the Preview moves on to the next one at once. The stand-in
// reader opens any file as two pages, then never answers again, as a reader on a silent share.
TEST_F(Preview, AShareThatStopsAnsweringHoldsUpNoOtherFile) {
    testsupport::FuseShare share(tempPath(QStringLiteral("share")));
    if (const QString why = share.mount(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    openWindow();
    const QString remote = share.point() + QStringLiteral("/remote.pdf");
    ASSERT_TRUE(testsupport::makeTextPdf(share.backing() + QStringLiteral("/remote.pdf"), 3));
    const QString local = pdf(QStringLiteral("local.pdf"), 2);
    addRecord(remote);
    addRecord(local);

    vc().setCurrent_row(0);
    vc().previewBtn->click();
    ASSERT_TRUE(testsupport::waitFor([] { return panel()->previewView()->isPageRendered(0); }));
    EXPECT_EQ(panel()->previewView()->pageCount(), 3);
    EXPECT_FALSE(testsupport::holdsDescriptorOf(remote)) << "a descriptor of the share's file is open";
    EXPECT_EQ(testsupport::pageReadersOf(remote), 1);
    panel()->close();
    EXPECT_TRUE(testsupport::waitFor([&] { return testsupport::pageReadersOf(remote) == 0; }, 2000));

    const QString silent = tempPath(QStringLiteral("silent-reader"));
    const QString started = tempPath(QStringLiteral("silent-reader-started"));
    ASSERT_TRUE(
        testsupport::writeFile(silent, "#!/bin/sh\n: > '" + QFile::encodeName(started) +
                                           "'\nprintf '\\001\\000\\000\\000\\002\\000\\000\\000' >&3\n"
                                           "exec sleep 600\n"));
    ASSERT_TRUE(QFile::setPermissions(silent, QFile::ReadOwner | QFile::ExeOwner));
    platform::PageReader::setProgram(silent);
    struct Restore {
        ~Restore() { platform::PageReader::setProgram(QStringLiteral(DRALVEN_PAGE_READER)); }
    } restore;
    vc().previewBtn->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return QFileInfo::exists(started); }, 5000));
    EXPECT_TRUE(panel()->previewView()->isOpening());

    vc().setCurrent_row(1);
    vc().previewBtn->click();
    EXPECT_TRUE(testsupport::waitFor([] { return panel()->previewView()->isPageRendered(0); }, 10000))
        << "the local file waits behind the share's";
    EXPECT_EQ(panel()->previewView()->pageCount(), 2);

    // A share that stopped answering before its file is opened: even the look at where the file lives
    // does not come back.
    platform::PageReader::setProgram(QStringLiteral(DRALVEN_PAGE_READER));
    ASSERT_TRUE(testsupport::writeFile(share.silent(), "hang"));
    vc().setCurrent_row(0);
    vc().previewBtn->click();
    QTest::qWait(300);
    EXPECT_TRUE(panel()->previewView()->isOpening());
    vc().setCurrent_row(1);
    vc().previewBtn->click();
    EXPECT_TRUE(testsupport::waitFor([] { return panel()->previewView()->isPageRendered(0); }, 10000))
        << "the local file waits behind the silent share's";
    QFile::remove(share.silent());
    panel()->close();
}

TEST_F(Preview, DataSourceGivesOneItemAndTheEmptyPathWithoutRecord) {
    openWindow();
    const QString file = pdf(QStringLiteral("a.pdf"));
    const platform::Url none = platform::Url::fileURLWithPath(QString());
    ViewController bare; // never shown: it has no presenter
    EXPECT_EQ(bare.numberOfPreviewItems(nullptr), 1);
    EXPECT_EQ(bare.previewPanel(nullptr, 0), none);

    struct Case {
        const char* label;
        bool record;
        std::int64_t row;
        std::int64_t index;
        bool expectFile;
    } cases[] = {{"empty history", false, 0, 0, false},
                 {"current record", true, 0, 0, true},
                 {"any index gives the current record", true, 0, 7, true},
                 {"row past the end", true, 1, 0, false},
                 {"negative row", true, -1, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.record && vc().cateService->cates().empty())
            addRecord(file);
        vc().setCurrent_row(c.row);
        EXPECT_EQ(vc().numberOfPreviewItems(panel()), 1);
        EXPECT_EQ(vc().previewPanel(panel(), c.index),
                  c.expectFile ? platform::Url::fileURLWithPath(file) : none);
    }
}

TEST_F(Preview, PanelWithoutRecordShowsItsEmptyState) {
    openWindow();
    panel()->setDataSource(&vc());
    EXPECT_EQ(testsupport::closeNextAlert([&] { panel()->makeKeyAndOrderFront(); }), QString());
    EXPECT_TRUE(panel()->isVisible());
    ASSERT_TRUE(testsupport::waitFor([] { return !panel()->previewView()->isOpening(); }));
    EXPECT_FALSE(panel()->previewView()->hasDocument());
    EXPECT_EQ(panel()->previewView()->pageCount(), 0);
    EXPECT_EQ(panel()->previewView()->statusText(), MyQLPreviewView::emptyText());
    // The empty path names the process's current folder; that is no item to name in the title.
    EXPECT_EQ(panel()->windowTitle(), QStringLiteral("Preview"));
}

TEST_F(Preview, PanelForgetsADataSourceThatIsGone) {
    auto* bare = new ViewController;
    panel()->setDataSource(bare);
    delete bare;
    EXPECT_EQ(panel()->dataSource(), nullptr);
    panel()->reloadData(); // nothing left to ask
    EXPECT_TRUE(panel()->currentItem().isEmpty());
}

TEST_F(Preview, EmptyHistoryDoesNothing) {
    openWindow();
    panel()->setDataSource(nullptr);
    const platform::Url before = panel()->currentItem();
    vc().previewBtn->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_EQ(panel()->dataSource(), nullptr);
    EXPECT_EQ(panel()->currentItem(), before);
}

TEST_F(Preview, WorksWhileAJobRuns) {
    openWindow();
    const CategoryInfoPtr record = startHeldRun(QStringLiteral("busy.pdf"));
    ASSERT_TRUE(record);
    vc().previewBtn->click();
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_EQ(panel()->currentItem(), record->url());
    EXPECT_TRUE(testsupport::waitFor([] { return panel()->previewView()->hasDocument(); }));
}

TEST_F(Preview, SecondPreviewBringsTheSamePanelWithTheNewerRecord) {
    openWindow();
    addRecord(pdf(QStringLiteral("old.pdf")));
    vc().previewAction();
    PreviewPanel* shown = panel();
    ASSERT_TRUE(shown && shown->isVisible());
    const QString newer = pdf(QStringLiteral("new.pdf"), 2);
    addRecord(newer);
    vc().previewAction();
    EXPECT_EQ(panel(), shown);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->currentItem(), platform::Url::fileURLWithPath(newer));
    EXPECT_TRUE(testsupport::waitFor([&] { return shown->previewView()->pageCount() == 2; }));
    EXPECT_EQ(QApplication::topLevelWidgets().count(shown), 1);

    // Preview again on the same record keeps the pages already shown instead of reading them anew.
    MyQLPreviewView* view = shown->previewView();
    ASSERT_TRUE(testsupport::waitFor([&] { return view->isPageRendered(0); }));
    const std::int64_t renderings = view->renderCount();
    vc().previewAction();
    EXPECT_TRUE(view->hasDocument());
    EXPECT_TRUE(view->isPageRendered(0));
    EXPECT_EQ(view->renderCount(), renderings);
}

TEST_F(Preview, PreviewViewNeverTakesTheFocus) {
    openWindow();
    addRecord(pdf(QStringLiteral("pages.pdf"), 4));
    vc().previewAction();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel()));
    MyQLPreviewView* view = panel()->previewView();
    EXPECT_FALSE(view->acceptsFirstResponder());
    EXPECT_FALSE(view->becomeFirstResponder());

    // A field of the test's own in the panel holds the focus; asking for the view and clicking
    // into it must leave it there.
    auto* holder = new QLineEdit(panel());
    holder->show();
    holder->setFocus();
    ASSERT_TRUE(testsupport::waitFor([&] { return holder->hasFocus(); }, 5000));
    struct Case {
        const char* label;
        std::function<void()> attempt;
    } cases[] = {
        {"setFocus on the view", [&] { view->setFocus(Qt::OtherFocusReason); }},
        {"setFocus on its viewport", [&] { view->viewport()->setFocus(Qt::OtherFocusReason); }},
        {"click into the pages",
         [&] { QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->viewport()->rect().center()); }},
        {"tab", [&] { QTest::keyClick(holder, Qt::Key_Tab); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.attempt();
        QCoreApplication::processEvents();
        QWidget* focus = QApplication::focusWidget();
        EXPECT_TRUE(focus != view && !view->isAncestorOf(focus));
        EXPECT_EQ(focus, holder);
    }
    delete holder;
    // With nothing else to hold it, the focus still does not land in the view.
    view->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(!focus || (focus != view && !view->isAncestorOf(focus)));
}

} // namespace
