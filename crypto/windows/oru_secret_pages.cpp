#include "crypto/oru_secret_pages.h"
#include "crypto/oru_secret.h"

#include <windows.h>

namespace oru {

namespace pages {

size_t PageSize() noexcept {
    SYSTEM_INFO Info;
    GetSystemInfo(&Info);
    return Info.dwPageSize;
}

void* MapSecretPages(size_t Size) noexcept {
    void* Base = VirtualAlloc(nullptr, Size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (Base != nullptr) {
        // Kept out of the page file while the working-set limit allows.
        VirtualLock(Base, Size);
    }
    return Base;
}

void UnmapSecretPages(void* Base, size_t Size) noexcept {
    VirtualUnlock(Base, Size);
    VirtualFree(Base, 0, MEM_RELEASE);
}

} // namespace pages

namespace {

// A crash the program did not handle: the secrets are wiped and the process
// ends here, so that no crash reporter gets to write a dump of its memory.
LONG WINAPI EndWithoutDump(EXCEPTION_POINTERS* Info) {
    WipeAllSecrets();
    const UINT Code = Info != nullptr && Info->ExceptionRecord != nullptr
                          ? static_cast<UINT>(Info->ExceptionRecord->ExceptionCode)
                          : 1;
    TerminateProcess(GetCurrentProcess(), Code);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

void KeepSecretsOffDisk(bool LeaveDumpable) {
    if (LeaveDumpable) {
        return;
    }
    SetUnhandledExceptionFilter(EndWithoutDump);
}

} // namespace oru
