/*
 * Tests how the app opens URLs and reveals files in the desktop's file viewer. The hooks set by
 * setOpenHandler, setRevealHandler and setFileLookup are process-wide and are reset after every
 * test. The in-process tests check that a reveal's answer arrives later through the event loop,
 * exactly once, and that a lookup stuck on an unresponsive share does not block the caller.
 * RevealInChildTest runs a helper program against a chosen session bus: none, an empty private
 * bus, or one where a fake viewer answers ShowItems or stays silent. It then parses the helper's
 * result=, opened= and ticks= lines.
 */
#include "platform/Workspace.h"

#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using platform::Workspace;

namespace {

// Records what the desktop's own URL handling was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    // Filled when QDesktopServices routes a scheme here, so an empty list proves nothing was
    // opened.
    QList<QUrl> urls;
  public slots:
    void open(const QUrl& url) { urls << url; }
};

// A file viewer on a private session bus; it answers ShowItems, or never answers when told to.
class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
  public:
    bool silent = false;
    QStringList shownUris;
    QString startupId;
  public slots:
    // setDelayedReply keeps Qt D-Bus from replying when the slot returns, so the caller waits
    // until its own time-out.
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString& startup) {
        shownUris = uris;
        startupId = startup;
        if (silent)
            setDelayedReply(true); // and never reply
    }
};

class WorkspaceTest : public ::testing::Test {
  protected:
    // The hooks are static, and their lambdas capture a test's locals, so they must not outlive
    // the test.
    void TearDown() override {
        Workspace::setOpenHandler({});
        Workspace::setRevealHandler({});
        Workspace::setFileLookup({});
    }
};

TEST_F(WorkspaceTest, OpenURLGoesToTheHandlerAndReturnsItsAnswer) {
    for (const bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        QList<QUrl> opened;
        Workspace::setOpenHandler([&](const QUrl& url) {
            opened << url;
            return answer;
        });
        const auto url = platform::Url::fromString(QStringLiteral("https://www.example.com/a%20b?x=1"));
        ASSERT_TRUE(url);
        EXPECT_EQ(Workspace::openURL(*url), answer);
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened.first(), url->qUrl());
    }
}

// An empty handler must fall back to QDesktopServices. A test-only scheme routed to the recorder
// shows this, and the replaced handler would have counted a call.
TEST_F(WorkspaceTest, EmptyHandlerRestoresTheDesktopsOwn) {
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("dralventest"), &recorder, "open");
    int replaced = 0;
    // ++replaced > 0 is always true, so the lambda both counts the call and answers yes.
    Workspace::setOpenHandler([&](const QUrl&) { return ++replaced > 0; });
    Workspace::setOpenHandler({});
    const auto url = platform::Url::fromString(QStringLiteral("dralventest:page"));
    ASSERT_TRUE(url);
    EXPECT_TRUE(Workspace::openURL(*url));
    // Unset before any ASSERT can return early, so the scheme is not left routed to a destroyed
    // recorder.
    QDesktopServices::unsetUrlHandler(QStringLiteral("dralventest"));
    EXPECT_EQ(replaced, 0);
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls.first().toString(), QStringLiteral("dralventest:page"));
}

// What a reveal answered, once its answer has come through the main queue.
struct Answer {
    bool came = false;
    bool shown = false;
};
// Builds a completion that records the answer and fails the test on a second call; the Answer must
// outlive the reveal.
Workspace::RevealDone recordInto(Answer& answer) {
    return [&answer](bool shown) {
        EXPECT_FALSE(answer.came) << "answered twice";
        answer.came = true;
        answer.shown = shown;
    };
}

TEST_F(WorkspaceTest, RevealHandlerGetsPathAndRootAndItsAnswerComesLater) {
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given);
        QString gotPath, gotRoot;
        Workspace::setRevealHandler(
            [&](const QString& path, const QString& root, Workspace::RevealDone done) {
                gotPath = path;
                gotRoot = root;
                done(given);
            });
        Answer answer;
        Workspace::selectFile(QStringLiteral("/a/b c.pdf"), QStringLiteral("/a"), recordInto(answer));
        EXPECT_FALSE(answer.came) << "the answer never comes inside the call";
        EXPECT_EQ(gotPath, QStringLiteral("/a/b c.pdf"));
        EXPECT_EQ(gotRoot, QStringLiteral("/a"));
        ASSERT_TRUE(testsupport::waitFor([&] { return answer.came; }));
        EXPECT_EQ(answer.shown, given);
    }
}

