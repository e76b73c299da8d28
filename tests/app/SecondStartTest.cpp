// One running app per user and working folder: a later start brings the running window to the front
// and leaves, touching nothing of the running app's; a start after the app died takes over.
#include "TestSupport.h"

#include "platform/PdfDocument.h"
#include "platform/SingleInstance.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

using testsupport::readAll;
using testsupport::writeFile;

// A user of our own: home, data and config folders, a session runtime folder, and a bundle like the
// built one (its Info.plist included, so the crash-report client counts launches).
class Session {
  public:
    // `homeLength` makes the home folder's path that long (a long domain user name, say).
    explicit Session(int homeLength = 0) {
        EXPECT_TRUE(top_.isValid());
        home_ = top_.path();
        if (homeLength > home_.size() + 1) {
            home_ += QLatin1Char('/') + QString(homeLength - home_.size() - 1, QLatin1Char('h'));
            EXPECT_TRUE(QDir().mkpath(home_));
        }
        EXPECT_TRUE(QDir().mkpath(runtimeDir()));
        EXPECT_TRUE(QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ExeOwner));
        bundle_ = testsupport::makeAppBundle();
        const QString info = bundle_->path() + QStringLiteral("/Contents/Info.plist");
        QFile::remove(info);
        EXPECT_TRUE(
            QFile::copy(testsupport::builtBundlePath() + QStringLiteral("/Contents/Info.plist"), info));
    }
    QString home() const { return home_; }
    QString path(const QString& name) const { return home_ + QLatin1Char('/') + name; }
    QString runtimeDir() const { return path(QStringLiteral("run")); }
    // Short whatever the home's length, as the system's temporary folder is.
    QString tempDir() const { return top_.filePath(QStringLiteral("tmp")); }
    QString dataHome() const { return path(QStringLiteral("share")); }
    // Runs the writer as this script instead of Ghostscript.
    void installFrontEnd(const QByteArray& script) const { bundle_->installFrontEnd(script); }
    QString workingFolder() const { return dataHome() + QStringLiteral("/com.dralven.DralvenPDF"); }
    QString launchCountFile() const {
        return dataHome() + QStringLiteral("/com.dralven.DralvenPDF.CrashReports/launch-count");
    }
    QString bundle() const { return bundle_->path(); }
    QStringList outputs() const {
        return QDir(workingFolder()).entryList({QStringLiteral("output*.pdf")}, QDir::Files);
    }

    // Every entry under the data home with its size, time and bytes: what a start may have touched.
    QStringList dataHomeSnapshot() const {
        QStringList entries;
        QDirIterator it(dataHome(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            entries << QStringLiteral("%1 %2 %3 %4")
                           .arg(info.filePath().mid(dataHome().size()))
                           .arg(info.size())
                           .arg(info.lastModified().toMSecsSinceEpoch())
                           .arg(info.isFile() ? QString::fromLatin1(readAll(info.filePath()).toHex().left(64))
                                              : QString());
        }
        entries.sort();
        return entries;
    }

  private:
    QTemporaryDir top_;
    QString home_;
    std::unique_ptr<testsupport::TempBundle> bundle_;
};

