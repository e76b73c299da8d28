/*
 * Tests HistoryCatgoryDD, which serves as both data source and delegate of a platform::TableView,
 * against a real shown table. SetUp writes a theme plist whose four font entries each differ in
 * size and colour, copies the PDF image into a temporary bundle made the main one, registers the
 * category cell and sizes the table to six rows of 69. Each test feeds records through reloadData
 * on the presenter and then on the table. It then reads back cells, label texts and styles, the
 * selection callback, and search and sort results.
 */
#include "HistoryCatgoryDD.h"
#include "TestSupport.h"
#include "View/HistoryCategoryCellView.h"
#include "platform/ByteCount.h"
#include "platform/widgets/NamedImage.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using platform::PlistValue;

namespace {

// A font entry of the theme: key, point size and RGB colour, which expectStyle compares labels
// against.
struct Style {
    const char* key;
    double size;
    int red, green, blue;
};
// Four distinct looks, so a test can tell which style a field got.
const Style kStyles[] = {
    {"category_title_select_font", 15, 200, 0, 0},
    {"category_title_unselect_font", 11, 0, 0, 200},
    {"category_size_text_select_font", 13, 0, 150, 0},
    {"category_size_text_unselect_font", 9, 90, 90, 90},
};

// An unknown key gets the first entry, so the lookup never fails.
const Style& style(const char* key) {
    for (const Style& s : kStyles)
        if (QLatin1String(s.key) == QLatin1String(key))
            return s;
    return kStyles[0];
}

// One dictionary per style key with name, size, red, green, blue, and alpha set to 1.
PlistValue themeFile() {
    PlistValue root;
    for (const Style& s : kStyles) {
        PlistValue entry;
        entry.set(QStringLiteral("name"), PlistValue::string(QStringLiteral("DejaVu Sans")));
        entry.set(QStringLiteral("size"), PlistValue::real(s.size));
        entry.set(QStringLiteral("red"), PlistValue::integer(s.red));
        entry.set(QStringLiteral("green"), PlistValue::integer(s.green));
        entry.set(QStringLiteral("blue"), PlistValue::integer(s.blue));
        entry.set(QStringLiteral("alpha"), PlistValue::integer(1));
        root.set(QLatin1String(s.key), entry);
    }
    return root;
}

// Builds a CategoryInfo for title with a file URL under /tmp, passing size twice and zero for the
// other two numbers; picture defaults to none.
CategoryInfoPtr record(const QString& title, std::int64_t size = 1000,
                       std::optional<QImage> picture = std::nullopt) {
    return std::make_shared<CategoryInfo>(title, size,
                                          platform::Url::fileURLWithPath(QStringLiteral("/tmp/") + title), 0,
                                          size, 0, std::move(picture));
}

// A single-colour image, so the centre pixel of the scaled picture in a cell still shows that
// colour.
QImage solid(QColor color) {
    QImage image(80, 104, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// A CategorySelectRow whose current row the test sets directly through row.
class CurrentRow : public CategorySelectRow {
  public:
    std::int64_t row = 0;
    std::int64_t current_row() const override { return row; }
    void setCurrent_row(std::int64_t r) override { row = r; }
};

std::vector<QString> titles(const std::vector<CategoryInfoPtr>& records) {
    std::vector<QString> out;
    for (const auto& r : records)
        out.push_back(r->title());
    return out;
}

std::vector<std::int64_t> sizes(const std::vector<CategoryInfoPtr>& records) {
    std::vector<std::int64_t> out;
    for (const auto& r : records)
        out.push_back(r->size());
    return out;
}

class HistoryCatgoryDDTest : public ::testing::Test {
  protected:
    // The theme and the PDF image go into the main bundle before any cell is built, since the
    // cells' fonts and fallback image come from it.
    void SetUp() override {
        bundle.writePlistResource(QStringLiteral("DralvenUI.plist"), themeFile());
        bundle.copyBuiltResource(QStringLiteral("PDF.svg"));
        bundle.makeMain();
        HistoryCategoryCellView::registerWith(&table);
        table.setDataSource(&presenter);
        table.setDelegate(&presenter);
        // Six rows of 69 fit in sight, so longer lists only show their later rows through
        // scrolling and cell reuse.
        table.resize(240, 69 * 6);
        table.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    }

    // The cell the table currently shows for a row, or null for a row out of sight or a view of
    // another class.
    HistoryCategoryCellView* cell(std::int64_t row) {
        return qobject_cast<HistoryCategoryCellView*>(table.viewAtRow(row));
    }
    // The row's cell as the table would make it on its own.
    HistoryCategoryCellView* freshCell(std::int64_t row) {
        return qobject_cast<HistoryCategoryCellView*>(presenter.viewFor(&table, 0, row));
    }

    // Checks a label's point size, text colour and left alignment against the style for key;
    // SCOPED_TRACE names the key in any failure.
    void expectStyle(const QLabel* label, const char* key) {
        const Style& s = style(key);
        SCOPED_TRACE(key);
        ASSERT_NE(label, nullptr);
        EXPECT_DOUBLE_EQ(label->font().pointSizeF(), s.size);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(s.red, s.green, s.blue));
        EXPECT_TRUE(label->alignment() & Qt::AlignLeft);
    }

    testsupport::TempBundle bundle;
    std::vector<std::int64_t> selected;
    // The selection callback records every row it is given, in order.
    HistoryCatgoryDD presenter{{}, [this](std::int64_t row) { selected.push_back(row); }};
    platform::TableView table;
};

} // namespace

TEST_F(HistoryCatgoryDDTest, ShowsNothingUntilReloadedOrSearched) {
    // With an empty and a two-record list alike, the constructor stores the records as categories
    // but shows none until searchFiles with empty keywords keeps them all.
    for (std::size_t given : {0u, 2u}) {
        SCOPED_TRACE(given);
        std::vector<CategoryInfoPtr> records;
        for (std::size_t i = 0; i < given; ++i)
            records.push_back(record(QStringLiteral("f%1.pdf").arg(i)));
        HistoryCatgoryDD fresh(records, nullptr);
        EXPECT_EQ(fresh.numberOfRows(&table), 0);
        EXPECT_EQ(fresh.categories().size(), given);
        EXPECT_EQ(fresh.keywords(), QString());
        EXPECT_EQ(fresh.cellViewName(), QStringLiteral("categoryCell"));
        fresh.searchFiles(QString());
        EXPECT_EQ(fresh.numberOfRows(&table), static_cast<std::int64_t>(given));
    }
}

// Rows keep the order of the given list, not title order, and each is 69 high both by the delegate
// and in the laid-out table.
TEST_F(HistoryCatgoryDDTest, ReloadShowsTheRecordsInListOrderAt69PointsEach) {
    presenter.reloadData(
        {record(QStringLiteral("c.pdf")), record(QStringLiteral("a.pdf")), record(QStringLiteral("b.pdf"))});
    table.reloadData();
    ASSERT_EQ(table.numberOfRows(), 3);
    const QString expected[] = {QStringLiteral("c.pdf"), QStringLiteral("a.pdf"), QStringLiteral("b.pdf")};
    for (std::int64_t row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(presenter.heightOfRow(&table, row), 69.0);
        EXPECT_EQ(table.rectOfRow(row).height(), 69);
        ASSERT_NE(cell(row), nullptr);
        EXPECT_EQ(cell(row)->categoryTitle->text(), expected[row]);
    }
    // One past the end and one before the start both give no view.
    EXPECT_EQ(presenter.viewFor(&table, 0, 3), nullptr);
    EXPECT_EQ(presenter.viewFor(&table, 0, -1), nullptr);
}

// Titles are percent-decoded when the whole title decodes, then cut to eight UTF-16 units plus
// "..." when longer. "notes.pdf" has nine units and shows as "notes.pd...", while "memo.pdf" has
// eight and stays whole. The size label is byteCountText of the size.
TEST_F(HistoryCatgoryDDTest, RowTextsFromTheStoredTitleAndSize) {
    struct Case {
        QString stored;
        QString shown;
        std::int64_t size;
    };
    const Case cases[] = {
        {QStringLiteral("memo.pdf"), QStringLiteral("memo.pdf"), 0},
        {QStringLiteral("notes.pdf"), QStringLiteral("notes.pd..."), 999},
        {QStringLiteral("Q3%20Report%28final%29.pdf"), QStringLiteral("Q3 Repor..."), 1234567},
        // Not decodable: shown as stored, "%20" included.
        {QStringLiteral("100%.pdf"), QStringLiteral("100%.pdf"), 1},
        {QStringLiteral("a%20b%zz.pdf"), QStringLiteral("a%20b%zz..."), 52000},
        // A character of two UTF-16 units at the cut is not split.
        {QStringLiteral("abcdefg\U0001F600.pdf"), QStringLiteral("abcdefg..."), 10},
        {QStringLiteral("abcdef\U0001F600"), QStringLiteral("abcdef\U0001F600"), 10},
        {QStringLiteral("%F0%9F%98%80%F0%9F%98%80%F0%9F%98%80%F0%9F%98%80x.pdf"),
         QStringLiteral("\U0001F600\U0001F600\U0001F600\U0001F600..."), 10},
    };
    std::vector<CategoryInfoPtr> records;
    for (const Case& c : cases)
        records.push_back(record(c.stored, c.size));
    presenter.reloadData(records);
    // Ten rows tall, so all eight cases are in sight at once.
    table.resize(240, 69 * 10);
    table.reloadData();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].stored.toStdString());
        auto* c = cell(static_cast<std::int64_t>(i));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->categoryTitle->text(), cases[i].shown);
        EXPECT_EQ(c->categorySize->text(), platform::byteCountText(cases[i].size));
    }
}

