// The unlock program under Windows: one window over the program's own payload,
// or, given options, the command line of stub_cli, in a console window of its
// own unless a script hands it pipes or files.
#include "cli/cli_args.h"
#include "crypto/oru_secret.h"
#include "stub/stub_cli.h"
#include "stub/stub_form.h"
#include "stub/win32/stub_view.h"
#include "ui/win32/ui_win32.h"

// After the portable headers: <windows.h> defines names they use.
#include "platform/windows/plat_own_console.h"
#include "platform/windows/plat_win.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

namespace {

std::string OwnPath() {
    std::wstring Path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD Got = GetModuleFileNameW(nullptr, Path.data(), static_cast<DWORD>(Path.size()));
        if (Got < Path.size()) {
            Path.resize(Got);
            break;
        }
        Path.resize(Path.size() * 2);
    }
    std::string Own = ui::Narrow(Path);
    std::replace(Own.begin(), Own.end(), '\\', '/');
    return Own;
}

// The session the options ask for, as an exit status; none for the window.
std::optional<int> RunOptions(const stub::TOwnProgram& Own) {
    const std::vector<std::string> Args = plat::win::CommandLineArgs();
    if (Args.size() < 2) {
        return std::nullopt;
    }
    std::vector<const char*> Argv;
    for (const std::string& Arg : Args) {
        Argv.push_back(Arg.c_str());
    }
    plat::TOwnConsole Console;
    const std::optional<int> Done =
        stub::RunCommandLine(static_cast<int>(Argv.size()), Argv.data(), Own);
    // Ctrl+C or a closing window asked for the end; anything else is read first.
    if (Done && *Done < cli::exInterrupted) {
        Console.WaitForEnter();
    }
    return Done;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    oru::KeepSecretsOffDisk();
    try {
        const std::string Own = OwnPath();
        if (const std::optional<int> Done = RunOptions({Own, Own})) {
            return *Done;
        }
        // The manifest asks for per-monitor awareness; this covers a copy
        // whose manifest a tool has stripped.
        ui::BecomeDpiAware();
        const INITCOMMONCONTROLSEX Controls{sizeof(Controls),
                                            ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&Controls);
        const ui::TComApartment Com;
        stub::TStubView View(Own);
        stub::TStubForm Form(View);
        View.Build(Form);
        return ui::RunMessageLoop(View.Window());
    } catch (const std::exception& E) {
        MessageBoxW(nullptr, ui::Wide(E.what()).c_str(), L"Quorvel", MB_OK | MB_ICONERROR);
        return 1;
    }
}
