// However the app ends, the writer ends with it; the orderly ways also leave the working folder clean.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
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
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        // After the name: state, ppid, pgrp.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() > 2 && fields[0] != "Z" && fields[2].toInt() == pgid)
            members << pid;
    }
    return members;
}

// Starts the app helper on `file`, with a private home, as from a desktop session.
void startApp(QProcess& app, const QTemporaryDir& home, const QString& bundle, const QString& file) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    // The one-app guard's socket goes into the home's own places, never the user's.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("HELPER_USER_RUNTIME_DIR"), home.filePath(QStringLiteral("run-user")));
    env.insert(QStringLiteral("HELPER_TEMP_DIR"), home.filePath(QStringLiteral("tmp")));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    testsupport::startAsFromADesktop(app);
    app.start(QStringLiteral(DRALVEN_APP_HELPER), {bundle, file});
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

class ProcessLifetimeTest : public ::testing::TestWithParam<Road> {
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
        // that does the work. That one writes its output slowly, for ever.
        bundle->installFrontEnd(
            "#!/bin/sh\n"
            "for out; do :; done\n"
            "printf '%%PDF-1.4 partial' > \"$out\"\n"
            "echo $$ > '" +
            QFile::encodeName(pidFile()) + ".part' && mv '" + QFile::encodeName(pidFile()) + ".part' '" +
            QFile::encodeName(pidFile()) +
            "'\n"
            "exec /bin/sh -c 'while :; do sleep 0.1; printf x >> \"$1\"; done' sh \"$out\"\n");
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

} // namespace
