/*
 * Poppler helpers shared by the app and its page reader. They silence Poppler's diagnostics once
 * per process, and they admit to Poppler only regular files with the PDF marker near their start.
 * They also read a page's media box and render part of a page. Rendering works out the fitted
 * picture's size from the page's crop box and orientation, then clips the wanted region to that
 * picture and checks the bounds before Poppler draws anything.
 */
#include "platform/PdfPages.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::pdfpages {

namespace {
void silence(const std::string&, void*) {}

// A PDF names itself within its first 1,024 bytes (junk before the header is allowed).
bool namesItselfPdf(const char* head, std::size_t got) {
    constexpr char marker[] = "%PDF-";
    // Only the first 1024 bytes are searched; fewer than 5 bytes read can never hold the marker.
    const char* end = head + std::min<std::size_t>(got, 1024);
    return got >= 5 && std::search(head, end, marker, marker + 5) != end;
}

bool looksLikePdf(const std::string& path) {
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer; fstat below then rejects anything
    // that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool pdf = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char head[1024];
        ssize_t got = 0;
        // Short reads continue until 1024 bytes are in or the file ends; EINTR retries, and an
        // error stops with what was read so far.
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

void silencePoppler() {
    // call_once makes the setup run once even when several threads open documents at the same
    // time.
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(silence, nullptr); });
}

std::unique_ptr<poppler::document> openFile(const std::string& path) {
    silencePoppler();
    if (path.empty() || !looksLikePdf(path))
        return nullptr;
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
    if (!doc || doc->is_locked()) // a locked document's page count crashes Poppler
        return nullptr;
    return doc;
}

Box mediaBox(const poppler::document& doc, int pageIndex) {
    if (pageIndex < 0 || pageIndex >= doc.pages())
        return {};
    std::unique_ptr<poppler::page> page(doc.create_page(pageIndex));
    if (!page)
        return {};
    const poppler::rectf r = page->page_rect(poppler::media_box);
    return {r.x(), r.y(), r.width(), r.height()};
}

bool renderPage(const poppler::document& doc, int pageIndex, Size fit, Rect region, const TakePicture& take) {
    if (pageIndex < 0 || pageIndex >= doc.pages() || fit.width <= 0 || fit.height <= 0)
        return false;
    std::unique_ptr<poppler::page> page(doc.create_page(pageIndex));
    if (!page)
        return false;
    // For landscape or seascape pages the crop box's sides are swapped, so w and h are the page as
    // shown, in points.
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    const bool sideways =
        page->orientation() == poppler::page::landscape || page->orientation() == poppler::page::seascape;
    const double w = sideways ? box.height() : box.width();
    const double h = sideways ? box.width() : box.height();
    if (w <= 0 || h <= 0)
        return false;
    // No floor: a picture larger than asked for would not be the part asked for.
    const double dpi = std::min(72.0 * std::min(fit.width / w, fit.height / h), 1200.0);
    // Poppler's own rounding of the page's size in pixels, so the parts tile the picture it draws whole.
    const Size picture{static_cast<int>(dpi / 72.0 * w + 0.5), static_cast<int>(dpi / 72.0 * h + 0.5)};
    // Done in 64 bits so that x + width cannot overflow int. The region is clipped to [0,
    // picture); a region wholly outside gives a width or height of zero or less, which
    // withinBounds refuses.
    const std::int64_t left = std::max<std::int64_t>(region.x, 0);
    const std::int64_t top = std::max<std::int64_t>(region.y, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t(region.x) + region.width, picture.width);
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t(region.y) + region.height, picture.height);
    // Refused before Poppler allocates anything.
    if (!withinBounds(right - left, bottom - top))
        return false;
    const Rect part{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                    static_cast<int>(bottom - top)};
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing |
                              poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_argb32);
    renderer.set_paper_color(0xffffffff);
    const poppler::image img =
        renderer.render_page(page.get(), dpi, dpi, part.x, part.y, part.width, part.height);
    // An image of any other size than the part is treated as a failure, so callers always get
    // exactly part.width x part.height rows.
    if (!img.is_valid() || img.width() != part.width || img.height() != part.height)
        return false;
    // img owns the rows and is freed on return, so `take` has to copy them before then.
    take(img.const_data(), img.bytes_per_row(), picture, part);
    return true;
}

} // namespace platform::pdfpages
