// The worker count under a CPU affinity that sched_setaffinity sets, and the
// queue's waits, seen where the kernel shows a thread waiting.
#include "core/vel_workers.h"
#include "platform/plat_cpu.h"
#include "tests/support/thread_state.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <optional>
#include <thread>

namespace {

// The count follows the affinity (as taskset sets it), and a count set by a
// benchmark wins until it is cleared.
TEST(VelWorkers, WorkerCountFollowsTheAffinity) {
    cpu_set_t Old;
    ASSERT_EQ(sched_getaffinity(0, sizeof Old, &Old), 0);
    EXPECT_EQ(plat::UsableCpuCount(), CPU_COUNT(&Old));
    EXPECT_EQ(vel::WorkerCount(), CPU_COUNT(&Old));

    int First = 0;
    while (!CPU_ISSET(First, &Old)) {
        ++First;
    }
    cpu_set_t One;
    CPU_ZERO(&One);
    CPU_SET(First, &One);
    ASSERT_EQ(sched_setaffinity(0, sizeof One, &One), 0);
    const int OnOne = vel::WorkerCount();
    ASSERT_EQ(sched_setaffinity(0, sizeof Old, &Old), 0);
    EXPECT_EQ(OnOne, 1);

    vel::SetWorkerCount(3);
    EXPECT_EQ(vel::WorkerCount(), 3);
    vel::SetWorkerCount(0);
    EXPECT_EQ(vel::WorkerCount(), CPU_COUNT(&Old));
}

using vel::TBoundedQueue;

// A producer far ahead of its consumer waits for room once the queue holds
// its capacity, instead of growing it. (The order items cross in is
// VelWorkers.QueueKeepsOrder's.)
TEST(VelWorkers, AProducerAheadOfItsConsumerWaitsForRoom) {
    TBoundedQueue<int> Q(2);
    std::atomic<int> Pushed{0};
    std::atomic<pid_t> Tid{0};
    std::thread Producer([&] {
        Tid.store(qvel_test::OwnThreadId());
        while (Q.Push(Pushed.load())) {
            Pushed.fetch_add(1);
        }
    });
    EXPECT_TRUE(qvel_test::WaitUntilWaiting(Tid, [&] { return Pushed.load() > 2; }))
        << "the producer never waited";
    EXPECT_EQ(Pushed.load(), 2) << "the producer ran past the queue's capacity";
    Q.Cancel();
    Producer.join();
}

// Cancel wakes a producer that waits for room, whose item is refused, and a
// consumer that waits for an item, which gets none. Each is seen waiting
// before the queue is cancelled, so that the wake-up is what ends its wait.
TEST(VelWorkers, CancelWakesEveryWaiter) {
    TBoundedQueue<int> Full(1);
    Full.Push(1);
    std::atomic<pid_t> ProducerTid{0};
    std::atomic<bool> Refused{false};
    std::thread Producer([&] {
        ProducerTid.store(qvel_test::OwnThreadId());
        Refused.store(!Full.Push(2));
    });
    EXPECT_TRUE(qvel_test::WaitUntilWaiting(ProducerTid)) << "the producer never waited";
    Full.Cancel();
    Producer.join();
    EXPECT_TRUE(Refused.load());
    EXPECT_EQ(Full.Pop(), std::nullopt);

    TBoundedQueue<int> Empty(1);
    std::atomic<pid_t> ConsumerTid{0};
    std::optional<int> Popped = 7;
    std::thread Consumer([&] {
        ConsumerTid.store(qvel_test::OwnThreadId());
        Popped = Empty.Pop();
    });
    EXPECT_TRUE(qvel_test::WaitUntilWaiting(ConsumerTid)) << "the consumer never waited";
    Empty.Cancel();
    Consumer.join();
    EXPECT_EQ(Popped, std::nullopt);
}

} // namespace
