#pragma once

#include "CategorySelectRow.h"
#include "Model/CategoryInfo.h"
#include "platform/widgets/TableView.h"

#include "Utils/MyUI.h"

#include <QObject>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The history table's data source and delegate: the records it shows (filterFiles), in list order
// or sorted, narrowed by a search text, and every click on a row handed to the main window.
class HistoryCatgoryDD : public QObject,
                         public platform::TableViewDataSource,
                         public platform::TableViewDelegate {
  public:
    // The table stays empty until reloadData() or searchFiles() runs.
    HistoryCatgoryDD(std::vector<CategoryInfoPtr> cates, std::function<void(std::int64_t)> onSelectRow);

    const std::vector<CategoryInfoPtr>& categories() const { return categories_; }
    void setCategories(std::vector<CategoryInfoPtr> categories) { categories_ = std::move(categories); }
    const std::vector<CategoryInfoPtr>& filterFiles() const { return filterFiles_; }
    void setFilterFiles(std::vector<CategoryInfoPtr> filterFiles) { filterFiles_ = std::move(filterFiles); }
    const QString& keywords() const { return keywords_; }
    void setKeywords(const QString& keywords) { keywords_ = keywords; }
    QString cellViewName() const { return QStringLiteral("categoryCell"); }
    const std::function<void(std::int64_t)>& selectCategoryRow() const { return selectCategoryRow_; }
    void setSelectCategoryRow(std::function<void(std::int64_t)> callback) {
        selectCategoryRow_ = std::move(callback);
    }
    // Non-owning: the main window sets itself.
    CategorySelectRow* selectRow() const { return selectRow_; }
    void setSelectRow(CategorySelectRow* selectRow) { selectRow_ = selectRow; }

    // "ascending" puts the smallest first, any other direction the largest; sortby "name" orders
    // by stored title, "size" by input size, anything else leaves the order alone.
    void sort(const QString& sortDirection, const QString& sortby);
    // Keeps the records whose stored (percent-encoded) title contains the text, ignoring case
    // under the user's locale; the empty text keeps all.
    void searchFiles(const QString& keywords);
    void reloadData(std::vector<CategoryInfoPtr> cates);

    // The text a row shows for a stored title: "%20" as blanks, percent-decoded (the stored title
    // when that fails), cut to 8 UTF-16 units plus "..." when longer.
    static QString displayTitle(const QString& storedTitle);

    std::int64_t numberOfRows(platform::TableView* table) override;
    double heightOfRow(platform::TableView* table, std::int64_t row) override;
    // The row's "categoryCell", filled afresh; nullptr when the row does not exist or the table
    // has no usable cell (none under that name, or one without its three outlets).
    QWidget* viewFor(platform::TableView* table, std::int64_t column, std::int64_t row) override;
    // Tells the main window at once, before the selection changes; the row is selected when the main
    // window took it as its current row (or there is none to ask), so the highlight never leaves the
    // record on show.
    bool shouldSelectRow(platform::TableView* table, std::int64_t row) override;

  private:
    struct RowStyles {
        MyUI titleSelect, titleUnselect, sizeSelect, sizeUnselect;
    };
    const RowStyles& rowStyles();
    QPixmap placeholder(const QSize& box, qreal ratio);

    std::vector<CategoryInfoPtr> categories_;
    std::vector<CategoryInfoPtr> filterFiles_;
    QString keywords_;
    std::function<void(std::int64_t)> selectCategoryRow_;
    CategorySelectRow* selectRow_ = nullptr;
    // The theme is read once for a burst of rows (until control returns to the event loop) rather
    // than twice per row; the "PDF" picture is drawn once per bundle and size.
    std::optional<RowStyles> styles_;
    QString placeholderKey_;
    QPixmap placeholder_;
};
