#include "platform/SingleInstance.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using platform::SingleInstance;

namespace {

// XDG_RUNTIME_DIR as a case wants it, put back afterwards.
class RuntimeDir {
  public:
    explicit RuntimeDir(const QString& path)
        : saved_(qgetenv("XDG_RUNTIME_DIR")), wasSet_(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        if (path.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path));
    }
    ~RuntimeDir() {
        if (wasSet_)
            qputenv("XDG_RUNTIME_DIR", saved_);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

  private:
    QByteArray saved_;
    bool wasSet_;
};

unsigned modeOf(const QString& path) {
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool isSocket(const QString& path) {
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A later start on a thread of its own, as another process's would be, while this thread runs the
// holder's events; none when it did not end in time.
std::optional<SingleInstance::Outcome> startElsewhere(const QString& working, int waitMs) {
    std::atomic<int> outcome{-1};
    std::thread later([&] { outcome = static_cast<int>(SingleInstance(working).start(waitMs)); });
    testsupport::waitFor([&] { return outcome >= 0; }, waitMs + 10000);
    later.join();
    if (outcome < 0)
        return std::nullopt;
    return static_cast<SingleInstance::Outcome>(outcome.load());
}

} // namespace

// The lock lives in a private folder beside the working folder, named after its canonical path,
// whatever the environment; the socket lives in a short private place that fits a local socket.
TEST(SingleInstance, TheLockLivesWithTheWorkingFolderWhateverTheEnvironment) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath(QStringLiteral("share"));
    const QString working = data + QStringLiteral("/com.dralven.DralvenPDF");
    const QString instanceFolder = data + QStringLiteral("/com.dralven.DralvenPDF.Instance");
    const QString runtime = dir.filePath(QStringLiteral("run"));
    const QString open = dir.filePath(QStringLiteral("open"));
    const QString others = dir.filePath(QStringLiteral("others"));
    const QString longRuntime = dir.filePath(QString(120, QLatin1Char('r')));
    for (const QString& folder : {runtime, open, others, longRuntime})
        ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& folder : {runtime, longRuntime})
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner));
    // As root, a folder becomes someone else's by a chown; otherwise "/" is not ours.
    const QString notOurs =
        ::geteuid() == 0 && ::chown(QFile::encodeName(others).constData(), 65534, 65534) == 0
            ? others
            : QStringLiteral("/");
    const QString tempFolder =
        QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/dralven-") + QString::number(::geteuid());
    struct Case {
        const char* name;
        QString runtimeDir;
        QString socketFolder;
    } cases[] = {
        {"runtime folder", runtime, runtime},
        {"no runtime folder", QString(), tempFolder},
        {"runtime folder missing", dir.filePath(QStringLiteral("gone")), tempFolder},
        {"relative runtime folder", QStringLiteral("run"), tempFolder},
        {"runtime folder others may enter", open, tempFolder},
        {"runtime folder not ours", notOurs, tempFolder},
        {"runtime path too long for a socket", longRuntime, tempFolder},
    };
    QTemporaryDir linkDir;
    ASSERT_TRUE(linkDir.isValid());
    const QString linkedData = linkDir.filePath(QStringLiteral("linked-share"));
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(QFile::link(data, linkedData));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeDir env(c.runtimeDir);
        SingleInstance instance(working);
        EXPECT_EQ(instance.folderPath(), instanceFolder);
        ASSERT_EQ(instance.start(), SingleInstance::Outcome::Claimed);
        EXPECT_EQ(modeOf(instanceFolder), 0700u);
        EXPECT_EQ(modeOf(instance.lockPath()), 0600u);
        EXPECT_EQ(QFileInfo(instance.recordPath()).absolutePath(), instanceFolder);
        EXPECT_TRUE(isSocket(instance.socketPath()));
        EXPECT_EQ(QFileInfo(instance.socketPath()).absolutePath(), c.socketFolder);
        EXPECT_EQ(modeOf(c.socketFolder) & 077u, 0u);
        // Nothing of it goes into the working folder.
        EXPECT_FALSE(QFileInfo::exists(working));

        // Another data folder is another app; the same one, however spelt, meets this one.
        SingleInstance other(dir.filePath(QStringLiteral("other/com.dralven.DralvenPDF")));
        EXPECT_NE(QFileInfo(other.lockPath()).fileName(), QFileInfo(instance.lockPath()).fileName());
        EXPECT_EQ(other.start(), SingleInstance::Outcome::Claimed);
        for (const QString& spelling : {data + QStringLiteral("/./com.dralven.DralvenPDF/"),
                                        linkedData + QStringLiteral("/com.dralven.DralvenPDF")}) {
            SingleInstance same(spelling);
            EXPECT_EQ(same.lockPath(), instance.lockPath()) << spelling.toStdString();
        }

        instance.release();
        EXPECT_FALSE(QFileInfo::exists(instance.lockPath()));
        EXPECT_FALSE(QFileInfo::exists(instance.recordPath()));
        EXPECT_TRUE(instance.socketPath().isEmpty());
    }

    // A folder that others may enter is closed to them before it is used.
    const QString folder = instanceFolder;
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::ReadOther |
                                                  QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                                  QFileDevice::ExeGroup));
    SingleInstance instance(working);
    ASSERT_EQ(instance.start(), SingleInstance::Outcome::Claimed);
    EXPECT_EQ(modeOf(folder), 0700u);
}

