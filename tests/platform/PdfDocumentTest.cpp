#include "platform/PdfDocument.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct OpenCase {
    const char* name;
    std::function<bool(const QString&)> make;
    bool opens;
};

// One share for the table: mounting one per case would cost more than the cases.
class PdfDocumentOpen : public ::testing::TestWithParam<OpenCase> {
  protected:
    static void SetUpTestSuite() {
        root_ = std::make_unique<QTemporaryDir>();
        share_ = std::make_unique<testsupport::FuseShare>(root_->filePath(QStringLiteral("share")));
        skipped_ = share_->mount();
    }
    static void TearDownTestSuite() {
        share_.reset();
        root_.reset();
    }
    static inline std::unique_ptr<QTemporaryDir> root_;
    static inline std::unique_ptr<testsupport::FuseShare> share_;
    static inline QString skipped_;
};

// On the local disk Poppler reads the file here; on a FUSE share the page reader does: the same
// answers either way.
TEST_P(PdfDocumentOpen, OnlyRegularFilesThatNameThemselvesPdf) {
    QTemporaryDir dir;
    const QString name = QStringLiteral("%1.pdf").arg(QString::fromLatin1(GetParam().name));
    const QString local = dir.filePath(name);
    ASSERT_TRUE(GetParam().make(local));
    QStringList paths = {local};
    if (skipped_.isEmpty()) {
        ASSERT_TRUE(GetParam().make(share_->backing() + QLatin1Char('/') + name));
        paths.append(share_->point() + QLatin1Char('/') + name);
    } else {
        std::printf("[   NOTE   ] the share's half skipped: %s\n", skipped_.toUtf8().constData());
    }
    for (const QString& path : paths) {
        const bool onShare = path != local;
        SCOPED_TRACE(onShare ? "on a FUSE share" : "on the local disk");
        const auto document = platform::PdfDocument::open(path);
        EXPECT_EQ(document != nullptr, GetParam().opens);
        if (document) {
            EXPECT_EQ(document->readsApart(), onShare);
            EXPECT_EQ(document->pageCount(), 1);
            EXPECT_EQ(document->mediaBox(0).size(), QSizeF(612, 792));
            EXPECT_TRUE(document->mediaBox(1).isEmpty());
            EXPECT_FALSE(document->renderPage(0, QSize(120, 160)).isNull());
            EXPECT_TRUE(document->renderPage(1, QSize(120, 160)).isNull());
        }
    }
}

class PdfDocumentOnAShare : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        share_ = std::make_unique<testsupport::FuseShare>(dir_.filePath(QStringLiteral("share")));
    }
    QString mount() { return share_->mount(); }
    QString onShare(const QString& name) const { return share_->point() + QLatin1Char('/') + name; }
    QString backing(const QString& name) const { return share_->backing() + QLatin1Char('/') + name; }
    QTemporaryDir dir_;
    std::unique_ptr<testsupport::FuseShare> share_;
};

// Any child's copy of a descriptor of a file on a FUSE share waits for its server when it is closed:
// such a file is read by a page reader, and the app keeps no descriptor of it; the reader ends with
// the document. A local file is read in place by Poppler, from the file, which it keeps open.
TEST_F(PdfDocumentOnAShare, IsReadApartAndHoldsNoDescriptor) {
    if (const QString why = mount(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString local = dir_.filePath(QStringLiteral("local.pdf"));
    ASSERT_TRUE(testsupport::makePhotoPdf(local, 300));
    ASSERT_TRUE(QFile::copy(local, backing(QStringLiteral("shared.pdf"))));
    const QString shared = onShare(QStringLiteral("shared.pdf"));

    const auto here = platform::PdfDocument::open(local);
    ASSERT_TRUE(here);
    EXPECT_FALSE(here->readsApart());
    EXPECT_TRUE(testsupport::holdsDescriptorOf(local)) << "Poppler does not read the local file in place";

    auto document = platform::PdfDocument::open(shared);
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->readsApart());
    EXPECT_EQ(document->pageCount(), 1);
    EXPECT_EQ(document->mediaBox(0), here->mediaBox(0));
    // The reader's picture is the one drawn here, pixel for pixel.
    const QImage picture = document->renderPage(0, QSize(150, 200));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture, here->renderPage(0, QSize(150, 200)));
    EXPECT_FALSE(testsupport::holdsDescriptorOf(shared)) << "a descriptor of the share's file is open";
    EXPECT_EQ(testsupport::pageReadersOf(shared), 1);
    document.reset();
    EXPECT_TRUE(testsupport::waitFor([&] { return testsupport::pageReadersOf(shared) == 0; }, 2000))
        << "the page reader outlived its document";
}

