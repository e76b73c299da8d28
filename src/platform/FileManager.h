#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace platform {

// File operations as the app's classes expect them: errors are values, copies never overwrite.
class FileManager {
  public:
    // True when a file or folder exists at the path, links followed: a link that points nowhere is
    // nothing. False for the empty path.
    static bool fileExists(const QString& path);
    // True when any entry stands at the path itself, a link (dangling or not) included: the test for
    // "may a new file take this name". False for the empty path.
    static bool itemExists(const QString& path);
    static bool isDirectory(const QString& path);
    // Size in bytes of the file at the path; none when it cannot be inspected or is no regular file.
    static std::optional<std::int64_t> fileSize(const QString& path);
    // Creates the folder, with missing parents when asked; new folders get the given permissions.
    static bool createDirectory(const QString& path, bool withIntermediateDirectories,
                                unsigned permissions = 0755);
    // Removes a file, or a folder with its contents.
    static bool removeItem(const QString& path);
    // The folder's own entries, hidden ones (leading dot) left out, as full paths; none when it cannot be
    // listed.
    static std::optional<QStringList> visibleEntries(const QString& folder);
    // Copies a file; fails when the source is missing or anything stands at the destination (a dangling
    // link too: the copy never writes through a link) or it cannot be written.
    // The copy is made in a temporary file and linked into place only while the name is still free,
    // so no half-written file ever stands under the final name (FileCopy, which a worker can run).
    static bool copyItem(const QString& from, const QString& to);
};

} // namespace platform
