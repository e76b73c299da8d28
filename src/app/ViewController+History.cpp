#include "app/ViewController.h"

#include "Utils/UIInfo.h"
#include "Utils/UIUtil.h"
#include "View/SplitView.h"
#include "platform/ByteCount.h"
#include "platform/Dispatch.h"
#include "platform/PdfDocument.h"
#include "platform/widgets/ImageView.h"
#include "platform/widgets/LayoutConstraint.h"
#include "platform/widgets/TableView.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The history row shows the picture at about 40 x 52 points; keep it at twice that for sharp screens.
constexpr QSize kRowPictureSize(80, 104);

// Turns a media-box side into whole points, dropping the fraction toward zero: 612.7 gives 612.
// NaN, infinities and values near or past the int64 range give nullopt, so the cast cannot
// overflow.
std::optional<std::int64_t> truncatedPoints(double value) {
    if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18)
        return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(value));
}

void setShown(QWidget* w, bool shown) {
    if (w)
        w->setVisible(shown);
}

void styled(QLabel* field, const QString& text, const char* key, Qt::Alignment alignment) {
    if (!field)
        return;
    field->setText(text);
    UIUtil::setTextAttribute(field, UIInfo::nsMyUI(QString::fromLatin1(key)), alignment);
}

} // namespace

// Indexes categoryDD's filtered rows, not the service's list. A row outside 0..size-1, or no
// categoryDD, gives nullptr.
CategoryInfoPtr ViewController::currentRecord() const {
    if (!categoryDD)
        return nullptr;
    const auto& rows = categoryDD->filterFiles();
    if (current_row_ < 0 || current_row_ >= static_cast<std::int64_t>(rows.size()))
        return nullptr;
    return rows[static_cast<std::size_t>(current_row_)];
}

// Creates an empty service on first use and reloads the table. It then moves a current_row_
// outside the list to 0: row 5 with 3 records becomes 0. With no records the row is left as it is.
void ViewController::initData() {
    if (!cateService)
        cateService = std::make_unique<CateogryService>(std::vector<CategoryInfoPtr>{});
    reloadCategoryTableView();
    const auto n = static_cast<std::int64_t>(cateService ? cateService->cates().size() : 0);
    if (n <= 0)
        return;
    if (current_row_ >= n || current_row_ < 0)
        current_row_ = 0;
    if (categoryTableView)
        categoryTableView->selectRowIndexes(current_row_, false);
}

// The data source is built once. Its click callback holds a QPointer, so a click after the
// controller is gone does nothing. Every call refills it from the service's current records.
void ViewController::reloadCategoryTableView() {
    if (!categoryDD) {
        QPointer<ViewController> self(this);
        categoryDD =
            std::make_unique<HistoryCatgoryDD>(std::vector<CategoryInfoPtr>{}, [self](std::int64_t row) {
                if (self)
                    self->categoryClickEvent(row);
            });
        categoryDD->setSelectRow(this);
        if (categoryTableView) {
            categoryTableView->setDelegate(categoryDD.get());
            categoryTableView->setDataSource(categoryDD.get());
        }
    }
    categoryDD->reloadData(cateService ? cateService->cates() : std::vector<CategoryInfoPtr>{});
    if (categoryTableView)
        categoryTableView->reloadData();
}

// Ignored while a run is busy, so the record on show cannot change under the job. The table is
// reloaded before the picture is asked for, so currentRecord already sees the new row.
void ViewController::categoryClickEvent(std::int64_t row) {
    if (isScanning)
        return;
    current_row_ = row;
    if (categoryDD)
        categoryDD->reloadData(cateService ? cateService->cates() : std::vector<CategoryInfoPtr>{});
    if (categoryTableView)
        categoryTableView->reloadData();
    getPDFImage();
    const CategoryInfoPtr record = currentRecord();
    // All three size lines speak of the selected record, never of the last drop.
    if (record)
        styled(originalTextField,
               QStringLiteral("Original Size : ") + platform::byteCountText(record->originalSize()),
               "middle_info_font", Qt::AlignHCenter);
    // afterSize above zero marks a record whose run made it smaller. runResultBlock sets it only
    // in that case.
    if (record && record->afterSize() > 0) {
        showReduced(record->originalSize(), record->afterSize());
        setShown(reduceFailTextField, false);
    } else {
        showNotReduced();
        setShown(reduceTextField, false);
        setShown(reducePercentTextField, false);
    }
}

void ViewController::showHistoryList() {
    if (!splitView)
        return;
    double lastWidth = 449;
    QPointer<ViewController> self(this);
    // The pane is shown and the list refreshed only once the split view reports back, and only if
    // the controller still exists.
    splitView->collapseOrExpandPane(middleRightCustomView, 0, lastWidth, 0, false,
                                    platform::LayoutConstraint(), [self](bool) {
                                        if (!self)
                                            return;
                                        setShown(self->middleRightCustomView, true);
                                        self->initData();
                                    });
}

