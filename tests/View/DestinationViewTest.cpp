/*
 * Tests a widget that takes files dragged onto it, or picked in a file dialog it opens on a click,
 * and hands their URLs to a delegate. The fixture wires a sized view to a Receiver that records
 * each processURL call and runs setup(), which is what makes the view accept drops. dragAndDrop
 * sends a drag-enter and then a drop at the view's centre. The tests cover the defaults, which
 * drags deliver which path, the highlight flag and the frame it draws, the cursor on enter and
 * leave, and the dialog's settings and result.
 */
#include "View/DestinationView.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Keeps each delegate call's URL list in arrival order, so a test can check both how many calls
// came and what each one carried.
class Receiver : public DestinationViewDelegate {
  public:
    std::vector<std::vector<platform::Url>> calls;
    void processURL(const std::vector<platform::Url>& urls) override { calls.push_back(urls); }
};

// Builds one local-file URL per path, in order; the paths need not exist. The caller owns the data
// and must keep it alive across both events, since the events only point at it.
std::unique_ptr<QMimeData> filesDrag(const QStringList& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls.append(QUrl::fromLocalFile(p));
    data->setUrls(urls);
    return data;
}

class DestinationViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // 300x200 puts dragAndDrop's point (150,100) at the centre.
        view.resize(300, 200);
        view.setDelegate(&receiver);
        // Without setup() the view refuses drops; StartsWithItsSettings shows acceptDrops
        // switching from false to true here.
        view.setup();
    }

    // Enter then drop, as a drag over the view would; gives whether each was accepted.
    std::pair<bool, bool> dragAndDrop(const QMimeData* data) {
        // The centre of the 300x200 view.
        const QPoint at(150, 100);
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &enter);
        const bool entered = enter.isAccepted();
        if (entered) {
            // Move is offered as well, so this checks that the view picks copy by itself.
            EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        }
        // The drop is sent even when the enter was refused, so a test can see how the drop alone
        // is answered.
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &drop);
        return {entered, drop.isAccepted()};
    }

    // Members are destroyed in reverse order, so the view goes before the receiver it points to.
    QTemporaryDir dir;
    Receiver receiver;
    DestinationView view;
};

} // namespace

TEST_F(DestinationViewTest, StartsWithItsSettings) {
    // A separate view, never given a delegate or set up, shows the defaults.
    DestinationView fresh;
    EXPECT_EQ(fresh.delegate(), nullptr);
    EXPECT_FALSE(fresh.canChooseFile());
    EXPECT_TRUE(fresh.canCHooseFolder());
    EXPECT_TRUE(fresh.canOpenPanel());
    EXPECT_FALSE(fresh.isReceivingDrag());
    EXPECT_EQ(DestinationView::lineWidth, 5.0);
    EXPECT_EQ(fresh.acceptableTypes(),
              (QStringList{QStringLiteral("text/plain"), QStringLiteral("text/uri-list")}));
    EXPECT_FALSE(fresh.acceptDrops());
    fresh.setup();
    EXPECT_TRUE(fresh.acceptDrops());
    // Registration adds exactly the acceptable types: text/plain and text/uri-list.
    EXPECT_EQ(fresh.registeredDraggedTypes(), fresh.acceptableTypes());
}

