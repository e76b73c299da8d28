#include "platform/TerminationSignals.h"

#include <QSocketNotifier>
#include <QVarLengthArray>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::array handledSignals{SIGTERM, SIGHUP, SIGINT};

// What the handler reads: lock-free atomics only.
std::atomic<int> writeEnd{-1};
std::atomic<pid_t> ownerPid{0};

// The pipe stays for the life of the process, so a handler still running on another thread never
// writes into a descriptor that was closed and handed out again.
int readEnd = -1;

std::atomic<bool> taken{false};
struct sigaction previous[handledSignals.size()] = {};
bool replaced[handledSignals.size()] = {};

void onTerminationSignal(int sig) {
    const int savedErrno = errno;
    if (::getpid() != ownerPid.load(std::memory_order_relaxed)) {
        // A child between fork and exec still has our handler: let it end the way it would have.
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(sig, &fallback, nullptr);
        ::raise(sig);
        errno = savedErrno;
        return;
    }
    const int fd = writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(sig);
        // A full pipe means a quit is pending already: dropping the byte loses nothing.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

bool ignored(const struct sigaction& action) {
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {}

TerminationSignals::~TerminationSignals() {
    if (!installed_)
        return;
    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        if (replaced[i])
            ::sigaction(handledSignals[i], &previous[i], nullptr);
        replaced[i] = false;
    }
    delete notifier_.data();
    // Whatever arrived and was not read yet belonged to this installation.
    char discard[64];
    while (::read(readEnd, discard, sizeof discard) > 0) {
    }
    taken = false;
}

bool TerminationSignals::install() {
    if (installed_)
        return true;
    bool expected = false;
    if (!taken.compare_exchange_strong(expected, true))
        return false;
    if (readEnd < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            taken = false;
            return false;
        }
        readEnd = fds[0];
        writeEnd = fds[1];
    }
    ownerPid = ::getpid();

    notifier_ = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::drain);

    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        struct sigaction current = {};
        ::sigaction(handledSignals[i], nullptr, &current);
        // Whoever started us asked for this one to be ignored (nohup, a background job): keep it so.
        if (ignored(current)) {
            replaced[i] = false;
            continue;
        }
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        replaced[i] = ::sigaction(handledSignals[i], &action, &previous[i]) == 0;
    }
    installed_ = true;
    return true;
}

void TerminationSignals::drain() {
    // Read everything first: a slot may quit the app, and this object with it.
    QVarLengthArray<unsigned char, 16> arrived;
    unsigned char buffer[64];
    for (;;) {
        const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
        if (n > 0) {
            arrived.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    const QPointer<TerminationSignals> self(this);
    for (const unsigned char sig : arrived) {
        if (!self)
            return;
        emit received(sig);
    }
}

} // namespace platform
