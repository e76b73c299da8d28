// However the app ends, the writer ends with it; the orderly ways also leave the working folder clean.
#include "TestSupport.h"

#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Road {
    const char* name;
    int sig;
    enum { Orderly, Killed, Crashed } end;
};
void PrintTo(const Road& road, std::ostream* os) {
    *os << road.name;
}

// Gone, or a zombie nobody has reaped yet (a container's first process may not reap).
bool processGone(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

// Live processes whose process group is `pgid`.
QList<pid_t> liveMembersOf(pid_t pgid) {
    QList<pid_t> members;
    for (const testsupport::ProcessStat& p : testsupport::processes()) {
        if (p.state != 'Z' && p.group == pgid)
            members << p.pid;
    }
    return members;
}

// Starts the app helper on `file`, with a private home, as from a desktop session; `change` alters
// that environment.
void startApp(QProcess& app, const QTemporaryDir& home, const QString& bundle, const QString& file,
              const QStringList& options = {}, const std::function<void(QProcessEnvironment&)>& change = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    // The one-app guard's socket goes into the home's own places, never the user's.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("HELPER_USER_RUNTIME_DIR"), home.filePath(QStringLiteral("run-user")));
    env.insert(QStringLiteral("HELPER_TEMP_DIR"), home.filePath(QStringLiteral("tmp")));
    if (change)
        change(env);
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    testsupport::startAsFromADesktop(app);
    app.start(QStringLiteral(DRALVEN_APP_HELPER), options + QStringList{bundle, file});
}

// Whether the process holds the file open (a reader is inside it).
bool holdsOpen(qint64 pid, const QString& file) {
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (fd.symLinkTarget() == file)
            return true;
    }
    return false;
}

// The helper's next line that starts with one of `starts`, read on from what `said` holds; empty when
// none came in time or the helper ended.
QByteArray nextLine(QProcess& app, QByteArray& said, const QList<QByteArray>& starts, int timeoutMs) {
    QByteArray found;
    testsupport::waitFor(
        [&] {
            said += app.readAllStandardOutput();
            qsizetype end;
            while (found.isEmpty() && (end = said.indexOf('\n')) >= 0) {
                const QByteArray line = said.left(end);
                said.remove(0, end + 1);
                for (const QByteArray& start : starts)
                    if (line.startsWith(start))
                        found = line;
            }
            return !found.isEmpty() || app.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return found;
}

// The app helper's home and bundle, its writer a slow one that never ends by itself.
class AppAtWork : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        bundle = testsupport::makeAppBundle();
        // The built Info.plist: Company, Name and the crash-report client switched on.
        const QString info = bundle->path() + QStringLiteral("/Contents/Info.plist");
        QFile::remove(info);
        ASSERT_TRUE(
            QFile::copy(testsupport::builtBundlePath() + QStringLiteral("/Contents/Info.plist"), info));
        // The writer's shape is the real front end's: a shell script that ends by exec-ing the program
        // that does the work. That one writes its output slowly, for ever, through the one descriptor it
        // opened it with (a removed output stays removed).
        bundle->installFrontEnd(
            "#!/bin/sh\n"
            "for out; do :; done\n"
            "printf '%%PDF-1.4 partial' > \"$out\"\n"
            "echo $$ > '" +
            QFile::encodeName(pidFile()) + ".part' && mv '" + QFile::encodeName(pidFile()) + ".part' '" +
            QFile::encodeName(pidFile()) +
            "'\n"
            "exec /bin/sh -c 'exec 3>>\"$1\"; while :; do sleep 0.1; printf x >&3; done' sh \"$out\"\n");
        ASSERT_TRUE(testsupport::makeTextPdf(home.filePath(QStringLiteral("in.pdf"))));
    }
    void TearDown() override {
        // Never leave a writer behind when a check failed.
        if (writer > 0 && !processGone(writer))
            ::kill(writer, SIGKILL);
    }

    QString pidFile() const { return home.filePath(QStringLiteral("writer.pid")); }
    QString dataHome() const { return home.filePath(QStringLiteral("share")); }
    QString workingFolder() const { return dataHome() + QStringLiteral("/com.dralven.DralvenPDF"); }
    QStringList outputsLeft() const {
        return QDir(workingFolder()).entryList({QStringLiteral("output*.pdf")}, QDir::Files);
    }

    QTemporaryDir home;
    std::unique_ptr<testsupport::TempBundle> bundle;
    pid_t writer = 0;
};

