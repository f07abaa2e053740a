// The worker count under a CPU affinity that sched_setaffinity sets.
#include "core/vel_workers.h"
#include "platform/plat_cpu.h"

#include <gtest/gtest.h>

#include <sched.h>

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

} // namespace
