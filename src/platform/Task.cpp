#include "platform/Task.h"

#include "platform/Pipe.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<Task::SignalSender> signalSender{&::kill};

int send(pid_t target, int sig) {
    return signalSender.load()(target, sig);
}

} // namespace

void Task::setSignalSender(SignalSender sender) {
    signalSender = sender ? sender : &::kill;
}

Task::Task() = default;

Task::~Task() {
    QProcess* process = nullptr;
    {
        std::lock_guard lock(mutex_);
        process = process_;
        process_ = nullptr;
    }
    if (process) {
        // A task dropped while its process runs does not leave it (or its group) behind.
        if (process->state() != QProcess::NotRunning) {
            signalGroup(pid_, SIGKILL);
            process->waitForFinished(5000);
        }
        delete process;
    }
}

void Task::signalGroup(qint64 pid, int sig) {
    if (pid <= 0)
        return;
    // The child leads its own group; should that have failed, the process alone is reached.
    if (send(static_cast<pid_t>(-pid), sig) != 0)
        send(static_cast<pid_t>(pid), sig);
}

bool Task::launch() {
    if (started_ || failed_ || launchPath_.isEmpty())
        return false;
    // QProcess watches its child through the thread's event dispatcher; threads Qt did not start
    // get one with their first event loop, which must come before start().
    if (!QAbstractEventDispatcher::instance())
        QEventLoop ensureDispatcher;
    auto* process = new QProcess;
    process->setProgram(launchPath_);
    process->setArguments(arguments_);
    // Both output channels are the parent's; standard output is then pointed at our pipe in the child.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    const int outFd = standardOutput_ ? standardOutput_->writingDescriptor() : -1;
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([outFd, parent] {
        // Runs in the child between fork and exec. Qt starts the child with a vfork-style clone
        // (CLONE_VM | CLONE_VFORK): this runs in the app's own memory while the launching thread
        // waits, so it writes no memory beyond its own stack frame, and makes only
        // async-signal-safe calls.
        // Its own process group, so that stopping it reaches whatever it starts.
        ::setpgid(0, 0);
        // Out of the terminal's foreground group now: writing to it must not stop the writer.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGTTOU, &ignore, nullptr);
        // Dies with the thread that forked it, which waits for it for its whole life, so with the
        // app however the app ends. This survives the exec (not of set-user-ID programs).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have gone before the line above: then nobody is left to kill us.
        if (::getppid() != parent)
            ::_exit(127);
        if (outFd == STDOUT_FILENO)
            ::fcntl(STDOUT_FILENO, F_SETFD, 0);
        else if (outFd >= 0)
            ::dup2(outFd, STDOUT_FILENO);
    });
    QObject::connect(
        process, &QProcess::finished, process, [this](int exitCode, QProcess::ExitStatus status) {
            if (exited_)
                return;
            exited_ = true;
            terminationReason_ =
                status == QProcess::CrashExit ? TerminationReason::UncaughtSignal : TerminationReason::Exit;
            terminationStatus_ = exitCode;
            // Asked to stop and its leader is gone: what it started and left in its group goes too.
            if (terminationRequested() && pid_ > 0)
                send(static_cast<pid_t>(-pid_), SIGKILL);
            if (terminationHandler_)
                terminationHandler_(*this);
        });
    QObject::connect(process, &QProcess::errorOccurred, process, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            failed_ = true;
    });
    {
        std::lock_guard lock(mutex_);
        process_ = process;
    }
    process->start();
    pid_ = process->processId();
    const bool started = process->waitForStarted(-1);
    // The child holds its own copy of the writing end now (or never will).
    if (standardOutput_)
        standardOutput_->closeWritingEnd();
    if (!started) {
        failed_ = true;
        return false;
    }
    started_ = true;
    return true;
}

void Task::waitUntilExit() {
    QProcess* process = nullptr;
    {
        std::lock_guard lock(mutex_);
        process = process_;
    }
    if (!process || !started_ || exited_ || failed_)
        return;
    QEventLoop loop;
    QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
    // A process that fails never finishes: end the wait on its error too.
    QObject::connect(process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    if (!exited_ && !failed_)
        loop.exec();
}

bool Task::isRunning() const {
    return started_ && !exited_ && !failed_;
}

bool Task::terminationRequested() const {
    std::lock_guard lock(mutex_);
    return terminationRequested_;
}

void Task::terminate(int graceMs) {
    std::lock_guard lock(mutex_);
    if (!process_)
        return;
    terminationRequested_ = true;
    QProcess* process = process_;
    // Queued to the process's own thread: QProcess is not thread-safe. Posted events die with it.
    // While the process is not reaped its pid, and so its group id, cannot be anyone else's.
    QMetaObject::invokeMethod(
        process,
        [process, graceMs] {
            if (process->state() == QProcess::NotRunning)
                return;
            signalGroup(process->processId(), SIGTERM);
            QTimer::singleShot(graceMs, process, [process] {
                if (process->state() != QProcess::NotRunning)
                    signalGroup(process->processId(), SIGKILL);
            });
        },
        Qt::QueuedConnection);
}

} // namespace platform
