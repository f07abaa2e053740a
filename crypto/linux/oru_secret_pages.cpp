#include "crypto/oru_secret_pages.h"
#include "crypto/oru_secret.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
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

namespace {

// OpenSSL keeps copies of its own: the PBKDF2 password, HMAC keys, key
// schedules. All its memory is secret memory, each block with its size
// before it, since OpenSSL frees by pointer alone.
constexpr size_t KSizeField = 16;

size_t SizeOf(void* Block) noexcept {
    size_t Size = 0;
    std::memcpy(&Size, static_cast<uint8_t*>(Block) - KSizeField, sizeof Size);
    return Size;
}

void* OpenSslAlloc(size_t Size, const char*, int) noexcept {
    try {
        auto* Block = static_cast<uint8_t*>(SecretAlloc(Size + KSizeField));
        std::memcpy(Block, &Size, sizeof Size);
        return Block + KSizeField;
    } catch (...) {
        return nullptr;
    }
}

void OpenSslFree(void* Block, const char*, int) noexcept {
    if (Block != nullptr) {
        SecretFree(static_cast<uint8_t*>(Block) - KSizeField, SizeOf(Block) + KSizeField);
    }
}

void* OpenSslRealloc(void* Block, size_t Size, const char* File, int Line) noexcept {
    if (Block == nullptr) {
        return OpenSslAlloc(Size, File, Line);
    }
    if (Size == 0) {
        OpenSslFree(Block, File, Line);
        return nullptr;
    }
    void* Grown = OpenSslAlloc(Size, File, Line);
    if (Grown != nullptr) {
        std::memcpy(Grown, Block, std::min(Size, SizeOf(Block)));
        OpenSslFree(Block, File, Line);
    }
    return Grown;
}

} // namespace

void KeepSecretsOffDisk(bool LeaveDumpable) {
    // Before OpenSSL's first allocation, which is the only time it can be set.
    CRYPTO_set_mem_functions(OpenSslAlloc, OpenSslRealloc, OpenSslFree);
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
