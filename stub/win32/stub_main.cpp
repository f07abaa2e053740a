// The unlock program under Windows: one window over the program's own payload.
#include "crypto/oru_secret.h"
#include "stub/stub_form.h"
#include "stub/win32/stub_view.h"
#include "ui/win32/ui_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    oru::KeepSecretsOffDisk();
    try {
        // The manifest asks for per-monitor awareness; this covers a copy
        // whose manifest a tool has stripped.
        ui::BecomeDpiAware();
        const INITCOMMONCONTROLSEX Controls{sizeof(Controls),
                                            ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&Controls);
        const ui::TComApartment Com;
        std::wstring Path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD Got =
                GetModuleFileNameW(nullptr, Path.data(), static_cast<DWORD>(Path.size()));
            if (Got < Path.size()) {
                Path.resize(Got);
                break;
            }
            Path.resize(Path.size() * 2);
        }
        std::string Own = ui::Narrow(Path);
        std::replace(Own.begin(), Own.end(), '\\', '/');
        stub::TStubView View(Own);
        stub::TStubForm Form(View);
        View.Build(Form);
        return ui::RunMessageLoop(View.Window());
    } catch (const std::exception& E) {
        MessageBoxW(nullptr, ui::Wide(E.what()).c_str(), L"Quorvel", MB_OK | MB_ICONERROR);
        return 1;
    }
}
