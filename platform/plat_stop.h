// A process-wide request to stop the run in progress. Signal handlers and
// buttons set it; the pipelines look at it between blocks and end the run
// with the same clean-up as a failure.
#pragma once

namespace plat {

// Safe to call from a signal handler or from another thread.
void RequestStop() noexcept;
bool StopRequested() noexcept;

// While one lives, the system's requests to end the program (an interrupt, a
// termination, the loss of its terminal) request a stop instead of killing it
// in the middle of a write; the request is cleared when it is made. When it
// goes, the former handling of those returns and a request that came
// meanwhile is made again, so that the program ends as it was asked, only
// after the run has cleaned up. One run at a time.
class TStopOnSignals {
public:
    TStopOnSignals();
    TStopOnSignals(const TStopOnSignals&) = delete;
    TStopOnSignals& operator=(const TStopOnSignals&) = delete;
    ~TStopOnSignals();

    // The signal that asked to stop, or 0.
    static int Caught() noexcept;

    // The run's result stands (its file is named): a request that came since
    // the run last looked, or comes from now on, is too late to stop it, and
    // the program is not ended for it when this goes.
    static void KeepResult() noexcept;
};

} // namespace plat
