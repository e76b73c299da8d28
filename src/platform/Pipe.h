#pragma once

#include <QByteArray>
#include <QPointer>
#include <functional>
#include <vector>

class QSocketNotifier;

namespace platform {

// An unnamed pipe whose writing end becomes a child's standard output and whose reading end
// the parent watches. Notifications follow the one-shot model of a file handle: arming asks
// for one "data available" call, delivered on the thread that armed it when bytes can be read
// or the output has ended; nothing more comes until it is armed again.
class Pipe {
  public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool isValid() const { return readFd_ >= 0; }

    // The writing end, for the process that writes into the pipe; -1 once closed.
    int writingDescriptor() const { return writeFd_; }
    // The parent closes its copy of the writing end once the writer has it, so that the
    // reading end sees the end of the output when the writer is done.
    void closeWritingEnd();

    // The bytes that can be read now (waiting for the first one when none is there yet);
    // empty once the output has ended.
    QByteArray availableData();

    // Arms the reading end once, on the calling thread (which must run an event loop to be told).
    void waitForDataInBackgroundAndNotify();
    // Called on the arming thread for every delivered notification, in the order added.
    void addDataAvailableObserver(std::function<void()> block);

    // Delivers at once, on the calling thread, the notifications that are due now (armed and
    // readable), for as long as the observers keep re-arming. Used after the writer has exited.
    void deliverPendingNotifications();
    // Stops watching the reading end; safe to call on the thread that armed it.
    void stopNotifying();

  private:
    void notify();
    bool readableNow() const;

    int readFd_ = -1;
    int writeFd_ = -1;
    bool armed_ = false;
    QPointer<QSocketNotifier> notifier_;
    std::vector<std::function<void()>> observers_;
};

} // namespace platform
