/*
 * Exercises the process launcher and its output pipe by running real programs (/bin/sh,
 * /usr/bin/printf) and checking what the child saw and how it ended. Most tests follow one order:
 * configure, launch, waitUntilExit, then read terminationReason and terminationStatus. The
 * launch-failure cases check that the wait returns at once and the termination handler is not
 * called. The termination tests block a worker thread in waitUntilExit and call terminate from the
 * test thread, which reaches the Task through an atomic pointer. The pipe tests show that each
 * waitForDataInBackgroundAndNotify call yields one notification, delivered on the arming thread,
 * and that an empty read marks the end of data.
 */
#include "platform/Task.h"
#include "TestSupport.h"
#include "platform/Pipe.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using platform::Pipe;
using platform::Task;

namespace {

// Reads a task's whole standard output through the pipe's notifications, re-arming after each chunk.
QByteArray runAndCollect(const QString& program, const QStringList& arguments, Task* taskOut = nullptr) {
    // Made shared so it can be handed to setStandardOutput while this function keeps reading from
    // it through the observer.
    auto pipe = std::make_shared<Pipe>();
    Task local;
    // A caller that passes taskOut gets the run on its own Task and can inspect it afterwards;
    // otherwise the local one is used.
    Task& task = taskOut ? *taskOut : local;
    task.setLaunchPath(program);
    task.setArguments(arguments);
    task.setStandardOutput(pipe);
    QByteArray all;
    bool ended = false;
    // Each notification drains whatever is available. An empty chunk means end of file, and it is
    // the only case that does not re-arm. Re-arming is needed because one arming gives exactly one
    // notification, as the Pipe test below shows.
    pipe->addDataAvailableObserver([&] {
        const QByteArray chunk = pipe->availableData();
        all += chunk;
        if (chunk.isEmpty())
            ended = true;
        else
            pipe->waitForDataInBackgroundAndNotify();
    });
    // Armed before launch, so the first chunk is noticed however quickly the child writes.
    pipe->waitForDataInBackgroundAndNotify();
    if (!task.launch())
        return "<not started>";
    task.waitUntilExit();
    // Notifications can still be queued after the child has exited. Delivering them here lets the
    // observer see the final empty read that sets ended.
    pipe->deliverPendingNotifications();
    EXPECT_TRUE(ended) << "the end of the output was not seen";
    return all;
}

// Returns what a symlink points to; the tests use it on /proc fd entries to name an open
// descriptor. It returns an empty string when readlink fails or yields nothing, and the explicit
// length n is needed because readlink does not NUL-terminate.
QString linkTarget(const char* path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path, buffer, sizeof buffer);
    return n > 0 ? QString::fromUtf8(buffer, n) : QString();
}

} // namespace

// printf reuses its format for every remaining argument, so each argument prints once followed by
// a bar. A split on the blank, an expansion of $HOME or a glob of * would show up as extra or
// changed fields; for example, 'a b' must arrive whole and print as 'a b|'.
TEST(Task, PassesEachArgumentAsOneArgvElement) {
    const QStringList args{QStringLiteral("%s|"),        QStringLiteral("a b"),
                           QStringLiteral("it's \"q\""), QStringLiteral("Überblick é"),
                           QStringLiteral("$HOME"),      QStringLiteral("*")};
    const QByteArray out = runAndCollect(QStringLiteral("/usr/bin/printf"), args);
    EXPECT_EQ(QString::fromUtf8(out), QStringLiteral("a b|it's \"q\"|Überblick é|$HOME|*|"));
}

TEST(Task, InheritsStandardInputAndErrorButPipesOutput) {
    // The child names its own descriptors: 0 and 2 must be ours, 1 the pipe.
    const QByteArray out = runAndCollect(QStringLiteral("/bin/sh"),
                                         {QStringLiteral("-c"), QStringLiteral("readlink /proc/$$/fd/0; "
                                                                               "readlink /proc/$$/fd/1; "
                                                                               "readlink /proc/$$/fd/2")});
    // SkipEmptyParts drops the empty piece after the trailing newline, so three readlink outputs
    // give exactly three lines.
    const QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << out.toStdString();
    // The child's descriptor 0 must resolve to the same object as the test's own, which shows it
    // was inherited rather than redirected.
    EXPECT_EQ(lines[0], linkTarget("/proc/self/fd/0"));
    // The kernel names an anonymous pipe as pipe:[inode], so only the prefix is checked.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("pipe:"))) << lines[1].toStdString();
    EXPECT_EQ(lines[2], linkTarget("/proc/self/fd/2"));
}

