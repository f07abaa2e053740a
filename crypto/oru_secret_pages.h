// What secret memory asks of the system: pages mapped on their own, left out
// of core dumps and locked in memory where the limit allows (locking is best
// effort: refused, the pages are used all the same).
#pragma once

#include <cstddef>

namespace oru::pages {

size_t PageSize() noexcept;
// Size is a multiple of PageSize(); nullptr when the system refuses.
void* MapSecretPages(size_t Size) noexcept;
void UnmapSecretPages(void* Base, size_t Size) noexcept;

} // namespace oru::pages