TEST_F(DestinationViewTest, DropsHandOverTheFirstFileOnly) {
    const QString pdf = dir.filePath(QStringLiteral("my report é.pdf"));
    const QString other = dir.filePath(QStringLiteral("second.pdf"));
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    const QString folder = dir.filePath(QStringLiteral("folder"));
    QDir().mkpath(folder);

    // delivered is the one path expected in a single call, or nullopt for no call at all;
    // receivingAfter is the highlight flag left after the drop.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QMimeData>()> drag;
        bool accepted;
        std::optional<QString> delivered;
        bool receivingAfter;
    };
    // Any local-file first entry is taken, whatever its kind and whether or not it exists. Drags
    // without one are refused, and the highlight is left on.
    const Case cases[] = {
        {"several files",
         [&] {
             // Two files go in; only the first, pdf, comes out.
             return filesDrag({pdf, other});
         },
         true, pdf, false},
        {"a folder", [&] { return filesDrag({folder}); }, true, folder, false},
        {"a file that is not a PDF", [&] { return filesDrag({text}); }, true, text, false},
        {"a file that does not exist", [&] { return filesDrag({dir.filePath(QStringLiteral("gone.pdf"))}); },
         true, dir.filePath(QStringLiteral("gone.pdf")), false},
        {"plain text",
         [] {
             auto d = std::make_unique<QMimeData>();
             // Text that reads like a path is still not taken as a file.
             d->setText(QStringLiteral("/tmp/a.pdf"));
             return d;
         },
         false, std::nullopt, true},
        {"an empty file list",
         [] {
             auto d = std::make_unique<QMimeData>();
             // The uri-list format is present but holds no entries.
             d->setData(QStringLiteral("text/uri-list"), QByteArray());
             return d;
         },
         false, std::nullopt, true},
        {"first entry no local path",
         [&] {
             auto d = std::make_unique<QMimeData>();
             // The local second entry is not used in place of the non-local first one.
             d->setUrls({QUrl(QStringLiteral("https://example.com/a.pdf")), QUrl::fromLocalFile(pdf)});
             return d;
         },
         false, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver.calls.clear();
        // The view is shared across cases, so the calls and the flag are reset for each one.
        view.setIsReceivingDrag(false);
        const auto data = c.drag();
        const auto [entered, dropped] = dragAndDrop(data.get());
        // Every case carries a registered type, so the enter is always accepted, even when the
        // drop is refused.
        EXPECT_TRUE(entered);
        EXPECT_EQ(dropped, c.accepted);
        EXPECT_EQ(view.isReceivingDrag(), c.receivingAfter);
        if (c.delivered) {
            ASSERT_EQ(receiver.calls.size(), 1u);
            ASSERT_EQ(receiver.calls[0].size(), 1u);
            EXPECT_EQ(receiver.calls[0][0].path(), *c.delivered);
            // Equality with a URL built from the path checks that a proper file URL was delivered,
            // not just a matching path string.
            EXPECT_TRUE(receiver.calls[0][0] == platform::Url::fileURLWithPath(*c.delivered));
        } else {
            EXPECT_TRUE(receiver.calls.empty());
        }
    }
}

TEST_F(DestinationViewTest, WithoutADelegateADropIsTakenAndTheHighlightCleared) {
    // With no delegate, the drop is still accepted and the highlight still cleared.
    view.setDelegate(nullptr);
    const auto data = filesDrag({dir.filePath(QStringLiteral("a.pdf"))});
    const auto [entered, dropped] = dragAndDrop(data.get());
    EXPECT_TRUE(entered);
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(view.isReceivingDrag());
}

