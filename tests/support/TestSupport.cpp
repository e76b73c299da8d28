/*
 * Builds what the tests need on disk and reads back process and mount state. TempBundle makes a
 * throwaway app bundle whose Info.plist, resources and ps2pdfwr front end a test can replace;
 * makeAppBundle fills one from the built bundle and makes it the process's main bundle. The PDF
 * makers either write objects by hand through writePdfObjects or draw with QPdfWriter. The
 * Linux-only helpers read /proc, flip the immutable flag with ioctl and drive a FUSE share run by
 * an external script, while silentShare supplies FileCopy system calls that stall until a hold
 * file is removed.
 */
#include "TestSupport.h"

#include "platform/Bundle.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

// Both paths are fixed when the build is configured, so tests find the built bundle and the
// sources wherever they are run from.
QString builtBundlePath() {
    return QStringLiteral(DRALVEN_BUNDLE_DIR);
}
QString sourceDir() {
    return QStringLiteral(DRALVEN_SOURCE_DIR);
}

// Company and Name are filled in only when the caller left them out, so a test can still supply
// its own values. The MacOS folder is created empty, to give the bundle the layout of a built one.
TempBundle::TempBundle(platform::PlistValue info) {
    QDir().mkpath(resources());
    QDir().mkpath(path() + QStringLiteral("/Contents/MacOS"));
    if (!info.find(QStringLiteral("Company")))
        info.set(QStringLiteral("Company"), platform::PlistValue::string(QStringLiteral("Dralven")));
    if (!info.find(QStringLiteral("Name")))
        info.set(QStringLiteral("Name"), platform::PlistValue::string(QStringLiteral("DralvenPDF")));
    platform::writePlistFile(info, path() + QStringLiteral("/Contents/Info.plist"));
}

// Returns the path even when the file could not be opened, so a failed write shows up later as a
// missing or stale file, not here.
QString TempBundle::writeResource(const QString& fileName, const QByteArray& contents) const {
    const QString file = resources() + QLatin1Char('/') + fileName;
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(contents);
    return file;
}

QString TempBundle::writePlistResource(const QString& fileName, const platform::PlistValue& value,
                                       platform::PlistFormat format) const {
    const QString file = resources() + QLatin1Char('/') + fileName;
    platform::writePlistFile(value, file, format);
    return file;
}

// QFile::copy will not overwrite an existing file, so the old copy is removed first; a missing
// source leaves no file at all.
void TempBundle::copyBuiltResource(const QString& fileName) const {
    const QString to = resources() + QLatin1Char('/') + fileName;
    QFile::remove(to);
    QFile::copy(builtBundlePath() + QStringLiteral("/Contents/Resources/") + fileName, to);
}

// Replaces whatever front end is there, including the symlink from linkSystemFrontEnd, with the
// given script. The permissions give the owner read, write and execute and the group read and
// execute, so the app can run it as a program.
void TempBundle::installFrontEnd(const QByteArray& script) const {
    const QString file = resources() + QStringLiteral("/ps2pdfwr");
    QFile::remove(file);
    QFile f(file);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(script);
        f.close();
    }
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}

// A symlink rather than a copy, so the system front end runs from its own location.
void TempBundle::linkSystemFrontEnd() const {
    const QString file = resources() + QStringLiteral("/ps2pdfwr");
    QFile::remove(file);
    QFile::link(QStringLiteral(DRALVEN_PS2PDFWR), file);
}

// Sets the process-wide main bundle, so it holds for every later lookup until another bundle calls
// this.
void TempBundle::makeMain() const {
    platform::Bundle::setMainBundlePath(path());
}

// Copies the two setting plists and every SVG and PNG from the built Resources folder, then links
// the system front end. The bundle becomes the main bundle before it is returned, so the caller
// must keep it alive for as long as the app reads from it.
std::unique_ptr<TempBundle> makeAppBundle() {
    // Like the built one, its Info.plist names the window definitions.
    platform::PlistValue info = platform::PlistValue::dictionary();
    info.set(QStringLiteral("NSMainStoryboardFile"), platform::PlistValue::string(QStringLiteral("Main")));
    auto bundle = std::make_unique<TempBundle>(std::move(info));
    for (const char* name : {"DralvenUI.plist", "DralvenSetting.plist"})
        bundle->copyBuiltResource(QString::fromLatin1(name));
    const QDir images(builtBundlePath() + QStringLiteral("/Contents/Resources"));
    for (const QString& image :
         images.entryList({QStringLiteral("*.svg"), QStringLiteral("*.png")}, QDir::Files))
        bundle->copyBuiltResource(image);
    bundle->linkSystemFrontEnd();
    bundle->makeMain();
    return bundle;
}

