// How many processors this process may run on.
#pragma once

namespace plat {

// The processors the process is allowed to use (its affinity, so taskset and
// container limits count), at least 1.
int UsableCpuCount() noexcept;

} // namespace plat
