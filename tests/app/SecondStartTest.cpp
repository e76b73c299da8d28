// One running app per user and working folder: a later start brings the running window to the front
// and leaves, touching nothing of the running app's; a start after the app died takes over.
#include "TestSupport.h"

#include "platform/PdfDocument.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

using testsupport::readAll;
using testsupport::writeFile;

// A user of our own: home, data and config folders, a session runtime folder, and a bundle like the
// built one (its Info.plist included, so the crash-report client counts launches).
class Session {
  public:
    Session() {
        EXPECT_TRUE(home_.isValid());
        EXPECT_TRUE(QDir().mkpath(runtimeDir()));
        EXPECT_TRUE(QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ExeOwner));
        bundle_ = testsupport::makeAppBundle();
        const QString info = bundle_->path() + QStringLiteral("/Contents/Info.plist");
        QFile::remove(info);
        EXPECT_TRUE(
            QFile::copy(testsupport::builtBundlePath() + QStringLiteral("/Contents/Info.plist"), info));
    }
    QString home() const { return home_.path(); }
    QString path(const QString& name) const { return home_.filePath(name); }
    QString runtimeDir() const { return home_.filePath(QStringLiteral("run")); }
    QString dataHome() const { return home_.filePath(QStringLiteral("share")); }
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
    QTemporaryDir home_;
    std::unique_ptr<testsupport::TempBundle> bundle_;
};

// One start of the app helper in the session, driven through its input and read line by line.
class Start {
  public:
    enum Mode { Driven, Plain };
    Start(const Session& session, Mode mode, const QString& file = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), session.home());
        env.insert(QStringLiteral("XDG_DATA_HOME"), session.dataHome());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), session.path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), session.runtimeDir());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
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

        Start second(session, Start::Driven);
        ASSERT_TRUE(second.process.waitForStarted());
        EXPECT_TRUE(second.finishes(2000)) << "the second start kept running";
        EXPECT_TRUE(second.endedWithZero());
        // It never launched, so it ran no clean-up either.
        EXPECT_EQ(second.lines(), QList<QByteArray>());

        EXPECT_TRUE(first.running());
        EXPECT_TRUE(first.waitForLine("raised"));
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
        EXPECT_TRUE(later.finishes(10000));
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
// minimized, and the record it showed is still on show.
TEST_P(SecondStartRaises, TheRunningWindowWithItsRecord) {
    const Away away = GetParam();
    Session session;
    const QString input = session.path(QStringLiteral("shown.pdf"));
    ASSERT_TRUE(testsupport::makeTextPdf(input));
    Start app(session, Start::Driven, input);
    ASSERT_TRUE(app.waitForLine("launched"));
    ASSERT_TRUE(app.idleWithResult());
    const auto shown = app.state();
    ASSERT_EQ(shown[QStringLiteral("record")], QStringLiteral("shown.pdf"));
    ASSERT_FALSE(shown[QStringLiteral("result")].isEmpty());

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
    const auto back = app.state();
    EXPECT_EQ(back[QStringLiteral("record")], shown[QStringLiteral("record")]);
    EXPECT_EQ(back[QStringLiteral("output")], shown[QStringLiteral("output")]);
    EXPECT_EQ(back[QStringLiteral("result")], shown[QStringLiteral("result")]);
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
