#pragma once

#include "platform/FileCopy.h"
#include "platform/Plist.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QProcessEnvironment>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include <ostream>
#include <sys/types.h>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

class QProcess;

namespace testsupport {

// The real bundle laid out by the build (Info.plist, settings, theme, images, ps2pdfwr link).
QString builtBundlePath();
QString sourceDir();

// A temporary bundle folder: Contents/Info.plist with "Company" = "Dralven" and "Name" = "DralvenPDF"
// unless given otherwise, and an empty Contents/Resources. Removed with the object.
class TempBundle {
  public:
    explicit TempBundle(platform::PlistValue info = {});
    QString path() const { return dir_.path() + QStringLiteral("/Test.app"); }
    QString resources() const { return path() + QStringLiteral("/Contents/Resources"); }
    // Writes a resource file; returns its path.
    QString writeResource(const QString& fileName, const QByteArray& contents) const;
    QString writePlistResource(const QString& fileName, const platform::PlistValue& value,
                               platform::PlistFormat format = platform::PlistFormat::Xml) const;
    // Copies a resource from the built bundle (for example "DralvenUI.plist").
    void copyBuiltResource(const QString& fileName) const;
    // Installs an executable script as Contents/Resources/ps2pdfwr.
    void installFrontEnd(const QByteArray& script) const;
    // Links Contents/Resources/ps2pdfwr to the system's Ghostscript front end.
    void linkSystemFrontEnd() const;
    // Makes this the main bundle of the process.
    void makeMain() const;

  private:
    QTemporaryDir dir_;
};

// Writes a PDF made of these objects (numbered from 1, the first the catalog), with its cross-reference
// table and trailer.
bool writePdfObjects(const QString& path, const QList<QByteArray>& objects);
// A bundle like the built one (theme, settings, images, the system's ps2pdfwr), made the main bundle.
std::unique_ptr<TempBundle> makeAppBundle();
// Folder permissions that also hold for root: the immutable flag where the file system has one.
bool setImmutable(const QString& path, bool on);
void makeWritable(const QString& folder);
// Makes a folder refuse new entries; false (and undone) when writes still work.
bool makeUnwritable(const QString& folder);

// Makes a PDF whose pages hold large, detailed photographs-like images, so that Ghostscript has
// something to compress. Each page is `widthPt` x `heightPt` points.
bool makeImagePdf(const QString& path, int pages, int widthPt = 612, int heightPt = 792,
                  int imagePixels = 1600);
// Makes a PDF of text only (Ghostscript cannot make it much smaller).
bool makeTextPdf(const QString& path, int pages = 1);
// Makes a one-page PDF whose page holds a noisy, photo-like JPEG of pixels x pixels, stored as it was
// encoded (DCTDecode), on a page of widthPt x heightPt points: slow for any reader to decode, as real
// photos are.
bool makePhotoPdf(const QString& path, int pixels = 3000, int widthPt = 612, int heightPt = 792);
// Makes a PDF with a page of each of these sizes (points), each holding a black box over the middle
// three fifths of its width and all but its top and bottom fiftieth. A page of no width draws nothing.
bool makeBoxPdf(const QString& path, const QList<QSizeF>& pages);
// Writes `bytes` zero bytes (a sparse file) under the path: a broken download named .pdf.
bool makeZerosFile(const QString& path, qint64 bytes);
// A valid one-page PDF (a line of text on a letter page) that also holds an unused stream of about
// `bytes` zero bytes, written as a hole (a sparse file): large for a reader that reads it whole,
// a few KB for one that reads what the page needs.
bool makeLargePdf(const QString& path, qint64 bytes);
// A file's bytes; empty when it cannot be read.
QByteArray readAll(const QString& path);
// Writes a file anew; true when every byte went out.
bool writeFile(const QString& path, const QByteArray& bytes);
// Starts the process's child as from a desktop session, whatever the test runner ignores or blocks:
// the termination signals at their default action, no signal blocked.
void startAsFromADesktop(QProcess& process);
// Runs a block until `done` returns true or the time runs out, processing events.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 30000);

// Stands in for a share whose server stopped answering: the copy child's calls named in `calls`
// wait while the file `hold` exists, as every call on such a share does; the first one that waits
// creates `entered` (when given), so a test knows the child is stuck. Safe after fork().
enum SilentCalls { Lookups = 1, Writes = 2, Removals = 4, Syncs = 8 };
platform::FileCopy::Medium silentShare(const QString& hold, const QString& entered, int calls);
// A real share: the FUSE pass-through slowfs.py over `root`/backing, mounted at `root`/mount, whose
// every call waits while silent() exists, as a share's does once its server stops answering.
class FuseShare {
  public:
    explicit FuseShare(const QString& root);
    // Answers again, then unmounts.
    ~FuseShare();
    FuseShare(const FuseShare&) = delete;
    FuseShare& operator=(const FuseShare&) = delete;
    // One of slowfs.py's settings (SLOWFS_READ_MB_S, ...), before mount().
    void setting(const QString& name, const QString& value) { settings_.insert(name, value); }
    // Empty once mounted, else why it could not be (a test skips then).
    QString mount();
    // The bytes the share has served so far.
    std::int64_t served() const;
    // Makes it answer again and unmounts it; true once it is no longer mounted.
    bool close();
    QString backing() const { return root_ + QStringLiteral("/backing"); }
    QString point() const { return point_; }
    QString silent() const { return root_ + QStringLiteral("/silent"); }
    // Read from the kernel's table: a look at the mount point itself would go to the share.
    bool mounted() const;

  private:
    bool unmount(bool lazy) const;
    QString root_;
    QString point_;
    std::unique_ptr<QProcess> fs_;
    QProcessEnvironment settings_;
};

// Whether this process holds a descriptor of the file at `path`.
bool holdsDescriptorOf(const QString& path);
// What /proc/PID/stat says of a process: its name, state ('Z' for one ended and not waited for),
// parent and process group.
struct ProcessStat {
    pid_t pid = 0;
    QByteArray name;
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
};
// Every process listed now.
QList<ProcessStat> processes();
// The page readers (the app's dralven-pages) at work on `file`, whoever started them.
int pageReadersOf(const QString& file);

// Checks a colour's components (0 to 1) and opacity.
void expectColor(const QColor& actual, double r, double g, double b, double a);

} // namespace testsupport
