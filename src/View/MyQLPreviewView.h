#pragma once

#include "platform/Url.h"

#include <QImage>
#include <QScrollArea>
#include <QSize>
#include <QTimer>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace platform {
class SerialQueue;
}

// The preview of a PDF: its pages one under another, scaled to the view's width, on a neutral
// background. The file is opened and its pages rendered on a thread of the view's own, so the view
// never waits on a file: a page shows white until its picture arrives, only pages in sight are
// rendered, and rendered pages are kept within a memory budget. Without a file, or with one that
// cannot be opened, it shows "No Preview". It never takes the keyboard focus, neither on a click nor
// when asked.
class MyQLPreviewView : public QScrollArea {
    Q_OBJECT
  public:
    explicit MyQLPreviewView(QWidget* parent = nullptr);
    ~MyQLPreviewView() override;

    // Returns at once; the pages' layout follows when the file has been read.
    void setPreviewItem(const std::optional<platform::Url>& url);
    const std::optional<platform::Url>& previewItem() const { return item_; }
    bool hasDocument() const { return state_ == State::Ready; }
    // The item is still being read; neither its pages nor "No Preview" are shown yet.
    bool isOpening() const { return state_ == State::Opening; }
    int pageCount() const;

    bool acceptsFirstResponder() const { return false; }
    // Refused outright; the focus stays where it is.
    bool becomeFirstResponder() { return false; }

    static QString emptyText() { return QStringLiteral("No Preview"); }
    static QString openingText();
    // What the view shows in place of pages: emptyText(), openingText() or nothing.
    QString statusText() const;

    // Rendered page images are dropped, least recently shown first, beyond this many bytes; the pages
    // in sight are kept whatever the budget.
    void setCacheBudget(std::int64_t bytes);
    std::int64_t cacheBudget() const { return cacheBudget_; }
    std::int64_t cachedBytes() const { return cachedBytes_; }
    // How many page renderings have run since the item was set.
    std::int64_t renderCount() const { return renderCount_; }
    // The page's picture at its current size is at hand (not a placeholder, not a stale size).
    bool isPageRendered(int page) const;
    // A page's rectangle in the scrolled content's coordinates.
    QRect pageRect(int page) const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    class PageStrip;
    friend class PageStrip;
    struct Reader;

    enum class State { Empty, Opening, Ready };

    struct CachedPage {
        QImage image;
        std::list<int>::iterator lru;
    };

    void relayout();
    int pageWidth() const;
    QSize pixelSize(int page) const;
    // Pages that intersect the viewport, top to bottom.
    std::vector<int> pagesInSight() const;
    // Tells the reader what is in sight now: a block whose page is not is skipped at its turn.
    void noteInSight();
    // Tells the reader what is in sight and asks it for the pages there that are missing.
    void requestPagesInSight();
    const QImage* cachedImage(int page);
    void takeLayout(std::uint64_t generation, std::vector<QSizeF> sizes);
    void takePage(std::uint64_t generation, int page, QSize requested, QImage image, bool rendered);
    void evictBeyondBudget();
    void dropCache();
    void refuseFocus(QWidget* old, QWidget* now);

    std::optional<platform::Url> item_;
    State state_ = State::Empty;
    // Bumped with each item: whatever the reader sends for an earlier one is dropped.
    std::uint64_t generation_ = 0;
    std::shared_ptr<Reader> reader_;
    std::unique_ptr<platform::SerialQueue> queue_;
    QTimer openingHint_;
    bool showOpeningHint_ = false;

    std::vector<QSizeF> pageSizes_; // points
    std::vector<int> pageTops_;     // pixels, at the current width
    PageStrip* strip_ = nullptr;
    std::unordered_map<int, CachedPage> cache_;
    std::list<int> lru_;
    // Pages asked of the reader and not answered yet, with the pixel size asked for.
    std::unordered_map<int, QSize> requested_;
    // Pages the reader could not render, with the size tried: not asked again at that size.
    std::unordered_map<int, QSize> unrenderable_;
    std::vector<int> inSight_;
    std::int64_t cachedBytes_ = 0;
    std::int64_t cacheBudget_ = 96ll * 1024 * 1024;
    std::int64_t renderCount_ = 0;
};
