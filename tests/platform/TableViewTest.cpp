/*
 * Exercises TableView, a scrolling table that takes its rows from a data source and asks a
 * delegate before a click changes the selection. Rows acts as both data source and delegate,
 * building a QLabel per visible row through the factory registered under kCell and logging each
 * selection question. The fixture shows a 200×300 table before each test, and the tests check that
 * cells exist only for rows in sight, that they are reused while scrolling, and that the selection
 * stays valid across reloads. They also check that selecting in code bypasses the delegate, and
 * that the table stays sound when the delegate reloads it mid-click.
 */
#include "platform/widgets/TableView.h"
#include "TestSupport.h"

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using platform::TableView;

namespace {

// The same key registers the factory in SetUp and is passed to makeView; a table that never
// registered it gets a null view back.
const QString kCell = QStringLiteral("cell");

// Rows of labels "row N"; records what the table asked and answers clicks as told.
class Rows : public platform::TableViewDataSource, public platform::TableViewDelegate {
  public:
    // The table reads count on each reload, so the tests change it before calling reloadData.
    std::int64_t count = 100;
    double height = 30;
    bool allowSelection = true;
    // asked and selectionWhenAsked grow together, one entry per question.
    std::vector<std::int64_t> asked;
    // The selection the table had while asking shows whether it asks before or after changing it.
    std::vector<std::int64_t> selectionWhenAsked;
    // Runs inside shouldSelectRow, so a test can reload the table while a click is still being
    // handled.
    std::function<void()> whileAsked;

    std::int64_t numberOfRows(TableView*) override { return count; }
    double heightOfRow(TableView*, std::int64_t) override { return height; }
    QWidget* viewFor(TableView* table, std::int64_t, std::int64_t row) override {
        auto* label = qobject_cast<QLabel*>(table->makeView(kCell, nullptr));
        // A null label means no factory was registered, and the row is left without a cell.
        if (label)
            label->setText(QStringLiteral("row %1").arg(row));
        return label;
    }
    bool shouldSelectRow(TableView* table, std::int64_t row) override {
        asked.push_back(row);
        selectionWhenAsked.push_back(table->selectedRow());
        if (whileAsked)
            whileAsked();
        return allowSelection;
    }
};

// Returns an empty string for rows that have no cell, whether they are out of sight or have no
// factory.
QString textAt(const TableView& table, std::int64_t row) {
    auto* label = qobject_cast<QLabel*>(table.viewAtRow(row));
    return label ? label->text() : QString();
}

class TableViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        table.registerCellFactory(kCell, [] { return new QLabel; });
        table.setDataSource(&rows);
        table.setDelegate(&rows);
        table.resize(200, 300);
        table.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    }

    void clickRow(std::int64_t row) {
        const QRect r = table.rectOfRow(row);
        QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, r.center());
    }

    // Because rows is declared before table, it is destroyed after it, so the table's data source
    // and delegate pointers stay valid for the table's whole life.
    Rows rows;
    TableView table;
};

} // namespace

TEST_F(TableViewTest, BuildsCellsOnlyForRowsInSight) {
    table.reloadData();
    // The extra one allows for a partly shown row; for example, a 298-pixel viewport gives 9 + 1 =
    // 10.
    const int visible = table.viewport()->height() / 30 + 1;
    EXPECT_EQ(table.numberOfRows(), 100);
    EXPECT_EQ(textAt(table, 0), QStringLiteral("row 0"));
    EXPECT_EQ(table.viewAtRow(visible + 1), nullptr);
    EXPECT_LE(table.cellsCreated(), visible);
    EXPECT_LE(table.rowViewsCreated(), visible);
    // With a fixed height of 30, row 3 starts at 3 × 30 = 90.
    EXPECT_EQ(table.rectOfRow(3), QRect(0, 90, table.viewport()->width(), 30));
}

TEST_F(TableViewTest, ScrollingToTheEndReusesCellsAndRefillsThem) {
    table.reloadData();
    QScrollBar* bar = table.verticalScrollBar();
    // The content is 100 × 30 = 3000 pixels tall, so the bar ranges over that height less one
    // viewport.
    ASSERT_EQ(bar->maximum(), 100 * 30 - table.viewport()->height());
    // Steps of 7 pixels make rows enter and leave many times, so counts staying near one screenful
    // show that cells are reused, not rebuilt.
    for (int value = 0; value <= bar->maximum(); value += 7)
        bar->setValue(value);
    bar->setValue(bar->maximum());
    // Two extra rows allow for partly shown rows at both the top and the bottom.
    const int visible = table.viewport()->height() / 30 + 2;
    EXPECT_LE(table.cellsCreated(), visible);
    EXPECT_LE(table.rowViewsCreated(), visible);
    EXPECT_EQ(textAt(table, 99), QStringLiteral("row 99"));
    EXPECT_EQ(table.viewAtRow(0), nullptr);
}

