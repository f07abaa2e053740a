// A process-wide request to stop the run in progress. Signal handlers and
// buttons set it; the pipelines look at it between blocks and end the run
// with the same clean-up as a failure.
#pragma once

namespace plat {

// Safe to call from a signal handler or from another thread.
void RequestStop() noexcept;
bool StopRequested() noexcept;

// While one lives, SIGINT, SIGTERM and SIGHUP request a stop instead of
// killing the program in the middle of a write; the request is cleared when
// it is made. When it goes, the former handling of the three returns and a
// signal that came meanwhile is raised again, so that the program ends as
// the signal asked, only after the run has cleaned up. One run at a time.
class TStopOnSignals {
public:
    TStopOnSignals();
    TStopOnSignals(const TStopOnSignals&) = delete;
    TStopOnSignals& operator=(const TStopOnSignals&) = delete;
    ~TStopOnSignals();

    // The signal that asked to stop, or 0.
    static int Caught() noexcept;
};

} // namespace plat