class ProcessLifetimeTest : public AppAtWork, public ::testing::WithParamInterface<Road> {};

TEST_P(ProcessLifetimeTest, WriterNeverOutlivesTheApp) {
    const Road road = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    if (road.end == Road::Crashed)
        GTEST_SKIP() << "the address sanitizer handles fatal signals itself";
#endif
    QProcess app;
    startApp(app, home, bundle->path(), home.filePath(QStringLiteral("in.pdf")));
    ASSERT_TRUE(app.waitForStarted());

    // The writer is at work once it has named itself and its output is there.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return QFile::exists(pidFile()) || app.state() == QProcess::NotRunning; }, 60000));
    ASSERT_TRUE(QFile::exists(pidFile())) << "the app ended before its writer started";
    {
        QFile f(pidFile());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        writer = f.readAll().trimmed().toInt();
    }
    ASSERT_GT(writer, 0);
    ASSERT_FALSE(processGone(writer));
    ASSERT_EQ(outputsLeft().size(), 1);
    const platform::SingleInstance instance(workingFolder());
    ASSERT_TRUE(QFileInfo::exists(instance.lockPath()));

    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), road.sig), 0);
    ASSERT_TRUE(app.waitForFinished(30000));

    switch (road.end) {
    case Road::Orderly: {
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        EXPECT_TRUE(processGone(writer));
        // Nothing the writer started is left in its group either.
        EXPECT_TRUE(liveMembersOf(writer).isEmpty());
        EXPECT_TRUE(outputsLeft().isEmpty()) << outputsLeft().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(app.readAllStandardOutput().contains("cleanups=1\n"));
        // Everything had ended: the lock was let go in order, its files with it.
        EXPECT_FALSE(QFileInfo::exists(instance.lockPath()));
        EXPECT_FALSE(QFileInfo::exists(instance.recordPath()));
        break;
    }
    case Road::Killed:
    case Road::Crashed: {
        EXPECT_EQ(app.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(app.exitCode(), road.sig);
        // The kernel kills it the moment the app is gone; allow for a loaded machine.
        EXPECT_TRUE(testsupport::waitFor([&] { return processGone(writer); }, 1000));
        if (road.end == Road::Crashed) {
            const QDir reports(dataHome() + QStringLiteral("/com.dralven.DralvenPDF.CrashReports"));
            EXPECT_EQ(reports.entryList({QStringLiteral("crash-*.txt")}, QDir::Files).size(), 1);
        }
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ProcessLifetimeTest,
    ::testing::Values(Road{"SIGTERM", SIGTERM, Road::Orderly}, Road{"SIGHUP", SIGHUP, Road::Orderly},
                      Road{"SIGINT", SIGINT, Road::Orderly}, Road{"SIGKILL", SIGKILL, Road::Killed},
                      Road{"SIGSEGV", SIGSEGV, Road::Crashed}),
    [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// The writer sleeps in a call that does not return (its input on a share that stopped answering): no
// signal reaches it yet, and its job waits for it past every wait of the quit. The app still ends
// right after its clean-up, the writer with it, and a later start runs only once the app is gone.
TEST_F(AppAtWork, AWriterNoSignalReachesHoldsNeitherTheExitNorTheNextStart) {
    const QString input = home.filePath(QStringLiteral("in.pdf"));
    QProcess app;
    startApp(app, home, bundle->path(), input, {QStringLiteral("--driven")});
    ASSERT_TRUE(app.waitForStarted());
    const pid_t appPid = static_cast<pid_t>(app.processId());
    QByteArray said;
    const auto printed = [&](const QByteArray& line) {
        said += app.readAllStandardOutput();
        return said.contains(line + '\n');
    };
    const auto waitForLine = [&](const QByteArray& line, int timeoutMs) {
        return testsupport::waitFor([&] { return printed(line) || app.state() == QProcess::NotRunning; },
                                    timeoutMs) &&
               printed(line);
    };
    ASSERT_TRUE(waitForLine("launched", 30000));
    app.write("unstoppable\n");
    ASSERT_TRUE(waitForLine("done", 10000));
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return QFile::exists(pidFile()) || app.state() == QProcess::NotRunning; }, 60000));
    writer = testsupport::readAll(pidFile()).trimmed().toInt();
    ASSERT_GT(writer, 0);

    ASSERT_EQ(::kill(appPid, SIGTERM), 0);
    ASSERT_TRUE(waitForLine(QByteArray("held ") + QByteArray::number(SIGTERM), 10000))
        << "the quit did not try to stop the writer";

    // A later start during the quit: it must not run while any of this app is alive.
    QProcess later;
    startApp(later, home, bundle->path(), QString(), {QStringLiteral("--driven")});
    ASSERT_TRUE(later.waitForStarted());
    const auto endLater = qScopeGuard([&] {
        if (later.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(later.processId()), SIGTERM);
            later.waitForFinished(10000);
        }
    });
    const QString record = platform::SingleInstance(workingFolder()).recordPath();
    const QByteArray laterHolds = "pid " + QByteArray::number(later.processId()) + '\n';
    QByteArray laterSaid;
    bool besideALivingApp = false;
    // Taken over: the later start holds the lock (its record names it) or shows its window.
    const auto tookOver = [&] {
        laterSaid += later.readAllStandardOutput();
        const bool over =
            testsupport::readAll(record).startsWith(laterHolds) || laterSaid.contains("launched\n");
        if (over && !processGone(appPid))
            besideALivingApp = true;
        return over;
    };

    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            tookOver();
            return printed("cleanups=1");
        },
        30000))
        << "the clean-up did not end";
    EXPECT_TRUE(printed(QByteArray("held ") + QByteArray::number(SIGKILL))) << "the writer got no SIGKILL";
    EXPECT_TRUE(testsupport::waitFor(
        [&] {
            tookOver();
            return processGone(appPid);
        },
        1000))
        << "the app waited for its job after the clean-up";
    EXPECT_TRUE(testsupport::waitFor([&] { return processGone(writer); }, 1000))
        << "the writer outlived the app";
    EXPECT_TRUE(outputsLeft().isEmpty()) << outputsLeft().join(QLatin1Char(' ')).toStdString();

    EXPECT_TRUE(testsupport::waitFor(
        [&] {
            tookOver();
            return laterSaid.contains("launched\n") || later.state() == QProcess::NotRunning;
        },
        30000))
        << "the later start did not run after the quit";
    EXPECT_TRUE(laterSaid.contains("launched\n"));
    EXPECT_FALSE(besideALivingApp) << "the later start ran beside the app on its way out";
}

