/*
 * Tests the crash reporter by running a helper binary as a child process for each scenario and
 * then reading what that child left on disk. The fixture's runHelper starts the helper with a
 * private data home. It collects the exit status and the `reports=` and `child=` lines the helper
 * prints. Each test then looks for `crash-*.txt` files in the folder that expectedFolder derives
 * from that home. The cases cover fatal signals, a forked child that faults before its exec,
 * entries that leave the reporter off, folder and app names that would leave the data home, and
 * clean runs that only count launches.
 */
#include "platform/CrashReporter.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

using platform::PlistValue;

namespace {

// Builds the `CrashReporter` dictionary with an `Enabled` flag and a `ReportsFolder` name. The
// tests below show that a name which would leave the data home is replaced by the default.
PlistValue reporterEntry(bool enabled, const QString& folder) {
    PlistValue entry = PlistValue::dictionary();
    entry.set(QStringLiteral("Enabled"), PlistValue::boolean(enabled));
    entry.set(QStringLiteral("ReportsFolder"), PlistValue::string(folder));
    return entry;
}

// Puts the entry under the `CrashReporter` key of an otherwise empty info dictionary, which is the
// shape TempBundle is built from.
PlistValue infoWith(const PlistValue& entry) {
    PlistValue info = PlistValue::dictionary();
    info.set(QStringLiteral("CrashReporter"), entry);
    return info;
}

// Each run is a child process with its own data home, so its handlers never touch this test binary.
class CrashReporterTest : public ::testing::Test {
  protected:
    // Holds everything one helper run hands back. Fields keep their defaults when the child prints
    // no matching line, so `reports` stays empty for a run that starts no reporter.
    struct Run {
        bool finished = false;
        QProcess::ExitStatus status = QProcess::NormalExit;
        int code = -1;
        QString reports;     // the folder the child used
        int childSignal = 0; // child-crash: the signal its own child died of, -1 for none
    };

    // The bundle path and app name are inserted after the command word, so {"crash", "11"} reaches
    // the helper as {"crash", bundle, name, "11"}. XDG_DATA_HOME points at the fixture's `home`,
    // which keeps every report folder inside a temporary directory. Stderr is forwarded so the
    // child's diagnostics appear in the test log.
    Run runHelper(const testsupport::TempBundle& bundle, const QStringList& args,
                  const QString& appName = QStringLiteral("DralvenPDF")) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList all = args;
        all.insert(1, bundle.path());
        all.insert(2, appName);
        child.start(QStringLiteral(DRALVEN_PLATFORM_HELPER), all);
        Run run;
        // Waits up to 30 seconds. On a timeout `finished` is false, and every test asserts it
        // first so that a hung handler fails the test instead of passing on stale state.
        run.finished = child.waitForFinished(30000);
        run.status = child.exitStatus();
        run.code = child.exitCode();
        // Only stdout is parsed, line by line. `reports=` is 8 characters and `child=` is 6, so
        // `reports=/a/b` yields `/a/b`. A later matching line overwrites an earlier one.
        for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
            if (line.startsWith("reports="))
                run.reports = QString::fromUtf8(line.mid(8));
            else if (line.startsWith("child="))
                run.childSignal = line.mid(6).toInt();
        return run;
    }
    // Shorthand for the helper's `crash` command, with the signal number as its argument.
    Run crash(const testsupport::TempBundle& bundle, int sig,
              const QString& appName = QStringLiteral("DralvenPDF")) {
        return runHelper(bundle, {QStringLiteral("crash"), QString::number(sig)}, appName);
    }

    // Lists only regular files matching `crash-*.txt`, as full paths. A folder that was never
    // created yields an empty list, which the no-report checks rely on.
    QStringList reportsIn(const QString& folder) const {
        QStringList files;
        for (const QString& name : QDir(folder).entryList({QStringLiteral("crash-*.txt")}, QDir::Files))
            files << folder + QLatin1Char('/') + name;
        return files;
    }
    // Joins the data home, a fixed prefix, the app name, a dot and the folder name. The result is
    // one level below the home and so sits beside the app's working folder.
    QString expectedFolder(const QString& name = QStringLiteral("CrashReports"),
                           const QString& appName = QStringLiteral("DralvenPDF")) const {
        return home.path() + QStringLiteral("/com.dralven.") + appName + QLatin1Char('.') + name;
    }

    // Data home shared by every run of a test unless a case swaps in its own.
    QTemporaryDir home;
};

