#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <memory>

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
    static std::unique_ptr<PdfDocument> open(const QString& path);
    ~PdfDocument();

    int pageCount() const;
    // The page's media box in points, unrotated; empty for a page that does not exist.
    QRectF mediaBox(int pageIndex) const;
    // The page rendered to fit inside `size` (aspect kept, white background); null on failure.
    QImage renderPage(int pageIndex, const QSize& size) const;

  private:
    explicit PdfDocument(std::unique_ptr<poppler::document> doc);
    std::unique_ptr<poppler::document> doc_;
};

} // namespace platform
