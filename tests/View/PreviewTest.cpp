#include "TestSupport.h"
#include "View/MyQLPreviewView.h"
#include "View/VorelQuickLookItem.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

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

    QTemporaryDir dir;
    QWidget window;
    QLineEdit* edit = nullptr;
    MyQLPreviewView* preview = nullptr;
};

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
    struct Case {
        const char* name;
        std::optional<Url> url;
    };
    const Case cases[] = {
        {"no item", std::nullopt},
        {"missing file", Url::fileURLWithPath(dir.filePath(QStringLiteral("gone.pdf")))},
        {"not a PDF", Url::fileURLWithPath(text)},
        {"not a file URL", Url::fromString(QStringLiteral("https://example.com/a.pdf"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        preview->setPreviewItem(c.url);
        EXPECT_FALSE(preview->hasDocument());
        EXPECT_EQ(preview->pageCount(), 0);
        preview->grab();
        EXPECT_EQ(preview->renderCount(), 0);
    }
    EXPECT_EQ(MyQLPreviewView::emptyText(), QStringLiteral("No Preview"));
}

TEST_F(PreviewTest, RendersOnlyThePagesInSight) {
    const QString path = dir.filePath(QStringLiteral("long file.pdf"));
    ASSERT_TRUE(testsupport::makeTextPdf(path, 500));
    preview->setPreviewItem(Url::fileURLWithPath(path));
    ASSERT_TRUE(preview->hasDocument());
    EXPECT_EQ(preview->pageCount(), 500);

    const QImage first = preview->grab().toImage();
    EXPECT_GE(preview->renderCount(), 1);
    EXPECT_LE(preview->renderCount(), 3);
    // Pages fill the width but for the margins, on the neutral background.
    const QRect page0 = preview->pageRect(0);
    EXPECT_GT(page0.width(), preview->viewport()->width() - 60);
    EXPECT_EQ(first.pixelColor(2, 2), QColor(0x7a, 0x7a, 0x7a));

    preview->verticalScrollBar()->setValue(preview->pageRect(250).top());
    preview->grab();
    EXPECT_LE(preview->renderCount(), 6);
    EXPECT_LE(preview->cachedBytes(), preview->cacheBudget());

    // A small budget keeps only what was shown last.
    preview->setCacheBudget(1);
    EXPECT_EQ(preview->cachedBytes(), 0);
    preview->grab();
    EXPECT_GT(preview->cachedBytes(), 0);

    preview->setPreviewItem(std::nullopt);
    EXPECT_FALSE(preview->hasDocument());
    EXPECT_EQ(preview->cachedBytes(), 0);
}