TEST(Task, ReportsHowTheProcessEnded) {
    struct Case {
        const char* script;
        Task::TerminationReason reason;
        int status;
    } cases[] = {
        {"exit 0", Task::TerminationReason::Exit, 0},
        {"exit 3", Task::TerminationReason::Exit, 3},
        {"kill -9 $$", Task::TerminationReason::UncaughtSignal, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Task task;
        int handled = 0;
        // The handler must run exactly once and receive the very Task that was launched.
        task.setTerminationHandler([&](const Task& t) {
            ++handled;
            EXPECT_EQ(&t, &task);
        });
        task.setLaunchPath(QStringLiteral("/bin/sh"));
        task.setArguments({QStringLiteral("-c"), QString::fromLatin1(c.script)});
        ASSERT_TRUE(task.launch());
        task.waitUntilExit();
        // The handler must have run by the time waitUntilExit returns.
        EXPECT_EQ(handled, 1);
        EXPECT_FALSE(task.isRunning());
        EXPECT_EQ(task.terminationReason(), c.reason);
        EXPECT_EQ(task.terminationStatus(), c.status);
    }
}

// Three ways a launch can fail before anything runs: the path does not exist; the file lacks
// execute permission, since QFile creates it without the execute bits; or the path is a directory.
TEST(Task, ProgramThatCannotStartEndsTheWaitWithoutHandler) {
    QTemporaryDir dir;
    const QString notExecutable = dir.filePath(QStringLiteral("plain"));
    QFile f(notExecutable);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    for (const QString& program : {dir.filePath(QStringLiteral("missing")), notExecutable, dir.path()}) {
        SCOPED_TRACE(program.toStdString());
        auto pipe = std::make_shared<Pipe>();
        Task task;
        int handled = 0;
        task.setLaunchPath(program);
        task.setStandardOutput(pipe);
        task.setTerminationHandler([&](const Task&) { ++handled; });
        EXPECT_FALSE(task.launch());
        task.waitUntilExit(); // must return at once
        EXPECT_EQ(handled, 0);
        // Our copy of the writing end is closed, so the reading end ends.
        EXPECT_EQ(pipe->writingDescriptor(), -1);
        // With no writer left, a read returns empty at once instead of blocking.
        EXPECT_TRUE(pipe->availableData().isEmpty());
    }
}

// The first script dies on SIGTERM and gives status 15. The second ignores SIGTERM, so it can only
// end with status 9 if terminate goes past SIGTERM.
TEST(Task, TerminateFromAnotherThreadEndsTheWait) {
    struct Case {
        const char* name;
        const char* script;
        int signal;
    } cases[] = {
        {"stops on SIGTERM", "touch \"$0\"; while :; do sleep 0.05; done", 15},
        {"killed when it ignores SIGTERM", "trap '' TERM; touch \"$0\"; while :; do sleep 0.05; done", 9},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script touches this file once it is set up, so the signal never comes too early.
        const QString ready = dir.filePath(QString::fromLatin1(c.name));
        // The Task lives on the worker's stack. Its address is published only for the span of
        // waitUntilExit, and the test thread reaches it through this atomic.
        std::atomic<Task*> running{nullptr};
        // Set even when launch fails, so the waits below finish instead of running into their
        // limit.
        std::atomic<bool> done{false};
        Task::TerminationReason reason = Task::TerminationReason::Exit;
        int status = -1;
        std::thread worker([&] {
            Task task;
            task.setLaunchPath(QStringLiteral("/bin/sh"));
            // With sh -c, the argument after the script becomes $0, so the scripts see the ready
            // file's path as $0.
            task.setArguments({QStringLiteral("-c"), QString::fromLatin1(c.script), ready});
            if (task.launch()) {
                running = &task;
                task.waitUntilExit();
                running = nullptr;
                reason = task.terminationReason();
                status = task.terminationStatus();
                // The task must report that the end came through terminate.
                EXPECT_TRUE(task.terminationRequested());
            }
            done = true;
        });
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return (running.load() != nullptr && QFile::exists(ready)) || done; }));
        if (Task* t = running.load())
            t->terminate(300);
        ASSERT_TRUE(testsupport::waitFor([&] { return done.load(); }));
        worker.join();
        EXPECT_EQ(reason, Task::TerminationReason::UncaughtSignal);
        EXPECT_EQ(status, c.signal);
    }
}

