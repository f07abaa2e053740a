// The pace of a run's passes over a window: the first at once, then one per
// gap, however often the run reports.
#include "ui/ui_pace.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ui::TProgressPace;
using namespace std::chrono_literals;

TEST(UiPace, FirstReportIsDueThenOnePerGap) {
    const TProgressPace::TClock::time_point T0{};
    struct TCase {
        const char* Name;
        std::vector<TProgressPace::TClock::duration> At;
        std::vector<bool> Due;
    };
    const auto Gap = TProgressPace::Gap;
    const TCase Cases[] = {
        {"at once", {0ms}, {true}},
        {"inside the gap", {0ms, 1ms, Gap - 1ns}, {true, false, false}},
        {"at the gap", {0ms, Gap}, {true, true}},
        // The next gap counts from the pass allowed, not from the reports
        // refused in between.
        {"from the last pass",
         {0ms, Gap - 1ms, Gap, 2 * Gap - 1ms, 2 * Gap},
         {true, false, true, false, true}},
        {"a long pause", {0ms, 10 * Gap, 10 * Gap + 1ms}, {true, true, false}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TProgressPace Pace;
        std::vector<bool> Due;
        for (const auto At : C.At) {
            Due.push_back(Pace.Due(T0 + At));
        }
        EXPECT_EQ(Due, C.Due);
    }
}

TEST(UiPace, AGapOfItsOwn) {
    const TProgressPace::TClock::time_point T0{};
    const TProgressPace::TClock::duration Gap = 3 * TProgressPace::Gap;
    TProgressPace Show(Gap);
    EXPECT_TRUE(Show.Due(T0));
    EXPECT_FALSE(Show.Due(T0 + TProgressPace::Gap));
    EXPECT_FALSE(Show.Due(T0 + Gap - 1ns));
    EXPECT_TRUE(Show.Due(T0 + Gap));
}

} // namespace
