#pragma once

#include <functional>
#include <memory>

namespace platform {

// The main queue: runs the block later on the GUI thread; blocks run in the order posted.
void dispatchMainAsync(std::function<void()> block);
// The global queue of default quality of service: runs the block on a pool thread.
void dispatchGlobalAsync(std::function<void()> block);
// Waits up to `timeoutMs` for the global queue to have no block queued or running; true once it has.
bool waitForGlobalQueue(int timeoutMs);
// True on the GUI thread.
bool isMainThread();

// Reading files (opening and rendering PDFs) runs here, on a pool of its own that the app never
// waits for: a reader stuck for a minute on a broken file must not hold up quitting.
void dispatchReaderAsync(std::function<void()> block);
// How many reader blocks run at once; the rest queue.
int readerThreads();
// Calls into the user's folders wait here, each made by a child process (FileCopy's): on a pool of
// their own with room for many, so a share that holds one never delays a picture or another look.
// Counted as a reader: the app never waits for one at exit.
void dispatchLookupAsync(std::function<void()> block);
// Reader blocks queued or running now, serial queues' included. While any is, the process ends
// without running its static destructors (the block may still be using the library's globals).
int busyReaders();

// One thread of its own running blocks in the order queued, for work that must stay on one thread
// (a Poppler document is never shared across threads). Counted as a reader. Destroying the queue
// drops the blocks that have not started; one that runs finishes on its own, waited for by no one.
class SerialQueue {
  public:
    SerialQueue();
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> block);
    // Drops the blocks that have not started yet.
    void cancelPending();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform
