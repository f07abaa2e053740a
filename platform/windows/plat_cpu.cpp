/*
 * Counts the processors this process may run on, never below 1.
 */
#include "platform/plat_cpu.h"

#include <windows.h>

#include <bit>
#include <thread>

namespace plat {

int UsableCpuCount() noexcept {
    DWORD_PTR Process = 0;
    DWORD_PTR System = 0;
    // The call can succeed with a zero mask when threads span processor groups; 0x0F gives 4.
    if (GetProcessAffinityMask(GetCurrentProcess(), &Process, &System) && Process != 0)
        return std::popcount(static_cast<unsigned long long>(Process));
    const unsigned Hardware = std::thread::hardware_concurrency();
    return Hardware > 0 ? static_cast<int>(Hardware) : 1;
}

} // namespace plat
