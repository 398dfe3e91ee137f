// Every stop signal reaches the one handler, and the handlers before come back.
#include "sys/Signals.h"

#include <gtest/gtest.h>

namespace {

// A signal handler may assign this type, and volatile makes the test read what the handler stored.
volatile std::sig_atomic_t caught = 0;
extern "C" void onTestSignal(int signal) { caught = signal; }

TEST(StopHandlers, EveryStopSignalReachesTheHandlerAndTheOldOnesComeBack) {
    StopHandlers previous;
    installStopHandler(onTestSignal, &previous);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        // Cleared so that a signal which misses the handler leaves 0 here. raise returns after the
        // handler has run in this thread.
        caught = 0;
        ASSERT_EQ(std::raise(signal), 0);
        EXPECT_EQ(caught, signal);
        struct sigaction now {};
        // A null new action makes this a query that changes no handler.
        sigaction(signal, nullptr, &now);
        EXPECT_TRUE(now.sa_flags & SA_RESTART) << signal;
    }
    restoreStopHandlers(previous);
    for (int i = 0; i < kStopSignalCount; ++i) {
        struct sigaction now {};
        sigaction(kStopSignals[i], nullptr, &now);
        EXPECT_EQ(now.sa_handler, previous.before[i].sa_handler) << kStopSignals[i];
    }
}

}  // namespace