// A file dropped from a share that stopped answering: a child waits for the file's size while the
// window answers, and a quit meanwhile ends the app at once. The child goes once the share answers.
TEST_F(AppAtWork, ADropFromAShareThatStoppedAnsweringHoldsNeitherTheWindowNorTheQuit) {
    // Orphans of this test come to it, so the lookup's child can be seen to end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto unreap = qScopeGuard([] { ::prctl(PR_SET_CHILD_SUBREAPER, 0); });
    const QString hold = home.filePath(QStringLiteral("hold"));
    ASSERT_TRUE(testsupport::writeFile(hold, "hang"));
    const auto answer = qScopeGuard([&] { QFile::remove(hold); });
    QProcess app;
    startApp(app, home, bundle->path(), QString(), {QStringLiteral("--driven")});
    ASSERT_TRUE(app.waitForStarted());
    QByteArray said;
    const auto waitForLine = [&](const QByteArray& start, int timeoutMs) {
        return nextLine(app, said, {start}, timeoutMs);
    };
    ASSERT_FALSE(waitForLine("launched", 30000).isEmpty());
    app.write("hold-lookups " + QFile::encodeName(hold) + "\n");
    ASSERT_FALSE(waitForLine("done", 10000).isEmpty());
    app.write("drop " + QFile::encodeName(home.filePath(QStringLiteral("in.pdf"))) + "\n");
    ASSERT_FALSE(waitForLine("done", 10000).isEmpty()) << "the drop waited for the share";
    ASSERT_TRUE(
        testsupport::waitFor([&] { return QFileInfo::exists(hold + QStringLiteral(".entered")); }, 10000));
    app.write("state\n");
    const QByteArray state = waitForLine("state", 10000);
    EXPECT_TRUE(state.contains("\tbusy=1\t")) << state.constData();
    EXPECT_TRUE(state.contains("\trecord=\t")) << state.constData();

    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
    // Far more than the quit needs; a wait, not a timing.
    ASSERT_TRUE(app.waitForFinished(10000)) << "the quit waited for the share";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(outputsLeft().isEmpty());
    EXPECT_TRUE(QFile::exists(hold)) << "the share answered before the app ended";
    // The lookup's child, still waiting on the share, has come to this test: it keeps no descriptor
    // of the app's (its lock, its sockets, its display).
    QList<pid_t> orphans;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = testsupport::readAll(QStringLiteral("/proc/%1/stat").arg(entry));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[0] != "Z" && fields[1].toInt() == ::getpid())
            orphans << entry.toInt();
    }
    ASSERT_EQ(orphans.size(), 1) << "the lookup's child is not waiting on the share";
    EXPECT_EQ(QDir(QStringLiteral("/proc/%1/fd").arg(orphans.front()))
                  .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              QStringList());
    ASSERT_TRUE(QFile::remove(hold));
    int status = 0;
    EXPECT_TRUE(testsupport::waitFor([&] { return ::waitpid(-1, &status, WNOHANG) > 0; }, 10000))
        << "the lookup's child did not end once the share answered";
}

