#include "OneShare.h"
#include "TestSupport.h"
#include "View/MyQLPreviewView.h"
#include "View/VorelQuickLookItem.h"
#include "platform/Dispatch.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using platform::Url;

TEST(VorelQuickLookItem, HoldsWhatWasLastSet) {
    VorelQuickLookItem item;
    EXPECT_FALSE(item.previewItemURL());
    EXPECT_FALSE(item.previewItemTitle());
    const Url url = Url::fileURLWithPath(QStringLiteral("/tmp/a b.pdf"));
    item.setPreviewItemURL(url);
    item.setPreviewItemTitle(QStringLiteral("a b.pdf"));
    ASSERT_TRUE(item.previewItemURL());
    EXPECT_TRUE(*item.previewItemURL() == url);
    EXPECT_EQ(item.previewItemTitle(), QStringLiteral("a b.pdf"));
    item.setPreviewItemURL(std::nullopt);
    item.setPreviewItemTitle(std::nullopt);
    EXPECT_FALSE(item.previewItemURL());
    EXPECT_FALSE(item.previewItemTitle());
}

namespace {

const QColor kBackground(0x7a, 0x7a, 0x7a);

class PreviewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        edit = new QLineEdit;
        preview = new MyQLPreviewView;
        layout->addWidget(edit);
        layout->addWidget(preview);
        window.resize(400, 500);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        edit->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }));
    }
    // A rendering still running at the end would outlive the test's files.
    void TearDown() override {
        EXPECT_TRUE(testsupport::waitFor([] { return platform::busyReaders() == 0; }));
    }

    void open(const QString& path) {
        preview->setPreviewItem(Url::fileURLWithPath(path));
        ASSERT_TRUE(testsupport::waitFor([&] { return !preview->isOpening(); }));
        ASSERT_TRUE(preview->hasDocument());
    }
    void scrollTo(int page) {
        preview->verticalScrollBar()->setValue(preview->pageRect(page).top());
        shown = preview->viewport()->grab().toImage();
    }
    // The page's slot in the last grab.
    QRect slot(int page) const { return preview->pageRect(page).translated(preview->widget()->pos()); }
    // Pixels of the slot that are neither white nor grey: a photo's, never a text page's.
    int colouredPixels(int page) const {
        int count = 0;
        const QRect r = slot(page).intersected(shown.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = shown.pixelColor(x, y);
                count += std::abs(c.red() - c.blue()) > 40 || std::abs(c.green() - c.blue()) > 40;
            }
        return count;
    }
    int darkPixels(int page) const {
        int count = 0;
        const QRect r = slot(page).intersected(shown.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                count += shown.pixelColor(x, y).lightness() < 128;
        return count;
    }
    QColor centreOf(int page) const {
        return shown.pixelColor(slot(page).intersected(shown.rect()).center());
    }

    QTemporaryDir dir;
    QWidget window;
    QLineEdit* edit = nullptr;
    MyQLPreviewView* preview = nullptr;
    QImage shown;
};

// Pages that each show the same large noise JPEG: every one is slow to render, as photos are.
bool makePhotoPages(const QString& path, int pages, int pixels) {
    QImage image(pixels, pixels, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < pixels; ++y)
        random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), pixels);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPEG", 90))
        return false;
    const QByteArray content = "q 612 0 0 792 0 0 cm /Im1 Do Q";
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(5 + i) + " 0 R ";
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>",
        "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(pixels) + " /Height " +
            QByteArray::number(pixels) +
            " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " +
            QByteArray::number(jpeg.size()) + " >>\nstream\n" + jpeg + "\nendstream",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream"};
    for (int i = 0; i < pages; ++i)
        objects
            << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 3 0 R "
               ">> >> /Contents 4 0 R >>";
    return testsupport::writePdfObjects(path, objects);
}

