// Worker threads for the pipelines: how many to start, small bounded queues
// between stages, and a group of threads whose first failure stops the rest
// and reaches the thread that waits for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace vel {

// The threads a pipeline may keep busy: the processors the process may use,
// unless a benchmark or a test set a count. 1 means no worker threads at all.
int WorkerCount() noexcept;
// 0 returns to the processor count.
void SetWorkerCount(int Count) noexcept;
// Threads of every worker group whose body has not yet returned: a run that
// ends, however it ends, leaves zero behind once its group has joined.
int LiveWorkerCount() noexcept;

// A queue of at most Capacity items between two threads. Push waits for room
// and Pop for an item, so the faster side waits for the slower and memory
// stays bounded.
template <class T>
class TBoundedQueue {
public:
    explicit TBoundedQueue(size_t Capacity) : FCapacity(Capacity > 0 ? Capacity : 1) {}
    TBoundedQueue(const TBoundedQueue&) = delete;
    TBoundedQueue& operator=(const TBoundedQueue&) = delete;

    // False once the queue is closed; the item is then dropped.
    bool Push(T Item) {
        std::unique_lock Lock(FMutex);
        FNotFull.wait(Lock, [this] { return FClosed || FItems.size() < FCapacity; });
        if (FClosed) {
            return false;
        }
        FItems.push_back(std::move(Item));
        FNotEmpty.notify_one();
        return true;
    }

    // The next item; nothing once the queue is closed and empty.
    std::optional<T> Pop() {
        std::unique_lock Lock(FMutex);
        FNotEmpty.wait(Lock, [this] { return FClosed || !FItems.empty(); });
        if (FItems.empty()) {
            return std::nullopt;
        }
        T Item = std::move(FItems.front());
        FItems.pop_front();
        FNotFull.notify_one();
        return Item;
    }

    // The producer is done: Pop still delivers what is queued, then nothing.
    void Close() {
        const std::lock_guard Lock(FMutex);
        FClosed = true;
        FNotEmpty.notify_all();
        FNotFull.notify_all();
    }

    // The run is over: what is queued is dropped and every waiter wakes.
    void Cancel() {
        std::deque<T> Dropped;
        {
            const std::lock_guard Lock(FMutex);
            FClosed = true;
            Dropped.swap(FItems);
            FNotEmpty.notify_all();
            FNotFull.notify_all();
        }
    }

private:
    const size_t FCapacity;
    std::mutex FMutex;
    std::condition_variable FNotEmpty;
    std::condition_variable FNotFull;
    std::deque<T> FItems;
    bool FClosed = false;
};

// Threads started for one run. The first exception a thread raises is kept,
// the group counts as stopped and the stop hooks run, so that threads waiting
// on a queue wake and end; Join hands that exception to the waiting thread.
// Destroying the group stops and joins every thread, so none outlives a run
// that ends early.
class TWorkerGroup {
public:
    TWorkerGroup() = default;
    TWorkerGroup(const TWorkerGroup&) = delete;
    TWorkerGroup& operator=(const TWorkerGroup&) = delete;
    ~TWorkerGroup();

    // Hooks run once, on the first failure or Stop, before Start is called.
    void OnStop(std::function<void()> Hook);
    void Start(std::function<void()> Body);
    void Stop() noexcept;
    bool Stopped() const noexcept { return FStopped.load(std::memory_order_acquire); }
    // Waits for every thread, then raises the first failure, if any.
    void Join();

private:
    void Fail(std::exception_ptr Error) noexcept;
    void JoinAll() noexcept;

    std::vector<std::thread> FThreads;
    std::vector<std::function<void()>> FHooks;
    std::mutex FMutex;
    std::exception_ptr FError;
    std::atomic<bool> FStopped{false};
};

} // namespace vel
