#pragma once

#include "platform/Url.h"

#include <QImage>
#include <QScrollArea>
#include <QSize>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace platform {
class PdfDocument;
}

// The preview of a PDF: its pages one under another, scaled to the view's width, on a neutral
// background. Pages are rendered only when they come into sight and kept within a memory budget,
// so a long file opens at once. Without a file, or with one that cannot be opened, it shows
// "No Preview". It never takes the keyboard focus, neither on a click nor when asked.
class MyQLPreviewView : public QScrollArea {
    Q_OBJECT
  public:
    explicit MyQLPreviewView(QWidget* parent = nullptr);
    ~MyQLPreviewView() override;

    void setPreviewItem(const std::optional<platform::Url>& url);
    bool hasDocument() const { return document_ != nullptr; }
    int pageCount() const;

    bool acceptsFirstResponder() const { return false; }
    // Refused outright; the focus stays where it is.
    bool becomeFirstResponder() { return false; }

    static QString emptyText() { return QStringLiteral("No Preview"); }
    // Rendered page images are dropped, least recently shown first, beyond this many bytes.
    void setCacheBudget(std::int64_t bytes);
    std::int64_t cacheBudget() const { return cacheBudget_; }
    std::int64_t cachedBytes() const { return cachedBytes_; }
    // How many page renderings have run since the item was set.
    std::int64_t renderCount() const { return renderCount_; }
    // A page's rectangle in the scrolled content's coordinates.
    QRect pageRect(int page) const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    class PageStrip;
    friend class PageStrip;

    struct CachedPage {
        QImage image;
        std::list<int>::iterator lru;
    };

    void relayout();
    int pageWidth() const;
    const QImage* pageImage(int page, const QSize& pixelSize);
    void dropCache();
    void refuseFocus(QWidget* old, QWidget* now);

    std::unique_ptr<platform::PdfDocument> document_;
    std::vector<QSizeF> pageSizes_; // points
    std::vector<int> pageTops_;     // pixels, at the current width
    PageStrip* strip_ = nullptr;
    std::unordered_map<int, CachedPage> cache_;
    std::list<int> lru_;
    std::int64_t cachedBytes_ = 0;
    std::int64_t cacheBudget_ = 96ll * 1024 * 1024;
    std::int64_t renderCount_ = 0;
};
