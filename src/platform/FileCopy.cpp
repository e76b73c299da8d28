#include "platform/FileCopy.h"

#include "platform/SocketIo.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <linux/limits.h>
#include <linux/magic.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Closes the descriptor on every way out.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// 0666 less the umask. umask() cannot be read without setting it, which would race with threads
// creating files meanwhile, so it is read from /proc where it can be.
mode_t usualMode() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return 0666 & ~static_cast<mode_t>(mask);
            }
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// What the child tells the copying thread, one fixed-size message each.
struct Report {
    enum Kind : std::int32_t { Progress, Free, NoneFree, Copied, Failed };
    std::int32_t kind = Failed;
    std::int32_t index = -1; // in the batch
    std::int64_t copied = 0;
};

constexpr int kBatch = 64;
constexpr std::size_t kChunk = std::size_t(1) << 18;

// Everything the child needs, made before fork(): after it, the child allocates nothing.
struct ChildJob {
    std::vector<QByteArray> checks;
    std::vector<QByteArray> targets;
    int source = -1; // none: a lookup only
    char* buffer = nullptr;
    mode_t mode = 0644;
    bool unnamed = false;
    int abandon = -1;
    const FileCopy::Medium* medium = nullptr;
};

// ---- In the child: async-signal-safe calls only. ----

void report(int socket, Report::Kind kind, int index = -1, std::int64_t copied = 0) {
    Report r;
    r.kind = kind;
    r.index = index;
    r.copied = copied;
    socketio::sendAll(socket, &r, sizeof r);
}

std::size_t length(const char* s) {
    std::size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Appends `text` at `at` in `out` (PATH_MAX + 64 bytes); false when it does not fit.
bool append(char* out, std::size_t& at, const char* text, std::size_t n) {
    if (at + n + 1 > PATH_MAX + 64)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        out[at++] = text[i];
    out[at] = '\0';
    return true;
}

void closeAllBut(int a, int b, int c) {
    int keep[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (keep[j] < keep[i]) {
                const int t = keep[i];
                keep[i] = keep[j];
                keep[j] = t;
            }
    unsigned from = 0;
    const auto closeRange = [](unsigned first, unsigned last) {
        if (first > last)
            return;
        if (::syscall(SYS_close_range, first, last, 0) != 0) // kernels before 5.9
            for (unsigned fd = first; fd <= last && fd < 65536; ++fd)
                ::close(static_cast<int>(fd));
    };
    for (const int fd : keep) {
        if (fd < 0 || static_cast<unsigned>(fd) < from)
            continue;
        if (static_cast<unsigned>(fd) > from)
            closeRange(from, static_cast<unsigned>(fd) - 1);
        from = static_cast<unsigned>(fd) + 1;
    }
    closeRange(from, ~0U);
}

void resetSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &action, nullptr);
    // A report to an app that has gone, or a file over the size limit, is an error to clean up
    // after, not a death that leaves the temporary file.
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);
    ::sigaction(SIGXFSZ, &action, nullptr);
    // A session's end signals every process of the app at once. The child ends only when the app
    // abandons the copy or goes (its socket closes), and removes its temporary file first.
    for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        ::sigaction(sig, &action, nullptr);
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
}

class Child {
  public:
    Child(const ChildJob& job, int socket) : job_(job), socket_(socket) {}

    void run() {
        int chosen = -1;
        for (std::size_t i = 0; i < job_.checks.size(); ++i) {
            struct stat st {};
            if (job_.checks[i].isEmpty() || lstat(job_.checks[i].constData(), &st) != 0) {
                chosen = static_cast<int>(i);
                break;
            }
        }
        if (chosen < 0) {
            report(socket_, Report::NoneFree);
            return;
        }
        report(socket_, Report::Free, chosen);
        if (job_.source < 0)
            return;
        report(socket_, copyTo(job_.targets[static_cast<std::size_t>(chosen)].constData()) ? Report::Copied
                                                                                           : Report::Failed);
    }

