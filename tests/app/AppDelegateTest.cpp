/*
 * Tests AppDelegate's working folder under the data home, the quit clean-up that removes outputs
 * from it, stopping a running writer on quit, the several roads a quit can take, the link actions
 * and the first-launch flag. The fixture points XDG_DATA_HOME and the QSettings user path into a
 * temporary home and installs a temporary main bundle. The writer is a shell script installed as
 * the bundle's front end, so each test decides how it writes and how it takes a stop request.
 * TearDown restores the environment variable, clears the workspace open handler and points the
 * main bundle back at the built one.
 */
#include "app/AppDelegate.h"

#include "Service/CompressService.h"
#include "TestSupport.h"
#include "app/MainStoryboard.h"
#include "app/MainWindowController.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Workspace.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/stat.h>

using platform::PlistValue;

namespace {

// Each test gets its own data home, settings folder and main bundle.
class AppDelegateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        // qgetenv gives a null array when the variable is unset, so TearDown can tell unset from
        // empty and unset it again.
        previousDataHome = qgetenv("XDG_DATA_HOME");
        useDataHome(home.filePath(QStringLiteral("share")));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           home.filePath(QStringLiteral("config")));
        bundle.makeMain();
    }
    void TearDown() override {
        platform::Workspace::setOpenHandler({});
        if (previousDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", previousDataHome);
        // The main bundle goes back to the built bundle, not to whatever was main before SetUp.
        platform::Bundle::setMainBundlePath(testsupport::builtBundlePath());
    }

    void useDataHome(const QString& path) {
        dataHome = path;
        // encodeName gives the local 8-bit form of the path, which the environment expects.
        qputenv("XDG_DATA_HOME", QFile::encodeName(path));
    }
    // Worked out here on its own, so a wrong rule in the delegate shows.
    QString workingFolder() const { return dataHome + QStringLiteral("/com.dralven.DralvenPDF"); }

    // Missing parent folders are made first. A failed ASSERT here returns only from this helper,
    // not from the calling test.
    static void writeFile(const QString& path, const QByteArray& contents = "x") {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        // A missing or unreadable file reads as empty, so comparisons still run.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static unsigned modeOf(const QString& path) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return 0;
        // Keeps the permission bits plus setuid, setgid and sticky; 0 means stat failed.
        return st.st_mode & 07777;
    }

    QTemporaryDir home;
    QString dataHome;
    QByteArray previousDataHome;
    testsupport::TempBundle bundle;
};

TEST_F(AppDelegateTest, WorkingFolderIsTheDataHomeFolderOfTheApp) {
    EXPECT_EQ(AppDelegate().handleURL(AppDelegate::workingFolderURL()), workingFolder());
}

TEST_F(AppDelegateTest, LaunchPreparesTheWorkingFolder) {
    enum class Before { Nothing, Folder, File };
    struct Case {
        const char* name;
        const char* dataHome; // below the temporary home
        Before before;
    } cases[] = {
        {"nothing there, parents missing", "a/b/share", Before::Nothing},
        {"nothing there, blank in the path", "my data", Before::Nothing},
        {"a folder is there", "share", Before::Folder},
        {"a file is there", "share", Before::File},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseHome;
        // A fresh temporary home per case, removed when the iteration ends, so no folder carries
        // over between cases.
        useDataHome(caseHome.filePath(QString::fromUtf8(c.dataHome)));
        const QString folder = workingFolder();
        if (c.before == Before::Folder) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ::chmod(QFile::encodeName(folder).constData(), 0755);
            writeFile(folder + QStringLiteral("/output.pdf"), "kept");
        } else if (c.before == Before::File) {
            writeFile(folder, "a file, not a folder");
        }

        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();

        switch (c.before) {
        case Before::Nothing:
            EXPECT_TRUE(QFileInfo(folder).isDir());
            // A new folder is private to the user and is created empty.
            EXPECT_EQ(modeOf(folder), 0700u);
            // Hidden is included, so not even a hidden file may be left behind.
            EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
            break;
        case Before::Folder:
            EXPECT_EQ(modeOf(folder), 0755u);
            EXPECT_EQ(readFile(folder + QStringLiteral("/output.pdf")), QByteArray("kept"));
            break;
        case Before::File:
            // A file at the folder's path is left as it was and is not replaced by a folder.
            EXPECT_TRUE(QFileInfo(folder).isFile());
            EXPECT_EQ(readFile(folder), QByteArray("a file, not a folder"));
            break;
        }
    }
}

