#include "platform/plat_stop.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(StopOnSignals, ARequestLastsForTheRunOnly) {
    EXPECT_FALSE(plat::StopRequested());
    {
        const plat::TStopOnSignals Run;
        EXPECT_FALSE(plat::StopRequested());
        plat::RequestStop();
        EXPECT_TRUE(plat::StopRequested());
        EXPECT_EQ(plat::TStopOnSignals::Caught(), 0);
    }
    EXPECT_FALSE(plat::StopRequested());
}

// The signal only asks; the program ends as it asked once the run is over.
TEST(StopOnSignalsDeathTest, EachSignalStopsTheRunThenEndsTheProgram) {
    for (const int Signal : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EXIT(
            {
                {
                    const plat::TStopOnSignals Run;
                    std::raise(Signal);
                    if (!plat::StopRequested() || plat::TStopOnSignals::Caught() != Signal) {
                        std::_Exit(1);
                    }
                }
                std::_Exit(0);
            },
            ::testing::KilledBySignal(Signal), "")
            << Signal;
    }
}

// A run whose result stands is too far along to be stopped: the signal that
// came before its result was kept, or after, ends nothing.
TEST(StopOnSignalsDeathTest, AResultKeptIsNotEndedByTheSignal) {
    for (const bool Before : {true, false}) {
        EXPECT_EXIT(
            {
                {
                    const plat::TStopOnSignals Run;
                    if (Before) {
                        std::raise(SIGTERM);
                    }
                    plat::TStopOnSignals::KeepResult();
                    if (!Before) {
                        std::raise(SIGTERM);
                    }
                }
                // The next run starts afresh.
                const plat::TStopOnSignals Next;
                std::_Exit(plat::StopRequested() ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "")
            << Before;
    }
}

TEST(StopOnSignals, ASignalTheProgramIgnoresStaysIgnored) {
    const auto Former = std::signal(SIGHUP, SIG_IGN);
    {
        const plat::TStopOnSignals Run;
        std::raise(SIGHUP);
        EXPECT_FALSE(plat::StopRequested());
    }
    std::signal(SIGHUP, Former);
}

} // namespace
