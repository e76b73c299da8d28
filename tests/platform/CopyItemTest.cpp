#include "platform/FileCopy.h"
#include "platform/FileManager.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using platform::FileCopy;
using platform::FileManager;

namespace {

using testsupport::readAll;
using testsupport::writeFile;

QStringList allEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

using testsupport::makeUnwritable;
using testsupport::makeWritable;

class CopyItem : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        source = path(QStringLiteral("source.pdf"));
        ASSERT_TRUE(writeFile(source, content()));
        target = path(QStringLiteral("target"));
        ASSERT_TRUE(QDir().mkpath(target));
    }
    void TearDown() override { makeWritable(target); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    static QByteArray content() {
        // More than one read buffer (256 KiB), so the copy loop runs more than once.
        QByteArray bytes;
        for (int i = 0; i < 600000; ++i)
            bytes += char('a' + i % 26);
        return bytes;
    }

    QTemporaryDir dir_;
    QString source;
    QString target;
    struct rlimit savedLimit = {};
};

TEST_F(CopyItem, CopiesWholeFileWithUsualPermissionsAndNoLeftover) {
    const QString to = target + QStringLiteral("/copy with space.pdf");
    ASSERT_TRUE(FileManager::copyItem(source, to));
    EXPECT_EQ(readAll(to), content());
    EXPECT_EQ(allEntries(target), QStringList{QStringLiteral("copy with space.pdf")});
    EXPECT_EQ(readAll(source), content());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(to).constData(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(st.st_nlink, 1u); // the temporary name is gone
}

TEST_F(CopyItem, EmptySourceIsCopied) {
    const QString empty = path(QStringLiteral("empty.pdf"));
    ASSERT_TRUE(writeFile(empty, QByteArray()));
    const QString to = target + QStringLiteral("/empty.pdf");
    ASSERT_TRUE(FileManager::copyItem(empty, to));
    EXPECT_TRUE(QFileInfo(to).isFile());
    EXPECT_EQ(QFileInfo(to).size(), 0);
}

TEST_F(CopyItem, FailuresCopyNothingOverwriteNothingAndLeaveNoTemporaryFile) {
    struct Case {
        const char* label;
        std::function<bool(QString& from, QString& to)> prepare; // false: cannot be set up here
    } cases[] = {
        {"destination file exists",
         [&](QString&, QString& to) {
             to = target + QStringLiteral("/taken.pdf");
             return writeFile(to, "precious");
         }},
        {"destination is a folder",
         [&](QString&, QString& to) {
             to = target + QStringLiteral("/folder.pdf");
             return QDir().mkpath(to);
         }},
        {"destination is a dangling link",
         [&](QString&, QString& to) {
             to = target + QStringLiteral("/link.pdf");
             return QFile::link(path(QStringLiteral("nowhere.pdf")), to);
         }},
        {"source missing",
         [&](QString& from, QString&) {
             from = path(QStringLiteral("missing.pdf"));
             return true;
         }},
        {"source is a folder",
         [&](QString& from, QString&) {
             from = target;
             return true;
         }},
        {"empty source path",
         [&](QString& from, QString&) {
             from.clear();
             return true;
         }},
        {"empty destination path",
         [&](QString&, QString& to) {
             to.clear();
             return true;
         }},
        {"destination folder missing",
         [&](QString&, QString& to) {
             to = target + QStringLiteral("/missing/copy.pdf");
             return true;
         }},
        {"destination folder is a file",
         [&](QString&, QString& to) {
             to = source + QStringLiteral("/copy.pdf");
             return true;
         }},
        // A regular file that opens but cannot be read: the copy fails after its temporary file exists.
        {"source fails while read",
         [&](QString& from, QString&) {
             from = QStringLiteral("/proc/self/mem");
             return QFileInfo(from).isFile();
         }},
        {"destination folder unwritable", [&](QString&, QString&) { return makeUnwritable(target); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        makeWritable(target);
        QDir(target).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(target));
        QString from = source;
        QString to = target + QStringLiteral("/copy.pdf");
        if (!c.prepare(from, to)) {
            std::cout << "[ skipped  ] " << c.label << ": cannot be set up on this system\n";
            continue;
        }
        const QStringList before = allEntries(target);
        const QByteArray held = readAll(to);
        EXPECT_FALSE(FileManager::copyItem(from, to));
        EXPECT_EQ(allEntries(target), before);
        EXPECT_EQ(readAll(to), held);
        EXPECT_EQ(readAll(source), content());
    }
    // Nothing was written through the dangling link either.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("nowhere.pdf"))));
}

// The copy a worker makes, with each kind of temporary file: what the folder shows while it runs,
// and that nothing is left when it fails part-way or is abandoned from another thread.
enum class Temporary { Unnamed, Named };

class FileCopyTest : public CopyItem, public ::testing::WithParamInterface<Temporary> {
  protected:
    void SetUp() override {
        CopyItem::SetUp();
        if (GetParam() == Temporary::Unnamed) {
            const int fd = ::open(QFile::encodeName(target).constData(), O_TMPFILE | O_WRONLY, 0600);
            if (fd < 0)
                GTEST_SKIP() << "this file system has no unnamed files";
            ::close(fd);
        }
        options.unnamedTemporary = GetParam() == Temporary::Unnamed;
        to = target + QStringLiteral("/copy.pdf");
    }
    // What a temporary file would leave in the folder: the named one shows, the unnamed one never.
    QStringList expectedWhileCopying() const {
        return GetParam() == Temporary::Named ? QStringList{QStringLiteral(".dralven-copy-")} : QStringList();
    }
    static QStringList prefixes(const QStringList& names) {
        QStringList out;
        for (const QString& name : names)
            out << (name.startsWith(QLatin1String(".dralven-copy-")) ? QStringLiteral(".dralven-copy-")
                                                                     : name);
        return out;
    }

    FileCopy::Options options;
    QString to;
};

TEST_P(FileCopyTest, WhileCopyingOnlyTheTemporaryShowsThenTheWholeCopyStandsAlone) {
    QStringList midway;
    int chunks = 0;
    options.keepGoing = [&](std::int64_t copied) {
        if (++chunks == 1)
            midway = allEntries(target);
        return copied > 0;
    };
    FileCopy copy;
    ASSERT_TRUE(copy.copy(source, to, options));
    EXPECT_GT(chunks, 1);
    EXPECT_EQ(prefixes(midway), expectedWhileCopying());
    EXPECT_EQ(allEntries(target), QStringList{QStringLiteral("copy.pdf")});
    EXPECT_EQ(readAll(to), content());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(to).constData(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(st.st_nlink, 1u);
}

TEST_P(FileCopyTest, FailingPartWayLeavesNothing) {
    struct Case {
        const char* label;
        std::function<bool()> before; // false: cannot be set up here
        std::function<void()> after;
    } cases[] = {
        // The copy's own reason to stop (the app gives up on it).
        {"stopped after the first chunk",
         [&] {
             options.keepGoing = [](std::int64_t) { return false; };
             return true;
         },
         [&] { options.keepGoing = {}; }},
        // A real write that fails midway, as on a full disk: the file size limit of this process.
        {"a write fails midway",
         [&] {
             ::signal(SIGXFSZ, SIG_IGN);
             struct rlimit limit = {300000, RLIM_INFINITY};
             return ::getrlimit(RLIMIT_FSIZE, &savedLimit) == 0 && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
         },
         [&] {
             ::setrlimit(RLIMIT_FSIZE, &savedLimit);
             ::signal(SIGXFSZ, SIG_DFL);
         }},
        // The medium says at the sync that the data never reached it: nothing may stand as saved.
        {"the sync fails",
         [&] {
             options.medium.fsync = [](int) {
                 errno = EIO;
                 return -1;
             };
             return true;
         },
         [&] { options.medium.fsync = {}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (!c.before()) {
            std::cout << "[ skipped  ] " << c.label << ": cannot be set up on this system\n";
            c.after();
            continue;
        }
        FileCopy copy;
        const bool copied = copy.copy(source, to, options);
        c.after();
        EXPECT_FALSE(copied);
        EXPECT_EQ(allEntries(target), QStringList());
        EXPECT_EQ(readAll(source), content());
    }
}

TEST_P(FileCopyTest, AbandonedFromAnotherThreadWhileStuckLeavesNothingAtOnce) {
    std::mutex mutex;
    std::condition_variable wake;
    bool stuck = false, released = false;
    // A write that does not come back (a pulled stick): the copy sees nothing until it is let go.
    options.keepGoing = [&](std::int64_t) {
        std::unique_lock lock(mutex);
        stuck = true;
        wake.notify_all();
        wake.wait(lock, [&] { return released; });
        return true;
    };
    FileCopy copy;
    bool copied = true;
    std::thread worker([&] { copied = copy.copy(source, to, options); });
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stuck; });
    }
    EXPECT_EQ(prefixes(allEntries(target)), expectedWhileCopying());
    copy.abandon();
    EXPECT_TRUE(copy.abandoned());
    // The copy's child removes its file; the copying thread is still held meanwhile.
    EXPECT_TRUE(testsupport::waitFor([&] { return allEntries(target).isEmpty(); }, 5000))
        << "gone before the copying thread comes back";
    {
        std::lock_guard lock(mutex);
        released = true;
        wake.notify_all();
    }
    worker.join();
    EXPECT_FALSE(copied);
    EXPECT_EQ(allEntries(target), QStringList());
    // An abandoned copy stays abandoned.
    EXPECT_FALSE(copy.copy(source, target + QStringLiteral("/again.pdf")));
    EXPECT_EQ(allEntries(target), QStringList());
}

// The child that copies is stuck in a write on a share that does not answer: the app lets go of
// everything it holds, abandoning returns at once, and once the share answers the child cleans up.
TEST_P(FileCopyTest, StuckChildHoldsNothingOfTheAppAndAbandonWaitsForNothing) {
    const QString hold = path(QStringLiteral("hold"));
    const QString entered = path(QStringLiteral("entered"));
    ASSERT_TRUE(writeFile(hold, "hang"));
    options.medium = testsupport::silentShare(hold, entered, testsupport::Writes | testsupport::Removals);
    // A lock of the app's, as the one-app guard holds: the child must not keep it alive.
    const QByteArray lockPath = QFile::encodeName(path(QStringLiteral("lock")));
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    FileCopy copy;
    std::atomic<bool> returned{false};
    bool copied = true;
    std::thread worker([&] {
        copied = copy.copy(source, to, options);
        returned = true;
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return QFileInfo::exists(entered); }, 10000));
    EXPECT_EQ(prefixes(allEntries(target)), expectedWhileCopying());

    ::close(lock);
    const int again = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "the stuck child still holds the app's lock";
    ::close(again);

    const auto before = std::chrono::steady_clock::now();
    copy.abandon();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_TRUE(copy.abandoned());
    EXPECT_FALSE(returned.load());
    // Nothing could remove the partial file while the share does not answer.
    EXPECT_EQ(prefixes(allEntries(target)), expectedWhileCopying());

    ASSERT_TRUE(QFile::remove(hold));
    worker.join();
    EXPECT_FALSE(copied);
    EXPECT_EQ(allEntries(target), QStringList());
}

// The child's writes name the child first (its pid into `pidFile`), then wait while `hold` exists, as
// on a slow share. Only system calls: it runs in the child, after fork().
FileCopy::Medium namingItselfAndHeld(const QString& pidFile, const QString& hold) {
    const QByteArray pidPath = QFile::encodeName(pidFile);
    const QByteArray partPath = pidPath + ".part";
    const QByteArray holdPath = QFile::encodeName(hold);
    FileCopy::Medium medium;
    medium.write = [pidPath, partPath, holdPath](int fd, const void* data, std::size_t size) {
        struct stat st {};
        if (::lstat(pidPath.constData(), &st) != 0) {
            char text[16];
            int n = 0;
            for (pid_t p = ::getpid(); p > 0 && n < 15; p /= 10)
                text[n++] = static_cast<char>('0' + p % 10);
            for (int i = 0; i < n / 2; ++i) {
                const char t = text[i];
                text[i] = text[n - 1 - i];
                text[n - 1 - i] = t;
            }
            const int out = ::open(partPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out >= 0) {
                (void)!::write(out, text, static_cast<std::size_t>(n));
                ::close(out);
                ::rename(partPath.constData(), pidPath.constData());
            }
        }
        while (::lstat(holdPath.constData(), &st) == 0) {
            const struct timespec pause = {0, 5 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        return ::write(fd, data, size);
    };
    return medium;
}

// A session's end signals every process of the app at once, the copy's child too. The child goes on
// until the app lets the copy end or abandons it at its quit, and leaves no temporary file either way.
TEST_P(FileCopyTest, ASignalMeantForTheAppNeitherEndsTheCopyNorLeavesItsFile) {
    struct Case {
        const char* label;
        int sig;
        bool quit; // the app abandons the copy afterwards, as its quit does
    } cases[] = {
        {"SIGTERM, then the copy ends", SIGTERM, false}, {"SIGHUP, then the copy ends", SIGHUP, false},
        {"SIGINT, then the copy ends", SIGINT, false},   {"SIGQUIT, then the copy ends", SIGQUIT, false},
        {"SIGTERM, then the app quits", SIGTERM, true},  {"SIGHUP, then the app quits", SIGHUP, true},
        {"SIGINT, then the app quits", SIGINT, true},
    };
    const QString hold = path(QStringLiteral("hold"));
    const QString pidFile = path(QStringLiteral("child.pid"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(pidFile);
        ASSERT_TRUE(writeFile(hold, "hang"));
        options.medium = namingItselfAndHeld(pidFile, hold);
        FileCopy copy;
        std::atomic<bool> returned{false};
        bool copied = false;
        std::thread worker([&] {
            copied = copy.copy(source, to, options);
            returned = true;
        });
        ASSERT_TRUE(testsupport::waitFor([&] { return QFileInfo::exists(pidFile); }, 10000));
        const pid_t child = readAll(pidFile).toInt();
        ASSERT_GT(child, 0);
        EXPECT_EQ(prefixes(allEntries(target)), expectedWhileCopying());
        ASSERT_EQ(::kill(child, c.sig), 0);
        if (c.quit)
            copy.abandon();
        ASSERT_TRUE(QFile::remove(hold));
        worker.join();
        EXPECT_EQ(copied, !c.quit);
        EXPECT_EQ(allEntries(target), c.quit ? QStringList() : QStringList{QStringLiteral("copy.pdf")});
        if (!c.quit) {
            EXPECT_EQ(readAll(to), content());
        }
        QFile::remove(to);
    }
}

#ifdef DRALVEN_PLATFORM_HELPER
// The app is killed while its copy runs: the child notices that the app has gone, removes what it
// wrote and ends; nothing is left in the folder and nothing keeps running.
TEST_P(FileCopyTest, KilledAppLeavesNothingAndItsCopyEnds) {
    // Orphans of this test come to it, so the child's end can be seen and reaped here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Unreap {
        ~Unreap() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } unreap;
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const QByteArray helper = DRALVEN_PLATFORM_HELPER;
    const QByteArray from = QFile::encodeName(source);
    const QByteArray into = QFile::encodeName(to);
    const char* named = GetParam() == Temporary::Named ? "named" : "unnamed";
    const pid_t app = ::fork();
    if (app == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execl(helper.constData(), helper.constData(), "copy", from.constData(), into.constData(), named,
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(app, 0);
    ::close(out[1]);
    char line[16] = {};
    ASSERT_GT(::read(out[0], line, sizeof line - 1), 0);
    ::close(out[0]);
    EXPECT_STREQ(line, "copying\n");
    EXPECT_EQ(prefixes(allEntries(target)), expectedWhileCopying());

    ASSERT_EQ(::kill(app, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(app, &status, 0), app);
    // The copy's child, orphaned, ends by itself.
    bool childEnded = false;
    EXPECT_TRUE(testsupport::waitFor(
        [&] {
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            childEnded = childEnded || pid > 0;
            return childEnded && allEntries(target).isEmpty();
        },
        10000));
    EXPECT_EQ(allEntries(target), QStringList());
}
#endif

TEST(FileCopyLookup, FirstFreeCandidateWhateverHowManyAreTaken) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto name = [&](std::int64_t i) { return dir.filePath(QStringLiteral("name-%1").arg(i)); };
    struct Case {
        const char* label;
        int taken;          // names 0 .. taken - 1 stand there
        std::int64_t count; // candidates there are; -1: no end
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"none taken", 0, -1, 0},
        {"more taken than one batch holds", 150, -1, 150},
        {"every candidate taken", 3, 3, std::nullopt},
        {"no candidates at all", 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (int i = 0; i < c.taken; ++i)
            ASSERT_TRUE(i % 2 ? QFile::link(dir.filePath(QStringLiteral("nowhere")), name(i))
                              : writeFile(name(i), "taken")); // a link pointing nowhere is taken too
        const std::int64_t count = c.count;
        const auto found = FileCopy::firstFree([&](std::int64_t i) -> std::optional<FileCopy::Candidate> {
            if (count >= 0 && i >= count)
                return std::nullopt;
            return FileCopy::Candidate{name(i), name(i)};
        });
        EXPECT_EQ(found, c.expected);
        for (int i = 0; i < c.taken; ++i)
            QFile::remove(name(i));
    }
}

// A look at one path, made by a child: links are followed, and kind and size are told apart.
TEST(FileCopyLookup, StatusOfTellsWhatStandsThereLinksFollowed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("my file.pdf"));
    ASSERT_TRUE(writeFile(file, "12345"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("folder"))));
    ASSERT_TRUE(QFile::link(file, dir.filePath(QStringLiteral("to file"))));
    ASSERT_TRUE(
        QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("dangling"))));
    struct Case {
        const char* name;
        bool exists;
        bool regular;
        bool directory;
        std::int64_t size;
    } cases[] = {
        {"my file.pdf", true, true, false, 5}, {"folder", true, false, true, -1},
        {"to file", true, true, false, 5},     {"dangling", false, false, false, 0},
        {"missing", false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = FileCopy::statusOf(dir.filePath(QString::fromUtf8(c.name)));
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->exists, c.exists);
        EXPECT_EQ(status->regular, c.regular);
        EXPECT_EQ(status->directory, c.directory);
        if (c.size >= 0) {
            EXPECT_EQ(status->size, c.size);
        }
    }
    const auto empty = FileCopy::statusOf(QString());
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->exists);
}

INSTANTIATE_TEST_SUITE_P(Temporaries, FileCopyTest, ::testing::Values(Temporary::Unnamed, Temporary::Named),
                         [](const auto& info) {
                             return std::string(info.param == Temporary::Unnamed ? "Unnamed" : "Named");
                         });

} // namespace