// Object i in the list gets number i+1, and slot 0 of the table is the usual free entry. For two
// objects: the header is 9 bytes, so object 1 starts at 9; the table starts "xref\n0 3" and the
// trailer says /Size 3. Every entry is exactly 20 bytes, which the fixed-width offsets padded to
// 10 digits keep. The catalog must come first, since the trailer names 1 0 R as the root.
bool writePdfObjects(const QString& path, const QList<QByteArray>& objects) {
    // Offsets in the cross-reference table are computed as the file is written.
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype off : offsets)
        pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(pdf) == pdf.size();
}

// O_DIRECTORY makes this work on folders only; a plain file fails the open and returns false. The
// flags are read first so only the immutable bit changes. Setting it usually needs root, so for
// other users the second ioctl fails and false comes back.
bool setImmutable(const QString& path, bool on) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// The immutable flag is cleared first, because while it is set even root cannot change the
// permissions.
void makeWritable(const QString& folder) {
    setImmutable(folder, false);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Returns true only when writing a probe file really fails. If it succeeds, as in a folder where
// the flag could not be set, the folder is made writable again and false tells the caller to skip.
bool makeUnwritable(const QString& folder) {
    // Permissions do not stop root, hence the flag.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (::geteuid() == 0)
        setImmutable(folder, true);
    QFile probe(folder + QStringLiteral("/.probe"));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.close();
        probe.remove();
        makeWritable(folder);
        return false;
    }
    return true;
}

// Height is four thirds of the width: 300 pixels give 300 by 400. Each channel is a sine or cosine
// wave around 127 with an amplitude of 100, plus noise from -20 to 19, clamped to 0..255. The seed
// shifts the waves, so each page's image differs and the same seed always gives the same image.
static QImage detailedImage(int pixels, quint32 seed) {
    // Smooth shapes plus fine noise: large when stored at full resolution, easy to downsample.
    QImage image(pixels, pixels * 4 / 3, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double fx = x / double(image.width()), fy = y / double(image.height());
            const int n = int(rng.bounded(40));
            const int r = int(127 + 100 * std::sin(fx * 9 + seed)) + n - 20;
            const int g = int(127 + 100 * std::cos(fy * 7 + seed * 0.5)) + n - 20;
            const int b = int(127 + 100 * std::sin((fx + fy) * 5)) + n - 20;
            line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    return image;
}

// Resolution 72 makes painter units equal to points. The image fills the page inside a 36-point
// margin, with 72 points more kept free at the bottom for the label: on a 612 by 792 page it
// covers 540 by 648 points and the label's baseline sits at 732. Returns false if the painter
// cannot start on the file, or whatever end() reports.
bool makeImagePdf(const QString& path, int pages, int widthPt, int heightPt, int imagePixels) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(widthPt, heightPt), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            writer.newPage();
        const QImage image = detailedImage(imagePixels, quint32(i + 1));
        painter.drawImage(QRectF(36, 36, widthPt - 72, heightPt - 144), image);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
        painter.drawText(QPointF(36, heightPt - 60), QStringLiteral("Page %1").arg(i + 1));
    }
    return painter.end();
}

bool makeTextPdf(const QString& path, int pages) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(612, 792), QPageSize::Point));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            writer.newPage();
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
        painter.drawText(QPointF(72, 72), QStringLiteral("A short page of text, %1.").arg(i + 1));
    }
    return painter.end();
}

