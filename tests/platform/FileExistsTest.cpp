/*
 * Checks that FileManager::fileExists resolves symbolic links and answers for their target, while
 * itemExists answers for the directory entry itself. The cases cover plain files, folders, and
 * links to targets that exist, are missing, or loop.
 */
#include "platform/FileManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using platform::FileManager;

namespace {

// "Is there something to use here" follows links; "is this name taken" does not.
TEST(FileExists, FollowsLinksWhileItemExistsLooksAtTheNameItself) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto at = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        bool fileExists;
        bool itemExists;
    } cases[] = {
        {"file",
         [](const QString& p) {
             QFile f(p);
             return f.open(QIODevice::WriteOnly);
         },
         true, true},
        {"folder", [](const QString& p) { return QDir().mkpath(p); }, true, true},
        {"link to a file", [&](const QString& p) { return QFile::link(at("file"), p); }, true, true},
        {"link to a folder", [&](const QString& p) { return QFile::link(at("folder"), p); }, true, true},
        {"link pointing nowhere", [&](const QString& p) { return QFile::link(at("nowhere"), p); }, false,
         true},
        {"link to a link pointing nowhere",
         [&](const QString& p) { return QFile::link(at("link pointing nowhere"), p); }, false, true},
        {"link to itself", [](const QString& p) { return QFile::link(p, p); }, false, true},
        {"nothing", [](const QString&) { return true; }, false, false},
    };
    // Cases are made in table order inside one directory, and later links point at paths earlier
    // cases created. Reordering the table would therefore change the expected answers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = at(c.name);
        // A dangling link or a link to itself never resolves, so fileExists is false while the
        // name is still taken. The "nothing" case creates no entry at all.
        ASSERT_TRUE(c.make(path));
        EXPECT_EQ(FileManager::fileExists(path), c.fileExists);
        EXPECT_EQ(FileManager::itemExists(path), c.itemExists);
    }
    // An empty path counts as nothing for both checks.
    EXPECT_FALSE(FileManager::fileExists(QString()));
    EXPECT_FALSE(FileManager::itemExists(QString()));
}

} // namespace