TEST_F(AppDelegateTest, QuitRemovesOnlyOutputsDirectlyInTheFolder) {
    struct Entry {
        const char* name;
        bool folder;
        bool removed;
    } entries[] = {
        {"output.pdf", false, true},
        {"output0.pdf", false, true},
        {"output12.pdf", false, true},
        {"my-output-copy.pdf.bak", false, true}, // both words, anywhere in the name
        {"output", false, false},
        {"output.txt", false, false},
        {"report.pdf", false, false},
        {"OUTPUT.PDF", false, false},
        {"Output.pdf", false, false},
        {".output.pdf", false, false}, // hidden
        {"output-folder.pdf", true, true},
        {"keep", true, false},
    };
    const QString folder = workingFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const Entry& e : entries) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(e.name);
        if (e.folder) {
            writeFile(path + QStringLiteral("/output.pdf"));
            writeFile(path + QStringLiteral("/inner/other.txt"));
        } else {
            writeFile(path);
        }
    }
    // A link that matches goes, but what it points at is no output of ours.
    const QString outside = home.filePath(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/precious.pdf"));
    // A symbolic link with a matching name that points outside the working folder.
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/output-link.pdf")));

    AppDelegate delegate;
    EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::TerminateNow);

    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        const QString path = folder + QLatin1Char('/') + QLatin1String(e.name);
        EXPECT_EQ(QFileInfo::exists(path), !e.removed);
        if (e.folder && !e.removed) {
            EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/output.pdf")));
            EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/inner/other.txt")));
        }
    }
    // The link itself is gone, while the file it pointed at is still there, so removal does not
    // follow links.
    EXPECT_FALSE(QFileInfo(folder + QStringLiteral("/output-link.pdf")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/precious.pdf")));
    // The working folder itself stays after quit.
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(AppDelegateTest, QuitWithoutAWorkingFolderRemovesNothing) {
    // Outputs-looking files beside the missing folder are not ours to remove.
    writeFile(dataHome + QStringLiteral("/output.pdf"));
    AppDelegate delegate;
    EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::TerminateNow);
    EXPECT_TRUE(QFileInfo::exists(dataHome + QStringLiteral("/output.pdf")));
    // Quitting does not create a missing working folder.
    EXPECT_FALSE(QFileInfo::exists(workingFolder()));
}

// Quitting while the writer runs: it is stopped first, so nothing it writes outlives the clean-up.
TEST_F(AppDelegateTest, QuitStopsARunningWriterBeforeCleaningUp) {
    struct Case {
        const char* name;
        const char* trap; // how the writer takes a polite request to stop
    } cases[] = {
        {"writer stops when asked", ""},
        {"writer ignores the request and is killed", "trap '' TERM\n"},
    };
    const QString input = home.filePath(QStringLiteral("in put.pdf"));
    ASSERT_TRUE(testsupport::makeTextPdf(input));
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    const QString output = workingFolder() + QStringLiteral("/output.pdf");
    const QString started = home.filePath(QStringLiteral("started"));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(started);
        // The previous case's quit left new runs refused, as the late job below shows.
        CompressService::setAcceptingRuns(true); // as after a new launch
        // Writes part of its output at once, works for a long while in short steps, then writes the rest.
        bundle.installFrontEnd(QByteArray("#!/bin/sh\n") + c.trap +
                               "for out; do :; done\n"
                               "printf '%%PDF-1.4 partial' > \"$out\"\n"
                               "touch '" +
                               QFile::encodeName(started) +
                               "'\n"
                               "i=0; while [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                               "printf 'the rest' >> \"$out\"\n");

        // Shared pointers keep the flags alive for the background block even if an assertion ends
        // the test early.
        auto converted = std::make_shared<std::atomic<bool>>(false);
        auto result = std::make_shared<std::optional<bool>>();
        // convert runs on a global queue, and converted is set only when it returns, so the main
        // thread stays free to quit.
        platform::dispatchGlobalAsync([input, output, converted, result] {
            CompressService::convert(input, output, 612, 792, 1, 0.3, 3, true, {},
                                     [result](bool ok, QString) { *result = ok; });
            *converted = true;
        });
        // The quit must hit a writer that has started and already left a partial file.
        ASSERT_TRUE(testsupport::waitFor([&] {
            return CompressService::isRunning() && QFileInfo::exists(started) && QFileInfo::exists(output);
        }));

        QElapsedTimer quitting;
        quitting.start();
        EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::TerminateNow);
        const qint64 took = quitting.elapsed();

        EXPECT_FALSE(CompressService::isRunning());
        EXPECT_FALSE(QFileInfo::exists(output));
        // Quitting takes at most the delegate's wait for the writer plus a second, even when TERM
        // is ignored, rather than waiting out the writer's minute.
        EXPECT_LT(took, AppDelegate::writerExitWaitMs + 1000);
        // Stopping the writer still lets convert return and report a result.
        ASSERT_TRUE(testsupport::waitFor([&] { return converted->load() && result->has_value(); }));
        // The writer is gone, so nothing comes back into the folder.
        EXPECT_FALSE(QFileInfo::exists(output));
        EXPECT_TRUE(QDir(workingFolder()).isEmpty());

        // A job that reaches the writer only after the quit starts nothing.
        QFile::remove(started);
        auto late = std::make_shared<std::optional<bool>>();
        platform::dispatchGlobalAsync([input, output, late] {
            CompressService::convert(input, output, 612, 792, 1, 0.3, 3, true, {},
                                     [late](bool ok, QString) { *late = ok; });
        });
        // The late job reports a result, yet started never appears, so the script never ran.
        ASSERT_TRUE(testsupport::waitFor([&] { return late->has_value(); }));
        EXPECT_FALSE(QFileInfo::exists(started));
        EXPECT_FALSE(QFileInfo::exists(output));
    }
}

