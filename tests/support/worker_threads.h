// For tests of the threaded pipelines: the threads the process has now, and a
// worker count set for one scope.
#pragma once

#include "core/vel_workers.h"

#include <cstddef>
#ifdef _WIN32
#include <windows.h>

#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

namespace qvel_test {

#ifdef _WIN32
inline size_t ThreadsOfProcess() {
    const HANDLE Snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (Snap == INVALID_HANDLE_VALUE) {
        return 0;
    }
    size_t N = 0;
    THREADENTRY32 E{};
    E.dwSize = sizeof E;
    for (BOOL More = Thread32First(Snap, &E); More; More = Thread32Next(Snap, &E)) {
        N += E.th32OwnerProcessID == GetCurrentProcessId();
    }
    CloseHandle(Snap);
    return N;
}
#else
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
#endif

// Sets the pipelines' worker count, and returns to the processor count.
class TWorkerCount {
public:
    explicit TWorkerCount(int Count) { vel::SetWorkerCount(Count); }
    TWorkerCount(const TWorkerCount&) = delete;
    TWorkerCount& operator=(const TWorkerCount&) = delete;
    ~TWorkerCount() { vel::SetWorkerCount(0); }
};

} // namespace qvel_test
