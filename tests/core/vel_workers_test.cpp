#include "core/vel_workers.h"
#include "platform/plat_cpu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using vel::TBoundedQueue;
using vel::TWorkerGroup;

// Items cross a small queue in order. (That a producer ahead of its consumer
// waits for room, and that Cancel wakes a waiting thread, is shown where a
// thread can be seen waiting: tests/core/linux.)
TEST(VelWorkers, QueueKeepsOrder) {
    TBoundedQueue<int> Q(2);
    std::thread Producer([&] {
        for (int I = 0; I < 1000; ++I) {
            ASSERT_TRUE(Q.Push(I));
        }
        Q.Close();
    });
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

// Close lets the consumer take what is queued; Cancel drops it, and both
// refuse what comes after.
TEST(VelWorkers, CloseDrainsAndCancelDrops) {
    TBoundedQueue<int> Closed(4);
    Closed.Push(1);
    Closed.Push(2);
    Closed.Close();
    EXPECT_FALSE(Closed.Push(3));
    EXPECT_EQ(Closed.Pop(), 1);
    EXPECT_EQ(Closed.Pop(), 2);
    EXPECT_EQ(Closed.Pop(), std::nullopt);

    TBoundedQueue<int> Cancelled(4);
    Cancelled.Push(1);
    Cancelled.Push(2);
    Cancelled.Cancel();
    EXPECT_FALSE(Cancelled.Push(3));
    EXPECT_EQ(Cancelled.Pop(), std::nullopt);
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

// The live-worker count, which the pipelines' tests read for a thread left
// behind, counts each thread from its start until its body returns: while
// three wait for work it is three, and it is zero once their group joined,
// whether they ended by failing, by the stop hook or by a group destroyed
// without Join.
TEST(VelWorkers, LiveWorkerCountFollowsEachThreadToItsEnd) {
    ASSERT_EQ(vel::LiveWorkerCount(), 0);
    TBoundedQueue<int> Work(1);
    std::atomic<int> Waiting{0};
    {
        TWorkerGroup G;
        G.OnStop([&] { Work.Cancel(); });
        for (int I = 0; I < 3; ++I) {
            G.Start([&] {
                Waiting.fetch_add(1);
                while (Work.Pop()) {
                }
            });
        }
        while (Waiting.load() < 3) {
            std::this_thread::yield();
        }
        EXPECT_EQ(vel::LiveWorkerCount(), 3);
        G.Start([] { throw std::runtime_error("stop"); });
        EXPECT_THROW(G.Join(), std::runtime_error);
        EXPECT_EQ(vel::LiveWorkerCount(), 0);
    }
    TBoundedQueue<int> More(1);
    {
        TWorkerGroup Left;
        Left.OnStop([&] { More.Cancel(); });
        Left.Start([&] {
            while (More.Pop()) {
            }
        });
        EXPECT_EQ(vel::LiveWorkerCount(), 1);
    }
    EXPECT_EQ(vel::LiveWorkerCount(), 0);
}

} // namespace