TEST_F(DestinationViewTest, EnteringAndLeavingDriveTheHighlight) {
    struct Case {
        const char* name;
        QString format;
        // registered says whether setup() runs; offered says whether the enter should be accepted
        // and the highlight set.
        bool registered;
        bool offered;
    };
    const Case cases[] = {
        {"plain text", QStringLiteral("text/plain"), true, true},
        {"file list", QStringLiteral("text/uri-list"), true, true},
        {"a type never registered", QStringLiteral("application/x-other"), true, false},
        {"before the types are registered", QStringLiteral("text/plain"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh view per case, so one case's registration never carries into the next.
        DestinationView zone;
        if (c.registered)
            zone.setup();
        QMimeData data;
        data.setData(c.format, QByteArrayLiteral("x"));
        // Link is offered instead of Move; copy must still be the action chosen.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&zone, &enter);
        EXPECT_EQ(enter.isAccepted(), c.offered);
        EXPECT_EQ(zone.isReceivingDrag(), c.offered);
        if (c.offered) {
            EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
            // A move over the view must keep accepting, and keep choosing copy.
            QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                                Qt::NoModifier);
            QCoreApplication::sendEvent(&zone, &move);
            EXPECT_TRUE(move.isAccepted());
            EXPECT_EQ(move.dropAction(), Qt::CopyAction);
        }
        // Leave clears the flag in every case, including when it was never set.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&zone, &leave);
        EXPECT_FALSE(zone.isReceivingDrag());
    }
}

TEST_F(DestinationViewTest, HighlightFrameRunsAlongTheBounds) {
    const QColor highlight = view.palette().color(QPalette::Highlight);
    // Grabs anew on each call, so it always sees the current painting.
    auto pixel = [&](int x, int y) { return view.grab().toImage().pixelColor(x, y); };
    EXPECT_NE(pixel(1, 1), highlight);
    view.setIsReceivingDrag(true);
    const QImage frame = view.grab().toImage();
    const int w = frame.width(), h = frame.height();
    // Centred on the edge: about half of the 5-pixel line is inside the view.
    for (const QPoint p :
         {QPoint(0, h / 2), QPoint(1, h / 2), QPoint(w / 2, 0), QPoint(w - 1, h / 2), QPoint(w / 2, h - 2)})
        EXPECT_EQ(frame.pixelColor(p), highlight) << p.x() << "," << p.y();
    // A 5-pixel line centred on the edge reaches about 2.5 pixels inward. Pixels 0 and 1 from an
    // edge are covered, while 4 in and the centre are not.
    for (const QPoint p : {QPoint(4, h / 2), QPoint(w / 2, h / 2), QPoint(w - 5, h / 2)})
        EXPECT_NE(frame.pixelColor(p), highlight) << p.x() << "," << p.y();
    view.setIsReceivingDrag(false);
    // Clearing the flag removes the frame again.
    EXPECT_NE(pixel(1, h / 2), highlight);
}

TEST_F(DestinationViewTest, CursorAndPanelOnlyWhilePanelsMayOpen) {
    // Shown and exposed, so the enter, leave and click events reach a real window.
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto enter = [&] {
        QEnterEvent e(QPointF(20, 20), QPointF(20, 20), view.mapToGlobal(QPointF(20, 20)));
        QCoreApplication::sendEvent(&view, &e);
    };
    auto leave = [&] {
        QEvent e(QEvent::Leave);
        QCoreApplication::sendEvent(&view, &e);
    };

    view.setCanOpenPanel(false);
    // A custom cursor is set first, so a reset to the arrow on leave can be seen.
    view.setCursor(Qt::IBeamCursor);
    leave();
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    view.setCursor(Qt::IBeamCursor);
    enter();
    // When panels may not open, entering leaves the cursor alone, so the I-beam stays.
    EXPECT_EQ(view.cursor().shape(), Qt::IBeamCursor);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(view.openPanel(), nullptr);
    // The click made no dialog child at all, not just no openPanel().
    EXPECT_EQ(view.findChild<QFileDialog*>(), nullptr);
    leave();
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);

    view.setCanOpenPanel(true);
    enter();
    // Only when panels may open does entering switch to the pointing hand.
    EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
    leave();
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(DestinationViewTest, ThePanelHandsOverWhatWasChosen) {
    const QString chosen = dir.filePath(QStringLiteral("picked.pdf"));
    // Created empty so that the file exists on disk for the ExistingFile mode to select.
    QFile(chosen).open(QIODevice::WriteOnly);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    struct Case {
        const char* name;
        bool files;
        bool ok;
        QFileDialog::FileMode mode;
    };
    const Case cases[] = {
        {"folders, cancelled", false, false, QFileDialog::Directory},
        {"files, OK", true, true, QFileDialog::ExistingFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiver.calls.clear();
        // With files off the dialog picks folders (Directory); with files on it picks one existing
        // file.
        view.setCanChooseFile(c.files);
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(30, 30));
        QPointer<QFileDialog> panel = view.openPanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }));
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        // The dialog is window-modal on the view's top-level window, not on the view itself.
        EXPECT_EQ(panel->parentWidget(), view.window());
        EXPECT_EQ(panel->fileMode(), c.mode);
        EXPECT_EQ(QDir(panel->directory()).absolutePath(), QDir::currentPath());
        if (c.ok) {
            panel->setDirectory(dir.path());
            panel->selectFile(chosen);
            // QFileDialog's accept is not public, so it is called through QDialog, and virtual
            // dispatch still runs the file dialog's own accept. The delegate call is checked right
            // after it, with no waiting.
            static_cast<QDialog*>(panel.data())->accept();
            ASSERT_EQ(receiver.calls.size(), 1u);
            ASSERT_EQ(receiver.calls[0].size(), 1u);
            EXPECT_EQ(receiver.calls[0][0].path(), chosen);
        } else {
            // Cancelling hands nothing over.
            panel->reject();
            EXPECT_TRUE(receiver.calls.empty());
        }
        // The dialog is deleted after it closes either way, before the next case clicks again.
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel.isNull(); }));
    }
}