// A given picture is scaled to at most 40 points wide (in device pixels, hence the ratio) and
// keeps its colour at the centre. A record without one shows the PDF image at 40 by 52.
TEST_F(HistoryCatgoryDDTest, PictureOrThePdfImage) {
    presenter.reloadData(
        {record(QStringLiteral("red.pdf"), 1, solid(Qt::red)), record(QStringLiteral("none.pdf"))});
    table.reloadData();
    const QImage shown = cell(0)->categoryImage->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_LE(shown.width(), 40 * cell(0)->devicePixelRatioF());
    EXPECT_EQ(shown.pixelColor(shown.rect().center()), QColor(Qt::red));

    const QImage fallback = cell(1)->categoryImage->pixmap().toImage();
    const QImage pdf = platform::namedImage(QStringLiteral("PDF"), QSize(40, 52)).toImage();
    ASSERT_FALSE(pdf.isNull());
    EXPECT_EQ(fallback, pdf);

    // A bundle without the image: the picture box stays empty.
    testsupport::TempBundle bare;
    bare.writePlistResource(QStringLiteral("DralvenUI.plist"), themeFile());
    bare.makeMain();
    HistoryCategoryCellView* reused = freshCell(1);
    ASSERT_NE(reused, nullptr);
    EXPECT_TRUE(reused->categoryImage->pixmap().isNull());
    bundle.makeMain();
}