// Neither a missing file nor a missing root folder may fall back to opening a folder. File URLs
// are routed to the recorder to catch any such opening.
TEST_F(WorkspaceTest, RevealingAMissingFileFailsAndOpensNothing) {
    QTemporaryDir dir;
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    Answer file, folder;
    Workspace::selectFile(dir.filePath(QStringLiteral("gone.pdf")), QString(), recordInto(file));
    Workspace::selectFile(QString(), dir.filePath(QStringLiteral("no folder")), recordInto(folder));
    EXPECT_TRUE(testsupport::waitFor([&] { return file.came && folder.came; }));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_FALSE(file.shown);
    EXPECT_FALSE(folder.shown);
    EXPECT_TRUE(recorder.urls.isEmpty());
}

// The desktop's reveal first looks at the file (or the root folder) where a child makes the call: on
// a share that stopped answering right after a save, the call returns at once, the GUI thread goes
// on, and the answer comes once the share does.
TEST_F(WorkspaceTest, ALookAtTheFileThatDoesNotReturnHoldsNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hold = dir.filePath(QStringLiteral("hold"));
    const QString entered = dir.filePath(QStringLiteral("entered"));
    // Removing hold releases a stuck lookup even if an assertion ends the test early.
    const auto answerAtLast = qScopeGuard([&] { QFile::remove(hold); });
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
    // Lookups go through testsupport's silent share, built from the hold and entered files. The
    // test treats entered as the sign that a lookup has begun, and the removal of hold as the
    // share answering.
    Workspace::setFileLookup([medium = testsupport::silentShare(hold, entered, testsupport::Lookups)](
                                 const QString& path) { return platform::FileCopy::statusOf(path, medium); });
    struct Case {
        const char* label;
        QString path;
        QString root;
        bool shown;
    } cases[] = {
        {"a file gone meanwhile", dir.filePath(QStringLiteral("gone.pdf")), QString(), false},
        {"the root folder", QString(), dir.path(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(testsupport::writeFile(hold, "hang"));
        QFile::remove(entered);
        Answer answer;
        QElapsedTimer call;
        call.start();
        Workspace::selectFile(c.path, c.root, recordInto(answer));
        EXPECT_LT(call.elapsed(), 1000) << "the reveal waited for the share";
        ASSERT_TRUE(testsupport::waitFor([&] { return QFileInfo::exists(entered); }, 5000));
        // A timer that fires shows the GUI event loop still runs while the lookup hangs.
        bool fired = false;
        QTimer::singleShot(1, [&] { fired = true; });
        EXPECT_TRUE(testsupport::waitFor([&] { return fired; }, 2000));
        // Nothing may be answered or opened until the share answers.
        EXPECT_FALSE(answer.came);
        EXPECT_TRUE(recorder.urls.isEmpty());
        ASSERT_TRUE(QFile::remove(hold));
        ASSERT_TRUE(testsupport::waitFor([&] { return answer.came; }));
        EXPECT_EQ(answer.shown, c.shown);
    }
    // Only the root-folder case opens anything, and only after its lookup has finished.
    EXPECT_EQ(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
}

// The desktop's reveal runs in a child process, so each case gets its own session bus (or none).
class RevealInChildTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The blank in the folder and file names tests the encoding on the way to the viewer.
        QDir().mkpath(dir.filePath(QStringLiteral("my docs")));
        file = dir.filePath(QStringLiteral("my docs/report one.pdf"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n");
    }
    void TearDown() override {
        // Stops the private bus daemon, if one was started, so it does not outlive the case.
        if (bus.state() != QProcess::NotRunning) {
            bus.kill();
            bus.waitForFinished();
        }
    }

    // A private bus with nothing on it; returns its address.
    QString startBus() {
        const QString config = dir.filePath(QStringLiteral("bus.conf"));
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        // Listens on a socket inside the temporary directory and allows every send and name, so
        // the test's connection may own the file viewer's service name.
        f.write("<busconfig><type>session</type><listen>unix:path=" +
                QFile::encodeName(dir.filePath(QStringLiteral("bus"))) +
                "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        f.close();
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return {};
        // --nofork keeps the daemon as this QProcess so TearDown can kill it. --print-address=1
        // writes the address to standard output, where it is read as the first line.
        bus.start(daemon, {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                           QStringLiteral("--config-file=") + config});
        if (!bus.waitForStarted() || !testsupport::waitFor([&] { return bus.canReadLine(); }, 10000))
            return {};
        return QString::fromUtf8(bus.readLine().trimmed());
    }

    struct Outcome {
        bool finished = false;
        QString result;
        QStringList opened;
        int ticks = -1; // event-loop turns while the answer was awaited
    };
    Outcome reveal(const QString& path, const QString& busAddress) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY")); // no X11 autolaunch of a bus
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        child.setProcessEnvironment(env);
        // The helper is run with the verb reveal and the path; its standard output carries the
        // outcome.
        child.start(QStringLiteral(DRALVEN_PLATFORM_HELPER), {QStringLiteral("reveal"), path});
        Outcome out;
        // Events keep flowing here so a fake viewer in this process can answer.
        out.finished = testsupport::waitFor([&] { return child.state() == QProcess::NotRunning; }, 20000);
        if (!out.finished) {
            child.kill();
            child.waitForFinished();
        }
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            // mid(7) skips 'result=' and 'opened=', which are both seven characters long, and
            // mid(6) skips 'ticks='.
            if (line.startsWith("result="))
                out.result = QString::fromUtf8(line.mid(7));
            else if (line.startsWith("opened="))
                out.opened << QString::fromUtf8(line.mid(7));
            else if (line.startsWith("ticks="))
                out.ticks = line.mid(6).toInt();
        }
        return out;
    }

    QTemporaryDir dir;
    QString file;
    QProcess bus;
};

TEST_F(RevealInChildTest, WithoutASessionBusTheFolderIsOpened) {
    // A socket path with no daemon behind it, so the helper cannot reach a bus and is expected to
    // open the containing folder instead.
    const Outcome out = reveal(file, QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.result, QStringLiteral("1"));
    EXPECT_EQ(out.opened,
              QStringList{QUrl::fromLocalFile(dir.filePath(QStringLiteral("my docs"))).toString()});
}

TEST_F(RevealInChildTest, MissingFileFailsWithoutABus) {
    const Outcome out = reveal(dir.filePath(QStringLiteral("my docs/gone.pdf")),
                               QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.result, QStringLiteral("0"));
    EXPECT_TRUE(out.opened.isEmpty());
}

TEST_F(RevealInChildTest, FileViewerOnTheBusShowsTheFile) {
    struct Case {
        const char* name;
        bool viewer;
        bool silent;
        bool folderOpened;
    } cases[] = {
        {"viewer answers", true, false, false},
        {"no viewer on the bus", false, false, true},
        {"viewer never answers: the time-out ends the wait", true, true, true},
    };
    const QString address = startBus();
    if (address.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not available";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own connection name, because a named connection is reused until
        // disconnectFromBus.
        const QString connectionName = QStringLiteral("viewer-") + QString::fromLatin1(c.name);
        FakeFileManager viewer;
        viewer.silent = c.silent;
        {
            // Scoped so the connection object is released before disconnectFromBus below.
            QDBusConnection connection = QDBusConnection::connectToBus(address, connectionName);
            ASSERT_TRUE(connection.isConnected());
            if (c.viewer) {
                ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                                      &viewer, QDBusConnection::ExportScriptableSlots));
                ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));
            }
            const Outcome out = reveal(file, address);
            ASSERT_TRUE(out.finished);
            EXPECT_EQ(out.result, QStringLiteral("1"));
            if (c.viewer) {
                EXPECT_EQ(viewer.shownUris,
                          QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
                EXPECT_EQ(viewer.startupId, QString());
            }
            EXPECT_EQ(out.opened.size(), c.folderOpened ? 1 : 0);
            if (c.silent) { // the app's window went on running while the viewer kept silent
                EXPECT_GT(out.ticks, 10);
            }
            connection.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
            connection.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        }
        // Drops the named connection so the next case's registration starts fresh.
        QDBusConnection::disconnectFromBus(connectionName);
    }
}

} // namespace

#include "WorkspaceTest.moc"