// What a first page costs on a share: what the page needs, however large the file; a file that does
// not name itself a PDF costs its first KB.
TEST_F(PdfDocumentOnAShare, ReadsWhatThePageNeeds) {
    if (const QString why = mount(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    constexpr qint64 kLarge = 256ll << 20;
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        bool opens;
        qint64 servedAtMost;
    } cases[] = {
        {"large.pdf", [](const QString& p) { return testsupport::makeLargePdf(p, kLarge); }, true, 4ll << 20},
        {"zeros.pdf", [](const QString& p) { return testsupport::makeZerosFile(p, kLarge); }, false,
         1ll << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make(backing(QString::fromLatin1(c.name))));
        const qint64 before = share_->served();
        {
            const auto document = platform::PdfDocument::open(onShare(QString::fromLatin1(c.name)));
            ASSERT_EQ(document != nullptr, c.opens);
            if (document) {
                EXPECT_EQ(document->mediaBox(0).size(), QSizeF(612, 792));
                EXPECT_FALSE(document->renderPage(0, QSize(320, 420)).isNull());
            }
        }
        EXPECT_LE(share_->served() - before, c.servedAtMost);
    }
}

// The app's end ends its reader's work: no page reader reads on for an app that has gone, and the
// share can be unmounted.
TEST_F(PdfDocumentOnAShare, TheReaderEndsWithTheApp) {
#ifndef DRALVEN_PLATFORM_HELPER
    GTEST_SKIP() << "the platform helper was not built";
#else
    share_->setting(QStringLiteral("SLOWFS_READ_MB_S"), QStringLiteral("20"));
    if (const QString why = mount(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // Poppler reads all of a file that names itself a PDF but holds none: about 10 s at this rate.
    QByteArray header("%PDF-1.4\n");
    ASSERT_TRUE(testsupport::makeZerosFile(backing(QStringLiteral("broken.pdf")), 200ll << 20));
    {
        QFile f(backing(QStringLiteral("broken.pdf")));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write(header), header.size());
    }
    const QString broken = onShare(QStringLiteral("broken.pdf"));
    QProcess app;
    app.start(QStringLiteral(DRALVEN_PLATFORM_HELPER),
              {QStringLiteral("open-document"), QStringLiteral(DRALVEN_PAGE_READER), broken});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(testsupport::waitFor([&] { return app.readAllStandardOutput().contains("started"); }, 10000));
    ASSERT_TRUE(testsupport::waitFor([&] { return share_->served() > (1 << 20); }, 10000));
    EXPECT_EQ(testsupport::pageReadersOf(broken), 1);
    app.kill();
    ASSERT_TRUE(app.waitForFinished(5000));
    EXPECT_TRUE(testsupport::waitFor([&] { return testsupport::pageReadersOf(broken) == 0; }, 2000))
        << "the page reader reads on for an app that has gone";
    EXPECT_LT(share_->served(), 100ll << 20);
    EXPECT_TRUE(share_->close()) << "the share cannot be unmounted";
#endif
}

// The page readers that are this process's children and have ended without being waited for.
int zombieReadersOfMine() {
    int zombies = 0;
    for (const testsupport::ProcessStat& p : testsupport::processes())
        zombies += p.name == "dralven-pages" && p.state == 'Z' && p.parent == ::getpid();
    return zombies;
}

// Every page reader is waited for once its document has gone: a session that reads many of a share's
// files leaves no process table entries behind.
TEST_F(PdfDocumentOnAShare, ReadersAreReapedWithTheirDocuments) {
    if (const QString why = mount(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(testsupport::makeTextPdf(backing(QStringLiteral("often.pdf"))));
    const QString often = onShare(QStringLiteral("often.pdf"));
    for (int i = 0; i < 50; ++i) {
        const auto document = platform::PdfDocument::open(often);
        ASSERT_TRUE(document && document->readsApart());
    }
    EXPECT_TRUE(testsupport::waitFor([] { return zombieReadersOfMine() == 0; }, 10000))
        << zombieReadersOfMine() << " page readers were never waited for";
}

// Without its page reader the app still reads a share's file, in place, and says once where the
// reader was looked for: whoever installed it learns why a silent share now holds up local work.
TEST_F(PdfDocumentOnAShare, AMissingReaderIsSaidOnceAndTheFileIsReadHere) {
#ifndef DRALVEN_PLATFORM_HELPER
    GTEST_SKIP() << "the platform helper was not built";
#else
    if (const QString why = mount(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(testsupport::makeTextPdf(backing(QStringLiteral("shared.pdf")), 2));
    const QString missing = dir_.filePath(QStringLiteral("not-installed/dralven-pages"));
    QProcess app;
    app.start(QStringLiteral(DRALVEN_PLATFORM_HELPER),
              {QStringLiteral("read-documents"), missing, onShare(QStringLiteral("shared.pdf")),
               QStringLiteral("3")});
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(app.readAllStandardOutput()),
              QStringLiteral("opened=2 apart=0\n").repeated(3));
    const QString said = QString::fromUtf8(app.readAllStandardError());
    EXPECT_EQ(said.count(missing), 1) << said.toStdString();
    EXPECT_EQ(said.count(QLatin1Char('\n')), 1) << said.toStdString();
#endif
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