// A download cut short after its header: Poppler scans all of it to rebuild it, half a minute or
// more for 2 GB. Quitting meanwhile must not wait for that reader.
TEST(ProcessLifetime, QuitWhileTheFileIsStillBeingReadEndsPromptly) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    auto bundle = testsupport::makeAppBundle();
    const QString file = home.filePath(QStringLiteral("cut short.pdf"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n");
        ASSERT_TRUE(f.resize(2ll << 30));
    }
    QProcess app;
    startApp(app, home, bundle->path(), file);
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return holdsOpen(app.processId(), file) || app.state() == QProcess::NotRunning; }, 30000));
    ASSERT_TRUE(holdsOpen(app.processId(), file)) << "the app ended before it read the file";

    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
    // Far less than the reader needs; a wait, not a timing.
    ASSERT_TRUE(app.waitForFinished(10000)) << "the app waited for its reader";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(app.readAllStandardOutput().contains("cleanups=1\n"));
    EXPECT_TRUE(QDir(home.filePath(QStringLiteral("share/com.dralven.DralvenPDF")))
                    .entryList({QStringLiteral("output*")}, QDir::Files)
                    .isEmpty());
}

// Whether the Preview of the share's file is still open when the share stops answering.
struct PreviewEnd {
    const char* name;
    bool closed;
};
void PrintTo(const PreviewEnd& end, std::ostream* os) {
    *os << end.name;
}