// The address sanitizer takes fatal signals for itself, so a crashing child dies through its handler.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ADDRESS_SANITIZER() GTEST_SKIP() << "the address sanitizer handles fatal signals itself"
#else
// Expands to nothing, so the tests run normally without the sanitizer.
#define SKIP_UNDER_ADDRESS_SANITIZER() (void)0
#endif

TEST_F(CrashReporterTest, FatalSignalLeavesOneReportAndStillKillsTheProcess) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    struct Case {
        int sig;
        const char* name;
    } cases[] = {{SIGSEGV, "SIGSEGV"},
                 {SIGABRT, "SIGABRT"},
                 {SIGBUS, "SIGBUS"},
                 {SIGFPE, "SIGFPE"},
                 {SIGILL, "SIGILL"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Swapping in a fresh directory gives each signal an empty data home, so exactly one
        // report can be demanded. The swap at the end restores the fixture's home and leaves this
        // case's directory in `caseHome`, which deletes it when the iteration ends.
        QTemporaryDir caseHome;
        home.swap(caseHome);
        testsupport::TempBundle bundle(infoWith(reporterEntry(true, QStringLiteral("CrashReports"))));
        const Run run = crash(bundle, c.sig);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, QProcess::CrashExit);
        // The test expects QProcess to report the fatal signal as the exit code. This shows the
        // process still died of that same signal after the report was written.
        EXPECT_EQ(run.code, c.sig);
        EXPECT_EQ(run.reports, expectedFolder());

        const QStringList reports = reportsIn(expectedFolder());
        ASSERT_EQ(reports.size(), 1);
        QFile f(reports.first());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral("Signal: %1 (%2)").arg(QLatin1String(c.name)).arg(c.sig)))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Application: DralvenPDF"))) << text.toStdString();
        // The time must be UTC to the second: a four-digit year, then two-digit fields, ending in
        // Z.
        EXPECT_TRUE(text.contains(
            QRegularExpression(QStringLiteral("Time: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ"))))
            << text.toStdString();
        const qsizetype backtrace = text.indexOf(QStringLiteral("Backtrace:\n"));
        ASSERT_GE(backtrace, 0) << text.toStdString();
        // Frames are the non-empty lines from the `Backtrace:` heading onward that contain `[0x`.
        // At least two must exist, and one must name the helper binary, so the trace covers the
        // crashing program.
        const QStringList frames =
            text.mid(backtrace).split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QStringLiteral("[0x"));
        EXPECT_GE(frames.size(), 2) << text.toStdString();
        EXPECT_TRUE(frames.join(QLatin1Char('\n')).contains(QStringLiteral("platform_helper")))
            << text.toStdString();
        home.swap(caseHome);
    }
}

// A child faulting between its fork and its exec runs our handler in our memory: it is not the app.
// Were it taken for the app, it would write a report and leave the app's real crash waiting for ever.
TEST_F(CrashReporterTest, ChildFaultingBeforeItsExecIsNotTheAppsCrash) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    for (const int sig : {SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(sig);
        QTemporaryDir caseHome;
        home.swap(caseHome);
        testsupport::TempBundle bundle(infoWith(reporterEntry(true, QStringLiteral("CrashReports"))));
        // The helper prints in `child=` what its child died of. The helper itself must still die
        // of the same signal within the time limit and leave exactly one report.
        const Run run = runHelper(bundle, {QStringLiteral("child-crash"), QString::number(sig)});
        ASSERT_TRUE(run.finished) << "the app's own crash hung";
        EXPECT_EQ(run.childSignal, sig);
        EXPECT_EQ(run.status, QProcess::CrashExit);
        EXPECT_EQ(run.code, sig);
        // One report, the app's.
        const QStringList reports = reportsIn(expectedFolder());
        ASSERT_EQ(reports.size(), 1);
        QFile f(reports.first());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll().contains("Signal: "));
        home.swap(caseHome);
    }
}

TEST_F(CrashReporterTest, NoReportUnlessTheEntryEnablesIt) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    struct Case {
        const char* name;
        PlistValue info;
    } cases[] = {
        {"no entry", PlistValue::dictionary()},
        {"disabled", infoWith(reporterEntry(false, QStringLiteral("CrashReports")))},
        {"entry is no dictionary",
         [] {
             PlistValue info = PlistValue::dictionary();
             info.set(QStringLiteral("CrashReporter"), PlistValue::boolean(true));
             return info;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempBundle bundle(c.info);
        const Run run = crash(bundle, SIGSEGV);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, QProcess::CrashExit);
        EXPECT_EQ(run.code, SIGSEGV);
        // This holds even if the folder was never created, because reportsIn then returns an empty
        // list.
        EXPECT_TRUE(reportsIn(expectedFolder()).isEmpty());
    }
}

