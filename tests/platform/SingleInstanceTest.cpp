#include "platform/SingleInstance.h"

#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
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

// The places a test gives for the socket: its own runtime folder (or none), its own stand-in for
// logind's folder, and its own temporary folder.
SingleInstance::Places placesIn(const QTemporaryDir& dir, const QString& runtimeDir = QString()) {
    SingleInstance::Places places;
    places.runtimeDir = runtimeDir;
    places.userRuntimeDir = dir.filePath(QStringLiteral("run-user"));
    places.temporaryDirs = {dir.filePath(QStringLiteral("tmp"))};
    return places;
}

// A later start on a thread of its own, as another process's would be, while this thread runs the
// holder's events; none when it did not end in time.
std::optional<SingleInstance::Outcome> startElsewhere(const QString& working,
                                                      const SingleInstance::Places& places, int waitMs,
                                                      qint64* holderPid = nullptr) {
    std::atomic<int> outcome{-1};
    std::thread later([&] {
        SingleInstance start(working, places);
        const auto result = start.start(waitMs);
        if (holderPid)
            *holderPid = start.holderPid();
        outcome = static_cast<int>(result);
    });
    testsupport::waitFor([&] { return outcome >= 0; }, waitMs + 10000);
    later.join();
    if (outcome < 0)
        return std::nullopt;
    return static_cast<SingleInstance::Outcome>(outcome.load());
}

} // namespace

// The app looks where the environment says, in this order.
TEST(SingleInstance, ThePlacesComeFromTheEnvironment) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString tempFolder = QFileInfo(temp.path()).canonicalFilePath();
    RuntimeDir env(QStringLiteral("/somewhere//run/"));
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tempFolder));
    const SingleInstance::Places places = SingleInstance::Places::fromEnvironment();
    if (savedTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTemp);
    const QString uid = QString::number(::geteuid());
    int runtimeFolders = 0;
    EXPECT_EQ(
        places.socketFolders(&runtimeFolders),
        (QStringList{QStringLiteral("/somewhere/run"), QStringLiteral("/run/user/") + uid,
                     tempFolder + QStringLiteral("/dralven-") + uid, QStringLiteral("/tmp/dralven-") + uid}));
    EXPECT_EQ(runtimeFolders, 2);

    // On a desktop the runtime folder is logind's, and the temporary folder is /tmp: each once.
    SingleInstance::Places desktop;
    desktop.runtimeDir = desktop.userRuntimeDir = QStringLiteral("/run/user/") + uid;
    desktop.temporaryDirs = {QStringLiteral("/tmp"), QStringLiteral("/tmp/")};
    EXPECT_EQ(desktop.socketFolders(&runtimeFolders),
              (QStringList{QStringLiteral("/run/user/") + uid, QStringLiteral("/tmp/dralven-") + uid}));
    EXPECT_EQ(runtimeFolders, 1);
}

// The lock lives in a private folder beside the working folder, named after its canonical path,
// whatever the environment; the socket lives in the first short private place that fits a local
// socket: the runtime folder, logind's folder, then a private folder in the temporary folder.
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
    const QString userRuntime = dir.filePath(QStringLiteral("run-user"));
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
        dir.filePath(QStringLiteral("tmp")) + QStringLiteral("/dralven-") + QString::number(::geteuid());
    enum Logind { Missing, Present };
    struct Case {
        const char* name;
        QString runtimeDir;
        Logind logind;
        QString socketFolder;
    } cases[] = {
        {"runtime folder", runtime, Present, runtime},
        {"no runtime folder", QString(), Missing, tempFolder},
        {"runtime folder missing", dir.filePath(QStringLiteral("gone")), Missing, tempFolder},
        {"relative runtime folder", QStringLiteral("run"), Missing, tempFolder},
        {"runtime folder others may enter", open, Missing, tempFolder},
        {"runtime folder not ours", notOurs, Missing, tempFolder},
        {"runtime path too long for a socket", longRuntime, Missing, tempFolder},
        {"no runtime folder, logind's folder there", QString(), Present, userRuntime},
        {"runtime folder missing, logind's folder there", dir.filePath(QStringLiteral("gone")), Present,
         userRuntime},
        {"runtime folder not ours, logind's folder there", notOurs, Present, userRuntime},
    };
    QTemporaryDir linkDir;
    ASSERT_TRUE(linkDir.isValid());
    const QString linkedData = linkDir.filePath(QStringLiteral("linked-share"));
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(QFile::link(data, linkedData));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.logind == Present) {
            ASSERT_TRUE(QDir().mkpath(userRuntime));
            ASSERT_TRUE(QFile::setPermissions(userRuntime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner));
        } else {
            ASSERT_TRUE(QDir(userRuntime).removeRecursively());
        }
        const SingleInstance::Places places = placesIn(dir, c.runtimeDir);
        SingleInstance instance(working, places);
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
        SingleInstance other(dir.filePath(QStringLiteral("other/com.dralven.DralvenPDF")), places);
        EXPECT_NE(QFileInfo(other.lockPath()).fileName(), QFileInfo(instance.lockPath()).fileName());
        EXPECT_EQ(other.start(), SingleInstance::Outcome::Claimed);
        for (const QString& spelling : {data + QStringLiteral("/./com.dralven.DralvenPDF/"),
                                        linkedData + QStringLiteral("/com.dralven.DralvenPDF")}) {
            SingleInstance same(spelling, places);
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
    SingleInstance instance(working, placesIn(dir));
    ASSERT_EQ(instance.start(), SingleInstance::Outcome::Claimed);
    EXPECT_EQ(modeOf(folder), 0700u);
}

