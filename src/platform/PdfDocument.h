#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/FileCopy.h"

namespace poppler {
class document;
}

namespace platform {

// A PDF document read through Poppler. A file that is missing, damaged, not a PDF or locked
// by a user password gives no document; a locked one is never asked for its pages. Only regular
// files with "%PDF-" in their first 1,024 bytes reach Poppler. Opening and rendering can take
// seconds on real files: do it off the GUI thread, one document per thread.
class PdfDocument {
  public:
    // A file on a FUSE mount (sshfs, a desktop's network places) is read whole first, as by
    // openInMemory: closing any copy of a descriptor of such a file waits for its server, and every
    // child the app starts meanwhile gets a copy. Elsewhere Poppler reads the file, only what it needs.
    static std::unique_ptr<PdfDocument> open(const QString& path);
    // The same, from the file's bytes, read whole by a child (FileCopy::contentsOf): the document
    // holds no descriptor of the file, so no share is asked when one of the app's children ends.
    // Its memory is the file's size, handed back when the document goes.
    static std::unique_ptr<PdfDocument> openInMemory(const QString& path);
    // Whether open() reads the file at `path` whole.
    static bool readsWhole(const QString& path);
    // Poppler takes a memory document's length as an int.
    static constexpr std::int64_t kMemoryLimit = 0x7fffffff;
    ~PdfDocument();

    int pageCount() const;
    // The page's media box in points, unrotated; empty for a page that does not exist.
    QRectF mediaBox(int pageIndex) const;
    // The page rendered to fit inside `size` (aspect kept, white background); null on failure.
    QImage renderPage(int pageIndex, const QSize& size) const;

  private:
    explicit PdfDocument(std::unique_ptr<poppler::document> doc);
    // Before the document, so it outlives it: Poppler reads a memory document in place.
    std::optional<FileCopy::Contents> bytes_;
    std::unique_ptr<poppler::document> doc_;
};

} // namespace platform
