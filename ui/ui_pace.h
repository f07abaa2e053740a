// How often a run's progress reaches a window. The pipelines report after
// every block, thousands of times a second; a window that brought its controls
// up to date and handled its events at each of them would spend more time on
// that than the run spends on its work. A few dozen passes a second keep the
// bar and the status line moving and answer a click or a key well within a
// tenth of a second.
#pragma once

#include <chrono>
#include <optional>

namespace ui {

class TProgressPace {
public:
    using TClock = std::chrono::steady_clock;

    // The least time between two passes: 30 a second.
    static constexpr TClock::duration Gap = std::chrono::milliseconds(33);

    // True when a pass is due at Now: at the first call, and then once Gap
    // has passed since the last pass it allowed.
    bool Due(TClock::time_point Now = TClock::now());

private:
    std::optional<TClock::time_point> FLast;
};

} // namespace ui