// A later start asks the running one, which answers and comes to the front; while the holder does not
// answer, the later start gives up after its wait; once the holder lets go, the next start takes over.
TEST(SingleInstance, ALaterStartAsksTheRunningOne) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SingleInstance::Places places = placesIn(dir, dir.path());
    const QString working = dir.filePath(QStringLiteral("share/com.dralven.DralvenPDF"));

    auto running = std::make_unique<SingleInstance>(working, places);
    ASSERT_EQ(running->start(), SingleInstance::Outcome::Claimed);
    QSignalSpy raised(running.get(), &SingleInstance::raiseRequested);
    // The later start blocks while it waits for the answer, as a start does before its event loop.
    EXPECT_EQ(startElsewhere(working, places, SingleInstance::defaultWaitMs),
              SingleInstance::Outcome::Raised);
    EXPECT_EQ(raised.count(), 1);

    // A holder whose loop does not run gets asked, and the later start leaves without an answer,
    // knowing which process did not answer.
    SingleInstance unanswered(working, places);
    EXPECT_EQ(unanswered.start(200), SingleInstance::Outcome::NoAnswer);
    EXPECT_EQ(unanswered.holderPid(), static_cast<qint64>(::getpid()));

    running.reset();
    SingleInstance next(working, places);
    EXPECT_EQ(next.start(200), SingleInstance::Outcome::Claimed);
}

// A lock file, a record and a socket left by a holder that died are no holder: the next start
// takes over at once and answers on a fresh socket.
TEST(SingleInstance, WhatADeadHolderLeftIsTakenOver) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SingleInstance::Places places = placesIn(dir, dir.path());
    const QString working = dir.filePath(QStringLiteral("share/com.dralven.DralvenPDF"));
    // What SIGKILL leaves: the private folder, the lock file (the kernel let go of the lock), the
    // record naming the socket, and the socket file with nobody listening.
    const SingleInstance paths(working, places);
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

    SingleInstance next(working, places);
    ASSERT_EQ(next.start(200), SingleInstance::Outcome::Claimed);
    EXPECT_EQ(next.socketPath(), socketPath);
    QSignalSpy raised(&next, &SingleInstance::raiseRequested);
    // A later start follows the fresh record to the fresh socket.
    EXPECT_EQ(startElsewhere(working, places, SingleInstance::defaultWaitMs),
              SingleInstance::Outcome::Raised);
    EXPECT_EQ(raised.count(), 1);
}

// What stands where the holder writes its record next, so that no record can be written (as on a
// full disk): a folder cannot be opened for writing, even by root.
bool blockRecord(const SingleInstance& instance) {
    return QDir().mkpath(instance.recordPath() + QStringLiteral(".new"));
}

