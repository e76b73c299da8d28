#include "View/MyQLPreviewView.h"

#include "platform/Dispatch.h"
#include "platform/PdfDocument.h"
#include "platform/PdfPages.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace {
constexpr int kGap = 12;
// A file that opens within this time shows no "Opening..." at all: a flash of text is worse than none.
constexpr int kOpeningHintDelayMs = 400;
const QColor kBackground(0x7a, 0x7a, 0x7a);
const QColor kEmptyText(0xe8, 0xe8, 0xe8);
const QColor kOpeningText(0xc4, 0xc4, 0xc4);
const QColor kPageEdge(0, 0, 0, 60);

// Results go to the GUI thread; none once the application is being torn down.
void postToMain(std::function<void()> block) {
    if (QCoreApplication::instance())
        platform::dispatchMainAsync(std::move(block));
}
} // namespace

// What the view's reading thread works with. The document is touched only on that thread; the
// GUI thread tells it, under the mutex, which item is current and which bands are in sight at which
// size, so that a block whose band has scrolled away, whose page was laid out anew or whose item was
// replaced does no work.
struct MyQLPreviewView::Reader {
    std::mutex mutex;
    std::uint64_t generation = 0;
    std::map<TileKey, QSize> inSight;
    bool closed = false;
    bool busy = false; // a block is at work on the reading thread

    std::unique_ptr<platform::PdfDocument> document; // the reading thread's own
    std::uint64_t documentGeneration = 0;
    // Ends the waits of the current document's page reader (a share's file), from the GUI thread:
    // a share that stopped answering then holds up no other item.
    platform::PdfDocument::Interrupter interrupt;

    // Under the mutex.
    void interruptCurrent() {
        if (interrupt)
            interrupt();
        interrupt = nullptr;
    }

    // Marks the reading thread at work for as long as it lives.
    struct Working {
        explicit Working(Reader& reader) : reader_(reader) { set(true); }
        ~Working() { set(false); }
        void set(bool busy) {
            std::lock_guard lock(reader_.mutex);
            reader_.busy = busy;
        }
        Reader& reader_;
    };

    bool isCurrent(std::uint64_t gen) {
        std::lock_guard lock(mutex);
        return !closed && generation == gen;
    }
    bool wants(std::uint64_t gen, const TileKey& key, const QSize& pixels) {
        std::lock_guard lock(mutex);
        const auto it = inSight.find(key);
        return !closed && generation == gen && it != inSight.end() && it->second == pixels;
    }
};

class MyQLPreviewView::PageStrip : public QWidget {
  public:
    explicit PageStrip(MyQLPreviewView* view) : QWidget(view), view_(view) {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), kBackground);
        if (!view_->hasDocument()) {
            const QString text = view_->statusText();
            if (text.isEmpty())
                return;
            painter.setPen(view_->isOpening() ? kOpeningText : kEmptyText);
            QFont font = painter.font();
            font.setPointSizeF(font.pointSizeF() * (view_->isOpening() ? 1.1 : 1.3));
            painter.setFont(font);
            // Centred in the part that is in sight.
            const QRect shown = view_->viewport()->rect().translated(-pos());
            painter.drawText(shown, Qt::AlignCenter, text);
            return;
        }
        const auto& tops = view_->pageTops_;
        const int first = static_cast<int>(std::max<std::ptrdiff_t>(
            0, std::upper_bound(tops.begin(), tops.end(), event->rect().top()) - tops.begin() - 1));
        const qreal ratio = devicePixelRatioF();
        for (int page = first; page < view_->pageCount(); ++page) {
            const QRect slot = view_->pageRect(page);
            if (slot.top() > event->rect().bottom())
                break;
            if (!slot.intersects(event->rect()))
                continue;
            painter.fillRect(slot.adjusted(-1, -1, 1, 1), kPageEdge);
            // White until the page's pictures arrive. A tile at the page's size is drawn pixel for
            // pixel; one of an earlier size stands in, scaled to its part of the slot, under the others.
            painter.fillRect(slot, Qt::white);
            const QSize pixels = view_->pixelSize(page);
            for (const Tile* tile : view_->tilesToShow(page)) {
                const bool current = tile->forSize == pixels;
                QSizeF whole = QSizeF(tile->picture) / ratio;
                if (!current)
                    whole.scale(slot.size(), Qt::KeepAspectRatio);
                const qreal scale = whole.width() / tile->picture.width();
                const QPointF origin(slot.x() + (slot.width() - whole.width()) / 2,
                                     slot.y() + (slot.height() - whole.height()) / 2);
                const QRectF target(origin + QPointF(tile->region.topLeft()) * scale,
                                    QSizeF(tile->region.size()) * scale);
                if (!target.intersects(event->rect()))
                    continue;
                view_->markShown(*tile);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, !current);
                painter.drawImage(target, tile->image);
            }
        }
        // Painting only takes what is at hand; what is missing is asked for now.
        view_->requestPagesInSight();
    }

  private:
    MyQLPreviewView* view_;
};

