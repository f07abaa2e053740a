// For tests of the threaded pipelines: the threads the process has now, and a
// worker count set for one scope.
#pragma once

#include "core/vel_workers.h"

#include <cstddef>
#include <dirent.h>

namespace qvel_test {

inline size_t ThreadsOfProcess() {
    size_t N = 0;
    DIR* D = opendir("/proc/self/task");
    if (D == nullptr) {
        return 0;
    }
    while (const dirent* E = readdir(D)) {
        N += E->d_name[0] != '.';
    }
    closedir(D);
    return N;
}

// Sets the pipelines' worker count, and returns to the processor count.
class TWorkerCount {
public:
    explicit TWorkerCount(int Count) { vel::SetWorkerCount(Count); }
    TWorkerCount(const TWorkerCount&) = delete;
    TWorkerCount& operator=(const TWorkerCount&) = delete;
    ~TWorkerCount() { vel::SetWorkerCount(0); }
};

} // namespace qvel_test
