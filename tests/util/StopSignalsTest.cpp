// Ctrl+C and SIGTERM as a request to stop, in this process.
#include "util/StopSignals.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace corvane::test {
namespace {

void (*HandlerOf(int signal))(int) {
    struct sigaction action {};
    ::sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

TEST(StopSignalsTest, FirstSignalSetsTheFlagASecondEndsTheProcess) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ::signal(SIGINT, SIG_IGN);  // the handling before, to come back
        std::atomic<bool> stop{false};
        {
            TStopOnSignals signals(stop);
            EXPECT_EQ(signals.Signal(), 0);
            ::raise(signal);
            EXPECT_TRUE(stop);
            EXPECT_EQ(signals.Signal(), signal);
            // The next one takes the default action: the process ends.
            EXPECT_EQ(HandlerOf(SIGINT), SIG_DFL);
            EXPECT_EQ(HandlerOf(SIGTERM), SIG_DFL);
        }
        EXPECT_EQ(HandlerOf(SIGINT), SIG_IGN);
        ::signal(SIGINT, SIG_DFL);
    }
}

}  // namespace
}  // namespace corvane::test