MyQLPreviewView::MyQLPreviewView(QWidget* parent)
    : QScrollArea(parent), reader_(std::make_shared<Reader>()),
      queue_(std::make_unique<platform::SerialQueue>()) {
    strip_ = new PageStrip(this);
    setWidget(strip_);
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBackground);
    setPalette(pal);
    viewport()->setAutoFillBackground(true);
    viewport()->setPalette(pal);
    for (QWidget* w : std::initializer_list<QWidget*>{this, viewport(), strip_, verticalScrollBar(),
                                                      horizontalScrollBar()})
        w->setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->setSingleStep(24);
    // setFocus() cannot be refused up front, so focus that lands here goes straight back.
    connect(qApp, &QApplication::focusChanged, this, &MyQLPreviewView::refuseFocus);
    openingHint_.setSingleShot(true);
    openingHint_.setInterval(kOpeningHintDelayMs);
    connect(&openingHint_, &QTimer::timeout, this, [this] {
        showOpeningHint_ = isOpening();
        strip_->update();
    });
    relayout();
}

MyQLPreviewView::~MyQLPreviewView() {
    // Nothing here waits for the reading thread: its queued blocks are dropped with the queue, and one
    // that is running ends on its own, does nothing more and finds the view gone.
    {
        std::lock_guard lock(reader_->mutex);
        reader_->closed = true;
        reader_->inSight.clear();
        reader_->interruptCurrent();
    }
    queue_.reset();
    // The document is closed off the GUI thread too: by the running block, or here on a reader.
    platform::dispatchReaderAsync([reader = std::move(reader_)]() mutable { reader.reset(); });
}

void MyQLPreviewView::refuseFocus(QWidget* old, QWidget* now) {
    if (!now || (now != this && !isAncestorOf(now)))
        return;
    if (old && old != this && !isAncestorOf(old))
        old->setFocus(Qt::OtherFocusReason);
    else
        now->clearFocus();
}

int MyQLPreviewView::pageCount() const {
    return static_cast<int>(pageSizes_.size());
}

QString MyQLPreviewView::openingText() {
    return QStringLiteral("Opening\u2026");
}

QString MyQLPreviewView::statusText() const {
    switch (state_) {
    case State::Empty:
        return emptyText();
    case State::Opening:
        return showOpeningHint_ ? openingText() : QString();
    case State::Ready:
        break;
    }
    return {};
}

