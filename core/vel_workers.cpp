/*
 * Runs a group of threads that stop together when one fails, and keeps the process-wide worker
 * setting and live count. Start runs a body on a new thread; an exception from it goes to Fail,
 * which keeps the first error and calls Stop, whose hooks tell the other threads to end. Join
 * waits for them all and rethrows that error.
 */
#include "core/vel_workers.h"

#include "platform/plat_cpu.h"

namespace vel {

namespace {

std::atomic<int> GWorkerCount{0};
std::atomic<int> GLiveWorkers{0};

} // namespace

int WorkerCount() noexcept {
    const int Set = GWorkerCount.load(std::memory_order_relaxed);
    // Zero means no setting, so the processor count decides.
    return Set > 0 ? Set : plat::UsableCpuCount();
}

void SetWorkerCount(int Count) noexcept {
    GWorkerCount.store(Count > 0 ? Count : 0, std::memory_order_relaxed);
}

int LiveWorkerCount() noexcept {
    return GLiveWorkers.load(std::memory_order_acquire);
}

TWorkerGroup::~TWorkerGroup() {
    // Stop comes first: joining threads that still wait for work could block forever.
    Stop();
    JoinAll();
}

// Hooks must be added before the first Start, since a failing thread may walk this list without a
// lock.
void TWorkerGroup::OnStop(std::function<void()> Hook) {
    FHooks.push_back(std::move(Hook));
}

void TWorkerGroup::Start(std::function<void()> Body) {
    // Counted before the thread exists, so that no moment shows it gone
    // while it runs.
    GLiveWorkers.fetch_add(1, std::memory_order_acq_rel);
    try {
        FThreads.emplace_back([this, Work = std::move(Body)] {
            try {
                Work();
            } catch (...) {
                Fail(std::current_exception());
            }
            GLiveWorkers.fetch_sub(1, std::memory_order_acq_rel);
        });
    } catch (...) {
        GLiveWorkers.fetch_sub(1, std::memory_order_acq_rel);
        // No thread to be had: the threads already started must not wait for
        // work that will never come.
        Stop();
        throw;
    }
}

void TWorkerGroup::Fail(std::exception_ptr Error) noexcept {
    {
        const std::lock_guard Lock(FMutex);
        if (!FError) {
            FError = std::move(Error);
        }
    }
    Stop();
}

void TWorkerGroup::Stop() noexcept {
    // The exchange lets only the first caller run the hooks.
    if (FStopped.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    for (const auto& Hook : FHooks) {
        Hook();
    }
}

void TWorkerGroup::JoinAll() noexcept {
    for (std::thread& T : FThreads) {
        if (T.joinable()) {
            T.join();
        }
    }
    FThreads.clear();
}

void TWorkerGroup::Join() {
    JoinAll();
    std::exception_ptr Error;
    {
        const std::lock_guard Lock(FMutex);
        // Taking the error out means a second Join does not raise it again.
        Error = std::exchange(FError, nullptr);
    }
    if (Error) {
        std::rethrow_exception(Error);
    }
}

} // namespace vel
