#include "core/vel_workers.h"
#include "platform/plat_cpu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using vel::TBoundedQueue;
using vel::TWorkerGroup;

// Items cross in order, and a producer far ahead of its consumer waits for
// room instead of growing the queue.
TEST(VelWorkers, QueueKeepsOrderAndBoundsTheProducer) {
    TBoundedQueue<int> Q(2);
    std::atomic<int> Pushed{0};
    std::thread Producer([&] {
        for (int I = 0; I < 1000; ++I) {
            ASSERT_TRUE(Q.Push(I));
            Pushed.store(I + 1);
        }
        Q.Close();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(Pushed.load(), 2) << "the producer ran past the queue's capacity";
    std::vector<int> Got;
    while (const std::optional<int> V = Q.Pop()) {
        Got.push_back(*V);
    }
    Producer.join();
    ASSERT_EQ(Got.size(), 1000u);
    for (int I = 0; I < 1000; ++I) {
        EXPECT_EQ(Got[static_cast<size_t>(I)], I);
    }
}

// Close lets the consumer take what is queued; Cancel drops it and wakes a
// producer that waits for room, whose item is refused.
TEST(VelWorkers, CloseDrainsAndCancelWakesEveryWaiter) {
    TBoundedQueue<int> Closed(4);
    Closed.Push(1);
    Closed.Push(2);
    Closed.Close();
    EXPECT_FALSE(Closed.Push(3));
    EXPECT_EQ(Closed.Pop(), 1);
    EXPECT_EQ(Closed.Pop(), 2);
    EXPECT_EQ(Closed.Pop(), std::nullopt);

    TBoundedQueue<int> Full(1);
    Full.Push(1);
    bool Refused = false;
    std::thread Waiting([&] { Refused = !Full.Push(2); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Full.Cancel();
    Waiting.join();
    EXPECT_TRUE(Refused);
    EXPECT_EQ(Full.Pop(), std::nullopt);

    TBoundedQueue<int> Empty(1);
    std::optional<int> Popped = 7;
    std::thread Consumer([&] { Popped = Empty.Pop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Empty.Cancel();
    Consumer.join();
    EXPECT_EQ(Popped, std::nullopt);
}

// The first failure is the one Join raises; the stop hook wakes the threads
// that wait for work, so they end too.
TEST(VelWorkers, FirstFailureStopsTheOthersAndReachesTheCaller) {
    TBoundedQueue<int> Work(4);
    TWorkerGroup G;
    G.OnStop([&] { Work.Cancel(); });
    std::atomic<int> Ended{0};
    for (int I = 0; I < 3; ++I) {
        G.Start([&] {
            while (Work.Pop()) {
            }
            Ended.fetch_add(1);
        });
    }
    G.Start([] { throw std::runtime_error("first"); });
    try {
        G.Join();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& E) {
        EXPECT_STREQ(E.what(), "first");
    }
    EXPECT_TRUE(G.Stopped());
    EXPECT_EQ(Ended.load(), 3);

    // A second failure after the first is dropped.
    TWorkerGroup Two;
    std::atomic<bool> FirstDone{false};
    Two.Start([&] {
        FirstDone.store(true);
        throw std::runtime_error("one");
    });
    Two.Start([&] {
        while (!FirstDone.load() || !Two.Stopped()) {
            std::this_thread::yield();
        }
        throw std::runtime_error("two");
    });
    try {
        Two.Join();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& E) {
        EXPECT_STREQ(E.what(), "one");
    }
}

// A group that goes without Join (its caller failed) stops and joins its
// threads; a group whose threads all succeed joins quietly.
TEST(VelWorkers, DestroyingAGroupEndsItsThreads) {
    TBoundedQueue<int> Work(1);
    std::atomic<bool> Ended{false};
    {
        TWorkerGroup G;
        G.OnStop([&] { Work.Cancel(); });
        G.Start([&] {
            while (Work.Pop()) {
            }
            Ended.store(true);
        });
    }
    EXPECT_TRUE(Ended.load());

    TWorkerGroup Fine;
    int Result = 0;
    Fine.Start([&] { Result = 42; });
    EXPECT_NO_THROW(Fine.Join());
    EXPECT_EQ(Result, 42);
    EXPECT_FALSE(Fine.Stopped());
}

} // namespace
