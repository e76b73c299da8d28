#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace poppler {
class document;
}

namespace platform {

class PageReader;

// A PDF document read through Poppler. A file that is missing, damaged, not a PDF or locked
// by a user password gives no document; a locked one is never asked for its pages. Only regular
// files with "%PDF-" in their first 1,024 bytes reach Poppler, which then reads only what a page
// needs. Opening and rendering can take seconds on real files: do it off the GUI thread, one
// document per thread.
class PdfDocument {
  public:
    // A file on a FUSE mount (sshfs, a desktop's network places) is read by a page reader of its own
    // (PageReader): closing any copy of a descriptor of such a file waits for its server, and every
    // child the app starts meanwhile gets a copy. Elsewhere Poppler reads the file here.
    // `interruptible`, when given, gets an interrupter as soon as the document's reader has started,
    // before the file is opened (a share may stop answering then too). Callable from any thread, also
    // after the document has gone: a call of the document's that waits for its reader gives up at
    // once, and so does every later one. A document read here is never handed one.
    using Interrupter = std::function<void()>;
    // Where a file's pages are read: Here by Poppler, Apart by a page reader (a regular file on a
    // FUSE mount), or Nowhere (anything else on a FUSE mount). The look is made by a child: on a share
    // that stopped answering it waits, and its caller with it, for as long as the share is silent.
    enum class Road { Here, Apart, Nowhere };
    static Road roadOf(const QString& path);
    // `road`, when given, is what roadOf() said of the file: the open then makes no look of its own.
    static std::unique_ptr<PdfDocument> open(const QString& path,
                                             const std::function<void(Interrupter)>& interruptible = {},
                                             std::optional<Road> road = std::nullopt);
    ~PdfDocument();

    int pageCount() const;
    // The page's media box in points, unrotated; empty for a page that does not exist.
    QRectF mediaBox(int pageIndex) const;
    // The page rendered to fit inside `size` (aspect kept, white background; never larger); null on
    // failure, and for a `size` beyond withinBounds().
    QImage renderPage(int pageIndex, const QSize& size) const;
    // Only the part of that picture within `region` (in its pixels), drawn by itself: a tall page
    // costs what is shown of it. `picture`, when given, gets the whole picture's size. Null on
    // failure, when nothing of the region lies within the picture, and for a region beyond
    // withinBounds() (never asked of a page reader). Either road gives the same bytes.
    QImage renderPage(int pageIndex, const QSize& size, const QRect& region, QSize* picture = nullptr) const;
    // The most that is drawn at once (32 Mpx, no side over 32768 px); a larger picture is asked for
    // in parts.
    static bool withinBounds(const QSize& pixels);

    // Whether a page reader of its own reads this document.
    bool readsApart() const { return reader_ != nullptr; }

  private:
    PdfDocument() = default;
    std::unique_ptr<poppler::document> doc_;
    std::shared_ptr<PageReader> reader_;
};

} // namespace platform
