#pragma once

// Small measuring tools shared by the benchmarks.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <functional>

namespace bench {

inline double msSince(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Runs the event loop until `done` holds or the time runs out. Unlike QTest::qWaitFor it never
// sleeps on the GUI thread, so it adds no stall of its own to what a heartbeat sees.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// A timer on the GUI thread every 10 ms; the largest gap between two ticks is the longest stall.
class Heartbeat {
  public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            maxGapNs_ = std::max(maxGapNs_, now - lastNs_);
            lastNs_ = now;
            ++ticks_;
        });
    }
    void start() {
        clock_.start();
        lastNs_ = 0;
        maxGapNs_ = 0;
        ticks_ = 0;
        timer_.start();
    }
    // Starts a new window of measurement from now, keeping the timer running.
    void restartWindow() {
        lastNs_ = clock_.nsecsElapsed();
        maxGapNs_ = 0;
        ticks_ = 0;
    }
    void stop() {
        stoppedGapNs_ = openGapNs();
        timer_.stop();
    }
    // The gap still open counts too: a stall that has not ended yet is a stall.
    double maxGapMs() const {
        const qint64 open = timer_.isActive() ? openGapNs() : stoppedGapNs_;
        return static_cast<double>(std::max(maxGapNs_, open)) / 1e6;
    }
    qint64 ticks() const { return ticks_; }

  private:
    qint64 openGapNs() const { return clock_.nsecsElapsed() - lastNs_; }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 maxGapNs_ = 0;
    qint64 stoppedGapNs_ = 0;
    qint64 ticks_ = 0;
};

} // namespace bench