// The JPEG bytes go into the file as they are, under DCTDecode, so nothing re-encodes them. The
// state advances once per pixel, and three 6-bit slices of it, shifted down by 32, give noise from
// -32 to 31 on a diagonal gradient; blue runs against the other two. The content stream's matrix
// stretches the unit image over the whole MediaBox. The image is object 4 and the content stream
// object 5.
bool makePhotoPdf(const QString& path, int pixels, int widthPt, int heightPt) {
    // Noise defeats JPEG's compression, so the stream is large and slow to decode, like a photo.
    QImage image(pixels, pixels, QImage::Format_RGB32);
    quint32 state = 0x9e3779b9u;
    for (int y = 0; y < pixels; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < pixels; ++x) {
            state = state * 1664525u + 1013904223u;
            const int base = (x * 255 / pixels + y * 255 / pixels) / 2;
            line[x] = qRgb(std::clamp(base + int(state >> 26) - 32, 0, 255),
                           std::clamp(base + int((state >> 18) & 63) - 32, 0, 255),
                           std::clamp(255 - base + int((state >> 10) & 63) - 32, 0, 255));
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPEG", 90))
        return false;
    const QByteArray w = QByteArray::number(widthPt), h = QByteArray::number(heightPt);
    const QByteArray content = "q " + w + " 0 0 " + h + " 0 0 cm /Im1 Do Q";
    return writePdfObjects(
        path,
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
             "] /Resources << /XObject << /Im1 4 0 R >> >> /Contents 5 0 R >>",
         "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(pixels) + " /Height " +
             QByteArray::number(pixels) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode" +
             " /Length " + QByteArray::number(jpeg.size()) + " >>\nstream\n" + jpeg + "\nendstream",
         "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream"});
}

// Slot 1 holds a placeholder until the list of kids is known. Each page adds its content stream
// and then its page object, so page k (from 0) has content 3+2k and page 4+2k; objects.size() at
// each step is the number just given out. The black box starts at 20% of the width and 2% of the
// height and is 60% by 96% of the page: on 612 by 792 that is 122.40 15.84 367.20 760.32.
bool makeBoxPdf(const QString& path, const QList<QSizeF>& pages) {
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", {}};
    QByteArray kids;
    for (const QSizeF& page : pages) {
        const auto n = [](double v) { return QByteArray::number(v, 'f', 2); };
        const QByteArray box = "0 0 0 rg " + n(page.width() * 0.2) + ' ' + n(page.height() * 0.02) + ' ' +
                               n(page.width() * 0.6) + ' ' + n(page.height() * 0.96) + " re f";
        objects << "<< /Length " + QByteArray::number(box.size()) + " >>\nstream\n" + box + "\nendstream";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + n(page.width()) + ' ' + n(page.height()) +
                       "] /Contents " + QByteArray::number(objects.size()) + " 0 R >>";
        kids += QByteArray::number(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
    return writePdfObjects(path, objects);
}

// Growing the file with resize fills it with zero bytes, usually without writing them block by
// block.
bool makeZerosFile(const QString& path, qint64 bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(bytes);
}

// Compares the canonical path with the link target of every open descriptor in /proc/self/fd. Both
// sides are resolved paths, so a file reached through a symlink still matches.
bool holdsDescriptorOf(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd"))
                                   .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == target)
            return true;
    return false;
}

// A non-numeric entry reads as empty text, finds no '(' and is skipped, as is a process that exits
// before its stat file is read. After ") " the first three fields are state, parent and group; the
// state is the field's first character.
QList<ProcessStat> processes() {
    QList<ProcessStat> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        const QByteArray text = numeric ? readAll(QStringLiteral("/proc/%1/stat").arg(pid)) : QByteArray();
        // "pid (name) state ppid pgrp ...": the name may hold blanks and brackets, so it ends at the last
        // ')'.
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (open < 0 || close < open || fields.size() < 3 || fields[0].isEmpty())
            continue;
        found.append({pid, text.mid(open + 1, close - open - 1), fields[0].front(),
                      static_cast<pid_t>(fields[1].toInt()), static_cast<pid_t>(fields[2].toInt())});
    }
    return found;
}

// Counts processes whose first argument ends with the page reader's program name and whose second
// is exactly this file, in its encoded form. Zombies are left out, since they have exited but have
// not yet been reaped.
int pageReadersOf(const QString& file) {
    int found = 0;
    const QByteArray wanted = QFile::encodeName(file);
    for (const ProcessStat& p : processes()) {
        const QList<QByteArray> argv = readAll(QStringLiteral("/proc/%1/cmdline").arg(p.pid)).split('\0');
        if (argv.size() >= 2 && argv[0].endsWith("/dralven-pages") && argv[1] == wanted && p.state != 'Z')
            ++found;
    }
    return found;
}

