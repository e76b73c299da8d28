#pragma once

#include "platform/Url.h"

#include <QImage>
#include <QScrollArea>
#include <QSize>
#include <QTimer>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class SerialQueue;
}

// The preview of a PDF: its pages one under another, scaled to the view's width, on a neutral
// background. The file is opened and its pages rendered on a thread of the view's own, so the view
// never waits on a file: a page shows white until its picture arrives, only what is in sight is
// rendered, and rendered pictures are kept within a memory budget. A page whose picture would be
// larger than kWholePagePixels is drawn in horizontal bands of at most kBandPixels, only the bands in
// sight, each as sharp as a page drawn whole: a tall page costs what the window shows of it.
// Without a file, or with one that cannot be opened, it shows "No Preview". It never takes the
// keyboard focus, neither on a click nor when asked.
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

    // A page is drawn whole up to this many pixels (16 Mpx, 64 MB: a Letter page 3600 px wide), else in
    // bands of at most kBandPixels (4 Mpx, a few screens' worth of rows) each, as wide as the page. A
    // photo page drawn in bands would decode its image once per band; usual pages stay whole.
    static constexpr std::int64_t kWholePagePixels = std::int64_t(16) << 20;
    static constexpr std::int64_t kBandPixels = std::int64_t(4) << 20;

    // Rendered pictures (a whole page, or a band of one) are dropped, least recently shown first,
    // beyond this many bytes; the ones in sight are kept whatever the budget.
    void setCacheBudget(std::int64_t bytes);
    std::int64_t cacheBudget() const { return cacheBudget_; }
    std::int64_t cachedBytes() const { return cachedBytes_; }
    // How many renderings (of a whole page or of a band) have run since the item was set.
    std::int64_t renderCount() const { return renderCount_; }
    // The page's picture at its current size is at hand (not a placeholder, not a stale size): for a
    // page in sight, every band of it in sight (the whole page when it is drawn whole); for a page out
    // of sight (or a hidden view), all of its bands.
    bool isPageRendered(int page) const;
    // The pixels of the largest picture held, whole page or band.
    std::int64_t largestPicturePixels() const;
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

    // A page's band; band 0 of a page drawn whole is all of it.
    struct TileKey {
        int page = 0;
        int band = 0;
        friend auto operator<=>(const TileKey&, const TileKey&) = default;
    };
    struct Tile {
        QImage image;
        QSize forSize; // the page's pixel size it was rendered at
        QSize picture; // the whole page's picture at that size
        QRect region;  // the part of that picture it holds
        std::list<TileKey>::iterator lru;
    };
    // How a page of this pixel size is cut: `count` bands of `height` rows, the last one shorter.
    struct Bands {
        int count = 1;
        int height = 0;
    };
    static Bands bandsOf(const QSize& pixels);
    static QRect bandRect(const QSize& pixels, int band);

    void relayout();
    int pageWidth() const;
    QSize pixelSize(int page) const;
    // Pages that intersect the viewport, top to bottom.
    std::vector<int> pagesInSight() const;
    // The bands of the page that intersect the viewport, first and last; none when it is out of sight.
    std::optional<std::pair<int, int>> bandsInSight(int page) const;
    bool isInSight(const TileKey& key) const;
    // Tells the reader what is in sight now: a block whose band is not is skipped at its turn.
    void noteInSight();
    // Tells the reader what is in sight and asks it for the bands there that are missing.
    void requestPagesInSight();
    // The page's tiles, the stale ones (of an earlier size) first, so the current ones cover them.
    std::vector<const Tile*> tilesToShow(int page) const;
    void markShown(const Tile& tile);
    bool isTileCurrent(const TileKey& key) const;
    void takeLayout(std::uint64_t generation, std::vector<QSizeF> sizes);
    void takeTile(std::uint64_t generation, TileKey key, QSize requested, QImage image, QSize picture,
                  bool rendered);
    void dropTile(std::map<TileKey, Tile>::iterator it);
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
    std::map<TileKey, Tile> tiles_;
    std::list<TileKey> lru_;
    // Tiles asked of the reader and not answered yet, with the page's pixel size asked for.
    std::map<TileKey, QSize> requested_;
    // Tiles the reader could not render, with the size tried: not asked again at that size.
    std::map<TileKey, QSize> unrenderable_;
    // The bands in sight, in order, with their page's pixel size.
    std::vector<std::pair<TileKey, QSize>> inSight_;
    std::int64_t cachedBytes_ = 0;
    std::int64_t cacheBudget_ = 96ll * 1024 * 1024;
    std::int64_t renderCount_ = 0;
};
