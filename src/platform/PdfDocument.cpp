/*
 * Opens a PDF either in this process through the pdfpages helpers or through a PageReader child,
 * then sends page counts, media boxes and renders to whichever one holds it. roadOf() picks the
 * road from FileCopy::statusOf. open() either starts a reader, handing the caller an interrupter
 * before the reader's first answer, or opens the file here, also when no reader could be started.
 * Each document open() returns holds exactly one of doc_ or reader_, and the other methods rely on
 * that.
 */
#include "platform/PdfDocument.h"

#include "platform/FileCopy.h"
#include "platform/PageReader.h"
#include "platform/PdfPages.h"

#include <QFile>
#include <poppler-document.h>

namespace platform {

PdfDocument::~PdfDocument() = default;

namespace {
// Only a weak_ptr is kept, so the interrupter never keeps a reader alive; once the document and
// its reader are gone, lock() fails and the call does nothing.
PdfDocument::Interrupter interrupterOf(const std::shared_ptr<PageReader>& reader) {
    return [weak = std::weak_ptr<PageReader>(reader)] {
        if (const auto alive = weak.lock())
            alive->interrupt();
    };
}
} // namespace

PdfDocument::Road PdfDocument::roadOf(const QString& path) {
    // Which file system holds it is asked by a child too: on a share that stopped answering, even
    // that call would not return.
    const auto status = path.isEmpty() ? std::nullopt : FileCopy::statusOf(path, {}, true);
    // No status (an empty path, or a look that gave nothing) is read here; on FUSE, a regular file
    // goes to a reader and anything else is refused.
    if (!status || !status->onFuse)
        return Road::Here;
    return status->regular ? Road::Apart : Road::Nowhere;
}

std::unique_ptr<PdfDocument> PdfDocument::open(const QString& path,
                                               const std::function<void(Interrupter)>& interruptible,
                                               std::optional<Road> road) {
    pdfpages::silencePoppler();
    if (path.isEmpty())
        return nullptr;
    if (!road)
        road = roadOf(path);
    if (*road == Road::Nowhere)
        return nullptr;
    std::unique_ptr<PdfDocument> document(new PdfDocument);
    if (*road == Road::Apart) {
        // `interruptible` is captured by reference, which holds only because PageReader::start
        // calls this before returning.
        const auto started = [&interruptible](const std::shared_ptr<PageReader>& reader) {
            if (interruptible)
                interruptible(interrupterOf(reader));
        };
        if (std::shared_ptr<PageReader> reader = PageReader::start(path, started)) {
            // A reader that started but could not open the file gives no document, with no retry
            // here, because reading here is what the Apart road avoids.
            if (!reader->opened())
                return nullptr;
            document->reader_ = std::move(reader);
            return document;
        }
        // No reader could be started: the page is still worth reading here.
    }
    // Reached for Here, and for Apart when no reader could be started.
    document->doc_ = pdfpages::openFile(QFile::encodeName(path).toStdString());
    if (!document->doc_)
        return nullptr;
    return document;
}

int PdfDocument::pageCount() const {
    // Neither pointer is checked: open() returns only documents that hold one of them.
    return reader_ ? reader_->pageCount() : doc_->pages();
}

QRectF PdfDocument::mediaBox(int pageIndex) const {
    // Bad indexes are refused here, so a reader is never asked for them.
    if (pageIndex < 0 || pageIndex >= pageCount())
        return {};
    const std::optional<pdfpages::Box> box =
        reader_ ? reader_->mediaBox(pageIndex) : std::optional(pdfpages::mediaBox(*doc_, pageIndex));
    if (!box)
        return {};
    return QRectF(box->x, box->y, box->width, box->height);
}

bool PdfDocument::withinBounds(const QSize& pixels) {
    return pdfpages::withinBounds(pixels.width(), pixels.height());
}

QImage PdfDocument::renderPage(int pageIndex, const QSize& size) const {
    return renderPage(pageIndex, size, QRect(QPoint(), size));
}

QImage PdfDocument::renderPage(int pageIndex, const QSize& size, const QRect& region, QSize* picture) const {
    if (picture)
        *picture = QSize();
    // The picture never exceeds `size`: nothing of the region beyond it is drawn, or counted.
    const QRect wanted = region.intersected(QRect(QPoint(), size));
    // For example, size 800x600 and region (700,500,300,300) give wanted (700,500,100,100); a
    // region wholly outside gives an empty wanted, which withinBounds refuses.
    if (pageIndex < 0 || pageIndex >= pageCount() || size.isEmpty() || !withinBounds(wanted.size()))
        return {};
    if (reader_)
        return reader_->renderPage(pageIndex, size, wanted, picture);
    QImage image;
    pdfpages::renderPage(
        *doc_, pageIndex, {size.width(), size.height()},
        {wanted.x(), wanted.y(), wanted.width(), wanted.height()},
        [&image, picture](const char* data, int bytesPerRow, pdfpages::Size whole, pdfpages::Rect part) {
            // The renderer owns its buffer: copy it out.
            image = QImage(reinterpret_cast<const uchar*>(data), part.width, part.height, bytesPerRow,
                           QImage::Format_ARGB32)
                        .copy();
            if (picture && !image.isNull())
                *picture = QSize(whole.width, whole.height);
        });
    return image;
}

} // namespace platform