// A real FUSE share whose calls all wait while its silent() file exists, and the app helper with a
// private home, its writer the system's.
class SilentFuseShare : public ::testing::TestWithParam<PreviewEnd> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        share = std::make_unique<testsupport::FuseShare>(home.filePath(QStringLiteral("share")));
        if (const QString why = share->mount(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        for (const char* folder : {"local", "run"})
            ASSERT_TRUE(QDir(home.path()).mkdir(QString::fromLatin1(folder)));
        ASSERT_TRUE(QFile::setPermissions(home.filePath(QStringLiteral("run")), QFileDevice::ReadOwner |
                                                                                    QFileDevice::WriteOwner |
                                                                                    QFileDevice::ExeOwner));
        bundle = testsupport::makeAppBundle();
    }
    void TearDown() override {
        if (!share)
            return;
        // The share answers again first, so nothing below waits for it.
        QFile::remove(share->silent());
        if (app.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
            if (!app.waitForFinished(10000)) {
                app.kill();
                app.waitForFinished(10000);
            }
        }
        EXPECT_TRUE(share->close()) << "the share is still mounted";
    }

    QByteArray nextLine(const QList<QByteArray>& starts, int timeoutMs) {
        return ::nextLine(app, said, starts, timeoutMs);
    }
    bool command(const QByteArray& line) {
        app.write(line + '\n');
        return !nextLine({"done"}, 10000).isEmpty();
    }
    // Asks for the window's state until `wanted` holds of its fields.
    bool waitForState(const std::function<bool(const QMap<QByteArray, QByteArray>&)>& wanted, int timeoutMs) {
        return testsupport::waitFor(
                   [&] {
                       app.write("state\n");
                       QMap<QByteArray, QByteArray> fields;
                       for (const QByteArray& field : nextLine({"state\t"}, 10000).split('\t').mid(1))
                           fields.insert(field.left(field.indexOf('=')), field.mid(field.indexOf('=') + 1));
                       return wanted(fields) || app.state() == QProcess::NotRunning;
                   },
                   timeoutMs) &&
               app.state() != QProcess::NotRunning;
    }
    // The file's record is on show, its job over and its output named.
    bool waitForResult(const QString& file, int timeoutMs) {
        const QByteArray title = QFileInfo(file).fileName().toUtf8();
        return waitForState(
            [&](const auto& s) { return s["record"] == title && s["busy"] == "0" && s["output"] != "-"; },
            timeoutMs);
    }

    QTemporaryDir home;
    std::unique_ptr<testsupport::FuseShare> share;
    std::unique_ptr<testsupport::TempBundle> bundle;
    QProcess app;
    QByteArray said;
};

// Closing any descriptor of a FUSE file, a child's inherited copy too, waits for the share's server. A
// Preview of a share's file that kept one would make every child the app starts (the drop's size
// lookup, the writer, Save's copy) wait for that share once it stops answering, for local files too.
TEST_P(SilentFuseShare, LocalWorkGoesOnAfterAPreviewOfTheSharesFile) {
    // The share stays silent until the test ends: a wait that runs out is local work waiting for it.
    constexpr int kBound = 20000;
    const QString onShare = share->point() + QStringLiteral("/on-share.pdf");
    const QString onDisk = home.filePath(QStringLiteral("local/on-disk.pdf"));
    ASSERT_TRUE(
        testsupport::makeImagePdf(share->backing() + QStringLiteral("/on-share.pdf"), 1, 612, 792, 400));
    ASSERT_TRUE(testsupport::makeImagePdf(onDisk, 1, 612, 792, 400));
    // A session runtime folder of its own: Qt makes none in the temporary folder.
    startApp(app, home, bundle->path(), QString(), {QStringLiteral("--driven")},
             [&](QProcessEnvironment& env) {
                 env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
             });
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_FALSE(nextLine({"launched"}, 30000).isEmpty());

    ASSERT_TRUE(command("drop " + QFile::encodeName(onShare)));
    ASSERT_TRUE(waitForResult(onShare, 60000)) << "the share's file got no result while the share answered";
    ASSERT_TRUE(command("preview"));
    ASSERT_TRUE(waitForState([](const auto& s) { return s["preview"] == "1"; }, 30000))
        << "the Preview did not read the share's file";
    if (GetParam().closed) {
        ASSERT_TRUE(command("close-preview"));
    }

    ASSERT_TRUE(testsupport::writeFile(share->silent(), "silent"));
    ASSERT_TRUE(command("drop " + QFile::encodeName(onDisk))) << "the drop waited for the silent share";
    ASSERT_TRUE(waitForResult(onDisk, kBound))
        << "the local file still shows \"Please Wait...\" after " << kBound / 1000
        << " s: the local work waited for the silent share";
    app.write("save\n");
    const QByteArray saved = nextLine({"revealed ", "alert "}, kBound);
    ASSERT_FALSE(saved.isEmpty()) << "Save of the local file's result did not end within " << kBound / 1000
                                  << " s: the local work waited for the silent share";
    EXPECT_EQ(saved,
              "revealed " + QFile::encodeName(home.filePath(QStringLiteral("local/Dralven-on-disk.pdf"))));
}

INSTANTIATE_TEST_SUITE_P(Previews, SilentFuseShare,
                         ::testing::Values(PreviewEnd{"PreviewOpen", false},
                                           PreviewEnd{"PreviewClosed", true}),
                         [](const ::testing::TestParamInfo<PreviewEnd>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
