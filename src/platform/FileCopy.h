#pragma once

#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>

struct stat;

namespace platform {

// One copy of a file into a new name, made so that the final name only ever holds the whole copy:
// never over anything that stands there, never through a link, the usual permissions.
// Every call into the target folder is made by a child process: a thread inside a call on a share
// that stopped answering cannot be ended, not even by SIGKILL, and would keep the app's process
// alive; a child can be left behind. The calling thread (a worker) waits only on the child's
// socket and its exit; another thread may abandon the copy without waiting for anything.
class FileCopy {
  public:
    // The calls the child makes on the target folder. They run in the child, after fork() (or, for
    // statusOf, in a child sharing the app's memory): only async-signal-safe calls. Tests hand in
    // ones that fail or do not return; empty ones are the system's own.
    struct Medium {
        std::function<int(const char* path, struct stat* st)> lstat; // the free-name lookup
        std::function<int(const char* path, struct stat* st)> stat;  // a look at a file, links followed
        std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
        std::function<int(int fd)> fsync;
        std::function<int(const char* path)> unlink; // the named temporary file's removal
    };
    struct Options {
        // Called on the copying thread after each chunk has been written, with the bytes copied so
        // far; false stops the copy, which then fails and leaves nothing behind.
        std::function<bool(std::int64_t copied)> keepGoing;
        // Off: write into a named temporary file even where an unnamed one could be had (the way
        // FUSE, NFS and FAT folders are written).
        bool unnamedTemporary = true;
        Medium medium;
    };

    // One name a copy may take: free when nothing stands at `check` (links not followed; the empty
    // path is free), written at `to`.
    struct Candidate {
        QString check;
        QString to;
    };
    // Candidate `index` (from 0), or none past the last one. Asked on the copying thread, in batches,
    // so a rule without an end works.
    using Candidates = std::function<std::optional<Candidate>(std::int64_t index)>;

    struct Result {
        enum class Outcome { Copied, Taken, Failed };
        Outcome outcome = Outcome::Failed;
        std::int64_t index = -1; // the candidate chosen, when one was free
    };

    FileCopy();
    ~FileCopy();
    FileCopy(const FileCopy&) = delete;
    FileCopy& operator=(const FileCopy&) = delete;

    // Copies `from` to the first free candidate: Taken when every one is taken; Failed when the
    // source is missing or no regular file, anything stands at the candidate's `to`, the copy cannot
    // be written whole, or it was stopped or abandoned. Once only.
    Result copyToFirstFree(const QString& from, const Candidates& candidates, const Options& options);
    // Copies `from` to `to`; false when it could not (as above, `to` taken included).
    bool copy(const QString& from, const QString& to, const Options& options);
    bool copy(const QString& from, const QString& to) { return copy(from, to, Options{}); }

    // The first free candidate, looked up by a child; none when all are taken or the lookup failed.
    static std::optional<std::int64_t> firstFree(const Candidates& candidates, const Medium& medium = {});

    // What stands at a path, links followed.
    struct Status {
        bool exists = false;
        bool regular = false;
        bool directory = false;
        std::int64_t size = 0;
        bool onFuse = false; // asked for with `fileSystem`
    };
    // Looks at `path` in a child, as the copy looks into its folder; none when no child could look.
    // The calling thread waits for that child alone. With `fileSystem`, it also asks whether the
    // file is on a FUSE mount (one more call to a share's server).
    static std::optional<Status> statusOf(const QString& path, const Medium& medium = {},
                                          bool fileSystem = false);

    // From any thread, at once: the copy stops at its next chunk and fails. The child removes its
    // named temporary file and ends; while the medium does not answer, it waits there, and the
    // copying thread with it, but nothing else does.
    void abandon();
    bool abandoned() const { return abandoned_; }

    // From any thread: how long the rest of the copy takes at the pace it has kept since its first
    // chunk, so a quit can tell whether it will be done in the time it may wait. None until that pace
    // is known (fewer than two chunks written, or none since the first).
    std::optional<std::int64_t> remainingMs() const;
    // From any thread: no chunk has come for a second at least, and for well past the time its pace
    // says one takes (four times that), so the medium is not pausing but has stopped. False until a
    // chunk has come, and once every byte is written (the medium's final sync has no chunks to count).
    bool stalled() const;

    // Where the copy has got to; written on the copying thread.
    struct Pace {
        std::atomic<std::int64_t> total{-1};
        std::atomic<std::int64_t> startAtNs{0}; // when the name was found and the copy began
        std::atomic<std::int64_t> firstCopied{-1};
        std::atomic<std::int64_t> firstAtNs{0};
        std::atomic<std::int64_t> copied{0};
        std::atomic<std::int64_t> lastAtNs{0};
    };

  private:
    std::atomic<bool> abandoned_{false};
    Pace pace_;
    int abandonRead_ = -1; // readable (or hung up, once the app is gone) when the copy is abandoned
    int abandonWrite_ = -1;
};

} // namespace platform