TEST_F(CrashReporterTest, ReportsFolderNameFromTheEntryStaysInTheDataHome) {
    struct Case {
        QString configured;
        QString used;
    } cases[] = {
        {QStringLiteral("Reports"), QStringLiteral("Reports")},
        {QStringLiteral("../escape"), QStringLiteral("CrashReports")},
        {QStringLiteral(".."), QStringLiteral("CrashReports")},
        {QString(), QStringLiteral("CrashReports")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured.toStdString());
        testsupport::TempBundle bundle(infoWith(reporterEntry(true, c.configured)));
        const Run run = crash(bundle, SIGSEGV);
        ASSERT_TRUE(run.finished);
        // A path with `..`, a bare `..` or an empty name falls back to `CrashReports` instead of
        // stopping the reporter.
        EXPECT_EQ(run.reports, expectedFolder(c.used));
        EXPECT_EQ(reportsIn(expectedFolder(c.used)).size(), 1);
        // Three cases share the `CrashReports` folder in the same home, so removing it after each
        // case keeps the expected count at one.
        QDir(expectedFolder(c.used)).removeRecursively();
    }
    // Confirms that no `escape` entry appeared directly in the data home.
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/escape")));
}

TEST_F(CrashReporterTest, TheNameHandedInHeadsTheReportAndNamesItsFolder) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    // The bundle's own "Name" is not what counts: the app hands its name in.
    PlistValue info = infoWith(reporterEntry(true, QStringLiteral("CrashReports")));
    info.set(QStringLiteral("Name"), PlistValue::string(QStringLiteral("FromTheBundle")));
    testsupport::TempBundle bundle(info);
    // The name `Handed In`, with its space, comes in on the command line and must appear both in
    // the folder name and in the report's Application line.
    const Run run = crash(bundle, SIGSEGV, QStringLiteral("Handed In"));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.reports, expectedFolder(QStringLiteral("CrashReports"), QStringLiteral("Handed In")));
    const QStringList reports =
        reportsIn(expectedFolder(QStringLiteral("CrashReports"), QStringLiteral("Handed In")));
    ASSERT_EQ(reports.size(), 1);
    QFile f(reports.first());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("Application: Handed In"));
    EXPECT_FALSE(
        QFileInfo::exists(expectedFolder(QStringLiteral("CrashReports"), QStringLiteral("FromTheBundle"))));

    // A name that makes no plain folder name starts nothing.
    for (const QString& name : {QString(), QStringLiteral("../up")}) {
        SCOPED_TRACE(name.toStdString());
        // A refused name ends a `run` with code 0 and prints no `reports=` line, so `reports`
        // stays empty.
        const Run refused = runHelper(bundle, {QStringLiteral("run")}, name);
        ASSERT_TRUE(refused.finished);
        EXPECT_EQ(refused.code, 0);
        EXPECT_EQ(refused.reports, QString());
    }
    // The data home holding only this one folder shows that neither the refused runs nor the
    // bundle's own `Name` created anything.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("com.dralven.Handed In.CrashReports")});
}

TEST_F(CrashReporterTest, NormalRunsLeaveNoReportAndCountLaunches) {
    testsupport::TempBundle bundle(infoWith(reporterEntry(true, QStringLiteral("CrashReports"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    // The same home is kept across both launches, so the `launch-count` file in the reports folder
    // must read 1 and then 2.
    for (int launch = 1; launch <= 2; ++launch) {
        SCOPED_TRACE(launch);
        const Run run = runHelper(bundle, {QStringLiteral("run")});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(reportsIn(expectedFolder()).isEmpty());
        QFile count(expectedFolder() + QStringLiteral("/launch-count"));
        ASSERT_TRUE(count.open(QIODevice::ReadOnly));
        EXPECT_EQ(count.readAll().trimmed().toInt(), launch);
    }
    // The reports sit beside the working folder, never inside it, so the quit clean-up cannot reach them.
    const QString working = home.path() + QStringLiteral("/com.dralven.DralvenPDF");
    // The reports folder continues the working folder's name after a dot, so it shares its prefix
    // as a string but not as a path. The trailing slash in the check is what tells the two apart.
    EXPECT_FALSE(expectedFolder().startsWith(working + QLatin1Char('/')));
    qunsetenv("XDG_DATA_HOME");
}

} // namespace
