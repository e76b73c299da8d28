#include "platform/Pipe.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

Pipe::Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    readFd_ = fds[0];
    writeFd_ = fds[1];
    // Reads never block past what is there; availableData() waits with poll() instead.
    ::fcntl(readFd_, F_SETFL, ::fcntl(readFd_, F_GETFL) | O_NONBLOCK);
}

Pipe::~Pipe() {
    stopNotifying();
    closeWritingEnd();
    if (readFd_ >= 0)
        ::close(readFd_);
}

void Pipe::closeWritingEnd() {
    if (writeFd_ >= 0) {
        ::close(writeFd_);
        writeFd_ = -1;
    }
}

QByteArray Pipe::availableData() {
    QByteArray data;
    if (readFd_ < 0)
        return data;
    pollfd pfd{readFd_, POLLIN, 0};
    while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(readFd_, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // 0: end of output; EAGAIN: nothing more for now
    }
    return data;
}

bool Pipe::readableNow() const {
    if (readFd_ < 0)
        return false;
    pollfd pfd{readFd_, POLLIN, 0};
    int rc;
    while ((rc = ::poll(&pfd, 1, 0)) < 0 && errno == EINTR) {
    }
    return rc > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR));
}

void Pipe::waitForDataInBackgroundAndNotify() {
    if (readFd_ < 0)
        return;
    armed_ = true;
    if (notifier_ && notifier_->thread() != QThread::currentThread()) {
        // Armed before on another thread: that notifier is not ours to touch from here.
        QObject::disconnect(notifier_, nullptr, nullptr, nullptr);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (!notifier_) {
        // Threads Qt did not start get their event dispatcher with their first event loop.
        if (!QAbstractEventDispatcher::instance())
            QEventLoop ensureDispatcher;
        notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { notify(); });
    }
    notifier_->setEnabled(true);
}

void Pipe::addDataAvailableObserver(std::function<void()> block) {
    observers_.push_back(std::move(block));
}

void Pipe::notify() {
    if (!armed_)
        return;
    armed_ = false;
    if (notifier_)
        notifier_->setEnabled(false);
    // Observers may re-arm or add observers while we call them.
    const auto observers = observers_;
    for (const auto& block : observers) {
        if (block)
            block();
    }
}

void Pipe::deliverPendingNotifications() {
    while (armed_ && readableNow())
        notify();
}

void Pipe::stopNotifying() {
    armed_ = false;
    if (!notifier_)
        return;
    if (notifier_->thread() == QThread::currentThread()) {
        delete notifier_;
    } else {
        // Cut it loose first (thread-safe) so a late activation cannot reach us.
        QObject::disconnect(notifier_, nullptr, nullptr, nullptr);
        notifier_->deleteLater();
    }
    notifier_ = nullptr;
}

} // namespace platform