void MyQLPreviewView::setPreviewItem(const std::optional<platform::Url>& url) {
    ++generation_;
    item_ = url;
    dropCache();
    requested_.clear();
    inSight_.clear();
    pageSizes_.clear();
    renderCount_ = 0;
    showOpeningHint_ = false;
    openingHint_.stop();
    // The previous item's renderings that have not started are of no use any more.
    queue_->cancelPending();
    bool working = false;
    {
        std::lock_guard lock(reader_->mutex);
        reader_->generation = generation_;
        reader_->inSight.clear();
        reader_->interruptCurrent();
        working = reader_->busy;
        reader_->closed = working;
    }
    if (working) {
        // What is at work may wait for a share that stopped answering, where nothing can interrupt
        // it (the look at which file system holds the file): the new item gets a reading thread of
        // its own, and the old one ends on its own, waited for by no one.
        queue_ = std::make_unique<platform::SerialQueue>();
        reader_ = std::make_shared<Reader>();
        reader_->generation = generation_;
    }
    const bool file = url && url->isFileURL() && !url->path().isEmpty();
    state_ = file ? State::Opening : State::Empty;
    QPointer<MyQLPreviewView> self(this);
    const std::uint64_t gen = generation_;
    queue_->async([reader = reader_, gen, file, path = file ? url->path() : QString(), self] {
        const Reader::Working working(*reader);
        reader->document.reset();
        if (!file || !reader->isCurrent(gen))
            return;
        std::unique_ptr<platform::PdfDocument> document =
            platform::PdfDocument::open(path, [&reader, gen](platform::PdfDocument::Interrupter interrupt) {
                std::lock_guard lock(reader->mutex);
                if (!reader->closed && reader->generation == gen)
                    reader->interrupt = std::move(interrupt);
                else
                    interrupt(); // replaced while it started
            });
        std::vector<QSizeF> sizes;
        if (document) {
            const int pages = std::max(0, document->pageCount());
            sizes.reserve(static_cast<std::size_t>(pages));
            for (int i = 0; i < pages; ++i) {
                // A long file that was replaced meanwhile is not read to its end.
                if (i % 64 == 63 && !reader->isCurrent(gen))
                    return;
                const QRectF box = document->mediaBox(i);
                sizes.push_back(box.isEmpty() ? QSizeF(612, 792) : box.size());
            }
        }
        if (sizes.empty())
            document.reset();
        reader->document = std::move(document);
        reader->documentGeneration = gen;
        postToMain([self, gen, sizes = std::move(sizes)]() mutable {
            if (self)
                self->takeLayout(gen, std::move(sizes));
        });
    });
    if (file)
        openingHint_.start();
    verticalScrollBar()->setValue(0);
    relayout();
}

void MyQLPreviewView::takeLayout(std::uint64_t generation, std::vector<QSizeF> sizes) {
    if (generation != generation_ || state_ != State::Opening)
        return;
    openingHint_.stop();
    showOpeningHint_ = false;
    pageSizes_ = std::move(sizes);
    state_ = pageSizes_.empty() ? State::Empty : State::Ready;
    verticalScrollBar()->setValue(0);
    relayout();
}

std::vector<int> MyQLPreviewView::pagesInSight() const {
    std::vector<int> pages;
    if (state_ != State::Ready || pageTops_.size() < 2)
        return pages;
    const QRect shown = viewport()->rect().translated(-strip_->pos());
    if (shown.isEmpty())
        return pages;
    const int first = static_cast<int>(std::max<std::ptrdiff_t>(
        0, std::upper_bound(pageTops_.begin(), pageTops_.end(), shown.top()) - pageTops_.begin() - 1));
    for (int page = first; page < pageCount(); ++page) {
        const QRect slot = pageRect(page);
        if (slot.top() > shown.bottom())
            break;
        if (slot.intersects(shown))
            pages.push_back(page);
    }
    return pages;
}

MyQLPreviewView::Bands MyQLPreviewView::bandsOf(const QSize& pixels) {
    const std::int64_t area = std::int64_t(pixels.width()) * pixels.height();
    if (pixels.isEmpty() || (area <= kWholePagePixels && platform::PdfDocument::withinBounds(pixels)))
        return {1, std::max(0, pixels.height())};
    const auto height = static_cast<int>(
        std::clamp<std::int64_t>(kBandPixels / pixels.width(), 1, platform::pdfpages::kLongestSide));
    return {static_cast<int>((std::int64_t(pixels.height()) + height - 1) / height), height};
}