void ViewController::hideHistoryList() {
    if (!splitView)
        return;
    double lastWidth = 200;
    QPointer<ViewController> self(this);
    splitView->collapseOrExpandPane(middleLeftCustomView, 0, lastWidth, 0, true, platform::LayoutConstraint(),
                                    [self](bool) {
                                        if (self)
                                            setShown(self->middleRightCustomView, false);
                                    });
}

// Runs off the GUI thread. opened stays false when the file cannot be opened, has no pages, or has
// a box side truncatedPoints refuses. geometryReady is called before rendering, so the job can
// start without waiting for the drawing.
ViewController::FirstPageRead ViewController::readFirstPage(const QString& path,
                                                            platform::PdfDocument::Road road,
                                                            const QSize& pixels, qreal ratio,
                                                            const GeometryReady& geometryReady) {
    FirstPageRead read;
    const auto document = platform::PdfDocument::open(path, {}, road);
    if (!document || document->pageCount() < 1)
        return read;
    const QRectF box = document->mediaBox(0);
    const auto height = truncatedPoints(box.height());
    const auto width = truncatedPoints(box.width());
    if (!height || !width)
        return read;
    read.opened = true;
    read.width = *width;
    read.height = *height;
    read.pages = document->pageCount();
    // The job needs only these; drawing a large photo can take a second.
    if (geometryReady)
        geometryReady(read);
    // One rendering serves both pictures: the window's, and a small one for the history row.
    read.picture = document->renderPage(0, pixels);
    if (!read.picture.isNull()) {
        // Fits within 80 x 104 keeping the aspect ratio: a 640 x 840 rendering becomes 79 x 104.
        read.rowPicture = read.picture.scaled(kRowPictureSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        read.rowPicture.setDevicePixelRatio(1.0);
        read.picture.setDevicePixelRatio(ratio);
    }
    return read;
}

void ViewController::getPDFImage() {
    const CategoryInfoPtr record = currentRecord();
    if (!record)
        return;
    // Each call gets a new number, which makes every earlier answer stale for the window. When
    // this record is the dropped file still waiting for its intake, intakeRequest_ follows the
    // newest number too, so only that read starts the job.
    const std::uint64_t request = ++pictureRequest_;
    if (record == intakeRecord_.lock())
        intakeRequest_ = request;

    QSize viewSize = pdfImageView ? pdfImageView->size() : QSize(320, 420);
    // A view under 200 pixels in either direction, or no view, falls back to 320 x 420. That size
    // is then scaled by the device pixel ratio: at ratio 2 it becomes 640 x 840 pixels.
    if (viewSize.width() < 200 || viewSize.height() < 200)
        viewSize = QSize(320, 420);
    const qreal ratio = pdfImageView ? pdfImageView->devicePixelRatioF() : 1.0;
    const QSize pixels = viewSize * ratio;

    // Until the page comes, the window shows this record's own small picture, enlarged, or nothing:
    // never the page of the file shown before.
    if (pdfImageView) {
        QImage standIn;
        if (const auto& small = record->images(); small && !small->isNull()) {
            standIn = small->scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            standIn.setDevicePixelRatio(ratio);
        }
        pdfImageView->setImage(standIn);
    }

    const QString path = record->url().path();
    // If a read for this path is already under way, the record joins it, or only renews its
    // request number, and no second read starts. pendingReads_ counts each waiter added;
    // takeFirstPage takes one off for each waiter served.
    std::vector<ReadWaiter>& waiters = readsUnderWay_[path];
    const bool underWay = !waiters.empty();
    const auto same = std::find_if(waiters.begin(), waiters.end(),
                                   [&record](const ReadWaiter& w) { return w.record == record; });
    if (same != waiters.end()) {
        same->request = request;
    } else {
        waiters.push_back({record, request});
        ++pendingReads_;
    }
    if (underWay)
        return;

    QPointer<ViewController> self(this);
    platform::dispatchLookupAsync([self, reader = firstPageReader_, path, pixels, ratio] {
        // The look at the file's file system, and a share's page reader, wait on children only, as
        // this pool's threads may: a share that stopped answering holds none of the readers' threads,
        // so a local file's page never queues behind it.
        const platform::PdfDocument::Road road = platform::PdfDocument::roadOf(path);
        auto read = [self, reader, path, road, pixels, ratio] {
            // Posted before the picture, so on the GUI thread the geometry always comes first.
            const GeometryReady geometryReady = [self, path](const FirstPageRead& geometry) {
                platform::dispatchMainAsync([self, path, geometry] {
                    if (self)
                        self->takeGeometryOfRead(path, geometry);
                });
            };
            FirstPageRead read = reader ? reader(path, road, pixels, ratio, geometryReady) : FirstPageRead{};
            platform::dispatchMainAsync([self, path, read = std::move(read)] {
                if (self)
                    self->takeReadOf(path, read);
            });
        };
        // The Apart road reads on this lookup thread itself; any other road moves the read to the
        // reader pool.
        if (road == platform::PdfDocument::Road::Apart)
            read();
        else
            platform::dispatchReaderAsync(std::move(read));
    });
}

void ViewController::takeGeometryOfRead(const QString& path, const FirstPageRead& geometry) {
    const auto found = readsUnderWay_.find(path);
    if (found == readsUnderWay_.end())
        return;
    // Copied: what takeGeometry starts must not find the list changed under it.
    const std::vector<ReadWaiter> waiters = found->second;
    for (const ReadWaiter& w : waiters)
        takeGeometry(w.record, w.request, geometry);
}

void ViewController::takeReadOf(const QString& path, const FirstPageRead& read) {
    const auto found = readsUnderWay_.find(path);
    if (found == readsUnderWay_.end())
        return;
    // The entry is erased before the waiters are served, so any later request for this path starts
    // a fresh read instead of joining a finished one.
    const std::vector<ReadWaiter> waiters = std::move(found->second);
    readsUnderWay_.erase(found);
    for (const ReadWaiter& w : waiters)
        takeFirstPage(w.record, w.request, read);
}

void ViewController::takeGeometry(const CategoryInfoPtr& record, std::uint64_t request,
                                  const FirstPageRead& geometry) {
    if (!geometry.opened)
        return;
    // Note the pairing: outputW takes the height and outputL the width.
    if (request == pictureRequest_ && record == currentRecord()) {
        outputW = geometry.height;
        outputL = geometry.width;
        pageCount = geometry.pages;
    }
    if (request != intakeRequest_)
        return;
    // Clearing intakeRequest_ before dispatching means the full read that follows finds no match
    // in takeFirstPage, so the file's job is started only once.
    intakeRecord_.reset();
    intakeRequest_ = 0;
    // The writer starts now; the page is drawn while it runs.
    dispatchJob(record, record->url(), geometry);
}

void ViewController::takeFirstPage(const CategoryInfoPtr& record, std::uint64_t request,
                                   const FirstPageRead& read) {
    // Balances the increment made in getPDFImage when this waiter was added.
    --pendingReads_;
    // Only the newest read for the record on show reaches the window; any read fills in its own row.
    const bool forWindow = request == pictureRequest_ && record == currentRecord();
    if (read.opened) {
        // The row picture is stored only while the history data source exists.
        if (categoryDD) {
            // Without a picture the row falls back to the generic PDF image.
            record->setImages(read.rowPicture.isNull() ? std::nullopt
                                                       : std::optional<QImage>(read.rowPicture));
        }
        if (forWindow && pdfImageView) {
            if (read.picture.isNull())
                pdfImageView->setNamedImage(QStringLiteral("PDF"));
            else
                pdfImageView->setImage(read.picture);
        }
        // Reloads the table so the row shows its new picture.
        initData();
    } else if (forWindow && pdfImageView) {
        // A file the reader cannot open gets the generic picture its history row shows.
        pdfImageView->setNamedImage(QStringLiteral("PDF"));
    }

    // Only the dropped file's intake read goes on from here. A match at this point means its
    // geometry never came through geometryReady.
    if (request != intakeRequest_)
        return;
    // The read ended without handing over its geometry.
    if (read.opened) {
        takeGeometry(record, request, read);
        return;
    }
    intakeRecord_.reset();
    intakeRequest_ = 0;
    // Compressing it with another file's geometry would be wrong: run nothing.
    endRunWithoutWriter();
}

void ViewController::showReduced(std::int64_t originalSize, std::int64_t outputSize) {
    styled(afterSizeTextField, QStringLiteral("After Size : ") + platform::byteCountText(outputSize),
           "middle_info_font", Qt::AlignHCenter);
    setShown(reduceTextField, true);
    setShown(reducePercentTextField, true);
    setShown(moreToolkitBtn, true);
    styled(reduceTextField, QStringLiteral("Size reduced by "), "middle_reduced_font", Qt::AlignRight);
    // The share of the original that was saved: 1000000 bytes reduced to 250000 shows as 75.00%.
    const double saved =
        static_cast<double>(originalSize - outputSize) / static_cast<double>(originalSize) * 100.0;
    styled(reducePercentTextField, QString::asprintf("%.2f%%", saved), "middle_reduced_percent_font",
           Qt::AlignLeft);
}

void ViewController::showNotReduced() {
    styled(afterSizeTextField, QStringLiteral("After Size : -- --"), "middle_info_font", Qt::AlignHCenter);
    setShown(reduceFailTextField, true);
    setShown(moreToolkitBtn, true);
    styled(reduceFailTextField,
           QStringLiteral("Could not reduce file size using this filter. Please try another filter."),
           "middle_reduced_fail_font", Qt::AlignHCenter);
    // The percentage text is cleared, but the visibility of reduceTextField and
    // reducePercentTextField is left as it was; categoryClickEvent hides them itself.
    styled(reducePercentTextField, QString(), "middle_reduced_percent_font", Qt::AlignLeft);
}
