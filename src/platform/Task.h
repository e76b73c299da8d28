#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>

class QProcess;

namespace platform {

class Pipe;

// An external process started directly (no shell, one argv element per argument) on the calling
// thread. Standard output goes to a Pipe when one is set; standard input, standard error, the
// environment and the working folder are the parent's own.
// The process never outlives its parent: it gets SIGKILL when the launching thread (which waits
// for it) or the whole parent process ends, however it ends. It leads a process group of its own,
// so terminate() reaches the processes it started as well.
class Task {
  public:
    enum class TerminationReason { Exit, UncaughtSignal };

    Task();
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    void setLaunchPath(const QString& path) { launchPath_ = path; }
    void setArguments(const QStringList& arguments) { arguments_ = arguments; }
    void setStandardOutput(std::shared_ptr<Pipe> pipe) { standardOutput_ = std::move(pipe); }
    // Runs once, on the launching thread, after the process has exited (never when it did not start).
    void setTerminationHandler(std::function<void(const Task&)> handler) {
        terminationHandler_ = std::move(handler);
    }

    // Starts the process; false when it could not be started (then no handler runs).
    bool launch();
    // Returns once the process has exited (or at once when it never started), running a local
    // event loop on the calling thread meanwhile so that notifications posted there arrive.
    void waitUntilExit();

    // On the launching thread.
    bool isRunning() const;
    // Exit code, or the signal number for an uncaught signal; meaningful after exit.
    int terminationStatus() const { return terminationStatus_; }
    TerminationReason terminationReason() const { return terminationReason_; }
    // True once terminate() was asked for this task.
    bool terminationRequested() const;

    // Thread-safe: asks the running process's group to stop (SIGTERM) and kills it (SIGKILL) when
    // the process is still there after `graceMs`; once the process has gone, whatever is left in its
    // group is killed. The request runs on the launching thread's event loop.
    void terminate(int graceMs = 2000);

    // The process id once launched (also its process group id); 0 before.
    qint64 processIdentifier() const { return pid_; }

    // How every signal that stops a task reaches its process or group: kill(2), unless a test stands
    // in a writer that no signal reaches yet (one asleep in a call on a share that stopped answering).
    using SignalSender = int (*)(pid_t target, int sig);
    static void setSignalSender(SignalSender sender);

  private:
    static void signalGroup(qint64 pid, int sig);

    QString launchPath_;
    QStringList arguments_;
    std::shared_ptr<Pipe> standardOutput_;
    std::function<void(const Task&)> terminationHandler_;

    mutable std::mutex mutex_; // guards process_ against terminate() from other threads
    QProcess* process_ = nullptr;
    bool started_ = false;
    bool exited_ = false;
    bool failed_ = false;
    bool terminationRequested_ = false;
    qint64 pid_ = 0;
    int terminationStatus_ = 0;
    TerminationReason terminationReason_ = TerminationReason::Exit;
};

} // namespace platform