// An app on its way out answers nobody: a later start waits for it to go and then runs, past the
// wait it gives an app that is still starting; also when the holder could not rewrite its record.
TEST(SingleInstance, ALaterStartWaitsForAQuittingAppAndRuns) {
    for (const bool recordWritten : {true, false}) {
        SCOPED_TRACE(recordWritten ? "record rewritten" : "record could not be rewritten");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const SingleInstance::Places places = placesIn(dir, dir.path());
        const QString working = dir.filePath(QStringLiteral("share/com.dralven.DralvenPDF"));
        auto quitting = std::make_unique<SingleInstance>(working, places);
        ASSERT_EQ(quitting->start(), SingleInstance::Outcome::Claimed);
        QSignalSpy raised(quitting.get(), &SingleInstance::raiseRequested);
        const QByteArray listening = testsupport::readAll(quitting->recordPath());
        if (!recordWritten) {
            ASSERT_TRUE(blockRecord(*quitting));
        }
        quitting->stopListening();
        EXPECT_EQ(testsupport::readAll(quitting->recordPath()),
                  recordWritten
                      ? "pid " + QByteArray::number(static_cast<qint64>(::getpid())) + "\nquitting\n"
                      : listening);

        std::atomic<int> outcome{-1};
        std::thread start([&] { outcome = static_cast<int>(SingleInstance(working, places).start(200)); });
        // Well past its own wait, it is still waiting.
        testsupport::waitFor([] { return false; }, 800);
        EXPECT_EQ(outcome, -1);
        quitting.reset();
        EXPECT_TRUE(testsupport::waitFor([&] { return outcome >= 0; }, 10000));
        start.join();
        EXPECT_EQ(outcome, static_cast<int>(SingleInstance::Outcome::Claimed));
        EXPECT_EQ(raised.count(), 0);
    }
}

// A holder whose record could not be written at all is still found where it listens, and comes
// to the front.
TEST(SingleInstance, AHolderWithoutARecordIsFoundWhereItListens) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SingleInstance::Places places = placesIn(dir);
    const QString working = dir.filePath(QStringLiteral("share/com.dralven.DralvenPDF"));
    SingleInstance holder(working, places);
    ASSERT_TRUE(QDir().mkpath(holder.folderPath()));
    ASSERT_TRUE(blockRecord(holder));
    ASSERT_EQ(holder.start(), SingleInstance::Outcome::Claimed);
    ASSERT_FALSE(holder.socketPath().isEmpty());
    ASSERT_FALSE(QFileInfo::exists(holder.recordPath()));
    QSignalSpy raised(&holder, &SingleInstance::raiseRequested);

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(startElsewhere(working, places, SingleInstance::defaultWaitMs),
              SingleInstance::Outcome::Raised);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(raised.count(), 1);
}

// A holder that can listen nowhere says so in its record: a later start, however long it would
// wait, reports at once that it does not answer, naming the holder.
TEST(SingleInstance, AHolderThatListensNowhereIsReportedAtOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file where the temporary folder should be: no private folder can be made in it.
    ASSERT_TRUE(testsupport::writeFile(dir.filePath(QStringLiteral("tmp")), QByteArray()));
    const SingleInstance::Places places = placesIn(dir);
    const QString working = dir.filePath(QStringLiteral("share/com.dralven.DralvenPDF"));
    SingleInstance holder(working, places);
    ASSERT_EQ(holder.start(), SingleInstance::Outcome::Claimed);
    EXPECT_TRUE(holder.socketPath().isEmpty());

    QElapsedTimer clock;
    clock.start();
    qint64 pid = 0;
    EXPECT_EQ(startElsewhere(working, places, 30000, &pid), SingleInstance::Outcome::NoAnswer);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(pid, static_cast<qint64>(::getpid()));
}

// A record is followed only to a socket of ours in a folder that nobody else may write to: a socket
// someone else could have put there is never asked, and the start does not run beside the holder.
TEST(SingleInstance, ARecordToAnUntrustedSocketIsNotFollowed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SingleInstance::Places places = placesIn(dir, dir.path());
    const QString working = dir.filePath(QStringLiteral("share/com.dralven.DralvenPDF"));
    SingleInstance holder(working, places);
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
    EXPECT_EQ(startElsewhere(working, places, 300), SingleInstance::Outcome::NoAnswer);
    EXPECT_FALSE(impostor.hasPendingConnections());
    EXPECT_EQ(raised.count(), 0);
}

// Only the one known line brings the app to the front; anything else is dropped unanswered.
TEST(SingleInstance, OnlyTheRaiseLineRaises) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SingleInstance::Places places = placesIn(dir, dir.path());
    SingleInstance running(dir.filePath(QStringLiteral("share/com.dralven.DralvenPDF")), places);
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