// The process leads a group of its own, and stopping it reaches what it started: a front end that
// runs its program as a child (not through exec) takes it along, even one that ignores SIGTERM.
TEST(Task, TerminateReachesWhatTheProcessStarted) {
    struct Case {
        const char* name;
        const char* childTrap;
    } cases[] = {
        {"child stops on SIGTERM", ""},
        {"child ignores SIGTERM and is killed once the leader is gone", "trap \"\" TERM; "},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString childPid = dir.filePath(QStringLiteral("child.pid"));
        QFile::remove(childPid);
        // The leader starts its child in the background and waits for it, as a forking shell would.
        const QString script = QStringLiteral("sh -c '%1echo $$ > \"$0.part\"; mv \"$0.part\" \"$0\"; "
                                              "exec sleep 600' \"$0\" & wait")
                                   .arg(QString::fromLatin1(c.childTrap));
        std::atomic<Task*> running{nullptr};
        std::atomic<bool> done{false};
        qint64 leader = 0;
        pid_t leaderGroup = 0;
        std::thread worker([&] {
            Task task;
            task.setLaunchPath(QStringLiteral("/bin/sh"));
            task.setArguments({QStringLiteral("-c"), script, childPid});
            if (task.launch()) {
                leader = task.processIdentifier();
                // Read on the worker right after launch, while the leader is still waiting on its
                // child, because the group can no longer be queried once the leader is reaped.
                leaderGroup = ::getpgid(static_cast<pid_t>(leader));
                running = &task;
                task.waitUntilExit();
                running = nullptr;
            }
            done = true;
        });
        ASSERT_TRUE(testsupport::waitFor([&] { return QFile::exists(childPid) || done; }));
        ASSERT_NE(running.load(), nullptr);
        // A process that leads its own group has a group ID equal to its PID, and that group must
        // differ from the test's own.
        EXPECT_EQ(leaderGroup, leader);
        EXPECT_NE(leaderGroup, ::getpgrp());
        QFile f(childPid);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const pid_t child = f.readAll().trimmed().toInt();
        ASSERT_GT(child, 0);
        // The grandchild must be in the leader's group, which is how stopping the leader can reach
        // it.
        EXPECT_EQ(::getpgid(child), leader);

        running.load()->terminate(5000);
        ASSERT_TRUE(testsupport::waitFor([&] { return done.load(); }));
        worker.join();
        // Gone already (or a zombie for the system to reap), not merely asked.
        const auto gone = [child] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
            if (!stat.open(QIODevice::ReadOnly))
                return true;
            const QByteArray text = stat.readAll();
            // In /proc/PID/stat the state letter follows the command name's closing parenthesis
            // and a space. The last ')' is used because the name may itself contain parentheses;
            // for example, '123 (sleep) Z ...' gives 'Z'.
            return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
        };
        EXPECT_TRUE(testsupport::waitFor(gone, 1000));
        // Kills the grandchild if it outlived the check, so a 600-second sleep is not left behind.
        if (!gone())
            ::kill(child, SIGKILL);
    }
}

TEST(Pipe, NotifiesOncePerArming) {
    Pipe pipe;
    int notified = 0;
    pipe.addDataAvailableObserver([&] { ++notified; });
    // The bytes are written before arming, which shows that arming notices data already waiting.
    ASSERT_EQ(::write(pipe.writingDescriptor(), "abc", 3), 3);
    pipe.waitForDataInBackgroundAndNotify();
    ASSERT_TRUE(testsupport::waitFor([&] { return notified == 1; }));
    // The bytes are still there, but without a new arming nothing more comes.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(notified, 1);
    pipe.waitForDataInBackgroundAndNotify();
    ASSERT_TRUE(testsupport::waitFor([&] { return notified == 2; }));
    // Neither notification read anything, so a single read returns all three bytes.
    EXPECT_EQ(pipe.availableData(), QByteArray("abc"));
    pipe.closeWritingEnd();
    // With the writing end closed, arming still notifies, and the empty read that follows is the
    // end-of-data sign that runAndCollect relies on.
    pipe.waitForDataInBackgroundAndNotify();
    ASSERT_TRUE(testsupport::waitFor([&] { return notified == 3; }));
    EXPECT_TRUE(pipe.availableData().isEmpty());
}

// The worker arms the pipe and runs its own event loop; the notification must arrive there, not on
// the test thread that wrote.
TEST(Pipe, DeliversOnTheThreadThatArmedIt) {
    Pipe pipe;
    std::thread::id notifiedOn;
    std::atomic<bool> armed{false};
    std::thread worker([&] {
        QEventLoop loop;
        pipe.addDataAvailableObserver([&] {
            notifiedOn = std::this_thread::get_id();
            loop.quit();
        });
        pipe.waitForDataInBackgroundAndNotify();
        // Set only after arming, so the write below happens while the pipe is watched.
        armed = true;
        loop.exec();
        // Called before the loop and the observer that captures it go out of scope.
        pipe.stopNotifying();
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return armed.load(); }));
    ASSERT_EQ(::write(pipe.writingDescriptor(), "x", 1), 1);
    worker.join();
    EXPECT_NE(notifiedOn, std::thread::id());
    EXPECT_NE(notifiedOn, std::this_thread::get_id());
}
