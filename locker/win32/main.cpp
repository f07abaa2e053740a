// Quorvel, the locker, under Windows: one window, nothing saved between runs.
// Files handed to it on its command line (a drop on its icon) are taken as a
// drop of them.
#include "crypto/oru_secret.h"
#include "locker/win32/main_view.h"
#include "ui/win32/ui_win32.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

namespace {

std::vector<std::string> FilesFromCommandLine() {
    std::vector<std::string> Files;
    int Count = 0;
    LPWSTR* Args = CommandLineToArgvW(GetCommandLineW(), &Count);
    if (Args == nullptr) {
        return Files;
    }
    for (int I = 1; I < Count; ++I) {
        std::string Path = ui::Narrow(Args[I]);
        std::replace(Path.begin(), Path.end(), '\\', '/');
        Files.push_back(std::move(Path));
    }
    LocalFree(Args);
    return Files;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    oru::KeepSecretsOffDisk();
    try {
        ui::BecomeDpiAware();
        const INITCOMMONCONTROLSEX Controls{
            sizeof(Controls), ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&Controls);
        const ui::TComApartment Com;
        locker::TMainView View(locker::LockIterations);
        View.Show();
        if (const std::vector<std::string> Files = FilesFromCommandLine(); !Files.empty()) {
            View.DropFiles(Files);
        }
        return ui::RunMessageLoop(View.Window());
    } catch (const std::exception& E) {
        MessageBoxW(nullptr, ui::Wide(E.what()).c_str(), L"Quorvel", MB_OK | MB_ICONERROR);
        return 1;
    }
}
