#pragma once

#include "platform/FileCopy.h"
#include "platform/Url.h"

#include <QString>
#include <QUrl>
#include <functional>

namespace platform {

// The desktop's workspace: open a link with the user's handler, reveal a file in the file viewer.
class Workspace {
  public:
    using OpenHandler = std::function<bool(const QUrl&)>;
    // Gets its answer later, on the GUI thread, or never (a file viewer that does not answer).
    using RevealDone = std::function<void(bool shown)>;
    // A reveal: it calls `done` once with the answer, at once or later, or never.
    using RevealHandler = std::function<void(const QString& path, const QString& rootPath, RevealDone done)>;

    // Opens the URL with the desktop's handler for its scheme; false when nothing took it.
    static bool openURL(const platform::Url& url);
    // Shows the file selected in the file viewer (org.freedesktop.FileManager1 over the session bus),
    // falling back to opening its folder. An empty path opens `rootedAtPath` instead.
    // Returns at once; `done` runs later on the GUI thread (never inside this call), false when the
    // file does not exist or nothing could show it. A file viewer that does not answer within the
    // time-out gets the folder opened instead; a handler that never answers never calls `done`.
    static void selectFile(const QString& path, const QString& rootedAtPath, RevealDone done);

    // Replace what the two operations do (tests); an empty function restores the desktop's own.
    static void setOpenHandler(OpenHandler handler);
    static void setRevealHandler(RevealHandler handler);
    // The desktop's reveal looks at the file (or the root folder) first. That look is made off the GUI
    // thread by a child process (FileCopy::statusOf): a share that stopped answering right after a
    // save holds that child alone. Tests hand in one that holds; empty restores it.
    using FileLookup = std::function<std::optional<FileCopy::Status>(const QString& path)>;
    static void setFileLookup(FileLookup lookup);

    // How long a D-Bus call to the file viewer may take before we fall back.
    static constexpr int dbusTimeoutMs = 3000;
};

} // namespace platform
