#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

// One copy of a file into a new name, made so that the final name only ever holds the whole copy:
// never over anything that stands there, never through a link, the usual permissions. It runs on
// the calling thread (a worker: a slow medium takes seconds); another thread may abandon it.
class FileCopy {
  public:
    struct Options {
        // Called after each chunk has been written, with the bytes copied so far; false stops the
        // copy, which then fails and leaves nothing behind.
        std::function<bool(std::int64_t copied)> keepGoing;
        // Off: write into a named temporary file even where an unnamed one could be had (the way
        // FUSE, NFS and FAT folders are written).
        bool unnamedTemporary = true;
    };

    FileCopy() = default;
    FileCopy(const FileCopy&) = delete;
    FileCopy& operator=(const FileCopy&) = delete;

    // Copies `from` to `to`; false when the source is missing or no regular file, anything stands at
    // `to`, the copy cannot be written whole, or it was stopped or abandoned. Once only.
    bool copy(const QString& from, const QString& to, const Options& options);
    bool copy(const QString& from, const QString& to) { return copy(from, to, Options{}); }

    // From any thread: the copy stops at its next chunk and fails. A named temporary file goes at
    // once, so nothing is left in the folder even when the copying thread is stuck in a write and
    // the process ends before it comes back.
    void abandon();
    bool abandoned() const;

  private:
    bool setTemporaryName(const QByteArray& name);
    // Forgets the temporary name, removing the file under it unless it was moved into place.
    void dropTemporaryName(bool removeFile = true);

    mutable std::mutex mutex_;
    bool abandoned_ = false;
    QByteArray temporaryName_; // the named temporary file while it exists
};

} // namespace platform
