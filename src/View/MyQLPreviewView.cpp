#include "View/MyQLPreviewView.h"

#include "platform/PdfDocument.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kGap = 12;
const QColor kBackground(0x7a, 0x7a, 0x7a);
const QColor kEmptyText(0xe8, 0xe8, 0xe8);
const QColor kPageEdge(0, 0, 0, 60);
} // namespace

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
        if (!view_->document_) {
            painter.setPen(kEmptyText);
            QFont font = painter.font();
            font.setPointSizeF(font.pointSizeF() * 1.3);
            painter.setFont(font);
            // Centred in the part that is in sight.
            const QRect shown = view_->viewport()->rect().translated(-pos());
            painter.drawText(shown, Qt::AlignCenter, MyQLPreviewView::emptyText());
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
            painter.fillRect(slot, Qt::white);
            const QSize pixels(static_cast<int>(std::lround(slot.width() * ratio)),
                               static_cast<int>(std::lround(slot.height() * ratio)));
            if (const QImage* image = view_->pageImage(page, pixels)) {
                QSizeF drawn = QSizeF(image->size()) / ratio;
                const QPointF at(slot.x() + (slot.width() - drawn.width()) / 2,
                                 slot.y() + (slot.height() - drawn.height()) / 2);
                painter.drawImage(QRectF(at, drawn), *image);
            }
        }
    }

  private:
    MyQLPreviewView* view_;
};

MyQLPreviewView::MyQLPreviewView(QWidget* parent) : QScrollArea(parent) {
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
    relayout();
}

MyQLPreviewView::~MyQLPreviewView() = default;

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

void MyQLPreviewView::setPreviewItem(const std::optional<platform::Url>& url) {
    dropCache();
    document_.reset();
    pageSizes_.clear();
    renderCount_ = 0;
    if (url && url->isFileURL())
        document_ = platform::PdfDocument::open(url->path());
    if (document_) {
        const int pages = document_->pageCount();
        pageSizes_.reserve(static_cast<std::size_t>(std::max(0, pages)));
        for (int i = 0; i < pages; ++i) {
            const QRectF box = document_->mediaBox(i);
            pageSizes_.push_back(box.isEmpty() ? QSizeF(612, 792) : box.size());
        }
        if (pageSizes_.empty())
            document_.reset();
    }
    verticalScrollBar()->setValue(0);
    relayout();
}

void MyQLPreviewView::setCacheBudget(std::int64_t bytes) {
    cacheBudget_ = std::max<std::int64_t>(0, bytes);
    while (cachedBytes_ > cacheBudget_ && !lru_.empty()) {
        const int victim = lru_.back();
        lru_.pop_back();
        auto it = cache_.find(victim);
        cachedBytes_ -= it->second.image.sizeInBytes();
        cache_.erase(it);
    }
}

void MyQLPreviewView::dropCache() {
    cache_.clear();
    lru_.clear();
    cachedBytes_ = 0;
}

int MyQLPreviewView::pageWidth() const {
    // Measured as if the scroll bar were always there, so showing it never changes the layout.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return std::max(1, maximumViewportSize().width() - bar - 2 * kGap);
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
    if (!document_) {
        pageTops_.clear();
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip_->resize(viewport()->size());
        strip_->update();
        return;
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
    strip_->update();
}

const QImage* MyQLPreviewView::pageImage(int page, const QSize& pixelSize) {
    if (!document_ || pixelSize.isEmpty())
        return nullptr;
    auto it = cache_.find(page);
    if (it != cache_.end()) {
        const QSize have = it->second.image.size();
        // Good enough while it fits the slot within a pixel either way.
        if (std::abs(have.width() - pixelSize.width()) <= 1 ||
            std::abs(have.height() - pixelSize.height()) <= 1) {
            lru_.splice(lru_.begin(), lru_, it->second.lru);
            return &it->second.image;
        }
        cachedBytes_ -= it->second.image.sizeInBytes();
        lru_.erase(it->second.lru);
        cache_.erase(it);
    }
    QImage image = document_->renderPage(page, pixelSize);
    ++renderCount_;
    if (image.isNull())
        return nullptr;
    // A page turned sideways comes back with the other aspect: lay it out as rendered.
    const QSizeF slot = pageSizes_[static_cast<std::size_t>(page)];
    const double wanted = slot.width() / slot.height();
    const double got = double(image.width()) / image.height();
    if (std::abs(wanted - got) > 0.02 * wanted) {
        pageSizes_[static_cast<std::size_t>(page)] = QSizeF(image.size());
        QTimer::singleShot(0, this, [this] { relayout(); });
    }
    lru_.push_front(page);
    cachedBytes_ += image.sizeInBytes();
    auto inserted = cache_.emplace(page, CachedPage{std::move(image), lru_.begin()}).first;
    // Evict the least recently shown pages, never the one just made.
    while (cachedBytes_ > cacheBudget_ && lru_.size() > 1) {
        const int victim = lru_.back();
        lru_.pop_back();
        auto old = cache_.find(victim);
        cachedBytes_ -= old->second.image.sizeInBytes();
        cache_.erase(old);
    }
    return &inserted->second.image;
}

void MyQLPreviewView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    relayout();
}