// Only the current row gets the select fonts. Without a CategorySelectRow, row 0 counts as
// current; a current row beyond the list leaves every row unselected. The table reload after each
// change rebuilds the cells with the new setting.
TEST_F(HistoryCatgoryDDTest, SelectStylesFollowTheCurrentRow) {
    presenter.reloadData({record(QStringLiteral("0.pdf")), record(QStringLiteral("1.pdf")),
                          record(QStringLiteral("2.pdf")), record(QStringLiteral("3.pdf"))});
    struct Case {
        const char* name;
        bool withSelectRow;
        std::int64_t current;
        std::int64_t expectedCurrent;
    };
    const Case cases[] = {
        {"current row 2", true, 2, 2},
        {"no selectRow: row 0", false, 2, 0},
        {"current row beyond the list", true, 9, -1},
    };
    CurrentRow current;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current.row = c.current;
        presenter.setSelectRow(c.withSelectRow ? &current : nullptr);
        table.reloadData();
        for (std::int64_t row = 0; row < 4; ++row) {
            SCOPED_TRACE(row);
            ASSERT_NE(cell(row), nullptr);
            const bool isCurrent = row == c.expectedCurrent;
            expectStyle(cell(row)->categoryTitle,
                        isCurrent ? "category_title_select_font" : "category_title_unselect_font");
            expectStyle(cell(row)->categorySize,
                        isCurrent ? "category_size_text_select_font" : "category_size_text_unselect_font");
        }
    }
}

