#include "platform/PdfDocument.h"
#include "OneShare.h"
#include "TestSupport.h"
#include "platform/PageReader.h"
#include "platform/PdfPages.h"
#include "platform/SocketIo.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct OpenCase {
    const char* name;
    std::function<bool(const QString&)> make;
    bool opens;
};

class PdfDocumentOpen : public testsupport::TestWithOneShare<OpenCase> {};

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
    // One file of box pages, opened from the local disk and from the share (there, by its reader).
    std::pair<std::unique_ptr<platform::PdfDocument>, std::unique_ptr<platform::PdfDocument>>
    openOnBothRoads(const QList<QSizeF>& pages) {
        const QString local = dir_.filePath(QStringLiteral("pages.pdf"));
        if (!testsupport::makeBoxPdf(local, pages) ||
            !QFile::copy(local, backing(QStringLiteral("pages.pdf"))))
            return {};
        auto there = platform::PdfDocument::open(onShare(QStringLiteral("pages.pdf")));
        EXPECT_TRUE(there && there->readsApart());
        return {platform::PdfDocument::open(local), std::move(there)};
    }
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

// Letter, a page 14400 pt tall, a page of no width (nothing can be drawn of it), Letter.
const QList<QSizeF> kPages{{612, 792}, {612, 14400}, {0, 792}, {612, 792}};