  private:
    int lstat(const char* path, struct stat* st) const {
        return job_.medium->lstat ? job_.medium->lstat(path, st) : ::lstat(path, st);
    }
    int unlink(const char* path) const {
        return job_.medium->unlink ? job_.medium->unlink(path) : ::unlink(path);
    }
    bool writeAll(int fd, const char* data, std::size_t size) const {
        while (size > 0) {
            const ssize_t n =
                job_.medium->write ? job_.medium->write(fd, data, size) : ::write(fd, data, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool abandoned() const {
        struct pollfd p = {job_.abandon, POLLIN, 0};
        return job_.abandon >= 0 && ::poll(&p, 1, 0) > 0;
    }
    // After each chunk: on only when the copying thread says so; not when the copy was abandoned or
    // the app has gone.
    bool goOn(std::int64_t copied) const {
        report(socket_, Report::Progress, -1, copied);
        struct pollfd p[2] = {{socket_, POLLIN, 0}, {job_.abandon, POLLIN, 0}};
        for (;;) {
            const int n = ::poll(p, job_.abandon >= 0 ? 2 : 1, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || p[1].revents)
                return false;
            char go = 0;
            const ssize_t got = ::read(socket_, &go, 1);
            if (got < 0 && errno == EINTR)
                continue;
            return got == 1 && !abandoned();
        }
    }
    bool fail(int out) {
        ::close(out);
        if (temporary_[0])
            unlink(temporary_);
        return false;
    }

    bool copyTo(const char* to) {
        struct stat st {};
        if (!to[0] || lstat(to, &st) == 0)
            return false;
        // The folder: what comes before the last slash.
        char folder[PATH_MAX + 64];
        std::size_t at = 0;
        const std::size_t toLength = length(to);
        std::size_t slash = toLength;
        while (slash > 0 && to[slash - 1] != '/')
            --slash;
        if (slash == 0 ? !append(folder, at, ".", 1) : !append(folder, at, to, slash > 1 ? slash - 1 : 1))
            return false;

        // An unnamed file (O_TMPFILE) has no name to leave behind, even when the app is killed midway.
        // Where the file system has none (FUSE, NFS, FAT: EOPNOTSUPP, EISDIR, ...), a hidden named
        // file stands in.
        int out = -1;
        bool unnamed = false;
        if (job_.unnamed) {
            out = ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
            unnamed = out >= 0;
        }
        if (!unnamed && !openNamed(folder, at, out))
            return false;

        std::int64_t copied = 0;
        for (;;) {
            const ssize_t n = ::pread(job_.source, job_.buffer, kChunk, copied);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(out);
            if (n == 0)
                break;
            if (!writeAll(out, job_.buffer, static_cast<std::size_t>(n)))
                return fail(out); // disk full, medium gone
            copied += n;
            if (!goOn(copied))
                return fail(out);
        }
        // A medium that fails on the way to the disk says so here, not at the write.
        const int synced = job_.medium->fsync ? job_.medium->fsync(out) : ::fsync(out);
        if (synced != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
            return fail(out);
        // A temporary file is private (0600); the copy gets the permissions a new file usually has.
        ::fchmod(out, job_.mode);
        if (abandoned())
            return fail(out);

        if (unnamed) {
            // linkat() fails when the final name is taken (a link pointing nowhere included), so
            // nothing that stands there is ever replaced or written through.
            char self[64];
            std::size_t selfAt = 0;
            char digits[16];
            int d = 0;
            for (int fd = out; d == 0 || fd > 0; fd /= 10)
                digits[d++] = static_cast<char>('0' + fd % 10);
            append(self, selfAt, "/proc/self/fd/", 14);
            while (d > 0)
                append(self, selfAt, &digits[--d], 1);
            const bool linked = ::linkat(AT_FDCWD, self, AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0;
            ::close(out);
            return linked;
        }
        if (::link(temporary_, to) == 0) {
            ::close(out);
            unlink(temporary_);
            return true;
        }
        if (errno == EEXIST || lstat(to, &st) == 0)
            return fail(out);
        // Folders without hard links (some removable media): move the finished copy into place,
        // refusing a name taken meanwhile where the file system can tell.
        ::close(out);
        if (::renameat2(AT_FDCWD, temporary_, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL || lstat(to, &st) == 0 || ::rename(temporary_, to) != 0) {
                unlink(temporary_);
                return false;
            }
        }
        return true;
    }

    // A hidden file of our own in the folder, its name made here: mkostemp() is not safe after fork().
    bool openNamed(const char* folder, std::size_t folderLength, int& out) {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::size_t at = 0;
        if (!append(temporary_, at, folder, folderLength) || !append(temporary_, at, "/.dralven-copy-", 15))
            return false;
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^
                             (static_cast<std::uint64_t>(::getpid()) << 32) ^
                             static_cast<std::uint64_t>(now.tv_sec);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::size_t end = at;
            for (int i = 0; i < 6; ++i) {
                seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
                append(temporary_, end, &letters[(seed >> 33) % 62], 1);
            }
            out = ::open(temporary_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (out >= 0)
                return true;
            if (errno != EEXIST)
                break;
        }
        temporary_[0] = '\0';
        return false;
    }

    const ChildJob& job_;
    int socket_;
    char temporary_[PATH_MAX + 64] = {}; // the named temporary file while it exists
};

// A look at one path, links followed, made by a child that shares the app's memory (statusOf).
struct LookJob {
    const char* path = nullptr;
    const FileCopy::Medium* medium = nullptr;
    bool fileSystem = false;
    int result = -1;
    struct stat st {};
    bool onFuse = false;
    bool done = false;
};

constexpr std::size_t kLookStack = std::size_t(1) << 18;

int lookInChild(void* arg) {
    auto* job = static_cast<LookJob*>(arg);
    resetSignals();          // its own dispositions: the app's are not shared
    closeAllBut(-1, -1, -1); // its descriptor table is a copy: it keeps none of the app's
    job->result = job->medium->stat ? job->medium->stat(job->path, &job->st) : ::stat(job->path, &job->st);
    struct statfs fs {};
    job->onFuse =
        job->result == 0 && job->fileSystem && ::statfs(job->path, &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC;
    job->done = true;
    ::_exit(0);
}

// Runs `job` in a child that shares our memory; this thread waits, suspended, until it has ended:
// no copy of the app's page tables (a fork of a large app takes milliseconds), and its answer is
// simply written into `job`. It starts with every signal blocked, so none of the app's handlers
// runs in it before it has its own. False when no child could be started or it did not finish.
bool runLook(LookJob& job) {
    std::unique_ptr<char[]> stack(new char[kLookStack]);
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::clone(lookInChild, stack.get() + kLookStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &job);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return job.done;
}

// ---- On the copying thread. ----

std::int64_t monotonicNs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Runs one batch in a child and waits for its end: the child's socket and its exit are all it
// waits on, and a child ends however stuck its medium was, once the medium answers.
Report runChild(const ChildJob& job, const FileCopy::Options* options, const std::atomic<bool>* abandoned,
                FileCopy::Pace* pace = nullptr) {
    Report outcome;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return outcome;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Its own process group: a Ctrl+C meant for the app does not cut the clean-up short.
        ::setpgid(0, 0);
        resetSignals();
        // Never the app's lock or any other descriptor of the app's: only its own three.
        closeAllBut(job.source, pair[1], job.abandon);
        Child child(job, pair[1]);
        child.run();
        ::_exit(0);
    }
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        return outcome;
    }
    bool stopped = false;
    Report r;
    while (socketio::receiveAll(pair[0], &r, sizeof r)) {
        switch (r.kind) {
        case Report::Progress: {
            if (pace) {
                const std::int64_t now = monotonicNs();
                if (pace->firstCopied < 0) {
                    pace->firstAtNs = now;
                    pace->firstCopied = r.copied;
                }
                pace->copied = r.copied;
                pace->lastAtNs = now;
            }
            if (stopped)
                break;
            const bool go = !abandoned->load() && (!options->keepGoing || options->keepGoing(r.copied)) &&
                            !abandoned->load();
            if (go && socketio::sendAll(pair[0], "g", 1))
                break;
            stopped = true;
            ::shutdown(pair[0], SHUT_WR); // the child sees it and cleans up
            break;
        }
        case Report::Free:
            if (pace && job.source >= 0)
                pace->startAtNs = monotonicNs();
            outcome.index = r.index;
            outcome.kind = job.source < 0 ? Report::Free : outcome.kind;
            break;
        case Report::NoneFree:
        case Report::Copied:
        case Report::Failed:
            outcome.kind = r.kind;
            break;
        }
    }
    ::close(pair[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (outcome.kind == Report::Copied && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        outcome.kind = Report::Failed;
    return outcome;
}

// The next batch of candidates from `first`; `last` once the rule has no more.
void takeBatch(const FileCopy::Candidates& candidates, std::int64_t first, ChildJob& job, bool& last) {
    job.checks.clear();
    job.targets.clear();
    last = false;
    for (int i = 0; i < kBatch; ++i) {
        const auto candidate = candidates ? candidates(first + i) : std::nullopt;
        if (!candidate) {
            last = true;
            return;
        }
        job.checks.push_back(QFile::encodeName(candidate->check));
        job.targets.push_back(QFile::encodeName(candidate->to));
    }
}

const std::atomic<bool> kNeverAbandoned{false};

} // namespace

FileCopy::FileCopy() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        abandonRead_ = fds[0];
        abandonWrite_ = fds[1];
    }
}

FileCopy::~FileCopy() {
    for (const int fd : {abandonRead_, abandonWrite_})
        if (fd >= 0)
            ::close(fd);
}

FileCopy::Result FileCopy::copyToFirstFree(const QString& from, const Candidates& candidates,
                                           const Options& options) {
    Result result;
    // The source lives in the app's own working folder: it is opened here.
    Descriptor in(from.isEmpty() ? -1 : ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (abandoned() || abandonRead_ < 0 || in.get() < 0 || ::fstat(in.get(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return result;
    pace_.total = static_cast<std::int64_t>(st.st_size);

    std::vector<char> buffer(kChunk);
    ChildJob job;
    job.source = in.get();
    job.buffer = buffer.data();
    job.mode = usualMode();
    // Linking an unnamed file into place goes through /proc.
    job.unnamed = options.unnamedTemporary && ::access("/proc/self/fd", X_OK) == 0;
    job.abandon = abandonRead_;
    job.medium = &options.medium;
    for (std::int64_t first = 0;; first += kBatch) {
        bool last = false;
        takeBatch(candidates, first, job, last);
        if (job.checks.empty()) {
            result.outcome = Result::Outcome::Taken;
            return result;
        }
        const Report r = runChild(job, &options, &abandoned_, &pace_);
        if (r.kind == Report::NoneFree && !last && !abandoned())
            continue;
        if (r.kind == Report::NoneFree)
            result.outcome = abandoned() ? Result::Outcome::Failed : Result::Outcome::Taken;
        else
            result.outcome = r.kind == Report::Copied ? Result::Outcome::Copied : Result::Outcome::Failed;
        if (r.index >= 0)
            result.index = first + r.index;
        return result;
    }
}

bool FileCopy::copy(const QString& from, const QString& to, const Options& options) {
    const auto only = [&to](std::int64_t index) -> std::optional<Candidate> {
        if (index > 0)
            return std::nullopt;
        return Candidate{to, to};
    };
    return copyToFirstFree(from, only, options).outcome == Result::Outcome::Copied;
}

std::optional<std::int64_t> FileCopy::firstFree(const Candidates& candidates, const Medium& medium) {
    ChildJob job;
    job.medium = &medium;
    Options options;
    for (std::int64_t first = 0;; first += kBatch) {
        bool last = false;
        takeBatch(candidates, first, job, last);
        if (job.checks.empty())
            return std::nullopt;
        const Report r = runChild(job, &options, &kNeverAbandoned);
        if (r.kind == Report::Free && r.index >= 0)
            return first + r.index;
        if (r.kind != Report::NoneFree || last)
            return std::nullopt;
    }
}

std::optional<FileCopy::Status> FileCopy::statusOf(const QString& path, const Medium& medium,
                                                   bool fileSystem) {
    LookJob job;
    const QByteArray native = QFile::encodeName(path);
    job.path = native.constData();
    job.medium = &medium;
    job.fileSystem = fileSystem;
    if (native.isEmpty())
        return Status{};
    if (!runLook(job))
        return std::nullopt;
    Status found;
    if (job.result == 0) {
        found.exists = true;
        found.regular = S_ISREG(job.st.st_mode);
        found.directory = S_ISDIR(job.st.st_mode);
        found.size = static_cast<std::int64_t>(job.st.st_size);
        found.onFuse = job.onFuse;
    }
    return found;
}

std::optional<std::int64_t> FileCopy::remainingMs() const {
    const std::int64_t first = pace_.firstCopied;
    const std::int64_t copied = pace_.copied;
    const std::int64_t total = pace_.total;
    const std::int64_t spentNs = pace_.lastAtNs - pace_.firstAtNs;
    if (first < 0 || total < 0 || copied <= first || spentNs <= 0)
        return std::nullopt;
    const double bytesPerNs = double(copied - first) / double(spentNs);
    return static_cast<std::int64_t>(double(std::max<std::int64_t>(total - copied, 0)) / bytesPerNs / 1e6);
}

bool FileCopy::stalled() const {
    const std::int64_t first = pace_.firstCopied;
    const std::int64_t copied = pace_.copied;
    const std::int64_t firstAt = pace_.firstAtNs;
    const std::int64_t lastAt = pace_.lastAtNs;
    const std::int64_t startAt = pace_.startAtNs;
    if (first <= 0 || copied >= pace_.total)
        return false;
    // How long one chunk takes at the pace kept so far; with one chunk only, the time it took.
    double chunkNs = 0;
    if (copied > first && lastAt > firstAt)
        chunkNs = double(lastAt - firstAt) * double(kChunk) / double(copied - first);
    else if (startAt > 0 && firstAt > startAt)
        chunkNs = double(firstAt - startAt) * double(kChunk) / double(first);
    else
        return false;
    // Media pause far longer than a chunk takes (writeback, a stick's flush, a server's answer) and
    // a slow one's pauses last a few of its chunks: only silence that long, and a second at least,
    // says it stopped.
    constexpr double kChunksSilent = 4;
    constexpr double kFloorNs = 1e9;
    return double(monotonicNs() - lastAt) >= std::max(kChunksSilent * chunkNs, kFloorNs);
}

void FileCopy::abandon() {
    abandoned_ = true;
    // One byte in a pipe the child watches; never full (nothing reads it), never blocking.
    if (abandonWrite_ >= 0)
        (void)!::write(abandonWrite_, "x", 1);
}

} // namespace platform