// shouldSelectRow answers true with a callback, an ignoring one or none, and reports the row to
// the callback first.
TEST_F(HistoryCatgoryDDTest, EverySelectionIsReportedFirstAndAllowed) {
    EXPECT_TRUE(presenter.shouldSelectRow(&table, 5));
    EXPECT_EQ(selected, std::vector<std::int64_t>{5});

    HistoryCatgoryDD ignoring({}, [](std::int64_t) {});
    EXPECT_TRUE(ignoring.shouldSelectRow(&table, 5));
    HistoryCatgoryDD none({}, nullptr);
    EXPECT_TRUE(none.shouldSelectRow(&table, 1));

    // Through a click: the callback sees the selection as it was.
    presenter.reloadData({record(QStringLiteral("a.pdf")), record(QStringLiteral("b.pdf"))});
    table.reloadData();
    // Selects row 0 without asking the delegate, so the click on row 1 can show that the callback
    // runs before the table changes its selection.
    table.selectRowIndexes(0, false);
    std::int64_t selectionSeen = -2;
    presenter.setSelectCategoryRow([&](std::int64_t row) {
        selected.push_back(row);
        selectionSeen = table.selectedRow();
    });
    // rectOfRow is in viewport coordinates, so the click goes to the viewport rather than the
    // table.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, table.rectOfRow(1).center());
    EXPECT_EQ(selected.back(), 1);
    EXPECT_EQ(selectionSeen, 0);
    EXPECT_EQ(table.selectedRow(), 1);
}

