/*
 * Loads a program as data, so that none of its code runs, looks up its MAINICON group, and has the
 * system load an image of the wanted size from it.
 */
#include "tests/sfx/windows/system_icon.h"

#include "platform/windows/plat_win.h"

namespace qvel_test {

bool SystemLoadsMainIcon(const std::string& Exe, int Size) {
    const HMODULE Module =
        LoadLibraryExW(plat::win::WidePath(Exe).c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (Module == nullptr) {
        return false;
    }
    const HRSRC Group = FindResourceW(Module, L"MAINICON", MAKEINTRESOURCEW(14));
    const HANDLE Icon =
        Group != nullptr ? LoadImageW(Module, L"MAINICON", IMAGE_ICON, Size, Size, 0) : nullptr;
    if (Icon != nullptr) {
        DestroyIcon(static_cast<HICON>(Icon));
    }
    FreeLibrary(Module);
    // The icon is already destroyed; its handle is only compared with null.
    return Icon != nullptr;
}

} // namespace qvel_test