// Only the header and the trailer are written. The seek past the stream body leaves a gap that
// reads as zeros, so the file reaches its size without writing bytes bytes. Objects 1 to 4 get
// their numbers from the offsets count; object 5 is the padding stream, whose /Length equals the
// gap. The table starts after the gap and the "endstream...endobj" bytes, which is why xref adds
// tail.size() before the table is appended.
bool makeLargePdf(const QString& path, qint64 bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QList<qint64> offsets;
    QByteArray head = "%PDF-1.4\n";
    const auto object = [&](const QByteArray& body) {
        offsets.append(head.size());
        head += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const QByteArray text = "BT /F1 24 Tf 72 700 Td (A large file) Tj ET";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
    object("<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "\nendstream");
    offsets.append(head.size());
    head += "5 0 obj\n<< /Length " + QByteArray::number(bytes) + " >>\nstream\n";
    if (f.write(head) != head.size() || !f.seek(head.size() + bytes))
        return false;
    QByteArray tail = "\nendstream\nendobj\n";
    const qint64 xref = head.size() + bytes + tail.size();
    tail += "xref\n0 6\n0000000000 65535 f \n";
    for (const qint64 at : offsets)
        tail += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
    tail += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return f.write(tail) == tail.size();
}

// An invalid color stops the test at once, since its components mean nothing. Each channel, alpha
// included, must match within 0.001.
void expectColor(const QColor& actual, double r, double g, double b, double a) {
    ASSERT_TRUE(actual.isValid());
    EXPECT_NEAR(actual.redF(), r, 1e-3);
    EXPECT_NEAR(actual.greenF(), g, 1e-3);
    EXPECT_NEAR(actual.blueF(), b, 1e-3);
    EXPECT_NEAR(actual.alphaF(), a, 1e-3);
}

// Returns an empty array when the file cannot be opened, so a missing file and an empty one look
// the same.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Runs in the child between fork and exec. It resets SIGTERM, SIGHUP and SIGINT to their default
// action and unblocks every signal, since an ignored disposition and the signal mask both survive
// exec, so the child reacts to these signals like a program started from a desktop.
void startAsFromADesktop(QProcess& process) {
    process.setChildProcessModifier([] {
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        for (int sig : {SIGTERM, SIGHUP, SIGINT})
            ::sigaction(sig, &fallback, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    });
}

// Runs the event loop while polling, so queued signals and timers keep firing during the wait.
bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    return QTest::qWaitFor(done, timeoutMs);
}

// The wait first creates the entered file, if one was named, so a test can see that the call was
// reached, then sleeps in 5 ms steps for as long as the hold file exists. Calls is a bit mask:
// each set bit wraps that group of calls so it waits and then makes the real system call, and
// unset groups are left as they were.
platform::FileCopy::Medium silentShare(const QString& hold, const QString& entered, int calls) {
    const QByteArray holdPath = QFile::encodeName(hold);
    const QByteArray enteredPath = QFile::encodeName(entered);
    // Only system calls: it runs in the child, after fork().
    const auto wait = [holdPath, enteredPath] {
        if (!enteredPath.isEmpty()) {
            const int fd = ::open(enteredPath.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0)
                ::close(fd);
        }
        struct stat st {};
        while (::lstat(holdPath.constData(), &st) == 0) {
            const struct timespec pause = {0, 5 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    };
    platform::FileCopy::Medium medium;
    if (calls & Lookups) {
        medium.lstat = [wait](const char* path, struct stat* st) {
            wait();
            return ::lstat(path, st);
        };
        medium.stat = [wait](const char* path, struct stat* st) {
            wait();
            return ::stat(path, st);
        };
    }
    if (calls & Writes)
        medium.write = [wait](int fd, const void* data, std::size_t size) {
            wait();
            return ::write(fd, data, size);
        };
    if (calls & Removals)
        medium.unlink = [wait](const char* path) {
            wait();
            return ::unlink(path);
        };
    if (calls & Syncs)
        medium.fsync = [wait](int fd) {
            wait();
            return ::fsync(fd);
        };
    return medium;
}

// Mounting happens only in mount(), so building a share starts no process.
FuseShare::FuseShare(const QString& root) : root_(root), fs_(std::make_unique<QProcess>()) {}

FuseShare::~FuseShare() {
    close();
}

// Returns an empty string on success, otherwise the reason, which callers keep to explain why they
// skipped. Without the script known at configure time it fails at once.
QString FuseShare::mount() {
#ifndef DRALVEN_SLOWFS
    return QStringLiteral("slowfs.py was not beside the source folder when the build was configured");
#else
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return QStringLiteral("no FUSE: /dev/fuse cannot be opened");
    for (const QString& folder : {backing(), root_ + QStringLiteral("/mount")})
        if (!QDir().mkpath(folder))
            return QStringLiteral("cannot make ") + folder;
    // As the kernel's table names it.
    point_ = QFileInfo(root_ + QStringLiteral("/mount")).canonicalFilePath();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SLOWFS_HANG"), silent());
    env.insert(QStringLiteral("SLOWFS_READ_COUNT"), root_ + QStringLiteral("/served"));
    env.insert(settings_);
    fs_->setProcessEnvironment(env);
    // Run as its own first line says: the python3 first on the PATH may lack fusepy.
    fs_->start(QStringLiteral(DRALVEN_SLOWFS), {backing(), point_});
    if (!fs_->waitForStarted())
        return QStringLiteral("slowfs.py does not start: ") + fs_->errorString();
    // Ends early when the script exits, so a failed mount does not cost the full ten seconds.
    waitFor([&] { return mounted() || fs_->state() == QProcess::NotRunning; }, 10000);
    if (mounted())
        return QString();
    // libfuse's or fusermount's own line, else the last one (Python's error).
    const QList<QByteArray> said = fs_->readAllStandardError().trimmed().split('\n');
    const auto own =
        std::find_if(said.begin(), said.end(), [](const QByteArray& l) { return l.startsWith("fuse"); });
    fs_->kill();
    fs_->waitForFinished(10000);
    return QStringLiteral("FUSE did not mount: ") +
           QString::fromLocal8Bit(own != said.end() ? *own : said.last());
#endif
}

// Reads the count from the file the script was told to keep; a missing or unreadable file gives 0.
std::int64_t FuseShare::served() const {
    QFile count(root_ + QStringLiteral("/served"));
    return count.open(QIODevice::ReadOnly) ? count.readAll().trimmed().toLongLong() : 0;
}

// Tries a normal unmount for up to ten seconds and falls back to a lazy one only if the mount is
// still listed. The script is then given time to exit on its own before it is killed. Returns
// whether the mount point is gone from the mount table.
bool FuseShare::close() {
    // The share answers first, so nothing below waits for it.
    QFile::remove(silent());
    if (fs_->state() != QProcess::NotRunning) {
        // Children of the app's that are left may still be closing their copies of its descriptors.
        waitFor([&] { return unmount(false) || !mounted(); }, 10000);
        if (mounted())
            unmount(true);
        if (!fs_->waitForFinished(10000)) {
            fs_->kill();
            fs_->waitForFinished(10000);
        }
    }
    return !mounted();
}

// fusermount3, else umount (as root).
bool FuseShare::unmount(bool lazy) const {
    // fusermount3 is tried first and umount second, lazily or not as asked. Output is discarded,
    // and only a normal exit with code 0 counts as success.
    const QList<QStringList> commands = {
        {QStringLiteral("fusermount3"), lazy ? QStringLiteral("-uz") : QStringLiteral("-u"), point_},
        {QStringLiteral("umount"), lazy ? QStringLiteral("-l") : QStringLiteral("--"), point_}};
    for (const QStringList& command : commands) {
        QProcess run;
        run.setStandardOutputFile(QProcess::nullDevice());
        run.setStandardErrorFile(QProcess::nullDevice());
        run.start(command.front(), command.mid(1));
        if (run.waitForFinished(10000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0)
            return true;
    }
    return false;
}

// An empty point_ means mount() never got as far as resolving the mount point. Field 4 of each
// mountinfo line is the mount point, with spaces written as \040, so the path is escaped the same
// way before comparing.
bool FuseShare::mounted() const {
    if (point_.isEmpty())
        return false;
    const QByteArray listed = QFile::encodeName(point_).replace(' ', "\\040");
    for (const QByteArray& line : readAll(QStringLiteral("/proc/self/mountinfo")).split('\n'))
        if (line.split(' ').value(4) == listed)
            return true;
    return false;
}

} // namespace testsupport
