#include "platform/FileManager.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
        // More than one read buffer, so the copy loop runs more than once.
        QByteArray bytes;
        for (int i = 0; i < 200000; ++i)
            bytes += char('a' + i % 26);
        return bytes;
    }

    QTemporaryDir dir_;
    QString source;
    QString target;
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

} // namespace