TEST_F(AppDelegateTest, QuitRoadsRunTheCleanUpOnce) {
    struct ExposedDelegate : AppDelegate {
        using AppDelegate::eventFilter;
    };
    const QString output = workingFolder() + QStringLiteral("/output.pdf");
    struct Case {
        const char* name;
        bool viaTerminate;
    } cases[] = {{"quit action", true}, {"application Quit event", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExposedDelegate delegate;
        delegate.applicationDidFinishLaunching();
        writeFile(output);
        QEvent quit(QEvent::Quit);
        if (c.viaTerminate)
            delegate.terminate(); // outside a running loop quit() itself does nothing
        else
            EXPECT_FALSE(delegate.eventFilter(QCoreApplication::instance(), &quit)); // quit goes on
        EXPECT_FALSE(QFileInfo::exists(output));

        // The Quit event that follows an approved quit passes without a second clean-up.
        writeFile(output);
        // The filter passes the second Quit and the new output stays, so each delegate cleans up
        // only once.
        EXPECT_FALSE(delegate.eventFilter(QCoreApplication::instance(), &quit));
        EXPECT_TRUE(QFileInfo::exists(output));
        QEvent other(QEvent::User);
        // Events other than Quit are passed on untouched.
        EXPECT_FALSE(delegate.eventFilter(QCoreApplication::instance(), &other));
        QFile::remove(output);
    }
}

// The real road: the application loop ends because its last window closed.
TEST_F(AppDelegateTest, ClosingTheLastWindowQuitsThroughTheCleanUp) {
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    const QString output = workingFolder() + QStringLiteral("/output3.pdf");
    writeFile(output);
    QMainWindow window;
    window.show();
    QTimer::singleShot(0, &window, &QWidget::close);
    QTimer guard; // a quit road that never arrives fails the test instead of hanging it
    guard.setSingleShot(true);
    // Status 7 instead of 0 shows that the guard, not a quit, ended the loop.
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
    guard.start(20000);
    // Status 0 means the loop ended through the normal quit after the last window closed.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_TRUE(QFileInfo(workingFolder()).isDir());
}

// Every road out of the running app, with the real main window: the clean-up runs exactly once and
// the loop ends with status 0. Qt closes all windows on its way out, and the main window's close
// comes back to the delegate: that must neither clean up again nor hold the quit up.
TEST_F(AppDelegateTest, EveryQuitRoadCleansUpOnceAndEndsTheLoop) {
    struct Case {
        const char* name;
        std::function<void(MainWindowController&)> road;
        // A second request that reaches the delegate once the loop is over, while signals are still
        // taken over (the session manager's SIGTERM after the user's Quit, for instance).
        bool signalAfterTheLoop = false;
    } cases[] = {
        {"menu item Quit", [](MainWindowController& w) { w.definition()->actionQuit->trigger(); }},
        {"menu item Quit, then a termination signal",
         [](MainWindowController& w) { w.definition()->actionQuit->trigger(); }, true},
        {"two termination signals read in one turn",
         [](MainWindowController&) {
             ::raise(SIGTERM);
             ::raise(SIGHUP);
         }},
        {"Ctrl+Q", [](MainWindowController& w) { QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier); }},
        {"closing the main window", [](MainWindowController& w) { w.close(); }},
        {"termination signal", [](MainWindowController&) { ::raise(SIGTERM); }},
        {"application Quit from elsewhere (session end)",
         [](MainWindowController&) { QCoreApplication::quit(); }},
    };
    const auto appBundle = testsupport::makeAppBundle();
    const QString output = workingFolder() + QStringLiteral("/output.pdf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppDelegate* delegate = nullptr;
        std::unique_ptr<MainWindowController> window(MainStoryboard::loadInitialScene(delegate));
        ASSERT_TRUE(window && delegate);
        const std::unique_ptr<AppDelegate> ownedDelegate(delegate);
        delegate->applicationDidFinishLaunching();
        // Must succeed: without it the raised signals below would end the test process.
        ASSERT_TRUE(delegate->handleTerminationSignals());
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        writeFile(output);

        // The road starts from inside the loop, once exec is running.
        QTimer::singleShot(0, window.get(), [&] { c.road(*window); });
        QTimer guard; // a road that never ends the loop fails the test instead of hanging it
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(7); });
        guard.start(20000);
        EXPECT_EQ(QCoreApplication::exec(), 0);
        if (c.signalAfterTheLoop) {
            writeFile(output);
            ::raise(SIGTERM); // its byte is in the pipe now: one pass of the events reads it
            QCoreApplication::processEvents();
            EXPECT_TRUE(QFileInfo::exists(output)) << "no second clean-up";
            QFile::remove(output);
        }
        // Restores signal handling so later cases and tests are not affected.
        delegate->stopHandlingTerminationSignals();

        // Exactly one clean-up per road, with the quit approved, the output removed and the main
        // window hidden.
        EXPECT_EQ(delegate->quitCleanUpCount(), 1);
        EXPECT_TRUE(delegate->quitApproved());
        EXPECT_FALSE(QFileInfo::exists(output));
        EXPECT_FALSE(window->isVisible());
    }
}

