#include "platform/PdfDocument.h"

#include "platform/FileCopy.h"
#include "platform/PageReader.h"
#include "platform/PdfPages.h"

#include <QFile>
#include <poppler-document.h>

namespace platform {

PdfDocument::~PdfDocument() = default;

namespace {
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
        const auto started = [&interruptible](const std::shared_ptr<PageReader>& reader) {
            if (interruptible)
                interruptible(interrupterOf(reader));
        };
        if (std::shared_ptr<PageReader> reader = PageReader::start(path, started)) {
            if (!reader->opened())
                return nullptr;
            document->reader_ = std::move(reader);
            return document;
        }
        // No reader could be started: the page is still worth reading here.
    }
    document->doc_ = pdfpages::openFile(QFile::encodeName(path).toStdString());
    if (!document->doc_)
        return nullptr;
    return document;
}

int PdfDocument::pageCount() const {
    return reader_ ? reader_->pageCount() : doc_->pages();
}

QRectF PdfDocument::mediaBox(int pageIndex) const {
    if (pageIndex < 0 || pageIndex >= pageCount())
        return {};
    const std::optional<pdfpages::Box> box =
        reader_ ? reader_->mediaBox(pageIndex) : std::optional(pdfpages::mediaBox(*doc_, pageIndex));
    if (!box)
        return {};
    return QRectF(box->x, box->y, box->width, box->height);
}

QImage PdfDocument::renderPage(int pageIndex, const QSize& size) const {
    if (pageIndex < 0 || pageIndex >= pageCount() || size.isEmpty())
        return {};
    if (reader_)
        return reader_->renderPage(pageIndex, size);
    QImage picture;
    pdfpages::renderPage(*doc_, pageIndex, size.width(), size.height(),
                         [&picture](const char* data, int width, int height, int bytesPerRow) {
                             // The renderer owns its buffer: copy it out.
                             picture = QImage(reinterpret_cast<const uchar*>(data), width, height,
                                              bytesPerRow, QImage::Format_ARGB32)
                                           .copy();
                         });
    return picture;
}

} // namespace platform