// One start of the app helper in the session, driven through its input and read line by line.
class Start {
  public:
    enum Mode { Driven, Plain };
    // How a start's environment differs from the session's own.
    using Environment = std::function<void(QProcessEnvironment&)>;
    Start(const Session& session, Mode mode, const QString& file = {}, const Environment& change = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), session.home());
        env.insert(QStringLiteral("XDG_DATA_HOME"), session.dataHome());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), session.path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), session.runtimeDir());
        // The session's own stand-ins for logind's folder (missing) and the temporary folder.
        env.insert(QStringLiteral("HELPER_USER_RUNTIME_DIR"), session.path(QStringLiteral("run-user")));
        env.insert(QStringLiteral("HELPER_TEMP_DIR"), session.tempDir());
        // Not started by a launcher unless a case says so.
        env.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        if (change)
            change(env);
        process.setProcessEnvironment(env);
        testsupport::startAsFromADesktop(process);
        QStringList arguments;
        if (mode == Driven)
            arguments << QStringLiteral("--driven");
        arguments << session.bundle();
        if (!file.isEmpty() || mode == Plain)
            arguments << file;
        process.start(QStringLiteral(DRALVEN_APP_HELPER), arguments);
    }
    ~Start() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
        // As a forwarded channel would have shown it.
        std::fputs(errors().constData(), stderr);
    }

    bool running() const { return process.state() != QProcess::NotRunning; }
    bool endedWithZero() const {
        return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    void signal(int sig) {
        if (running())
            ::kill(static_cast<pid_t>(process.processId()), sig);
    }
    bool finishes(int timeoutMs) {
        return process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
    }

    QList<QByteArray> lines() {
        pending_ += process.readAllStandardOutput();
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            lines_ << pending_.left(end);
            pending_.remove(0, end + 1);
        }
        return lines_;
    }
    bool printed(const QByteArray& line) { return lines().contains(line); }
    // What it wrote on stderr so far.
    QByteArray errors() { return errors_ += process.readAllStandardError(); }
    bool waitForLine(const QByteArray& line, int timeoutMs = 30000) {
        return testsupport::waitFor([&] { return printed(line) || !running(); }, timeoutMs) && printed(line);
    }
    // A command answered with "done"; the lines it printed before that ("raised", which comes unasked,
    // left out).
    std::optional<QList<QByteArray>> command(const QByteArray& name) {
        const qsizetype before = lines().size();
        process.write(name + '\n');
        std::optional<QList<QByteArray>> answer;
        testsupport::waitFor(
            [&] {
                const QList<QByteArray> now = lines();
                const qsizetype done = now.indexOf("done", before);
                if (done >= 0) {
                    answer = now.mid(before, done - before);
                    answer->removeAll("raised");
                }
                return answer.has_value() || !running();
            },
            30000);
        return answer;
    }
    // What the window shows now, field by field.
    QMap<QString, QString> state() {
        const qsizetype before = lines().size();
        process.write("state\n");
        QMap<QString, QString> fields;
        testsupport::waitFor(
            [&] {
                const QList<QByteArray> now = lines();
                for (qsizetype i = before; i < now.size(); ++i) {
                    if (!now[i].startsWith("state\t"))
                        continue;
                    for (const QByteArray& field : now[i].split('\t').mid(1)) {
                        const qsizetype eq = field.indexOf('=');
                        fields.insert(QString::fromUtf8(field.left(eq)),
                                      QString::fromUtf8(field.mid(eq + 1)));
                    }
                    return true;
                }
                return !running();
            },
            10000);
        return fields;
    }
    bool waitForState(const std::function<bool(const QMap<QString, QString>&)>& wanted,
                      int timeoutMs = 60000) {
        return testsupport::waitFor(
                   [&] {
                       const auto now = state();
                       return (!now.isEmpty() && wanted(now)) || !running();
                   },
                   timeoutMs) &&
               running();
    }
    bool idleWithResult() {
        return waitForState([](const auto& s) {
            return s[QStringLiteral("busy")] == QLatin1String("0") &&
                   s[QStringLiteral("output")] != QLatin1String("-");
        });
    }

    QProcess process;

  private:
    QByteArray pending_;
    QList<QByteArray> lines_;
    QByteArray errors_;
};

