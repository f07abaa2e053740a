// The control model's layout scale.
#include "ui/ui_controls.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

// Runs ui::Scale over a table of value, DPI and expected result: 17 at 144 is 25.5 and must give
// 26, and -17 must give -26.
TEST(UiControls, ScaleRoundsHalvesAwayFromZero) {
    const std::tuple<int, int, int> Cases[] = {
        {500, 96, 500}, {500, 144, 750}, {17, 144, 26}, {-17, 144, -26},
        {83, 120, 104}, {1, 72, 1},      {0, 192, 0},   {27, 192, 54},
    };
    for (const auto& [Value, Dpi, Scaled] : Cases) {
        EXPECT_EQ(ui::Scale(Value, Dpi), Scaled) << Value << " at " << Dpi;
    }
}

} // namespace
