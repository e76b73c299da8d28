/*
 * Checks the process-wide handler for termination signals. install claims the signal handlers, a
 * raised signal comes back as the received signal on the GUI thread, and destroying the object
 * restores the earlier dispositions. Each case first sets the signal to default or ignored, then
 * installs, raises the signal from the main thread or a fresh thread, and waits for the call.
 */
#include "platform/TerminationSignals.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QList>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>
#include <utility>

using platform::TerminationSignals;

namespace {

// Sets a plain disposition with an empty mask; it is used to put SIG_DFL or SIG_IGN in place
// before each case.
void setDisposition(int sig, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
}

// Queries the current handler without changing it, since a null new action makes sigaction only
// report.
void (*dispositionOf(int sig))(int) {
    struct sigaction action = {};
    ::sigaction(sig, nullptr, &action);
    return action.sa_handler;
}

} // namespace

// A signal reaches the installing (GUI) thread as a call, whichever thread it hit; one that was
// ignored when installing stays ignored; the old dispositions come back afterwards.
TEST(TerminationSignals, DeliversOnTheGuiThreadAndKeepsIgnoredOnesIgnored) {
    struct Case {
        const char* name;
        int sig;
        bool fromWorker;
        bool ignoredBefore;
    } cases[] = {
        {"SIGTERM on the GUI thread", SIGTERM, false, false},
        {"SIGINT on the GUI thread", SIGINT, false, false},
        {"SIGHUP on a worker thread", SIGHUP, true, false},
        {"SIGTERM on a worker thread", SIGTERM, true, false},
        {"SIGHUP ignored by whoever started us (nohup)", SIGHUP, false, true},
        {"SIGINT ignored (a background job)", SIGINT, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The disposition each case must find again once the handler object is destroyed.
        auto* const before = c.ignoredBefore ? SIG_IGN : SIG_DFL;
        setDisposition(c.sig, before);
        {
            TerminationSignals handler;
            ASSERT_TRUE(handler.install());
            TerminationSignals second;
            EXPECT_FALSE(second.install()); // one owner of the process's handlers
            QList<std::pair<int, QThread*>> got;
            QObject::connect(&handler, &TerminationSignals::received, [&](int sig) {
                got.append({sig, QThread::currentThread()});
            });
            // The worker thread raises the signal off the GUI thread, and join keeps the sends in
            // order.
            const auto send = [&](int sig) {
                if (c.fromWorker)
                    std::thread([sig] { ::raise(sig); }).join();
                else
                    ::raise(sig);
            };
            send(c.sig);
            // An ignored signal gives nothing; the SIGTERM after it shows the pipe was read past it.
            if (c.ignoredBefore)
                send(SIGTERM);
            // A long limit, because the call arrives only through the GUI event loop.
            ASSERT_TRUE(testsupport::waitFor([&] { return !got.isEmpty(); }, 10000));
            // One more turn of the loop would show any duplicate delivery before the count is
            // checked.
            QCoreApplication::processEvents();
            ASSERT_EQ(got.size(), 1);
            EXPECT_EQ(got[0].first, c.ignoredBefore ? SIGTERM : c.sig);
            EXPECT_EQ(got[0].second, QCoreApplication::instance()->thread());
            // While installed, an ignored signal must still read as SIG_IGN, and a handled one
            // must not.
            EXPECT_EQ(dispositionOf(c.sig) == SIG_IGN, c.ignoredBefore);
        }
        EXPECT_EQ(dispositionOf(c.sig), before);
        // Ignored cases also raise SIGTERM, so it must be back to default as well.
        EXPECT_EQ(dispositionOf(SIGTERM), SIG_DFL);
    }
}
