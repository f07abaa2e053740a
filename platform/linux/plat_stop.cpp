// Stop requests from SIGINT, SIGTERM and SIGHUP.
#include "platform/plat_stop.h"

#include <atomic>
#include <csignal>
#include <cstring>

namespace plat {

namespace {

constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> GStop{false};
std::atomic<bool> GKept{false};
std::atomic<int> GSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

struct sigaction GFormer[std::size(Signals)];

extern "C" void OnStopSignal(int Signal) {
    int None = 0;
    GSignal.compare_exchange_strong(None, Signal);
    GStop.store(true);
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
    struct sigaction Action;
    std::memset(&Action, 0, sizeof Action);
    Action.sa_handler = OnStopSignal;
    sigemptyset(&Action.sa_mask);
    // Restarted calls: a stop is noticed between blocks, not as a failed read.
    Action.sa_flags = SA_RESTART;
    for (size_t I = 0; I < std::size(Signals); ++I) {
        sigaction(Signals[I], nullptr, &GFormer[I]);
        // A signal the program was started to ignore (nohup) stays ignored.
        if (GFormer[I].sa_handler != SIG_IGN) {
            sigaction(Signals[I], &Action, nullptr);
        }
    }
}

TStopOnSignals::~TStopOnSignals() {
    for (size_t I = 0; I < std::size(Signals); ++I) {
        sigaction(Signals[I], &GFormer[I], nullptr);
    }
    // Nothing outside a run is ever stopped by a request left over from it.
    GStop.store(false);
    if (const int Signal = GSignal.exchange(0); Signal != 0 && !GKept.exchange(false)) {
        std::raise(Signal);
    }
    GKept.store(false);
}

int TStopOnSignals::Caught() noexcept {
    return GSignal.load();
}

void TStopOnSignals::KeepResult() noexcept {
    GKept.store(true);
}

} // namespace plat