QRect MyQLPreviewView::bandRect(const QSize& pixels, int band) {
    const Bands bands = bandsOf(pixels);
    const int top = band * bands.height;
    return QRect(0, top, pixels.width(), std::min(bands.height, pixels.height() - top));
}

std::optional<std::pair<int, int>> MyQLPreviewView::bandsInSight(int page) const {
    if (state_ != State::Ready || !isVisible())
        return std::nullopt;
    const QRect slot = pageRect(page);
    const QRect seen = slot.intersected(viewport()->rect().translated(-strip_->pos()));
    if (seen.isEmpty())
        return std::nullopt;
    const Bands bands = bandsOf(pixelSize(page));
    if (bands.count <= 1)
        return std::pair(0, 0);
    // The page's pixel rows that the viewport shows, and the bands that hold them.
    const qreal ratio = strip_->devicePixelRatioF();
    const auto top = static_cast<std::int64_t>(std::floor((seen.top() - slot.top()) * ratio));
    const auto bottom = static_cast<std::int64_t>(std::ceil((seen.bottom() + 1 - slot.top()) * ratio)) - 1;
    const auto band = [&](std::int64_t row) {
        return static_cast<int>(std::clamp<std::int64_t>(row / bands.height, 0, bands.count - 1));
    };
    return std::pair(band(top), band(std::max(top, bottom)));
}

bool MyQLPreviewView::isInSight(const TileKey& key) const {
    const auto it = std::lower_bound(inSight_.begin(), inSight_.end(), key,
                                     [](const auto& entry, const TileKey& k) { return entry.first < k; });
    return it != inSight_.end() && it->first == key;
}

void MyQLPreviewView::noteInSight() {
    // Nothing is in sight of a hidden view, whatever its scroll position.
    std::vector<std::pair<TileKey, QSize>> bands;
    if (isVisible())
        for (const int page : pagesInSight())
            if (const auto range = bandsInSight(page))
                for (int band = range->first; band <= range->second; ++band)
                    bands.emplace_back(TileKey{page, band}, pixelSize(page));
    if (bands == inSight_)
        return;
    inSight_ = std::move(bands);
    std::lock_guard lock(reader_->mutex);
    reader_->inSight = std::map<TileKey, QSize>(inSight_.begin(), inSight_.end());
}

void MyQLPreviewView::requestPagesInSight() {
    if (state_ != State::Ready)
        return;
    noteInSight();
    QPointer<MyQLPreviewView> self(this);
    for (const auto& [key, pixels] : inSight_) {
        // One request per band at a time: a band asked for at an older size is asked again on arrival.
        if (pixels.isEmpty() || isTileCurrent(key) || requested_.count(key))
            continue;
        if (auto failed = unrenderable_.find(key); failed != unrenderable_.end() && failed->second == pixels)
            continue;
        requested_.emplace(key, pixels);
        const QRect region = bandRect(pixels, key.band);
        queue_->async([reader = reader_, gen = generation_, key, pixels, region, self] {
            const Reader::Working working(*reader);
            // A band that left the viewport, or whose page was laid out anew, before its turn is not
            // rendered at all.
            const bool wanted =
                reader->wants(gen, key, pixels) && reader->document && reader->documentGeneration == gen;
            QSize picture;
            QImage image =
                wanted ? reader->document->renderPage(key.page, pixels, region, &picture) : QImage();
            postToMain([self, gen, key, pixels, image = std::move(image), picture, wanted]() mutable {
                if (self)
                    self->takeTile(gen, key, pixels, std::move(image), picture, wanted);
            });
        });
    }
}

