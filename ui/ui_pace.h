// How often a run's progress reaches a window. The pipelines report after
// every block, thousands of times a second; a window that brought its controls
// up to date and handled its events at each of them would spend more time on
// that than the run spends on its work. A few dozen passes a second keep the
// bar and the status line moving and answer a click or a key well within a
// tenth of a second. Showing the progress costs more than handling the events
// (under Wine painting the bar takes a few milliseconds on a busy machine),
// so a Win32 window shows it on a pace of its own, about 10 times a second.
#pragma once

#include <chrono>
#include <optional>

namespace ui {

class TProgressPace {
public:
    using TClock = std::chrono::steady_clock;

    // The least time between two passes over the events: 30 a second.
    static constexpr TClock::duration Gap = std::chrono::milliseconds(33);
    // The least time between two showings of the progress. GTK paints only
    // when its frame clock asks, so its windows get the progress at every
    // pass, or the few frames of a short run would show a stale bar; a Win32
    // bar paints when it is set, which costs more, so it gets every third.
#ifdef _WIN32
    static constexpr TClock::duration ShowGap = 3 * Gap;
#else
    static constexpr TClock::duration ShowGap = Gap;
#endif

    explicit TProgressPace(TClock::duration AGap = Gap) : FGap(AGap) {}

    // True when a pass is due at Now: at the first call, and then once the
    // gap has passed since the last pass it allowed.
    bool Due(TClock::time_point Now = TClock::now());

private:
    TClock::duration FGap;
    std::optional<TClock::time_point> FLast;
};

} // namespace ui
