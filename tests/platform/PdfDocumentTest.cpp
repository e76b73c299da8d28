#include "platform/PdfDocument.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct OpenCase {
    const char* name;
    std::function<bool(const QString&)> make;
    bool opens;
};

class PdfDocumentOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(PdfDocumentOpen, OnlyRegularFilesThatNameThemselvesPdf) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.pdf"));
    ASSERT_TRUE(GetParam().make(path));
    // From the file, and from its bytes read whole: the same answers.
    for (const bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory ? "in memory" : "from the file");
        const auto document =
            inMemory ? platform::PdfDocument::openInMemory(path) : platform::PdfDocument::open(path);
        EXPECT_EQ(document != nullptr, GetParam().opens);
        if (document) {
            EXPECT_EQ(document->pageCount(), 1);
            EXPECT_EQ(document->mediaBox(0).size(), QSizeF(612, 792));
            EXPECT_FALSE(document->renderPage(0, QSize(120, 160)).isNull());
        }
    }
}

// Any child's copy of a descriptor of a file on a FUSE share waits for its server when it is closed:
// such a file is read whole, and the document keeps no descriptor of it. A local file is read in place.
TEST(PdfDocumentOnAShare, IsReadWholeAndHoldsNoDescriptor) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    testsupport::FuseShare share(dir.filePath(QStringLiteral("share")));
    if (const QString why = share.mount(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString local = dir.filePath(QStringLiteral("local.pdf"));
    ASSERT_TRUE(testsupport::makeTextPdf(local, 2));
    ASSERT_TRUE(testsupport::makeTextPdf(share.backing() + QStringLiteral("/shared.pdf"), 2));
    const QString shared = share.point() + QStringLiteral("/shared.pdf");
    EXPECT_FALSE(platform::PdfDocument::readsWhole(local));
    EXPECT_TRUE(platform::PdfDocument::readsWhole(shared));

    const auto document = platform::PdfDocument::open(shared);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->pageCount(), 2);
    EXPECT_FALSE(document->renderPage(1, QSize(120, 160)).isNull());
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd"))
                                   .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        EXPECT_NE(fd.symLinkTarget(), shared) << "a descriptor of the share's file is open";
}

// A text PDF with `count` bytes of `fill` before its header.
bool paddedPdf(const QString& path, int count, char fill) {
    if (!testsupport::makeTextPdf(path))
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pdf = QByteArray(count, fill) + f.readAll();
    f.close();
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(pdf) == pdf.size();
}

INSTANTIATE_TEST_SUITE_P(
    Files, PdfDocumentOpen,
    ::testing::Values(
        OpenCase{"PhotoPage", [](const QString& p) { return testsupport::makePhotoPdf(p, 600); }, true},
        OpenCase{"JunkBeforeHeader", [](const QString& p) { return paddedPdf(p, 300, 'x'); }, true},
        OpenCase{"HeaderPastFirstKilobyte", [](const QString& p) { return paddedPdf(p, 1100, ' '); }, false},
        // Poppler would scan all of it to rebuild a PDF; the header test answers at once.
        OpenCase{"Zeros", [](const QString& p) { return testsupport::makeZerosFile(p, 64ll << 20); }, false},
        OpenCase{"Empty", [](const QString& p) { return testsupport::makeZerosFile(p, 0); }, false},
        // Opening a FIFO for reading would wait for a writer forever.
        OpenCase{"Fifo",
                 [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
