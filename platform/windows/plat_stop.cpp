// Stop requests from the console: Ctrl+C, Ctrl+Break and the closing of the console
// window.
#include "platform/plat_stop.h"

#include "platform/windows/plat_win.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace plat {

namespace {

std::atomic<bool> GStop{false};
std::atomic<bool> GKept{false};
std::atomic<int> GSignal{0};

BOOL WINAPI OnConsoleEvent(DWORD Event) {
    const int Signal = win::SignalOfConsoleEvent(Event);
    if (Signal == 0)
        return FALSE;
    int None = 0;
    GSignal.compare_exchange_strong(None, Signal);
    GStop.store(true);
    win::HoldOnClose(Event);
    return TRUE;
}

} // namespace

void RequestStop() noexcept {
    GStop.store(true);
}

bool StopRequested() noexcept {
    return GStop.load(std::memory_order_relaxed);
}

TStopOnSignals::TStopOnSignals() {
    GStop.store(false);
    GKept.store(false);
    GSignal.store(0);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TStopOnSignals::~TStopOnSignals() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    // Nothing outside a run is ever stopped by a request left over from it.
    GStop.store(false);
    if (const int Signal = GSignal.exchange(0); Signal != 0 && !GKept.exchange(false))
        std::raise(Signal);
    GKept.store(false);
}

int TStopOnSignals::Caught() noexcept {
    return GSignal.load();
}

void TStopOnSignals::KeepResult() noexcept {
    GKept.store(true);
}

} // namespace plat
