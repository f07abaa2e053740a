// Quorvel, the locker, under Windows: one window, nothing saved between runs.
// Files handed to it on its command line (a drop on its icon) are taken as a
// drop of them; options belong to its console twin, quorvel-cli.exe.
#include "cli/cli_args.h"
#include "crypto/oru_secret.h"
#include "locker/win32/main_view.h"
#include "platform/windows/plat_own_console.h"
#include "platform/windows/plat_win.h"
#include "ui/win32/ui_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr char UseTheTwin[] = "quorvel.exe is the window; the command line is quorvel-cli.exe, "
                              "beside it (quorvel-cli.exe --help)";

bool IsOption(const std::string& Arg) {
    return Arg.size() >= 2 && Arg[0] == '-';
}

// On standard error for a script, in a message otherwise: a window program
// has no console to say it on.
int SayUseTheTwin() {
    if (plat::IsScriptHandle(STD_ERROR_HANDLE)) {
        cli::Complain("quorvel", UseTheTwin);
    } else {
        MessageBoxW(nullptr, ui::Wide(std::string(UseTheTwin) + ".").c_str(), L"Quorvel",
                    MB_OK | MB_ICONINFORMATION);
    }
    return cli::exUsage;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    oru::KeepSecretsOffDisk();
    try {
        std::vector<std::string> Files = plat::win::CommandLineArgs();
        if (!Files.empty()) {
            Files.erase(Files.begin());
        }
        if (std::any_of(Files.begin(), Files.end(), IsOption)) {
            return SayUseTheTwin();
        }
        ui::BecomeDpiAware();
        const INITCOMMONCONTROLSEX Controls{
            sizeof(Controls), ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&Controls);
        const ui::TComApartment Com;
        locker::TMainView View(locker::LockIterations);
        View.Show();
        if (!Files.empty()) {
            View.DropFiles(Files);
        }
        return ui::RunMessageLoop(View.Window());
    } catch (const std::exception& E) {
        MessageBoxW(nullptr, ui::Wide(E.what()).c_str(), L"Quorvel", MB_OK | MB_ICONERROR);
        return 1;
    }
}
