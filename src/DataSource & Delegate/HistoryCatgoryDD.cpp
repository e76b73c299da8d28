/*
 * Feeds the history table from a list of shared records: categories_ holds them all, and
 * filterFiles_ is the subset that searchFiles keeps, which numberOfRows, viewFor and sort work on.
 * reloadData replaces the list and reapplies the last search, which rebuilds filterFiles_ in list
 * order and so drops any earlier sort. Each cell is filled afresh with a shortened decoded title,
 * a byte count and either the record's picture or a shared "PDF" placeholder, styled by whether
 * the row equals the main window's current row. Theme styles are cached until the event loop next
 * runs, and the placeholder until bundle, box or ratio change.
 */
#include "HistoryCatgoryDD.h"

#include "Utils/UIInfo.h"
#include "Utils/UIUtil.h"
#include "View/HistoryCategoryCellView.h"
#include "platform/ByteCount.h"
#include "platform/Url.h"
#include "platform/widgets/NamedImage.h"

#include "platform/Bundle.h"

#include <QLocale>
#include <QPixmap>
#include <QTimer>
#include <algorithm>

namespace {

// Every row has this height, which heightOfRow returns whatever the row.
constexpr double kRowHeight = 69;
constexpr qsizetype kShownTitleUnits = 8;

// The picture box inside the image view's one-point border.
QSize pictureBox(const QLabel* imageView) {
    // A fixed minimum size wins over the current size; the 2 points of border come off and the box
    // never shrinks below 1 x 1, e.g. a 60 x 80 minimum gives 58 x 78.
    const QSize fixed = imageView->minimumSize();
    const QSize outer = fixed.isEmpty() ? imageView->size() : fixed;
    return (outer - QSize(2, 2)).expandedTo(QSize(1, 1));
}

QPixmap fitted(const QImage& image, const QSize& box, qreal ratio) {
    // Scaling to box times ratio and then tagging the pixmap with that ratio fills the box in
    // device pixels, e.g. a 58 x 78 box at ratio 2 gets up to 116 x 156 pixels.
    QPixmap pixmap =
        QPixmap::fromImage(image.scaled(box * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

HistoryCatgoryDD::HistoryCatgoryDD(std::vector<CategoryInfoPtr> cates,
                                   std::function<void(std::int64_t)> onSelectRow)
    : categories_(std::move(cates)), selectCategoryRow_(std::move(onSelectRow)) {}

void HistoryCatgoryDD::sort(const QString& sortDirection, const QString& sortby) {
    const bool ascending = sortDirection == QLatin1String("ascending");
    if (sortby == QLatin1String("name")) {
        // stable_sort keeps records with equal keys in their previous order; only filterFiles_ is
        // reordered, never categories_.
        std::stable_sort(filterFiles_.begin(), filterFiles_.end(), [ascending](const auto& a, const auto& b) {
            return ascending ? a->title() < b->title() : b->title() < a->title();
        });
    } else if (sortby == QLatin1String("size")) {
        std::stable_sort(filterFiles_.begin(), filterFiles_.end(), [ascending](const auto& a, const auto& b) {
            return ascending ? a->size() < b->size() : b->size() < a->size();
        });
    }
}

void HistoryCatgoryDD::searchFiles(const QString& keywords) {
    keywords_ = keywords;
    // The empty text copies every record, null entries too, which the filtering branch would drop;
    // viewFor returns nullptr for such rows.
    if (keywords.isEmpty()) {
        filterFiles_ = categories_;
        return;
    }
    const QLocale locale;
    const QString needle = locale.toLower(keywords);
    std::vector<CategoryInfoPtr> kept;
    for (const auto& record : categories_)
        if (record && locale.toLower(record->title()).contains(needle, Qt::CaseInsensitive))
            kept.push_back(record);
    filterFiles_ = std::move(kept);
}

void HistoryCatgoryDD::reloadData(std::vector<CategoryInfoPtr> cates) {
    // Reapplying the stored keywords keeps a search in place across reloads.
    categories_ = std::move(cates);
    searchFiles(keywords_);
}

QString HistoryCatgoryDD::displayTitle(const QString& storedTitle) {
    QString blanks = storedTitle;
    // Blanks are restored before decoding; when decoding fails the untouched stored title is used,
    // "%20" included.
    blanks.replace(QStringLiteral("%20"), QStringLiteral(" "));
    const std::optional<QString> decoded = platform::removingPercentEncoding(blanks);
    QString title = decoded ? *decoded : storedTitle;
    if (title.size() <= kShownTitleUnits)
        return title;
    // Never leave half of a character made of two UTF-16 units.
    qsizetype cut = kShownTitleUnits;
    // If the eighth unit opens a surrogate pair, the cut moves back one, so the title keeps 7
    // units plus "...".
    if (title.at(cut - 1).isHighSurrogate() && title.at(cut).isLowSurrogate())
        --cut;
    return title.left(cut) + QStringLiteral("...");
}

std::int64_t HistoryCatgoryDD::numberOfRows(platform::TableView* /*table*/) {
    return static_cast<std::int64_t>(filterFiles_.size());
}

double HistoryCatgoryDD::heightOfRow(platform::TableView* /*table*/, std::int64_t /*row*/) {
    return kRowHeight;
}

QWidget* HistoryCatgoryDD::viewFor(platform::TableView* table, std::int64_t /*column*/, std::int64_t row) {
    // The range check comes before filterFiles_ is indexed.
    if (row < 0 || row >= numberOfRows(table) || !table || !filterFiles_[static_cast<std::size_t>(row)])
        return nullptr;
    QWidget* view = table->makeView(cellViewName(), this);
    auto* cell = qobject_cast<HistoryCategoryCellView*>(view);
    if (!cell || !cell->categoryImage || !cell->categoryTitle || !cell->categorySize) {
        // An unusable cell is dropped rather than shown half-filled.
        if (view)
            view->deleteLater();
        return nullptr;
    }
    const CategoryInfo& record = *filterFiles_[static_cast<std::size_t>(row)];

    cell->categoryTitle->setText(displayTitle(record.title()));
    cell->categorySize->setText(platform::byteCountText(record.size()));

    const QSize box = pictureBox(cell->categoryImage);
    const qreal ratio = cell->devicePixelRatioF();
    if (record.images() && !record.images()->isNull())
        cell->categoryImage->setPixmap(fitted(*record.images(), box, ratio));
    else
        cell->categoryImage->setPixmap(placeholder(box, ratio));

    // With no row source attached, row 0 counts as the current row.
    const std::int64_t current = selectRow_ ? selectRow_->current_row() : 0;
    const bool isCurrent = row == current;
    const RowStyles& styles = rowStyles();
    UIUtil::setTextAttribute(cell->categoryTitle, isCurrent ? styles.titleSelect : styles.titleUnselect,
                             Qt::AlignLeft);
    UIUtil::setTextAttribute(cell->categorySize, isCurrent ? styles.sizeSelect : styles.sizeUnselect,
                             Qt::AlignLeft);
    return cell;
}

const HistoryCatgoryDD::RowStyles& HistoryCatgoryDD::rowStyles() {
    // The four theme lookups run once and serve every row built before control returns to the
    // event loop.
    if (!styles_) {
        styles_ = RowStyles{UIInfo::nsMyUI(QStringLiteral("category_title_select_font")),
                            UIInfo::nsMyUI(QStringLiteral("category_title_unselect_font")),
                            UIInfo::nsMyUI(QStringLiteral("category_size_text_select_font")),
                            UIInfo::nsMyUI(QStringLiteral("category_size_text_unselect_font"))};
        // The zero timer clears the cache on the next event loop turn, so the next burst of rows
        // reads the theme again; with this as context the timer does nothing once the presenter is
        // gone.
        QTimer::singleShot(0, this, [this] { styles_.reset(); });
    }
    return *styles_;
}

QPixmap HistoryCatgoryDD::placeholder(const QSize& box, qreal ratio) {
    // The key holds the bundle path, box size and ratio; there is a single cached picture, so
    // alternating sizes redraw it each time.
    const QString key = QStringLiteral("%1|%2x%3@%4")
                            .arg(platform::Bundle::main().bundlePath())
                            .arg(box.width())
                            .arg(box.height())
                            .arg(ratio);
    if (key != placeholderKey_) {
        placeholderKey_ = key;
        placeholder_ = platform::namedImage(QStringLiteral("PDF"), box);
    }
    return placeholder_;
}

bool HistoryCatgoryDD::shouldSelectRow(platform::TableView* /*table*/, std::int64_t row) {
    // The main window hears of the click first and may take or refuse the row as its current row;
    // the answer is read only afterwards.
    if (selectCategoryRow_)
        selectCategoryRow_(row);
    // A selection the window refused (a job is running) leaves the highlight on the record on show.
    return !selectRow_ || selectRow_->current_row() == row;
}