void MyQLPreviewView::takeTile(std::uint64_t generation, TileKey key, QSize requested, QImage image,
                               QSize picture, bool rendered) {
    if (generation != generation_ || key.page < 0 || key.page >= pageCount())
        return;
    requested_.erase(key);
    if (rendered)
        ++renderCount_;
    const QRect region = bandRect(requested, key.band).intersected(QRect(QPoint(), picture));
    if (image.isNull() || image.size() != region.size()) {
        // Skipped while out of sight; if it is back in sight meanwhile, it is asked for again. A band
        // that cannot be rendered stays white and is not asked for again at this size.
        if (rendered)
            unrenderable_[key] = requested;
        else if (isInSight(key))
            requestPagesInSight();
        return;
    }
    unrenderable_.erase(key);
    // A page turned sideways comes back with the other aspect: lay it out as rendered.
    bool turned = false;
    const auto page = static_cast<std::size_t>(key.page);
    const QSizeF slot = pageSizes_[page];
    const double wanted = slot.width() / slot.height();
    const double got = double(picture.width()) / picture.height();
    if (std::abs(wanted - got) > 0.02 * wanted) {
        pageSizes_[page] = QSizeF(picture);
        turned = true;
    }
    if (auto it = tiles_.find(key); it != tiles_.end())
        dropTile(it);
    lru_.push_front(key);
    cachedBytes_ += image.sizeInBytes();
    Tile& tile =
        tiles_.emplace(key, Tile{std::move(image), requested, picture, region, lru_.begin()}).first->second;
    if (turned) {
        relayout();
        // Laid out as drawn, a page drawn whole is its picture's size: it need not be drawn again.
        const QSize now = pixelSize(key.page);
        if (region.size() == picture && bandsOf(now).count == 1 &&
            std::abs(now.width() - picture.width()) <= 1 && std::abs(now.height() - picture.height()) <= 1)
            tile.forSize = now;
    }
    evictBeyondBudget();
    if (!turned)
        strip_->update(pageRect(key.page).adjusted(-1, -1, 1, 1));
}

void MyQLPreviewView::setCacheBudget(std::int64_t bytes) {
    cacheBudget_ = std::max<std::int64_t>(0, bytes);
    evictBeyondBudget();
}

void MyQLPreviewView::evictBeyondBudget() {
    // Least recently shown first; the tiles in sight stay, or they would be rendered again and again.
    auto it = lru_.end();
    while (cachedBytes_ > cacheBudget_ && it != lru_.begin()) {
        --it;
        if (isInSight(*it))
            continue;
        const auto victim = tiles_.find(*it);
        ++it; // dropping the tile takes its place in the list
        dropTile(victim);
    }
}

void MyQLPreviewView::dropTile(std::map<TileKey, Tile>::iterator it) {
    cachedBytes_ -= it->second.image.sizeInBytes();
    lru_.erase(it->second.lru);
    tiles_.erase(it);
}

void MyQLPreviewView::dropCache() {
    tiles_.clear();
    lru_.clear();
    unrenderable_.clear();
    cachedBytes_ = 0;
}

std::vector<const MyQLPreviewView::Tile*> MyQLPreviewView::tilesToShow(int page) const {
    std::vector<const Tile*> stale;
    std::vector<const Tile*> current;
    const QSize pixels = pixelSize(page);
    for (auto it = tiles_.lower_bound(TileKey{page, 0}); it != tiles_.end() && it->first.page == page; ++it)
        (it->second.forSize == pixels ? current : stale).push_back(&it->second);
    stale.insert(stale.end(), current.begin(), current.end());
    return stale;
}

void MyQLPreviewView::markShown(const Tile& tile) {
    lru_.splice(lru_.begin(), lru_, tile.lru);
}

bool MyQLPreviewView::isTileCurrent(const TileKey& key) const {
    const auto it = tiles_.find(key);
    return it != tiles_.end() && it->second.forSize == pixelSize(key.page);
}

