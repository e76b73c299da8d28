/*
 * Checks that Escape closes the Save As, Configure and Preview windows the way their close
 * controls do, and that nothing of the change made in them is kept. Each row opens its window and
 * changes it as if Save were coming. The loop then sends Escape to the focused widget, waits for
 * the window to hide, and runs the row's own check. TearDown closes any Configure window and puts
 * pdfPercent back to 0.3, the value the test asserts before its first row.
 */
#include "FileActionsFixture.h"

#include "app/AppDelegate.h"
#include "app/ConfigureWindow.h"
#include "app/CongifureViewController.h"
#include "platform/widgets/Slider.h"

#include <QApplication>
#include <QLabel>

using filetests::FileActionsFixture;

namespace {

class EscapeKey : public FileActionsFixture {
  protected:
    // Runs before the fixture's own TearDown, so a Configure window left open by a failed row is
    // closed and the next test starts at 0.3.
    void TearDown() override {
        if (ConfigureWindow::windowController)
            ConfigureWindow::windowController->window()->close();
        ViewController::pdfPercent.store(0.3);
        FileActionsFixture::TearDown();
    }
    // Null when no Configure controller exists or its content is not a CongifureViewController,
    // since qobject_cast yields null on a type mismatch.
    static CongifureViewController* configureContent() {
        return ConfigureWindow::windowController
                   ? qobject_cast<CongifureViewController*>(
                         ConfigureWindow::windowController->contentViewController())
                   : nullptr;
    }
    static QWidget* configureWindow() {
        return ConfigureWindow::windowController ? ConfigureWindow::windowController->window() : nullptr;
    }
    // Escape as the user presses it: to whatever has the focus in the active window.
    static void pressEscape(QWidget* window) {
        QWidget* focus = QApplication::focusWidget();
        // Falls back to the window itself when nothing has focus or the focus sits in another
        // window, so the key never lands outside the window under test.
        QTest::keyClick(focus && window->isAncestorOf(focus) ? focus : window, Qt::Key_Escape);
    }
};

// Each window is opened and changed as if Save were coming; Escape closes it as its close control
// does, and nothing of the change is saved.
TEST_F(EscapeKey, ClosesEachWindowAsItsCloseControlDoesAndSavesNothing) {
    openWindow();
    const QString chosen = folder(QStringLiteral("chosen"));
    // The Configure row compares against this value to show that Escape committed nothing.
    ASSERT_DOUBLE_EQ(ViewController::pdfPercent.load(), 0.3);
    struct Row {
        const char* window;
        std::function<QWidget*()> openAndChange;
        std::function<void()> nothingSaved;
    } rows[] = {
        {"Save As",
         [&]() -> QWidget* {
             // Save As needs a current record with an output; this one has the bytes "output".
             addRecord(folder(QStringLiteral("in")) + QStringLiteral("/report.pdf"), QByteArray("output"));
             QWidget* w = openSaveAs(chosen);
             if (w)
                 saveAsContent()->outputTextField->setText(chosen + QStringLiteral("/typed.pdf"));
             return w;
         },
         [&] {
             // An empty folder means no copy was written, and no reveal means no save reached its
             // end.
             EXPECT_EQ(filetests::entries(chosen), QStringList());
             EXPECT_TRUE(reveals.empty());
         }},
        {"Configure",
         [&]() -> QWidget* {
             delegate_->openConfigure();
             if (!configureContent())
                 return nullptr;
             configureContent()->silderView->setDoubleValue(0.456);
             // Calls the action as a drag would, so the label follows the new value before Escape.
             configureContent()->silderAction(configureContent()->silderView);
             return configureWindow();
         },
         [&] {
             EXPECT_DOUBLE_EQ(ViewController::pdfPercent.load(), 0.3);
             // Closed, not undone: the next opening shows the slider where it was left.
             delegate_->openConfigure();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(configureWindow()));
             // The slider keeps 0.456, and the label shows it rounded, as 46%, while the saved
             // setting stays 0.3.
             EXPECT_EQ(configureContent()->silderView->doubleValue(), 0.456);
             EXPECT_EQ(configureContent()->percentLabel->text(), QStringLiteral("46%"));
             EXPECT_DOUBLE_EQ(ViewController::pdfPercent.load(), 0.3);
             configureWindow()->close();
         }},
        {"Preview",
         [&]() -> QWidget* {
             const QString pdf = folder(QStringLiteral("in")) + QStringLiteral("/pages.pdf");
             EXPECT_TRUE(testsupport::makeTextPdf(pdf, 2));
             addRecord(pdf);
             vc().previewAction();
             // The shared panel, which previewAction shows for the current record.
             return PreviewPanel::shared();
         },
         [&] {
             // Closed, not destroyed: Preview brings the same panel back with the same file.
             const platform::Url item = vc().currentRecord()->url();
             vc().previewAction();
             EXPECT_TRUE(PreviewPanel::shared()->isVisible());
             EXPECT_EQ(PreviewPanel::shared()->currentItem(), item);
             PreviewPanel::shared()->hide();
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.window);
        QWidget* w = r.openAndChange();
        ASSERT_NE(w, nullptr);
        // Waits for activation so that the focus widget belongs to this window when Escape is
        // sent.
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        pressEscape(w);
        // Up to 5000 ms for the window to hide.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w->isVisible(); }, 5000));
        r.nothingSaved();
    }
}

} // namespace
