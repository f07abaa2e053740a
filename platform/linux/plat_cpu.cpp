#include "platform/plat_cpu.h"

#include <sched.h>

#include <thread>

namespace plat {

int UsableCpuCount() noexcept {
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (sched_getaffinity(0, sizeof Set, &Set) == 0) {
        const int Count = CPU_COUNT(&Set);
        if (Count > 0) {
            return Count;
        }
    }
    // More processors than a cpu_set_t holds, or no answer: what the library
    // says the machine has.
    const unsigned Hardware = std::thread::hardware_concurrency();
    return Hardware > 0 ? static_cast<int>(Hardware) : 1;
}

} // namespace plat
