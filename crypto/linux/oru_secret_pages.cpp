#include "crypto/oru_secret_pages.h"
#include "crypto/oru_secret.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace oru {

namespace pages {

size_t PageSize() noexcept {
    static const size_t Size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return Size;
}

void* MapSecretPages(size_t Size) noexcept {
    void* Base = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Base == MAP_FAILED) {
        return nullptr;
    }
    // Left out of core dumps even where dumping is on; kept out of swap when
    // the memory-lock limit allows, and used unlocked when it does not.
    madvise(Base, Size, MADV_DONTDUMP);
    mlock(Base, Size);
    return Base;
}

void UnmapSecretPages(void* Base, size_t Size) noexcept {
    munlock(Base, Size);
    munmap(Base, Size);
}

} // namespace pages

void KeepSecretsOffDisk(bool LeaveDumpable) {
    if (LeaveDumpable) {
        return;
    }
    // Undumpable: no core file, no core handed to a crash collector, and no
    // other process of the same user may read this one's memory.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit NoCore{0, 0};
    setrlimit(RLIMIT_CORE, &NoCore);
}

} // namespace oru
