// Stop requests from the console: Ctrl+C, Ctrl+Break and the closing of the console
// window.
#include "platform/plat_stop.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace plat {

namespace {

std::atomic<bool> GStop{false};
std::atomic<bool> GKept{false};
std::atomic<int> GSignal{0};
// Set when the run has cleaned up; a closing console waits for it, since the
// process ends as soon as the handler returns.
HANDLE GRunEnded = nullptr;

int SignalOf(DWORD Event) {
    switch (Event) {
    case CTRL_C_EVENT:
        return SIGINT;
    case CTRL_BREAK_EVENT:
        return SIGBREAK;
    default:
        return SIGTERM;
    }
}

BOOL WINAPI OnConsoleEvent(DWORD Event) {
    if (Event != CTRL_C_EVENT && Event != CTRL_BREAK_EVENT && Event != CTRL_CLOSE_EVENT)
        return FALSE;
    int None = 0;
    GSignal.compare_exchange_strong(None, SignalOf(Event));
    GStop.store(true);
    if (Event == CTRL_CLOSE_EVENT && GRunEnded != nullptr)
        WaitForSingleObject(GRunEnded, INFINITE);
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
    GRunEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TStopOnSignals::~TStopOnSignals() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    // Nothing outside a run is ever stopped by a request left over from it.
    GStop.store(false);
    if (GRunEnded != nullptr) {
        SetEvent(GRunEnded);
        CloseHandle(GRunEnded);
        GRunEnded = nullptr;
    }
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
