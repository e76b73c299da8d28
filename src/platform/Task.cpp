#include "platform/Task.h"

#include "platform/Pipe.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

Task::Task() = default;

Task::~Task() {
    QProcess* process = nullptr;
    {
        std::lock_guard lock(mutex_);
        process = process_;
        process_ = nullptr;
    }
    if (process) {
        // A task dropped while its process runs does not leave it behind.
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
        delete process;
    }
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
    if (outFd >= 0) {
        process->setChildProcessModifier([outFd] {
            // Runs in the child between fork and exec: only async-signal-safe calls.
            if (outFd == STDOUT_FILENO)
                ::fcntl(STDOUT_FILENO, F_SETFD, 0);
            else
                ::dup2(outFd, STDOUT_FILENO);
        });
    }
    QObject::connect(
        process, &QProcess::finished, process, [this](int exitCode, QProcess::ExitStatus status) {
            if (exited_)
                return;
            exited_ = true;
            terminationReason_ =
                status == QProcess::CrashExit ? TerminationReason::UncaughtSignal : TerminationReason::Exit;
            terminationStatus_ = exitCode;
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
    QMetaObject::invokeMethod(
        process,
        [process, graceMs] {
            if (process->state() == QProcess::NotRunning)
                return;
            process->terminate();
            QTimer::singleShot(graceMs, process, [process] {
                if (process->state() != QProcess::NotRunning)
                    process->kill();
            });
        },
        Qt::QueuedConnection);
}

} // namespace platform
