#include "platform/PdfDocument.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

namespace {
void silence(const std::string&, void*) {}
std::once_flag quietOnce;

// Poppler takes anything and, failing to find a PDF, scans the whole file to rebuild one: a minute
// for a large file of zeros. A PDF names itself within its first 1,024 bytes (junk before the header
// is allowed), and only a regular file is read at all: a FIFO would block the reader for good.
bool namesItselfPdf(const char* head, std::size_t got) {
    constexpr char marker[] = "%PDF-";
    const char* end = head + std::min<std::size_t>(got, 1024);
    return got >= 5 && std::search(head, end, marker, marker + 5) != end;
}

bool looksLikePdf(const QByteArray& native) {
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool pdf = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char head[1024];
        ssize_t got = 0;
        while (got < static_cast<ssize_t>(sizeof head)) {
            const ssize_t n = ::read(fd, head + got, sizeof head - static_cast<size_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        pdf = namesItselfPdf(head, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return pdf;
}
} // namespace

PdfDocument::PdfDocument(std::unique_ptr<poppler::document> doc) : doc_(std::move(doc)) {}
PdfDocument::~PdfDocument() = default;

bool PdfDocument::readsWhole(const QString& path) {
    // Asked on the reader's thread, like the read itself: no descriptor is opened for it.
    struct statfs fs {};
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    return !native.isEmpty() && ::statfs(native.constData(), &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC &&
           ::stat(native.constData(), &st) == 0 && st.st_size <= kMemoryLimit;
}

std::unique_ptr<PdfDocument> PdfDocument::open(const QString& path) {
    std::call_once(quietOnce, [] { poppler::set_debug_error_function(silence, nullptr); });
    if (path.isEmpty())
        return nullptr;
    if (readsWhole(path))
        return openInMemory(path);
    const QByteArray native = QFile::encodeName(path);
    if (!looksLikePdf(native))
        return nullptr;
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(native.toStdString()));
    if (!doc || doc->is_locked())
        return nullptr;
    return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(doc)));
}

std::unique_ptr<PdfDocument> PdfDocument::openInMemory(const QString& path) {
    std::call_once(quietOnce, [] { poppler::set_debug_error_function(silence, nullptr); });
    if (path.isEmpty())
        return nullptr;
    std::optional<FileCopy::Contents> bytes = FileCopy::contentsOf(path, kMemoryLimit);
    if (!bytes || !namesItselfPdf(bytes->data(), static_cast<std::size_t>(bytes->size())))
        return nullptr;
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes->data(), static_cast<int>(bytes->size())));
    if (!doc || doc->is_locked())
        return nullptr;
    auto document = std::unique_ptr<PdfDocument>(new PdfDocument(std::move(doc)));
    document->bytes_ = std::move(bytes);
    return document;
}

int PdfDocument::pageCount() const {
    return doc_->pages();
}

QRectF PdfDocument::mediaBox(int pageIndex) const {
    if (pageIndex < 0 || pageIndex >= doc_->pages())
        return {};
    std::unique_ptr<poppler::page> page(doc_->create_page(pageIndex));
    if (!page)
        return {};
    const poppler::rectf r = page->page_rect(poppler::media_box);
    return QRectF(r.x(), r.y(), r.width(), r.height());
}

QImage PdfDocument::renderPage(int pageIndex, const QSize& size) const {
    if (pageIndex < 0 || pageIndex >= doc_->pages() || size.isEmpty())
        return {};
    std::unique_ptr<poppler::page> page(doc_->create_page(pageIndex));
    if (!page)
        return {};
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    const bool sideways =
        page->orientation() == poppler::page::landscape || page->orientation() == poppler::page::seascape;
    const double w = sideways ? box.height() : box.width();
    const double h = sideways ? box.width() : box.height();
    if (w <= 0 || h <= 0)
        return {};
    const double scale = std::min(size.width() / w, size.height() / h);
    const double dpi = std::clamp(72.0 * scale, 1.0, 1200.0);
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing |
                              poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_argb32);
    renderer.set_paper_color(0xffffffff);
    const poppler::image img = renderer.render_page(page.get(), dpi, dpi);
    if (!img.is_valid())
        return {};
    // The renderer owns its buffer: copy it out.
    QImage view(reinterpret_cast<const uchar*>(img.const_data()), img.width(), img.height(),
                img.bytes_per_row(), QImage::Format_ARGB32);
    return view.copy();
}

} // namespace platform
