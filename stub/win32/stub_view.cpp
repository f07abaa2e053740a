/*
 * Shows the form's model as Win32 controls and carries messages back to the form. Build makes the
 * top window, then the view of the controls inside it, then the host that ties that view to the
 * form. Sync and RepaintNow bring the controls up to date from the model, while window messages
 * come in through Handle. Before Build, Sync does nothing and Window answers null.
 */
#include "stub/win32/stub_view.h"

#include <stdexcept>

namespace stub {

TStubView::TStubView(std::string AExePath, int ADpi)
    : TStubScreen(AExePath, AExePath), FDpi(ADpi != 0 ? ADpi : ui::WindowDpi(nullptr)) {}

TStubView::~TStubView() {
    // The controls go before the window that holds them.
    FView.reset();
    FWindow.reset();
}

void TStubView::Build(TStubForm& AForm, HWND Owner) {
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
    Options.Owner = Owner;
    Options.Dpi = FDpi;
    FWindow = std::make_unique<ui::TTopWindow>(Options);
    // Laid out at the DPI the window reports, as PixelsPerInch does once there is a window; FDpi
    // is what was asked for.
    FView =
        std::make_unique<ui::TFormView>(FWindow->Handle(), FForm->Controls(), FForm->ClientWidth(),
                                        FForm->ClientHeight(), FWindow->Dpi());
    FHost = std::make_unique<ui::TFormHost>(*FForm, *this);
    // Set only now because Handle uses FHost and FView without testing them.
    FWindow->SetHandler([this](UINT Message, WPARAM W, LPARAM L) { return Handle(Message, W, L); });
    FWindow->OnDpiChanged = [this](int NewDpi) { FView->SetDpi(NewDpi); };
    FHost->Connect(*FView);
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
    // The view throws for a control it does not hold; callers get null instead.
    try {
        return FView->Handle(Control);
    } catch (const std::logic_error&) {
        return nullptr;
    }
}

std::optional<vel::TBytes> TStubView::OwnRawResource(const std::string& Name) {
    return ui::OwnRawResource(Name);
}

TPictureRef TStubView::LoadPicture(const vel::TBytes& Png, int Width, int Height) {
    // A picture that cannot be made gives null; exceptions other than runtime_error still reach
    // the caller.
    try {
        return ui::PictureFromPng(Png, Width, Height);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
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
    // UpdateWindow paints only when some area is marked invalid, and it sends WM_PAINT directly
    // instead of waiting for the message loop.
    InvalidateRect(Shown, nullptr, TRUE);
    UpdateWindow(Shown);
}

void TStubView::SetBusyCursor(bool Busy) {
    if (FWindow) {
        FWindow->SetBusyCursor(Busy);
    }
}

// The host is asked first, and the view sees only what the host left unanswered. An empty result
// means neither took the message.
std::optional<LRESULT> TStubView::Handle(UINT Message, WPARAM W, LPARAM L) {
    if (const auto Answer = ui::HostMessage(*FHost, Message, W, L)) {
        return Answer;
    }
    return FView->HandleMessage(Message, W, L);
}

} // namespace stub