// A part of a page's picture is that part of the whole picture, pixel for pixel, on either road.
TEST_F(PdfDocumentOnAShare, APartOfAPageIsThatPartOfItsPicture) {
    if (const QString why = mount(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const auto [here, there] = openOnBothRoads(kPages);
    ASSERT_TRUE(here && there);

    const QSize fit(400, 10000);
    QSize picture;
    const QImage whole = here->renderPage(1, fit, QRect(QPoint(), fit), &picture);
    ASSERT_FALSE(whole.isNull());
    EXPECT_EQ(picture, QSize(400, 9412));
    EXPECT_EQ(whole.size(), picture);
    struct Case {
        const char* name;
        QRect region;
        QRect drawn; // empty: nothing
    } cases[] = {
        {"the top band", QRect(0, 0, 400, 1000), QRect(0, 0, 400, 1000)},
        {"a band in the middle", QRect(0, 4321, 400, 1000), QRect(0, 4321, 400, 1000)},
        {"a band past the bottom", QRect(0, 9000, 400, 1000), QRect(0, 9000, 400, 412)},
        {"a small part", QRect(150, 5000, 60, 7), QRect(150, 5000, 60, 7)},
        {"below the picture", QRect(0, 9412, 400, 500), QRect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const platform::PdfDocument* document : {here.get(), there.get()}) {
            SCOPED_TRACE(document == there.get() ? "on a FUSE share" : "on the local disk");
            QSize got;
            const QImage part = document->renderPage(1, fit, c.region, &got);
            if (c.drawn.isEmpty()) {
                EXPECT_TRUE(part.isNull());
                continue;
            }
            EXPECT_EQ(got, picture);
            EXPECT_TRUE(part == whole.copy(c.drawn)) << "not the picture's own pixels";
        }
    }
}

// A picture that is refused, or that cannot be drawn, leaves a share's page reader at work: the next
// page is drawn as it is from the local disk.
TEST_F(PdfDocumentOnAShare, APictureRefusedOrNotDrawnLeavesTheReaderAtWork) {
    if (const QString why = mount(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const auto [here, there] = openOnBothRoads(kPages);
    ASSERT_TRUE(here && there);
    const QImage next = here->renderPage(3, QSize(200, 260));
    ASSERT_FALSE(next.isNull());
    const QSize tall(1561, 36740);
    struct Case {
        const char* name;
        int page;
        QSize size;
        QRect region;
    } cases[] = {
        {"the tall page whole, over the bound", 1, tall, QRect(QPoint(), tall)},
        // Refused for what is asked, as the app cannot know the picture's size before it asks.
        {"a Letter page in a box over the bound", 0, QSize(10000, 5000), QRect(0, 0, 10000, 5000)},
        {"a page of no width", 2, QSize(200, 260), QRect(0, 0, 200, 260)},
        {"a part below the page's picture", 0, QSize(200, 260), QRect(0, 259, 200, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(here->renderPage(c.page, c.size, c.region).isNull());
        EXPECT_TRUE(there->renderPage(c.page, c.size, c.region).isNull());
        EXPECT_TRUE(there->renderPage(3, QSize(200, 260)) == next) << "the reader no longer draws";
    }
}

namespace {
// Little-endian 32-bit words as printf(1) escapes.
QByteArray printfWords(const QList<int>& words) {
    QByteArray out;
    for (const int word : words)
        for (int i = 0; i < 4; ++i)
            out += '\\' + QByteArray::number((quint32(word) >> (8 * i)) & 0xff, 8).rightJustified(3, '0');
    return out;
}
struct Restore {
    ~Restore() { platform::PageReader::setProgram(QStringLiteral(DRALVEN_PAGE_READER)); }
};
} // namespace

// The app asks a page reader nothing it would refuse; a refusal leaves the reader at work, and an
// answer that is not the one asked for, or that breaks off, ends it. The stand-in reader opens any
// file as two pages and gives every picture request the same answer, noting the requests it got.
TEST(PageReaderAnswers, OnlyABrokenAnswerEndsTheReader) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("any.pdf"));
    ASSERT_TRUE(testsupport::makeTextPdf(file));
    Restore restore;
    struct Case {
        const char* name;
        QList<int> answer; // ok, the picture's width and height, the part's x, y, width, height, row bytes
        int rowBytes;      // sent after the answer
        bool leaves;       // the stand-in goes once it has answered
        bool drawn;
        bool endsReader;
    } cases[] = {
        {"a picture as asked", {1, 100, 100, 0, 0, 100, 100, 400}, 40000, false, true, false},
        {"a refusal", {0, 0, 0, 0, 0, 0, 0, 0}, 0, false, false, false},
        {"a picture larger than asked", {1, 200, 200, 0, 0, 100, 100, 400}, 40000, false, false, true},
        {"another part than asked", {1, 100, 100, 0, 0, 50, 50, 200}, 10000, false, false, true},
        {"rows that are not packed", {1, 100, 100, 0, 0, 100, 100, 404}, 40400, false, false, true},
        {"neither a yes nor a no", {2, 100, 100, 0, 0, 100, 100, 400}, 40000, false, false, true},
        {"rows that break off", {1, 100, 100, 0, 0, 100, 100, 400}, 1000, true, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString base = dir.filePath(QStringLiteral("reader-%1").arg(n++));
        const QString log = base + QStringLiteral(".requests");
        const QString gone = base + QStringLiteral(".gone"); // it saw the app hang up
        QByteArray script = "#!/bin/sh\n"
                            "printf 'OPENED' >&3\n"
                            ": > 'LOG'\n"
                            "while head -c REQUEST <&3 > 'LAST' && [ -s 'LAST' ]; do\n"
                            "  cat 'LAST' >> 'LOG'\n"
                            "  { printf 'ANSWER'; head -c ROWS /dev/zero; } >&3\n"
                            "  LEAVE\n"
                            "done\n"
                            ": > 'GONE'\n";
        script.replace("OPENED", printfWords({1, 2}))
            .replace("REQUEST", QByteArray::number(int(sizeof(platform::pdfpages::wire::Request))))
            .replace("LOG", QFile::encodeName(log))
            .replace("LAST", QFile::encodeName(base + QStringLiteral(".last")))
            .replace("ANSWER", printfWords(c.answer))
            .replace("ROWS", QByteArray::number(c.rowBytes))
            .replace("LEAVE", c.leaves ? "exit 0" : ":")
            .replace("GONE", QFile::encodeName(gone));
        ASSERT_TRUE(testsupport::writeFile(base, script));
        ASSERT_TRUE(QFile::setPermissions(base, QFile::ReadOwner | QFile::ExeOwner));
        platform::PageReader::setProgram(base);
        const auto reader = platform::PageReader::start(file);
        ASSERT_TRUE(reader && reader->opened());
        ASSERT_EQ(reader->pageCount(), 2);
        const auto asked = [&] {
            return QFileInfo(log).size() / qint64(sizeof(platform::pdfpages::wire::Request));
        };
        const auto draws = [&](int page) {
            return !reader->renderPage(page, QSize(100, 100), QRect(0, 0, 100, 100)).isNull();
        };

        EXPECT_TRUE(reader->renderPage(0, QSize(8000, 8000), QRect(0, 0, 8000, 8000)).isNull());
        EXPECT_EQ(asked(), 0) << "a picture over the bound was asked for";
        EXPECT_EQ(draws(0), c.drawn);
        EXPECT_EQ(asked(), 1);
        if (c.endsReader && !c.leaves) {
            EXPECT_TRUE(testsupport::waitFor([&] { return QFileInfo::exists(gone); }, 5000))
                << "the reader was not ended";
        }
        // The stand-in answers each request it gets, and notes it first.
        EXPECT_EQ(draws(1), c.drawn);
        EXPECT_EQ(asked(), c.endsReader ? 1 : 2);
        EXPECT_EQ(QFileInfo::exists(gone), c.endsReader && !c.leaves);
    }
}

// The page reader itself refuses a picture over the bound without drawing it, and draws the next.
TEST(PageReaderProgram, RefusesAPictureOverTheBoundAndDrawsTheNext) {
    namespace wire = platform::pdfpages::wire;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pages.pdf"));
    ASSERT_TRUE(testsupport::makeBoxPdf(path, kPages));
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], wire::kReaderFd);
    const QByteArray exe(DRALVEN_PAGE_READER);
    const QByteArray file = QFile::encodeName(path);
    char* argv[] = {const_cast<char*>(exe.constData()), const_cast<char*>(file.constData()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, exe.constData(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    const int fd = pair[0];
    wire::Opened opened;
    ASSERT_TRUE(platform::socketio::receiveAll(fd, &opened, sizeof opened));
    EXPECT_EQ(opened.ok, 1);
    EXPECT_EQ(opened.pages, 4);

    // The tall page at 1561 px wide is 1561 x 36729 px: 57 Mpx, whole; then a band of it.
    wire::Request request;
    request.op = wire::Request::Render;
    request.page = 1;
    request.width = 1561;
    request.height = 36740;
    request.regionWidth = 1561;
    request.regionHeight = 36740;
    wire::PictureAnswer answer;
    ASSERT_TRUE(platform::socketio::sendAll(fd, &request, sizeof request));
    ASSERT_TRUE(platform::socketio::receiveAll(fd, &answer, sizeof answer));
    EXPECT_EQ(answer.ok, 0) << "drawn: " << answer.width << " x " << answer.height;

    request.y = 30000;
    request.regionHeight = 2000;
    ASSERT_TRUE(platform::socketio::sendAll(fd, &request, sizeof request));
    ASSERT_TRUE(platform::socketio::receiveAll(fd, &answer, sizeof answer));
    ASSERT_EQ(answer.ok, 1);
    EXPECT_EQ(QSize(answer.pictureWidth, answer.pictureHeight), QSize(1561, 36729));
    EXPECT_EQ(QRect(answer.x, answer.y, answer.width, answer.height), QRect(0, 30000, 1561, 2000));
    ASSERT_EQ(answer.bytesPerRow, 1561 * 4);
    QImage band(1561, 2000, QImage::Format_ARGB32);
    ASSERT_TRUE(
        platform::socketio::receiveAll(fd, band.bits(), static_cast<std::size_t>(band.sizeInBytes())));
    EXPECT_EQ(band.pixelColor(780, 1000), QColor(Qt::black));
    EXPECT_EQ(band.pixelColor(100, 1000), QColor(Qt::white));
    ::close(fd);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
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
