// For tests of the threaded pipelines: a worker count set for one scope.
#pragma once

#include "core/vel_workers.h"

namespace qvel_test {

// Sets the pipelines' worker count, and returns to the processor count.
class TWorkerCount {
public:
    explicit TWorkerCount(int Count) { vel::SetWorkerCount(Count); }
    TWorkerCount(const TWorkerCount&) = delete;
    TWorkerCount& operator=(const TWorkerCount&) = delete;
    ~TWorkerCount() { vel::SetWorkerCount(0); }
};

} // namespace qvel_test
