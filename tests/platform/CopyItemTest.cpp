#include "platform/FileCopy.h"
#include "platform/FileManager.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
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
    EXPECT_EQ(allEntries(target), QStringList()) << "gone before the copying thread comes back";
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

INSTANTIATE_TEST_SUITE_P(Temporaries, FileCopyTest, ::testing::Values(Temporary::Unnamed, Temporary::Named),
                         [](const auto& info) {
                             return std::string(info.param == Temporary::Unnamed ? "Unnamed" : "Named");
                         });

} // namespace
