#include "stub/win32/stub_view.h"

#include <stdexcept>

namespace stub {

TStubView::TStubView(std::string AExePath, int ADpi)
    : FExePath(std::move(AExePath)), FDpi(ADpi != 0 ? ADpi : ui::WindowDpi(nullptr)),
      FOwnFile(FExePath, FExePath) {}

TStubView::~TStubView() {
    // The controls go before the window that holds them.
    FView.reset();
    FWindow.reset();
}

void TStubView::Build(TStubForm& AForm) {
    FForm = &AForm;
    const HINSTANCE Module = GetModuleHandleW(nullptr);
    const int Screen = FDpi;
    FBigIcon.Reset(
        static_cast<HICON>(LoadImageW(Module, L"MAINICON", IMAGE_ICON, ui::Scale(32, Screen),
                                      ui::Scale(32, Screen), LR_DEFAULTCOLOR)));
    FSmallIcon.Reset(
        static_cast<HICON>(LoadImageW(Module, L"MAINICON", IMAGE_ICON, ui::Scale(16, Screen),
                                      ui::Scale(16, Screen), LR_DEFAULTCOLOR)));
    ui::TTopWindow::TOptions Options;
    Options.Caption = FForm->Caption();
    Options.ClientWidth = FForm->ClientWidth();
    Options.ClientHeight = FForm->ClientHeight();
    Options.BigIcon = FBigIcon.Get();
    Options.SmallIcon = FSmallIcon.Get();
    Options.Dpi = FDpi;
    FWindow = std::make_unique<ui::TTopWindow>(Options);
    FView =
        std::make_unique<ui::TFormView>(FWindow->Handle(), FForm->Controls(), FForm->ClientWidth(),
                                        FForm->ClientHeight(), FWindow->Dpi());
    FWindow->SetHandler([this](UINT Message, WPARAM W, LPARAM L) { return Handle(Message, W, L); });
    FWindow->OnDpiChanged = [this](int NewDpi) { FView->SetDpi(NewDpi); };
    for (TControl* Control : FForm->Controls()) {
        if (Control->Kind == TControlKind::ckButton) {
            FView->OnClick(*Control,
                           [this, Control] { Run([this, Control] { FForm->Click(*Control); }); });
        }
        if (Control->Kind == TControlKind::ckEdit) {
            FView->OnChange(*Control, [this, Control](std::string_view Text) {
                FForm->EditChanged(*Control, Text);
            });
            FView->OnActivate(*Control, [this, Control] {
                Run([this, Control] { FForm->EditActivated(*Control); });
            });
        }
    }
    FWindow->SetDefaultButton(FView->Handle(FForm->DefaultButton()));
    Sync();
    FWindow->ShowCentred();
    // The first control that takes the focus has it, as in a dialog.
    if (const HWND First = GetNextDlgTabItem(FWindow->Handle(), nullptr, FALSE)) {
        SetFocus(First);
    }
}

void TStubView::Sync() {
    if (FView) {
        FView->Sync();
    }
}

HWND TStubView::Window() const {
    return FWindow ? FWindow->Handle() : nullptr;
}

HWND TStubView::HandleOf(const TControl& Control) const {
    if (!FView) {
        return nullptr;
    }
    try {
        return FView->Handle(Control);
    } catch (const std::logic_error&) {
        return nullptr;
    }
}

std::string TStubView::OwnPath() {
    return FExePath;
}

plat::TStream& TStubView::OwnFile() {
    return FOwnFile.Stream();
}

std::optional<vel::TBytes> TStubView::OwnRawResource(const std::string& Name) {
    return ui::OwnRawResource(Name);
}

int TStubView::PixelsPerInch() {
    return FWindow ? FWindow->Dpi() : FDpi;
}

TPictureRef TStubView::LoadPicture(const vel::TBytes& Png, int Width, int Height) {
    try {
        return ui::PictureFromPng(Png, Width, Height);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

std::optional<std::string> TStubView::OpenFileDialog(const ui::TFileDialogOptions& Options) {
    return ui::ChooseOpenFile(Window(), Options);
}

std::optional<std::string> TStubView::PickFolderDialog(const std::string& Title,
                                                       const std::string& DefaultFolder) {
    return ui::ChooseFolder(Window(), Title, DefaultFolder);
}

void TStubView::OpenFolder(const std::string& Folder) {
    ui::OpenInShell(Folder);
}

void TStubView::RepaintNow(const TControl& Control) {
    if (!FView) {
        return;
    }
    // Painted now, before a long step that lets no message through.
    FView->SyncControl(Control);
    const HWND Shown = FView->Handle(Control);
    InvalidateRect(Shown, nullptr, TRUE);
    UpdateWindow(Shown);
}

void TStubView::ProcessMessages() {
    Sync();
    ui::PumpPendingMessages(Window());
}

void TStubView::SetBusyCursor(bool Busy) {
    if (FWindow) {
        FWindow->SetBusyCursor(Busy);
    }
}

bool TStubView::AskStop(const std::string& Question) {
    return MessageBoxW(Window(), ui::Wide(Question).c_str(), L"Quorvel",
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void TStubView::Run(const std::function<void()>& Handler) {
    // No exception may cross the system's code that called the window.
    try {
        Handler();
    } catch (const std::exception& E) {
        MessageBoxW(Window(), ui::Wide(E.what()).c_str(), L"Error", MB_OK | MB_ICONERROR);
    }
    Sync();
    if (const TControl* Next = FForm->TakeFocusRequest()) {
        SetFocus(FView->Handle(*Next));
    }
}

std::optional<LRESULT> TStubView::Handle(UINT Message, WPARAM W, LPARAM L) {
    switch (Message) {
    case WM_CLOSE:
        // During a run the form asks whether to stop it; the window stays.
        if (!FForm->CloseQuery()) {
            return 0;
        }
        break;
    case WM_COMMAND:
        // Escape during a run is a request to close.
        if (L == 0 && LOWORD(W) == IDCANCEL) {
            if (FForm->Busy()) {
                FForm->CloseQuery();
            }
            return 0;
        }
        break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        // While a run has every control disabled, no control has the focus
        // and no dialog keys are made: Escape reaches the window itself (as
        // a system key when nothing has the focus).
        if (W == VK_ESCAPE && FForm->Busy()) {
            FForm->CloseQuery();
            return 0;
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return FView->HandleMessage(Message, W, L);
}

} // namespace stub
