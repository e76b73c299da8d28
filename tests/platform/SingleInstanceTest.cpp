#include "platform/SingleInstance.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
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

} // namespace

// The lock and the socket live in a private folder of the session's runtime folder, or beside the
// working folder when there is none of ours, and are named after the working folder.
TEST(SingleInstance, PrivateAndNamedAfterTheWorkingFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath(QStringLiteral("share"));
    const QString working = data + QStringLiteral("/com.dralven.DralvenPDF");
    const QString runtime = dir.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner));
    struct Case {
        const char* name;
        QString runtimeDir;
        QString folder;
    } cases[] = {
        {"runtime folder", runtime, runtime + QStringLiteral("/com.dralven.DralvenPDF.Instance")},
        {"no runtime folder", QString(), data + QStringLiteral("/com.dralven.DralvenPDF.Instance")},
        {"runtime folder missing", dir.filePath(QStringLiteral("gone")),
         data + QStringLiteral("/com.dralven.DralvenPDF.Instance")},
        {"relative runtime folder", QStringLiteral("run"),
         data + QStringLiteral("/com.dralven.DralvenPDF.Instance")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeDir env(c.runtimeDir);
        SingleInstance instance(working);
        EXPECT_EQ(instance.folderPath(), c.folder);
        ASSERT_EQ(instance.start(), SingleInstance::Outcome::Claimed);
        EXPECT_EQ(modeOf(c.folder), 0700u);
        EXPECT_EQ(modeOf(instance.lockPath()), 0600u);
        EXPECT_TRUE(isSocket(instance.socketPath()));
        EXPECT_EQ(QFileInfo(instance.socketPath()).absolutePath(), c.folder);
        // Nothing of it goes into the working folder.
        EXPECT_FALSE(QFileInfo::exists(working));

        // Another data folder is another app; the same one (however spelt) meets this one.
        SingleInstance other(dir.filePath(QStringLiteral("other/com.dralven.DralvenPDF")));
        EXPECT_NE(QFileInfo(other.lockPath()).fileName(), QFileInfo(instance.lockPath()).fileName());
        EXPECT_EQ(other.start(), SingleInstance::Outcome::Claimed);
        SingleInstance same(data + QStringLiteral("/./com.dralven.DralvenPDF/"));
        EXPECT_EQ(same.lockPath(), instance.lockPath());

        instance.release();
        EXPECT_FALSE(QFileInfo::exists(instance.lockPath()));
        EXPECT_FALSE(QFileInfo::exists(instance.socketPath()));
    }

    // A folder that others may enter is closed to them before it is used.
    RuntimeDir env(runtime);
    const QString folder = runtime + QStringLiteral("/com.dralven.DralvenPDF.Instance");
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
    std::atomic<int> outcome{-1};
    std::thread later([&] { outcome = static_cast<int>(SingleInstance(working).start()); });
    EXPECT_TRUE(testsupport::waitFor([&] { return outcome >= 0; }, 10000));
    later.join();
    EXPECT_EQ(outcome, static_cast<int>(SingleInstance::Outcome::Raised));
    EXPECT_EQ(raised.count(), 1);

    // A holder whose loop does not run gets asked, and the later start leaves without an answer.
    EXPECT_EQ(SingleInstance(working).start(200), SingleInstance::Outcome::NoAnswer);

    running.reset();
    SingleInstance next(working);
    EXPECT_EQ(next.start(200), SingleInstance::Outcome::Claimed);
}

// A lock file and a socket left by a holder that died are no holder: the next start takes over at
// once and answers on a fresh socket.
TEST(SingleInstance, WhatADeadHolderLeftIsTakenOver) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RuntimeDir env(dir.path());
    const QString working = dir.filePath(QStringLiteral("share/com.dralven.DralvenPDF"));
    // What SIGKILL leaves: the private folder, the lock file (the kernel let go of the lock) and the
    // socket file with nobody listening.
    const SingleInstance paths(working);
    const QString socketPath = paths.socketPath();
    ASSERT_TRUE(QDir().mkpath(paths.folderPath()));
    ASSERT_TRUE(QFile::setPermissions(paths.folderPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                              QFileDevice::ExeOwner));
    {
        QFile lock(paths.lockPath());
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    }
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
    QSignalSpy raised(&next, &SingleInstance::raiseRequested);
    QLocalSocket start;
    start.connectToServer(socketPath);
    ASSERT_TRUE(start.waitForConnected(5000));
    start.write(SingleInstance::raiseMessage);
    EXPECT_TRUE(testsupport::waitFor([&] { return start.canReadLine(); }, 10000));
    EXPECT_EQ(start.readLine(), QByteArray(SingleInstance::answerMessage));
    EXPECT_EQ(raised.count(), 1);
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
    } cases[] = {
        {"the raise line", "raise\n", true, false},
        {"other letter case", "Raise\n", false, false},
        {"more on the line", "raise now\n", false, false},
        {"an empty line", "\n", false, false},
        {"a long text without a line end", QByteArray(64, 'r'), false, false},
        {"no line end, then closed", "raise", false, true},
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

        // A start's own request after it is answered, and the only other raise is the case's own.
        QLocalSocket start;
        start.connectToServer(running.socketPath());
        ASSERT_TRUE(start.waitForConnected(5000));
        start.write(SingleInstance::raiseMessage);
        EXPECT_TRUE(testsupport::waitFor([&] { return start.canReadLine(); }, 10000));
        EXPECT_EQ(raised.count(), c.raises ? 2 : 1);
    }
}