// A later start asks the running one, which answers and comes to the front; while the holder does not
// answer, the later start gives up after its wait; once the holder lets go, the next start takes over.
TEST(SingleInstance, ALaterStartAsksTheRunningOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RuntimeDir env(dir.path());
    const QString working = dir.filePath(QStringLiteral("share/com.dralven.DralvenPDF"));

    auto running = std::make_unique<SingleInstance>(working);
    ASSERT_EQ(running->start(), SingleInstance::Outcome::Claimed);
    QSignalSpy raised(running.get(), &SingleInstance::raiseRequested);
    // The later start blocks while it waits for the answer, as a start does before its event loop.
    EXPECT_EQ(startElsewhere(working, SingleInstance::defaultWaitMs), SingleInstance::Outcome::Raised);
    EXPECT_EQ(raised.count(), 1);

    // A holder whose loop does not run gets asked, and the later start leaves without an answer,
    // knowing which process did not answer.
    SingleInstance unanswered(working);
    EXPECT_EQ(unanswered.start(200), SingleInstance::Outcome::NoAnswer);
    EXPECT_EQ(unanswered.holderPid(), static_cast<qint64>(::getpid()));

    running.reset();
    SingleInstance next(working);
    EXPECT_EQ(next.start(200), SingleInstance::Outcome::Claimed);
}

// A lock file, a record and a socket left by a holder that died are no holder: the next start
// takes over at once and answers on a fresh socket.
TEST(SingleInstance, WhatADeadHolderLeftIsTakenOver) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RuntimeDir env(dir.path());
    const QString working = dir.filePath(QStringLiteral("share/com.dralven.DralvenPDF"));
    // What SIGKILL leaves: the private folder, the lock file (the kernel let go of the lock), the
    // record naming the socket, and the socket file with nobody listening.
    const SingleInstance paths(working);
    const QString socketPath =
        dir.filePath(QStringLiteral("dralven-") + QFileInfo(paths.lockPath()).completeBaseName() +
                     QStringLiteral(".socket"));
    ASSERT_TRUE(QDir().mkpath(paths.folderPath()));
    ASSERT_TRUE(QFile::setPermissions(paths.folderPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                              QFileDevice::ExeOwner));
    ASSERT_TRUE(testsupport::writeFile(paths.lockPath(), QByteArray()));
    ASSERT_TRUE(testsupport::writeFile(paths.recordPath(),
                                       "pid 999999\nsocket " + QFile::encodeName(socketPath) + '\n'));
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(socketPath);
        ASSERT_LT(static_cast<std::size_t>(name.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(isSocket(socketPath));

    SingleInstance next(working);
    ASSERT_EQ(next.start(200), SingleInstance::Outcome::Claimed);
    EXPECT_EQ(next.socketPath(), socketPath);
    QSignalSpy raised(&next, &SingleInstance::raiseRequested);
    // A later start follows the fresh record to the fresh socket.
    EXPECT_EQ(startElsewhere(working, SingleInstance::defaultWaitMs), SingleInstance::Outcome::Raised);
    EXPECT_EQ(raised.count(), 1);
}

// An app on its way out answers nobody: a later start waits for it to go and then runs, past the
// wait it gives an app that is still starting.
TEST(SingleInstance, ALaterStartWaitsForAQuittingAppAndRuns) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RuntimeDir env(dir.path());
    const QString working = dir.filePath(QStringLiteral("share/com.dralven.DralvenPDF"));
    auto quitting = std::make_unique<SingleInstance>(working);
    ASSERT_EQ(quitting->start(), SingleInstance::Outcome::Claimed);
    QSignalSpy raised(quitting.get(), &SingleInstance::raiseRequested);
    quitting->stopListening();
    EXPECT_EQ(testsupport::readAll(quitting->recordPath()),
              "pid " + QByteArray::number(static_cast<qint64>(::getpid())) + "\nquitting\n");

    std::atomic<int> outcome{-1};
    std::thread start([&] { outcome = static_cast<int>(SingleInstance(working).start(200)); });
    // Well past its own wait, it is still waiting.
    testsupport::waitFor([] { return false; }, 800);
    EXPECT_EQ(outcome, -1);
    quitting.reset();
    EXPECT_TRUE(testsupport::waitFor([&] { return outcome >= 0; }, 10000));
    start.join();
    EXPECT_EQ(outcome, static_cast<int>(SingleInstance::Outcome::Claimed));
    EXPECT_EQ(raised.count(), 0);
}