bool MyQLPreviewView::isPageRendered(int page) const {
    const QSize pixels = pixelSize(page);
    if (pixels.isEmpty())
        return false;
    const auto [first, last] = bandsInSight(page).value_or(std::pair(0, bandsOf(pixels).count - 1));
    for (int band = first; band <= last; ++band)
        if (!isTileCurrent(TileKey{page, band}))
            return false;
    return true;
}

std::int64_t MyQLPreviewView::largestPicturePixels() const {
    std::int64_t most = 0;
    for (const auto& [key, tile] : tiles_)
        most = std::max(most, std::int64_t(tile.image.width()) * tile.image.height());
    return most;
}

int MyQLPreviewView::pageWidth() const {
    // Measured as if the scroll bar were always there, so showing it never changes the layout.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return std::max(1, maximumViewportSize().width() - bar - 2 * kGap);
}

QSize MyQLPreviewView::pixelSize(int page) const {
    const QRect slot = pageRect(page);
    const qreal ratio = strip_->devicePixelRatioF();
    return QSize(static_cast<int>(std::lround(slot.width() * ratio)),
                 static_cast<int>(std::lround(slot.height() * ratio)));
}

QRect MyQLPreviewView::pageRect(int page) const {
    if (page < 0 || page >= pageCount() || static_cast<std::size_t>(page + 1) >= pageTops_.size())
        return {};
    const int width = pageWidth();
    const int left = std::max(kGap, (strip_->width() - width) / 2);
    const auto p = static_cast<std::size_t>(page);
    return QRect(left, pageTops_[p], width, pageTops_[p + 1] - pageTops_[p] - kGap);
}

void MyQLPreviewView::relayout() {
    const int viewportWidth = viewport()->width();
    if (state_ != State::Ready) {
        pageTops_.clear();
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip_->resize(viewport()->size());
        strip_->update();
        return;
    }
    // The page at the top of the view stays there when the pages are laid out anew (another width, a
    // page that came back sideways): a resize must not lose the reader's place in a long file.
    QScrollBar* bar = verticalScrollBar();
    std::optional<std::pair<std::size_t, double>> anchor;
    if (pageTops_.size() == pageSizes_.size() + 1 && pageTops_.size() > 1 && bar->value() > pageTops_[0]) {
        const int top = bar->value();
        const auto after = std::upper_bound(pageTops_.begin(), pageTops_.end() - 1, top);
        const auto page = static_cast<std::size_t>(after - pageTops_.begin() - 1);
        const int height = std::max(1, pageTops_[page + 1] - pageTops_[page]);
        anchor.emplace(page, double(top - pageTops_[page]) / height);
    }
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const int width = pageWidth();
    pageTops_.assign(pageSizes_.size() + 1, 0);
    int y = kGap;
    for (std::size_t i = 0; i < pageSizes_.size(); ++i) {
        pageTops_[i] = y;
        const QSizeF size = pageSizes_[i];
        y += std::max(1, static_cast<int>(std::lround(width * size.height() / size.width()))) + kGap;
    }
    pageTops_[pageSizes_.size()] = y;
    strip_->resize(std::max(viewportWidth, width + 2 * kGap), y);
    if (anchor) {
        // The scroll area takes the new range only later; the value needs it now.
        bar->setRange(0, std::max(0, y - viewport()->height()));
        const auto [page, fraction] = *anchor;
        bar->setValue(pageTops_[page] +
                      static_cast<int>(std::lround(fraction * (pageTops_[page + 1] - pageTops_[page]))));
    }
    // Another width moves the pages as a scroll does.
    noteInSight();
    strip_->update();
}

void MyQLPreviewView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    relayout();
}

void MyQLPreviewView::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    // The repaint comes later; a page scrolled away meanwhile must not be started.
    noteInSight();
}

void MyQLPreviewView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    // Nobody sees a hidden view: what is still queued for it is skipped.
    inSight_.clear();
    std::lock_guard lock(reader_->mutex);
    reader_->inSight.clear();
}