// Polls without running the event loop, so that nothing is painted meanwhile.
bool waitWithoutPainting(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

TEST_F(PreviewTest, NeverTakesTheFocus) {
    EXPECT_FALSE(preview->acceptsFirstResponder());
    EXPECT_FALSE(preview->becomeFirstResponder());
    EXPECT_TRUE(edit->hasFocus());

    QTest::mouseClick(preview->viewport(), Qt::LeftButton, {}, QPoint(50, 50));
    QCoreApplication::processEvents();
    EXPECT_TRUE(edit->hasFocus());

    preview->setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_NE(QApplication::focusWidget(), preview);

    preview->viewport()->setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(edit->hasFocus());
}

TEST_F(PreviewTest, NothingToShowGivesTheEmptyState) {
    const QString text = dir.filePath(QStringLiteral("note.pdf"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a pdf");
    f.close();
    const QString zeros = dir.filePath(QStringLiteral("download.pdf"));
    ASSERT_TRUE(testsupport::makeZerosFile(zeros, 256ll * 1024 * 1024));
    struct Case {
        const char* name;
        std::optional<Url> url;
    };
    const Case cases[] = {
        {"no item", std::nullopt},
        {"missing file", Url::fileURLWithPath(dir.filePath(QStringLiteral("gone.pdf")))},
        {"not a PDF", Url::fileURLWithPath(text)},
        {"a file of zeros", Url::fileURLWithPath(zeros)},
        {"a folder", Url::fileURLWithPath(dir.path())},
        {"not a file URL", Url::fromString(QStringLiteral("https://example.com/a.pdf"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        preview->setPreviewItem(c.url);
        ASSERT_TRUE(testsupport::waitFor([&] { return !preview->isOpening(); }));
        EXPECT_FALSE(preview->hasDocument());
        EXPECT_EQ(preview->pageCount(), 0);
        EXPECT_EQ(preview->statusText(), MyQLPreviewView::emptyText());
        const QImage image = preview->grab().toImage();
        EXPECT_EQ(image.pixelColor(2, 2), kBackground);
        // The text is drawn in the middle, lighter than the background.
        bool lettering = false;
        for (int x = 0; x < image.width() && !lettering; ++x)
            lettering = image.pixelColor(x, image.height() / 2).lightness() > 0xc0;
        EXPECT_TRUE(lettering);
        EXPECT_EQ(preview->renderCount(), 0);
    }
    EXPECT_EQ(MyQLPreviewView::emptyText(), QStringLiteral("No Preview"));
}

TEST_F(PreviewTest, PhotoPageArrivesAfterItsWhitePlaceholder) {
    const QString path = dir.filePath(QStringLiteral("photo.pdf"));
    ASSERT_TRUE(testsupport::makePhotoPdf(path, 3000));
    preview->setPreviewItem(Url::fileURLWithPath(path));
    // Back at once: the file is being read elsewhere, and it is not called unopenable meanwhile.
    EXPECT_TRUE(preview->isOpening());
    EXPECT_FALSE(preview->hasDocument());
    EXPECT_EQ(preview->pageCount(), 0);
    EXPECT_EQ(preview->statusText(), QString());
    const QImage opening = preview->grab().toImage();
    EXPECT_EQ(opening.pixelColor(opening.rect().center()), kBackground);

    ASSERT_TRUE(testsupport::waitFor([&] { return preview->hasDocument(); }));
    EXPECT_EQ(preview->pageCount(), 1);
    scrollTo(0);
    // Painting never renders: the page is a white sheet of its size until its picture comes.
    EXPECT_EQ(preview->renderCount(), 0);
    EXPECT_FALSE(preview->isPageRendered(0));
    EXPECT_EQ(centreOf(0), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(2, 2), kBackground);

    ASSERT_TRUE(testsupport::waitFor([&] { return preview->isPageRendered(0); }));
    EXPECT_EQ(preview->renderCount(), 1);
    scrollTo(0);
    EXPECT_GT(colouredPixels(0), slot(0).width() * slot(0).height() / 2);
}

TEST_F(PreviewTest, LongFileIsLaidOutOffTheGuiThreadAndScrolledToItsEnd) {
    const QString path = dir.filePath(QStringLiteral("long file.pdf"));
    ASSERT_TRUE(testsupport::makeTextPdf(path, 2000));
    preview->setPreviewItem(Url::fileURLWithPath(path));
    // No page box has been read here: the layout comes later, whole.
    EXPECT_TRUE(preview->isOpening());
    EXPECT_EQ(preview->pageCount(), 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return preview->hasDocument(); }));
    EXPECT_EQ(preview->pageCount(), 2000);

    scrollTo(0);
    ASSERT_TRUE(testsupport::waitFor([&] { return preview->isPageRendered(0); }));
    const std::int64_t atTop = preview->renderCount();
    EXPECT_LE(atTop, 2);
    // Pages fill the width but for the margins, on the neutral background.
    EXPECT_GT(preview->pageRect(0).width(), preview->viewport()->width() - 60);

    preview->verticalScrollBar()->setValue(preview->verticalScrollBar()->maximum());
    shown = preview->viewport()->grab().toImage();
    EXPECT_FALSE(preview->isPageRendered(1999));
    EXPECT_EQ(darkPixels(1999), 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return preview->isPageRendered(1999); }));
    shown = preview->viewport()->grab().toImage();
    EXPECT_GT(darkPixels(1999), 0);
    EXPECT_LE(preview->renderCount(), atTop + 2);
    EXPECT_LE(preview->cachedBytes(), preview->cacheBudget());

    // A small budget keeps only the pages in sight; the others go and come back when shown again.
    preview->setCacheBudget(1);
    EXPECT_GT(preview->cachedBytes(), 0);
    EXPECT_FALSE(preview->isPageRendered(0));
    EXPECT_TRUE(preview->isPageRendered(1999));
    scrollTo(0);
    ASSERT_TRUE(testsupport::waitFor([&] { return preview->isPageRendered(0); }));
    EXPECT_FALSE(preview->isPageRendered(1999));

    // A wider window keeps the reader's place.
    scrollTo(1500);
    window.resize(600, 500);
    ASSERT_TRUE(testsupport::waitFor([&] { return preview->pageRect(0).width() > 500; }));
    EXPECT_EQ(preview->verticalScrollBar()->value(), preview->pageRect(1500).top());

    preview->setPreviewItem(std::nullopt);
    EXPECT_FALSE(preview->hasDocument());
    EXPECT_EQ(preview->cachedBytes(), 0);
    EXPECT_EQ(preview->statusText(), MyQLPreviewView::emptyText());
}

TEST_F(PreviewTest, PagesThatLeftTheViewportBeforeTheirTurnAreNotRendered) {
    const QString path = dir.filePath(QStringLiteral("album.pdf"));
    ASSERT_TRUE(makePhotoPages(path, 12, 2600));
    open(path);
    EXPECT_EQ(preview->pageCount(), 12);
    scrollTo(0);
    // Pages 5 and 6 are asked for together, 5 first; then 6 leaves while 5 stays in sight. The reader
    // comes to page 6 only once it has drawn page 5, whenever it starts: by then page 6 has left.
    QScrollBar* bar = preview->verticalScrollBar();
    const int height = preview->viewport()->height();
    bar->setValue(preview->pageRect(6).top() - height / 2);
    shown = preview->viewport()->grab().toImage();
    bar->setValue(preview->pageRect(6).top() - height);
    // Nothing is painted until the reader is through: the scroll alone tells it that page 6 left.
    ASSERT_TRUE(waitWithoutPainting([] { return platform::busyReaders() == 0; }));
    scrollTo(11);
    ASSERT_TRUE(testsupport::waitFor([&] { return preview->isPageRendered(11); }));
    // Page 5 was in sight at its turn; page 6 was not.
    EXPECT_TRUE(preview->isPageRendered(5));
    EXPECT_FALSE(preview->isPageRendered(6));
    EXPECT_LE(preview->renderCount(), 3);

    // A skipped page is not lost: shown again, it comes.
    scrollTo(6);
    ASSERT_TRUE(testsupport::waitFor([&] { return preview->isPageRendered(6); }));
    scrollTo(6);
    EXPECT_GT(colouredPixels(6), 0);
}

TEST_F(PreviewTest, SwitchingItemsNeverShowsTheOldFilesPages) {
    const QString photo = dir.filePath(QStringLiteral("landscape photo.pdf"));
    const QString text = dir.filePath(QStringLiteral("letter.pdf"));
    ASSERT_TRUE(testsupport::makePhotoPdf(photo, 3000, 792, 612));
    ASSERT_TRUE(testsupport::makeTextPdf(text, 3));
    struct Case {
        const char* name;
        bool photoLaidOut; // switched while the photo's page renders, or while the photo still opens
    } cases[] = {{"while its page renders", true}, {"while it opens", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        preview->setPreviewItem(Url::fileURLWithPath(photo));
        if (c.photoLaidOut) {
            ASSERT_TRUE(testsupport::waitFor([&] { return preview->hasDocument(); }));
            scrollTo(0); // the photo's rendering is asked for
            EXPECT_FALSE(preview->isPageRendered(0));
        }
        preview->setPreviewItem(Url::fileURLWithPath(text));
        EXPECT_EQ(preview->pageCount(), 0);
        EXPECT_EQ(preview->renderCount(), 0);
        ASSERT_TRUE(testsupport::waitFor([&] { return preview->hasDocument(); }));
        scrollTo(0);
        // The reader answers in order: once the letter's first page is here, the photo's came and went.
        ASSERT_TRUE(testsupport::waitFor([&] { return preview->isPageRendered(0); }));
        scrollTo(0);
        EXPECT_EQ(preview->pageCount(), 3);
        EXPECT_GT(preview->pageRect(0).height(), preview->pageRect(0).width());
        EXPECT_LE(preview->renderCount(), 2);
        EXPECT_GT(darkPixels(0), 0);
        EXPECT_EQ(colouredPixels(0), 0);
    }
}

namespace {

// A page of one shape between Letter pages, in a window-sized Preview, from the local disk and from a
// FUSE share. One share serves the table.
struct Shape {
    const char* name;
    QSizeF page; // points
};

class PreviewOfShapes : public testsupport::TestWithOneShare<Shape> {
  protected:
    void SetUp() override {
        preview = std::make_unique<MyQLPreviewView>();
        preview->resize(1600, 1000);
        preview->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(preview.get()));
    }
    void TearDown() override {
        preview.reset();
        EXPECT_TRUE(testsupport::waitFor([] { return platform::busyReaders() == 0; }));
    }

    // Every page in sight shows its box where the viewport shows it: black down its middle, white
    // beside it.
    void expectPagesDrawn(const QImage& shown) const {
        const QRect viewport = preview->viewport()->rect();
        const QPoint offset = preview->widget()->pos();
        for (int page = 0; page < preview->pageCount(); ++page) {
            const QRect slot = preview->pageRect(page).translated(offset);
            const QRect seen = slot.intersected(viewport);
            if (seen.isEmpty())
                continue;
            // The grab is in device pixels.
            const qreal ratio = shown.devicePixelRatio();
            const auto at = [&](int x, int y) {
                return shown.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
            };
            int blank = 0;
            int rows = 0;
            for (int y = seen.top(); y <= seen.bottom(); y += 3) {
                const double along = (y - slot.top() + 0.5) / slot.height();
                if (along < 0.03 || along > 0.97)
                    continue;
                ++rows;
                blank += at(slot.center().x(), y).lightness() > 60 ||
                         at(slot.left() + slot.width() / 10, y).lightness() < 200;
            }
            EXPECT_EQ(blank, 0) << "page " << page + 1 << ": " << blank << " of " << rows
                                << " rows not drawn, at scroll " << preview->verticalScrollBar()->value();
        }
    }

    std::unique_ptr<MyQLPreviewView> preview;
};

// Scrolled through to its end, every page is drawn; the share's pictures are the local disk's, pixel
// for pixel; and no picture held is larger than a page drawn whole may be.
TEST_P(PreviewOfShapes, EveryPageIsDrawnAlikeFromEitherRoad) {
    const QList<QSizeF> pages{{612, 792}, GetParam().page, {612, 792}, {612, 792}};
    QTemporaryDir dir;
    QStringList paths{dir.filePath(QStringLiteral("pages.pdf"))};
    ASSERT_TRUE(testsupport::makeBoxPdf(paths[0], pages));
    if (skipped_.isEmpty()) {
        ASSERT_TRUE(testsupport::makeBoxPdf(share_->backing() + QStringLiteral("/pages.pdf"), pages));
        paths << share_->point() + QStringLiteral("/pages.pdf");
    } else {
        std::printf("[   NOTE   ] the share's half skipped: %s\n", skipped_.toUtf8().constData());
    }
    std::vector<QImage> firstRoad;
    for (const QString& path : paths) {
        const bool onShare = path != paths[0];
        SCOPED_TRACE(onShare ? "on a FUSE share" : "on the local disk");
        preview->setPreviewItem(Url::fileURLWithPath(path));
        ASSERT_TRUE(testsupport::waitFor([&] { return !preview->isOpening(); }));
        ASSERT_TRUE(preview->hasDocument());
        ASSERT_EQ(preview->pageCount(), 4);
        QScrollBar* bar = preview->verticalScrollBar();
        std::vector<QImage> grabs;
        for (int value = 0;; value += preview->viewport()->height()) {
            bar->setValue(std::min(value, bar->maximum()));
            const QRect shown = preview->viewport()->rect().translated(-preview->widget()->pos());
            ASSERT_TRUE(testsupport::waitFor([&] {
                for (int page = 0; page < preview->pageCount(); ++page)
                    if (preview->pageRect(page).intersects(shown) && !preview->isPageRendered(page))
                        return false;
                return true;
            })) << "not drawn at scroll "
                << bar->value();
            grabs.push_back(preview->viewport()->grab().toImage());
            expectPagesDrawn(grabs.back());
            EXPECT_LE(preview->largestPicturePixels(), MyQLPreviewView::kWholePagePixels);
            if (bar->value() >= bar->maximum())
                break;
        }
        // Narrower, the pictures at hand stand in, scaled, until the new ones come.
        preview->resize(1200, 1000);
        ASSERT_FALSE(preview->isPageRendered(preview->pageCount() - 1));
        expectPagesDrawn(preview->viewport()->grab().toImage());
        preview->resize(1600, 1000);
        if (firstRoad.empty()) {
            firstRoad = std::move(grabs);
            continue;
        }
        ASSERT_EQ(grabs.size(), firstRoad.size());
        for (std::size_t i = 0; i < grabs.size(); ++i)
            EXPECT_TRUE(grabs[i] == firstRoad[i]) << "the roads differ at step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, PreviewOfShapes,
                         ::testing::Values(Shape{"Letter", {612, 792}}, Shape{"Tall", {612, 14400}},
                                           Shape{"Wide", {14400, 612}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