TEST_F(TableViewTest, ReloadFollowsTheDataSourceAndKeepsAValidSelection) {
    struct Case {
        const char* name;
        std::int64_t selectBefore;
        std::int64_t rowsAfter;
        std::int64_t selectedAfter;
    };
    const Case cases[] = {
        {"selection still exists", 4, 10, 4},
        {"selection beyond the new end", 8, 5, -1},
        {"everything gone", 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rows.count = 10;
        table.reloadData();
        table.selectRowIndexes(c.selectBefore, false);
        rows.count = c.rowsAfter;
        table.reloadData();
        EXPECT_EQ(table.numberOfRows(), c.rowsAfter);
        EXPECT_EQ(table.selectedRow(), c.selectedAfter);
        // The first index past the new end never keeps a cell.
        EXPECT_EQ(table.viewAtRow(c.rowsAfter), nullptr);
    }
}

TEST_F(TableViewTest, AClickAsksTheDelegateBeforeTheSelectionChanges) {
    struct Case {
        const char* name;
        bool allow;
        std::int64_t selectedAfter;
    };
    const Case cases[] = {{"delegate agrees", true, 2}, {"delegate refuses", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table.reloadData();
        // Each case restarts from row 0 selected, so a refusal leaves 0 in place.
        table.selectRowIndexes(0, false);
        rows.asked.clear();
        rows.selectionWhenAsked.clear();
        rows.allowSelection = c.allow;
        clickRow(2);
        ASSERT_EQ(rows.asked, std::vector<std::int64_t>{2});
        // The delegate saw row 0 still selected, so the table asks before it changes the
        // selection.
        EXPECT_EQ(rows.selectionWhenAsked, std::vector<std::int64_t>{0});
        EXPECT_EQ(table.selectedRow(), c.selectedAfter);
        EXPECT_EQ(table.rowViewAtRow(2)->isSelected(), c.selectedAfter == 2);
    }
}

TEST_F(TableViewTest, SelectingInCodeDoesNotAskTheDelegate) {
    table.reloadData();
    table.selectRowIndexes(3, false);
    table.selectRowIndexes(5, true);
    EXPECT_TRUE(rows.asked.empty());
    EXPECT_EQ(table.selectedRow(), 5);
    EXPECT_TRUE(table.rowViewAtRow(5)->isSelected());
    EXPECT_FALSE(table.rowViewAtRow(3)->isSelected());
    // Row 100 is one past the last row, and -1 is below the first; neither moves the selection.
    table.selectRowIndexes(100, false);
    table.selectRowIndexes(-1, false);
    EXPECT_EQ(table.selectedRow(), 5);
}

TEST_F(TableViewTest, ADelegateThatReloadsWhileAskedLeavesASoundTable) {
    rows.count = 5;
    table.reloadData();
    // The main window refills the table from inside the click, sometimes with fewer rows.
    rows.whileAsked = [this] {
        rows.count = 2;
        table.reloadData();
    };
    clickRow(3);
    EXPECT_EQ(table.numberOfRows(), 2);
    EXPECT_EQ(table.selectedRow(), -1);
    // A reload with the same count keeps row 1 valid, so the click goes through and the cell is
    // refilled.
    rows.whileAsked = [this] { table.reloadData(); };
    clickRow(1);
    EXPECT_EQ(table.selectedRow(), 1);
    EXPECT_EQ(textAt(table, 1), QStringLiteral("row 1"));
}

// Without a cell factory there are no cells, yet row views still exist and show the selection.
TEST_F(TableViewTest, RowsWithoutACellStayEmpty) {
    TableView bare;
    bare.setDataSource(&rows);
    bare.setDelegate(&rows);
    bare.resize(200, 100);
    bare.show();
    bare.reloadData();
    EXPECT_EQ(bare.makeView(kCell, nullptr), nullptr);
    EXPECT_EQ(bare.viewAtRow(0), nullptr);
    ASSERT_NE(bare.rowViewAtRow(0), nullptr);
    bare.selectRowIndexes(1, false);
    EXPECT_TRUE(bare.rowViewAtRow(1)->isSelected());
}

TEST_F(TableViewTest, TheWheelScrollsTowardsItsTarget) {
    table.reloadData();
    const QPoint at = table.viewport()->rect().center();
    // An angle delta of -240 is two notches downward; the expected value of 120 is 4 rows of 30,
    // so row 4 is in sight and row 0 is gone.
    QWheelEvent wheel(at, table.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(table.viewport(), &wheel);
    // The scroll is waited for, not read at once, because the wheel moves towards a target rather
    // than jumping to it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return table.verticalScrollBar()->value() == 120; }));
    EXPECT_EQ(textAt(table, 4), QStringLiteral("row 4"));
    EXPECT_EQ(table.viewAtRow(0), nullptr);
}