// Search is a case-insensitive substring match on the stored, undecoded title: "rep card" matches
// nothing, while "%20C" matches "rep%20card.pdf". Empty keywords keep every record.
TEST_F(HistoryCatgoryDDTest, SearchMatchesTheStoredTitleIgnoringCase) {
    presenter.reloadData({record(QStringLiteral("Report.pdf")), record(QStringLiteral("rep%20card.pdf")),
                          record(QStringLiteral("Invoice.pdf"))});
    struct Case {
        QString keywords;
        std::vector<QString> kept;
    };
    const Case cases[] = {
        {QStringLiteral("REP"), {QStringLiteral("Report.pdf"), QStringLiteral("rep%20card.pdf")}},
        {QStringLiteral("rep card"), {}},
        {QStringLiteral("%20C"), {QStringLiteral("rep%20card.pdf")}},
        {QString(),
         {QStringLiteral("Report.pdf"), QStringLiteral("rep%20card.pdf"), QStringLiteral("Invoice.pdf")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keywords.toStdString());
        presenter.searchFiles(c.keywords);
        EXPECT_EQ(presenter.keywords(), c.keywords);
        EXPECT_EQ(titles(presenter.filterFiles()), c.kept);
    }
    // A reload keeps the search text.
    presenter.searchFiles(QStringLiteral("inv"));
    // reloadData applies the kept keywords "inv" to the new list, so only "invest.pdf" remains.
    presenter.reloadData({record(QStringLiteral("invest.pdf")), record(QStringLiteral("other.pdf"))});
    EXPECT_EQ(titles(presenter.filterFiles()), std::vector<QString>{QStringLiteral("invest.pdf")});
}

// Sorting reorders filterFiles only; categories keeps the given order, and a reload restores it.
// The unknown direction "upwards" sorts like "descending", "date" keeps the list order here, and
// the capitalised "Size" is not taken as the size key.
TEST_F(HistoryCatgoryDDTest, SortReordersOnlyTheShownRecords) {
    const std::vector<CategoryInfoPtr> list = {record(QStringLiteral("b.pdf"), 10),
                                               record(QStringLiteral("c.pdf"), 30),
                                               record(QStringLiteral("a.pdf"), 20)};
    struct Case {
        QString direction;
        QString key;
        std::vector<std::int64_t> sizes;
    };
    const Case cases[] = {
        {QStringLiteral("descending"), QStringLiteral("size"), {30, 20, 10}},
        {QStringLiteral("upwards"), QStringLiteral("size"), {30, 20, 10}},
        {QStringLiteral("ascending"), QStringLiteral("size"), {10, 20, 30}},
        {QStringLiteral("ascending"), QStringLiteral("date"), {10, 30, 20}},
        {QStringLiteral("ascending"), QStringLiteral("name"), {20, 10, 30}},
        {QStringLiteral("descending"), QStringLiteral("name"), {30, 10, 20}},
        {QStringLiteral("ascending"), QStringLiteral("Size"), {10, 30, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.direction + QLatin1Char(' ') + c.key).toStdString());
        presenter.reloadData(list);
        presenter.sort(c.direction, c.key);
        EXPECT_EQ(sizes(presenter.filterFiles()), c.sizes);
        EXPECT_EQ(sizes(presenter.categories()), (std::vector<std::int64_t>{10, 30, 20}));
        presenter.reloadData(list);
        EXPECT_EQ(sizes(presenter.filterFiles()), (std::vector<std::int64_t>{10, 30, 20}));
    }
}

// Each case gives its own table a factory that cannot produce a complete cell: none at all, a cell
// without its outlets, a widget of another class, or a cell missing categorySize. The delegate
// then returns null and row 0 stays empty, but the table still gives row 1 a row view.
TEST_F(HistoryCatgoryDDTest, NoUsableCellDefinitionGivesNoView) {
    presenter.reloadData({record(QStringLiteral("a.pdf")), record(QStringLiteral("b.pdf"))});
    struct Case {
        const char* name;
        std::function<QWidget*()> factory;
    };
    const Case cases[] = {
        {"no definition", nullptr},
        {"cell without outlets", [] { return new HistoryCategoryCellView; }},
        {"another kind of view", [] { return new QLabel; }},
        {"one outlet missing",
         [] {
             auto* c = HistoryCategoryCellView::fromDefinition();
             // categorySize is a guarded pointer, so deleting the label clears the outlet, leaving
             // the cell incomplete.
             delete c->categorySize.data();
             return c;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::TableView other;
        other.registerCellFactory(presenter.cellViewName(), c.factory);
        other.setDataSource(&presenter);
        other.setDelegate(&presenter);
        other.resize(200, 200);
        other.show();
        other.reloadData();
        EXPECT_EQ(presenter.viewFor(&other, 0, 0), nullptr);
        EXPECT_EQ(other.viewAtRow(0), nullptr);
        EXPECT_NE(other.rowViewAtRow(1), nullptr);
    }
}

// Fifty records, odd ones with a blue picture. Scrolling to the last row may build at most one new
// cell, so row 49 is shown by a reused cell, which must show its own title, size, picture and
// unselected style.
TEST_F(HistoryCatgoryDDTest, ReusedCellsShowTheirNewRecordAfresh) {
    std::vector<CategoryInfoPtr> many;
    for (int i = 0; i < 50; ++i)
        many.push_back(record(QStringLiteral("file%1.pdf").arg(i), i * 1000,
                              i % 2 ? std::optional(solid(Qt::blue)) : std::nullopt));
    presenter.reloadData(many);
    table.reloadData();
    const std::int64_t built = table.cellsCreated();
    table.scrollRowToVisible(49);
    EXPECT_LE(table.cellsCreated(), built + 1);
    auto* last = cell(49);
    ASSERT_NE(last, nullptr);
    // "file49.pdf" has ten units, so it is cut to eight plus "...".
    EXPECT_EQ(last->categoryTitle->text(), QStringLiteral("file49.p..."));
    EXPECT_EQ(last->categorySize->text(), platform::byteCountText(49000));
    const QImage picture = last->categoryImage->pixmap().toImage();
    EXPECT_EQ(picture.pixelColor(picture.rect().center()), QColor(Qt::blue));
    expectStyle(last->categoryTitle, "category_title_unselect_font");
}