struct Case {
    const char* name;
    enum { SecondStart, AfterAKill, TwoAtOnce } kind;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class SecondStart : public ::testing::TestWithParam<Case> {};

TEST_P(SecondStart, OneAppRemains) {
    Session session;
    const QByteArray outputBytes = "%PDF-1.4 the running app's result";
    const QString output = session.workingFolder() + QStringLiteral("/output.pdf");

    switch (GetParam().kind) {
    case Case::SecondStart: {
        Start first(session, Start::Driven);
        ASSERT_TRUE(first.waitForLine("launched"));
        ASSERT_TRUE(writeFile(output, outputBytes));
        // The first start's bookkeeping is done before the snapshot.
        ASSERT_TRUE(testsupport::waitFor([&] { return readAll(session.launchCountFile()) == "1\n"; }, 10000));
        const QStringList before = session.dataHomeSnapshot();

        // Started by a launcher: the running app finishes that launch.
        Start second(session, Start::Driven, {}, [](QProcessEnvironment& env) {
            env.insert(QStringLiteral("DESKTOP_STARTUP_ID"),
                       QStringLiteral("launcher-42-host-DralvenPDF-0_TIME1234"));
        });
        ASSERT_TRUE(second.process.waitForStarted());
        EXPECT_TRUE(second.finishes(2000)) << "the second start kept running";
        EXPECT_TRUE(second.endedWithZero());
        // It never launched, so it ran no clean-up either.
        EXPECT_EQ(second.lines(), QList<QByteArray>());

        EXPECT_TRUE(first.running());
        EXPECT_TRUE(first.waitForLine("raised"));
        EXPECT_TRUE(first.printed("startup-id launcher-42-host-DralvenPDF-0_TIME1234"));
        EXPECT_EQ(readAll(output), outputBytes);
        EXPECT_EQ(session.dataHomeSnapshot(), before);
        break;
    }
    case Case::AfterAKill: {
        {
            Start first(session, Start::Driven);
            ASSERT_TRUE(first.waitForLine("launched"));
            ASSERT_TRUE(writeFile(output, outputBytes));
            first.signal(SIGKILL);
            ASSERT_TRUE(first.finishes(10000));
            ASSERT_EQ(first.process.exitStatus(), QProcess::CrashExit);
        }
        // The dead app's lock and socket are still there; the new start is not kept waiting by them.
        Start next(session, Start::Driven);
        ASSERT_TRUE(next.waitForLine("launched")) << "the start after the kill did not launch";
        // It holds the instance now: a later start is answered by it.
        Start later(session, Start::Plain, session.path(QStringLiteral("none.pdf")));
        EXPECT_TRUE(later.finishes(2000)) << "the start after the take-over was kept waiting";
        EXPECT_TRUE(later.endedWithZero());
        EXPECT_TRUE(next.waitForLine("raised"));
        EXPECT_TRUE(next.running());

        // Its quit clean-up also removes what the dead app left, as before.
        next.signal(SIGTERM);
        ASSERT_TRUE(next.finishes(30000));
        EXPECT_TRUE(next.endedWithZero());
        EXPECT_TRUE(next.printed("cleanups=1"));
        EXPECT_EQ(session.outputs(), QStringList());
        break;
    }
    case Case::TwoAtOnce: {
        Start a(session, Start::Driven);
        Start b(session, Start::Driven);
        ASSERT_TRUE(testsupport::waitFor([&] { return !a.running() || !b.running(); }, 10000))
            << "both starts stayed";
        Start& gone = a.running() ? b : a;
        Start& stays = a.running() ? a : b;
        EXPECT_TRUE(gone.endedWithZero());
        EXPECT_FALSE(gone.printed("launched"));
        EXPECT_TRUE(stays.waitForLine("launched"));
        EXPECT_TRUE(stays.waitForLine("raised"));
        EXPECT_TRUE(stays.running());
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, SecondStart,
                         ::testing::Values(Case{"SecondStart", Case::SecondStart},
                                           Case{"AfterAKill", Case::AfterAKill},
                                           Case{"TwoAtOnce", Case::TwoAtOnce}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// However a later start's environment differs from the running app's, it finds that app whenever it
// would share its working folder, brings it to the front and leaves at once.
struct Elsewhere {
    const char* name;
    int homeLength;
    // The running app's environment and the later start's, each changed from the session's.
    std::function<void(const Session&, QProcessEnvironment&)> first;
    std::function<void(const Session&, QProcessEnvironment&)> later;
};
void PrintTo(const Elsewhere& c, std::ostream* os) {
    *os << c.name;
}

void unsetRuntime(const Session&, QProcessEnvironment& env) {
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
}

// A folder the user may not own: someone else's when we are root, else the root folder.
QString notOurs(const Session& session) {
    const QString folder = session.path(QStringLiteral("someone-elses"));
    QDir().mkpath(folder);
    if (::geteuid() == 0 && ::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0)
        return folder;
    return QStringLiteral("/");
}

class SecondStartElsewhere : public ::testing::TestWithParam<Elsewhere> {};

TEST_P(SecondStartElsewhere, FindsTheRunningAppAndBringsItToTheFront) {
    const Elsewhere c = GetParam();
    Session session(c.homeLength);
    const QByteArray outputBytes = "%PDF-1.4 the running app's result";
    const QString output = session.workingFolder() + QStringLiteral("/output.pdf");

    Start first(session, Start::Driven, {}, [&](QProcessEnvironment& env) {
        if (c.first)
            c.first(session, env);
    });
    ASSERT_TRUE(first.waitForLine("launched"));
    ASSERT_TRUE(writeFile(output, outputBytes));
    ASSERT_TRUE(testsupport::waitFor([&] { return readAll(session.launchCountFile()) == "1\n"; }, 10000));
    const QStringList before = session.dataHomeSnapshot();

    Start later(session, Start::Driven, {}, [&](QProcessEnvironment& env) { c.later(session, env); });
    ASSERT_TRUE(later.process.waitForStarted());
    EXPECT_TRUE(later.finishes(2000)) << "the later start kept running";
    EXPECT_TRUE(later.endedWithZero()) << later.errors().constData();
    EXPECT_EQ(later.lines(), QList<QByteArray>()) << "the later start launched beside the running app";
    EXPECT_TRUE(first.waitForLine("raised"));
    EXPECT_TRUE(first.running());
    EXPECT_EQ(readAll(output), outputBytes);
    EXPECT_EQ(session.dataHomeSnapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, SecondStartElsewhere,
    ::testing::Values(Elsewhere{"runtime_unset", 0, {}, unsetRuntime},
                      Elsewhere{"runtime_not_the_users",
                                0,
                                {},
                                [](const Session& s, QProcessEnvironment& env) {
                                    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), notOurs(s));
                                }},
                      Elsewhere{"another_runtime_folder",
                                0,
                                {},
                                [](const Session& s, QProcessEnvironment& env) {
                                    const QString other = s.path(QStringLiteral("run2"));
                                    QDir().mkpath(other);
                                    QFile::setPermissions(other, QFileDevice::ReadOwner |
                                                                     QFileDevice::WriteOwner |
                                                                     QFileDevice::ExeOwner);
                                    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), other);
                                }},
                      Elsewhere{"data_folder_through_a_symlink",
                                0,
                                {},
                                [](const Session& s, QProcessEnvironment& env) {
                                    const QString link = s.path(QStringLiteral("linked-share"));
                                    QFile::link(s.dataHome(), link);
                                    env.insert(QStringLiteral("XDG_DATA_HOME"), link);
                                }},
                      Elsewhere{"home_path_of_150_characters", 150, unsetRuntime, unsetRuntime}),
    [](const ::testing::TestParamInfo<Elsewhere>& info) { return std::string(info.param.name); });

// The running app quits slowly (its writer ignores SIGTERM). A start made meanwhile is not answered by
// the app on its way out: it waits, however long the quit takes, and runs once the quit is done.
TEST(SecondStartDuringAQuit, WaitsAndThenRuns) {
    Session session;
    const QString running = session.path(QStringLiteral("writer-runs"));
    const QString stopped = session.path(QStringLiteral("writer-was-stopped"));
    session.installFrontEnd("#!/bin/sh\ntrap 'touch \"" + QFile::encodeName(stopped) + "\"' TERM\ntouch \"" +
                            QFile::encodeName(running) + "\"\nwhile :; do sleep 0.1; done\n");
    const QString input = session.path(QStringLiteral("long.pdf"));
    ASSERT_TRUE(testsupport::makeTextPdf(input));
    Start first(session, Start::Driven, input);
    ASSERT_TRUE(first.waitForLine("launched"));
    ASSERT_TRUE(testsupport::waitFor([&] { return QFileInfo::exists(running); }, 30000));
    first.signal(SIGTERM);
    ASSERT_TRUE(testsupport::waitFor([&] { return QFileInfo::exists(stopped); }, 10000))
        << "the quit did not reach the writer";
    ASSERT_TRUE(first.running()) << "the quit was not slow";

    // The quit takes longer than a later start waits for an answer: held here until that wait is over.
    first.signal(SIGSTOP);
    Start later(session, Start::Driven);
    ASSERT_TRUE(later.process.waitForStarted());
    EXPECT_FALSE(later.finishes(platform::SingleInstance::defaultWaitMs + 1000))
        << "the later start gave up on the quitting app";
    first.signal(SIGCONT);
    EXPECT_TRUE(later.waitForLine("launched", 60000)) << "the later start did not run after the quit";
    EXPECT_TRUE(first.finishes(10000));
    EXPECT_TRUE(first.endedWithZero());
    EXPECT_TRUE(first.printed("cleanups=1"));
    EXPECT_FALSE(first.printed("raised")) << "the app on its way out answered";
    EXPECT_TRUE(later.running());
}

// A running app that does not answer (stopped) is never run beside: the later start says so on stderr,
// naming the process, and exits non-zero, touching nothing.
TEST(SecondStartNoAnswer, SaysSoAndLeavesTheRunningAppAlone) {
    Session session;
    const QByteArray outputBytes = "%PDF-1.4 the running app's result";
    const QString output = session.workingFolder() + QStringLiteral("/output.pdf");
    Start first(session, Start::Driven);
    ASSERT_TRUE(first.waitForLine("launched"));
    ASSERT_TRUE(writeFile(output, outputBytes));
    ASSERT_TRUE(testsupport::waitFor([&] { return readAll(session.launchCountFile()) == "1\n"; }, 10000));
    const QStringList before = session.dataHomeSnapshot();
    first.signal(SIGSTOP);

    Start later(session, Start::Driven);
    ASSERT_TRUE(later.process.waitForStarted());
    EXPECT_TRUE(later.finishes(7000)) << "the later start kept waiting";
    EXPECT_EQ(later.process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(later.process.exitCode(), 0);
    EXPECT_EQ(later.lines(), QList<QByteArray>());
    const QByteArray pid = QByteArray::number(static_cast<qint64>(first.process.processId()));
    EXPECT_TRUE(later.errors().contains("already running (process " + pid + ") but does not answer"))
        << later.errors().constData();
    EXPECT_EQ(session.dataHomeSnapshot(), before);

    first.signal(SIGCONT);
    EXPECT_TRUE(first.state().value(QStringLiteral("visible")) == QLatin1String("1"));
    EXPECT_EQ(readAll(output), outputBytes);
}

// A running app whose record could not be written (a full data folder) is still found: a later start
// brings it to the front and exits 0 at once; when that app quits, the next start runs.
TEST(SecondStartWithoutARecord, BringsTheRunningAppToTheFront) {
    Session session;
    const platform::SingleInstance guard(session.workingFolder(), platform::SingleInstance::Places{});
    ASSERT_TRUE(QDir().mkpath(guard.recordPath() + QStringLiteral(".new")));
    Start first(session, Start::Driven);
    ASSERT_TRUE(first.waitForLine("launched"));
    ASSERT_FALSE(QFileInfo::exists(guard.recordPath()));

    Start later(session, Start::Driven);
    ASSERT_TRUE(later.process.waitForStarted());
    EXPECT_TRUE(later.finishes(2000)) << "the later start kept waiting";
    EXPECT_TRUE(later.endedWithZero()) << later.errors().constData();
    EXPECT_EQ(later.lines(), QList<QByteArray>()) << "the later start launched beside the running app";
    EXPECT_TRUE(first.waitForLine("raised"));

    first.signal(SIGTERM);
    EXPECT_TRUE(first.finishes(10000));
    EXPECT_TRUE(first.endedWithZero());
    Start next(session, Start::Driven);
    EXPECT_TRUE(next.waitForLine("launched")) << next.errors().constData();
}

struct Away {
    const char* name;
    QList<QByteArray> commands;
    const char* visible;
    const char* minimized;
};
void PrintTo(const Away& away, std::ostream* os) {
    *os << away.name;
}

class SecondStartRaises : public ::testing::TestWithParam<Away> {};

// A later start brings the running window to the front, active, from behind another window, hidden or
// minimized, and everything it showed is still on show.
TEST_P(SecondStartRaises, TheRunningWindowWithItsRecord) {
    const Away away = GetParam();
    Session session;
    const QString input = session.path(QStringLiteral("shown.pdf"));
    ASSERT_TRUE(testsupport::makeTextPdf(input));
    Start app(session, Start::Driven, input);
    ASSERT_TRUE(app.waitForLine("launched"));
    ASSERT_TRUE(app.idleWithResult());
    ASSERT_TRUE(app.command("history"));
    ASSERT_TRUE(
        app.waitForState([](const auto& s) { return s[QStringLiteral("pane")] == QLatin1String("1"); }));
    const auto shown = app.state();
    ASSERT_EQ(shown[QStringLiteral("record")], QStringLiteral("shown.pdf"));
    ASSERT_FALSE(shown[QStringLiteral("result")].isEmpty());
    ASSERT_NE(shown[QStringLiteral("original")], QStringLiteral("-- --"));
    ASSERT_NE(shown[QStringLiteral("after")], QStringLiteral("-- --"));
    ASSERT_EQ(shown[QStringLiteral("row")], QStringLiteral("0"));

    for (const QByteArray& command : away.commands)
        ASSERT_TRUE(app.command(command)) << command.constData();
    ASSERT_TRUE(app.waitForState([&](const auto& s) {
        return s[QStringLiteral("visible")] == QLatin1String(away.visible) &&
               s[QStringLiteral("minimized")] == QLatin1String(away.minimized) &&
               s[QStringLiteral("active")] == QLatin1String("0");
    })) << "the window did not go away";

    Start second(session, Start::Driven);
    EXPECT_TRUE(second.finishes(10000));
    EXPECT_TRUE(second.endedWithZero());
    EXPECT_TRUE(app.waitForState([](const auto& s) {
        return s[QStringLiteral("visible")] == QLatin1String("1") &&
               s[QStringLiteral("minimized")] == QLatin1String("0") &&
               s[QStringLiteral("active")] == QLatin1String("1");
    })) << "the window did not come to the front";
    // What it shows is as it was: the record, its size lines and saving, the open pane, the row.
    auto back = app.state();
    for (const auto* field : {"record", "output", "result", "original", "after", "pane", "row"})
        EXPECT_EQ(back[QLatin1String(field)], shown[QLatin1String(field)]) << field;
}

INSTANTIATE_TEST_SUITE_P(Windows, SecondStartRaises,
                         ::testing::Values(Away{"Covered", {"cover"}, "1", "0"},
                                           Away{"Hidden", {"cover", "hide"}, "0", "0"},
                                           Away{"Minimized", {"cover", "minimize"}, "1", "1"}),
                         [](const ::testing::TestParamInfo<Away>& info) {
                             return std::string(info.param.name);
                         });

// As it was found: A compresses first.pdf; starts B and C come and go, C with second.pdf to drop.
// A's result survives them, and Save in A writes first.pdf's own output.
TEST(SecondStartScenario, SaveInTheFirstAppWritesItsOwnResult) {
    Session session;
    const QString first = session.path(QStringLiteral("first.pdf"));
    const QString second = session.path(QStringLiteral("second.pdf"));
    ASSERT_TRUE(testsupport::makeImagePdf(first, 5, 595, 842, 400));
    ASSERT_TRUE(testsupport::makeImagePdf(second, 1, 477, 164, 200));

    Start a(session, Start::Driven, first);
    ASSERT_TRUE(a.waitForLine("launched"));
    ASSERT_TRUE(a.idleWithResult());
    const QString output = session.workingFolder() + QStringLiteral("/output.pdf");
    ASSERT_EQ(a.state()[QStringLiteral("output")], output);
    const QByteArray result = readAll(output);
    ASSERT_FALSE(result.isEmpty());

    {
        Start b(session, Start::Plain, second);
        // B ends by itself; were it still there, end it as a session's end does.
        if (!b.finishes(5000))
            b.signal(SIGTERM);
        ASSERT_TRUE(b.finishes(30000));
        EXPECT_TRUE(b.endedWithZero());
    }
    Start c(session, Start::Plain, second);
    EXPECT_TRUE(c.finishes(5000)) << "a third start stayed";
    EXPECT_TRUE(c.endedWithZero());
    // Each of them brought A to the front instead.
    EXPECT_TRUE(testsupport::waitFor([&] { return a.lines().count("raised") == 2; }, 10000));
    EXPECT_EQ(readAll(output), result);

    const auto saved = a.command("save");
    ASSERT_TRUE(saved);
    const QString copy = session.path(QStringLiteral("Dralven-first.pdf"));
    EXPECT_EQ(*saved, QList<QByteArray>{"revealed " + QFile::encodeName(copy)});
    EXPECT_EQ(readAll(copy), result);
    const auto document = platform::PdfDocument::open(copy);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->pageCount(), 5);

    // The one running app still cleans up at quit.
    a.signal(SIGTERM);
    ASSERT_TRUE(a.finishes(30000));
    EXPECT_TRUE(a.endedWithZero());
    EXPECT_EQ(session.outputs(), QStringList());
}

} // namespace
