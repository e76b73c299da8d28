/*
 * Maps queue-style calls onto Qt. Main-thread blocks go through the application object's event
 * queue, global blocks go to Qt's global pool, and reader and lookup blocks go to two pools that
 * are never destroyed. Reader, lookup and serial-queue blocks all raise one shared atomic count
 * when queued and lower it once they have finished or been dropped, and busyReaders reports that
 * count. SerialQueue runs its blocks on one detached thread that shares its state, so the thread
 * outlives the queue object.
 */
#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// Raised when a block is queued, not when it starts, so waiting blocks count too.
std::atomic<int> readers{0};

// Never deleted: deleting a pool waits for its threads, which is exactly what must not happen.
QThreadPool* readerPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // Half the ideal thread count, but at least two: eight cores give four threads.
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
        return p;
    }();
    return pool;
}

// Its threads only wait on children; many may wait at once on shares that stopped answering.
QThreadPool* lookupPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(64);
        return p;
    }();
    return pool;
}

void startCounted(QThreadPool* pool, std::function<void()> block) {
    ++readers;
    pool->start([block = std::move(block)]() mutable {
        // The block is moved out and then cleared, which destroys its captures before the
        // decrement, so a count of zero means none of them is still alive.
        auto run = std::move(block);
        run();
        run = nullptr; // its captures go before the count drops
        --readers;
    });
}

} // namespace

void dispatchMainAsync(std::function<void()> block) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
}

void dispatchGlobalAsync(std::function<void()> block) {
    QThreadPool::globalInstance()->start(std::move(block));
}

bool waitForGlobalQueue(int timeoutMs) {
    return QThreadPool::globalInstance()->waitForDone(timeoutMs);
}

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void dispatchReaderAsync(std::function<void()> block) {
    startCounted(readerPool(), std::move(block));
}

// Reports the pool's limit, not how many threads are busy.
int readerThreads() {
    return readerPool()->maxThreadCount();
}

void dispatchLookupAsync(std::function<void()> block) {
    startCounted(lookupPool(), std::move(block));
}

int busyReaders() {
    return readers.load();
}

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> blocks;
    bool closed = false;
};

SerialQueue::SerialQueue() : state_(std::make_shared<State>()) {
    std::thread([state = state_] {
        std::unique_lock lock(state->mutex);
        for (;;) {
            // The predicate is checked before waiting, so a notification sent while no one was
            // waiting is not lost.
            state->wake.wait(lock, [&] { return state->closed || !state->blocks.empty(); });
            // Empty here only once closed: the destructor clears the queue before it sets closed.
            if (state->blocks.empty())
                return; // closed and drained
            auto block = std::move(state->blocks.front());
            state->blocks.pop_front();
            // Unlocked while the block runs, so async and cancelPending on other threads do not
            // wait for it.
            lock.unlock();
            block();
            block = nullptr; // whatever it captured goes on this thread, before the count drops
            --readers;
            lock.lock();
        }
    }).detach();
}

SerialQueue::~SerialQueue() {
    std::lock_guard lock(state_->mutex);
    // Dropped blocks never ran, so their share of the count is taken back here; a running block
    // lowers the count itself.
    readers -= static_cast<int>(state_->blocks.size());
    state_->blocks.clear();
    state_->closed = true;
    state_->wake.notify_all();
}

void SerialQueue::async(std::function<void()> block) {
    std::lock_guard lock(state_->mutex);
    ++readers;
    state_->blocks.push_back(std::move(block));
    state_->wake.notify_all();
}

void SerialQueue::cancelPending() {
    std::lock_guard lock(state_->mutex);
    readers -= static_cast<int>(state_->blocks.size());
    state_->blocks.clear();
}

} // namespace platform