TEST_F(AppDelegateTest, LinkActionsOpenTheSettingsValue) {
    using Action = void (AppDelegate::*)();
    struct Case {
        const char* name;
        Action action;
        const char* key;
        std::optional<QString> value;  // none: key absent from the settings file
        std::optional<QString> opened; // none: nothing handed to the workspace
    } cases[] = {
        {"support", &AppDelegate::supportAction, "support_link",
         QStringLiteral("https://example.com/support"), QStringLiteral("https://example.com/support")},
        {"home", &AppDelegate::homeAction, "home_link", QStringLiteral("https://example.com/"),
         QStringLiteral("https://example.com/")},
        {"product", &AppDelegate::productAction, "product_link", QStringLiteral("https://example.com/pdf"),
         QStringLiteral("https://example.com/pdf")},
        {"help", &AppDelegate::helpAction, "help_link", QStringLiteral("https://example.com/help?q=a%20b"),
         QStringLiteral("https://example.com/help?q=a%20b")},
        {"fackbook", &AppDelegate::fackbookAction, "fackbook_link",
         QStringLiteral("https://example.com/social"), QStringLiteral("https://example.com/social")},
        {"feedback", &AppDelegate::feedbackAction, "feedback_link",
         QStringLiteral("mailto:feedback@example.com"), QStringLiteral("mailto:feedback@example.com")},
        {"help key missing: the key is the link", &AppDelegate::helpAction, "help_link", std::nullopt,
         QStringLiteral("help_link")},
        {"text forming no URL", &AppDelegate::supportAction, "support_link", QStringLiteral("http://[::1"),
         std::nullopt},
        {"empty text", &AppDelegate::homeAction, "home_link", QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlistValue settings = PlistValue::dictionary();
        settings.set(QStringLiteral("product_name"), PlistValue::string(QStringLiteral("Dralven PDF")));
        if (c.value)
            settings.set(QLatin1String(c.key), PlistValue::string(*c.value));
        // Rewritten in every case, so each delegate reads that case's settings.
        bundle.writePlistResource(QStringLiteral("DralvenSetting.plist"), settings);

        QList<QUrl> opened;
        // The answer is ignored: a handler that refuses must not change anything.
        platform::Workspace::setOpenHandler([&](const QUrl& url) {
            opened << url;
            return false;
        });
        AppDelegate delegate;
        (delegate.*c.action)();
        if (c.opened) {
            ASSERT_EQ(opened.size(), 1);
            // toEncoded keeps the percent escapes, so "%20" compares as written.
            EXPECT_EQ(QString::fromLatin1(opened.first().toEncoded()), *c.opened);
        } else {
            EXPECT_TRUE(opened.isEmpty());
        }
    }
}

TEST_F(AppDelegateTest, FirstLaunchFlagIsSetOnceAndWrittenOut) {
    const QString key = QStringLiteral("DralvenPDFHasLaunchedOnce");
    // The config folder given to QSettings::setPath in SetUp, plus the organization folder and the
    // application's .conf file.
    const QString file = home.filePath(QStringLiteral("config/com.dralven/DralvenPDF.conf"));
    struct Case {
        const char* name;
        std::optional<bool> stored;
    } cases[] = {{"never set", std::nullopt}, {"stored false", false}, {"already set", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no stored flag other than what it seeds.
        QFile::remove(file);
        if (c.stored) {
            // The seed is written out when this QSettings is destroyed at the end of the block.
            QSettings seed(QStringLiteral("com.dralven"), QStringLiteral("DralvenPDF"));
            seed.setValue(key, *c.stored);
        }
        AppDelegate().checkFirstTimeLaunch();
        // Read from the file, not a cache: the flag must have been written out at once.
        QSettings fromDisk(file, QSettings::IniFormat);
        EXPECT_TRUE(fromDisk.value(key).toBool()) << readFile(file).toStdString();
        // A second check keeps the flag true.
        AppDelegate().checkFirstTimeLaunch();
        EXPECT_TRUE(
            QSettings(QStringLiteral("com.dralven"), QStringLiteral("DralvenPDF")).value(key).toBool());
    }
}

} // namespace