// A record is followed only to a socket of ours in a folder that nobody else may write to: a socket
// someone else could have put there is never asked, and the start does not run beside the holder.
TEST(SingleInstance, ARecordToAnUntrustedSocketIsNotFollowed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RuntimeDir env(dir.path());
    const QString working = dir.filePath(QStringLiteral("share/com.dralven.DralvenPDF"));
    SingleInstance holder(working);
    ASSERT_EQ(holder.start(), SingleInstance::Outcome::Claimed);
    QSignalSpy raised(&holder, &SingleInstance::raiseRequested);

    const QString shared = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_TRUE(QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::WriteOther |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    QLocalServer impostor;
    ASSERT_TRUE(impostor.listen(shared + QStringLiteral("/impostor.socket")));
    ASSERT_TRUE(
        testsupport::writeFile(holder.recordPath(), "pid " + QByteArray::number(::getpid()) + "\nsocket " +
                                                        QFile::encodeName(impostor.fullServerName()) + '\n'));
    EXPECT_EQ(startElsewhere(working, 300), SingleInstance::Outcome::NoAnswer);
    EXPECT_FALSE(impostor.hasPendingConnections());
    EXPECT_EQ(raised.count(), 0);
}

// Only the one known line brings the app to the front; anything else is dropped unanswered.
TEST(SingleInstance, OnlyTheRaiseLineRaises) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RuntimeDir env(dir.path());
    SingleInstance running(dir.filePath(QStringLiteral("share/com.dralven.DralvenPDF")));
    ASSERT_EQ(running.start(), SingleInstance::Outcome::Claimed);
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);

    struct Case {
        const char* name;
        QByteArray message;
        bool raises;
        bool senderCloses;
        QByteArray startupId;
    } cases[] = {
        {"the raise line", "raise\n", true, false, {}},
        {"with a startup id", "raise openbox-7-host-xterm-0_TIME4242\n", true, false,
         "openbox-7-host-xterm-0_TIME4242"},
        {"other letter case", "Raise\n", false, false, {}},
        {"more than an id on the line", "raise an id\n", false, false, {}},
        {"a quote in the id", "raise a\"b\n", false, false, {}},
        {"an id too long",
         "raise " + QByteArray(SingleInstance::maxStartupId + 1, 'i') + '\n',
         false,
         false,
         {}},
        {"an empty line", "\n", false, false, {}},
        {"a long text without a line end", QByteArray(512, 'r'), false, false, {}},
        {"no line end, then closed", "raise", false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raised.clear();
        QLocalSocket sender;
        sender.connectToServer(running.socketPath());
        ASSERT_TRUE(sender.waitForConnected(5000));
        sender.write(c.message);
        sender.flush();
        if (c.senderCloses)
            sender.disconnectFromServer();
        // The app closes every connection once it has read a line, or more than a line may hold.
        EXPECT_TRUE(
            testsupport::waitFor([&] { return sender.state() == QLocalSocket::UnconnectedState; }, 10000));
        EXPECT_EQ(sender.readAll(), c.raises ? QByteArray(SingleInstance::answerMessage) : QByteArray());
        if (c.raises && !raised.isEmpty()) {
            EXPECT_EQ(raised.first().first().toByteArray(), c.startupId);
        }

        // A start's own request after it is answered, and the only other raise is the case's own.
        QLocalSocket start;
        start.connectToServer(running.socketPath());
        ASSERT_TRUE(start.waitForConnected(5000));
        start.write(SingleInstance::raiseMessage);
        EXPECT_TRUE(testsupport::waitFor([&] { return start.canReadLine(); }, 10000));
        EXPECT_EQ(raised.count(), c.raises ? 2 : 1);
    }
}
