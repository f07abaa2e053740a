/*
 * Ties the locker's form to a real window: the form holds the state, while this class turns window
 * messages into form calls and the form's state back into what is shown. Message offers each
 * message to the drop code, then to FHost, then to FView. Going the other way, SyncWindow copies
 * caption, height, enabled state and controls from the form; calls that open a dialog or move the
 * focus start with it, so the user sees current values.
 */
#include "locker/win32/main_view.h"

#include "locker/win32/confirm_view.h"
#include "locker/win32/open_view.h"

#include <shellapi.h>

#include <algorithm>
#include <stdexcept>

namespace locker {

namespace {

// Without LR_SHARED the icon belongs to the caller, who must destroy it; the result is null when
// loading fails.
HICON LoadMainIconAt(int Size) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, Size,
                                         Size, LR_DEFAULTCOLOR));
}

// The files of a drop from the shell, with "/" between names as the form
// keeps paths.
std::vector<std::string> DroppedFiles(HDROP Drop) {
    std::vector<std::string> Files;
    const UINT Count = DragQueryFileW(Drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT I = 0; I < Count; ++I) {
        // The length query leaves out the terminating null, hence the + 1; the second call returns
        // the length copied, which trims it off again. A path of 13 characters gets a buffer of 14
        // and ends at 13.
        std::wstring Name(DragQueryFileW(Drop, I, nullptr, 0) + 1, L'\0');
        Name.resize(DragQueryFileW(Drop, I, Name.data(), static_cast<UINT>(Name.size())));
        std::string Path = ui::Narrow(Name);
        std::replace(Path.begin(), Path.end(), '\\', '/');
        Files.push_back(std::move(Path));
    }
    // Frees the memory behind Drop, so the names have to be copied out first.
    DragFinish(Drop);
    return Files;
}

} // namespace

// While TfrmMain is being constructed, FWindow and FView are still null, so the form may then use
// only screen calls that need neither, such as those for pictures. A Dpi of 0 means the value of
// ui::WindowDpi(nullptr).
TMainView::TMainView(int32_t Iterations, int Dpi) : FDpi(Dpi != 0 ? Dpi : ui::WindowDpi(nullptr)) {
    FBigIcon.Reset(LoadMainIconAt(Scale(32)));
    FSmallIcon.Reset(LoadMainIconAt(Scale(16)));
    // The form asks the screen for its pictures while it is made, before the
    // window shows it.
    FForm = std::make_unique<TfrmMain>(*this, Iterations, std::chrono::steady_clock::now);
    ui::TTopWindow::TOptions Options;
    Options.Caption = FForm->Caption;
    Options.ClientWidth = FForm->ClientWidth;
    Options.ClientHeight = FForm->ClientHeight;
    Options.Resizable = true;
    Options.KeepMinimum = true;
    Options.BigIcon = FBigIcon.Get();
    Options.SmallIcon = FSmallIcon.Get();
    Options.Dpi = FDpi;
    FWindow = std::make_unique<ui::TTopWindow>(Options);
    FView = std::make_unique<ui::TFormView>(FWindow->Handle(), FForm->Controls(),
                                            FForm->ClientWidth, FForm->ClientHeight, FDpi);
    FHost = std::make_unique<ui::TFormHost>(*FForm, *this);
    // Message uses FHost and FView, so it is installed only once both exist.
    FWindow->SetHandler([this](UINT Msg, WPARAM W, LPARAM L) { return Message(Msg, W, L); });
    FWindow->OnDpiChanged = [this](int NewDpi) {
        FDpi = NewDpi;
        FView->SetDpi(NewDpi);
    };
    FWindow->SetDefaultButton(FView->Handle(FForm->btnEncrypt));
    FHost->Connect(*FView);
    if (FForm->AcceptFiles) {
        DragAcceptFiles(Window(), TRUE);
    }
    SyncWindow();
}

TMainView::~TMainView() {
    // The controls go before the window that holds them, the form last.
    FView.reset();
    FWindow.reset();
    FForm.reset();
}

void TMainView::Show() {
    FWindow->ShowCentred();
    if (const HWND First = GetNextDlgTabItem(Window(), nullptr, FALSE)) {
        SetFocus(First);
    }
}

std::optional<LRESULT> TMainView::Message(UINT Msg, WPARAM W, LPARAM L) {
    if (Msg == WM_DROPFILES) {
        DropFiles(DroppedFiles(reinterpret_cast<HDROP>(W)));
        return 0;
    }
    // An empty answer passes the message on to the view; one that holds a value, even 0, ends it
    // here.
    if (const auto Answer = ui::HostMessage(*FHost, Msg, W, L)) {
        return Answer;
    }
    return FView->HandleMessage(Msg, W, L);
}

void TMainView::DropFiles(const std::vector<std::string>& Files) {
    FHost->Run([&] { FForm->WMDropFiles(Files); });
}

void TMainView::SyncWindow() {
    if (ui::WindowText(Window()).Str() != FForm->Caption) {
        SetWindowTextW(Window(), ui::Wide(FForm->Caption).c_str());
    }
    // Only the height is compared, so a new ClientWidth alone does not resize the window.
    if (FView->ClientHeight() != FForm->ClientHeight) {
        // Rows came or went.
        FView->SetClientSize(FForm->ClientWidth, FForm->ClientHeight);
        FWindow->ResizeDesign(FForm->ClientWidth, FForm->ClientHeight);
    }
    // During a run the controls take no input, but the window can still be
    // closed (to ask whether to stop) and the bar and status stay readable.
    FView->SetInputEnabled(FForm->Enabled);
    FView->Sync();
}

void TMainView::TakeFocus(const TControl& Control) {
    SyncWindow();
    SetFocus(FView->Handle(Control));
}

TModalResult TMainView::ShowConfirmModal(TfrmConfirm& Dialog) {
    SyncWindow();
    return ShowConfirmDialog(Window(), Dialog, FDpi);
}

void TMainView::SetBusyCursor(bool Busy) {
    SyncWindow();
    FWindow->SetBusyCursor(Busy);
}

TPictureRef TMainView::DecodeResPng(const std::string& Resource, int Width, int Height) {
    const auto Png = ui::OwnRawResource(Resource);
    if (!Png) {
        return nullptr;
    }
    try {
        // A PNG that cannot be decoded counts as a missing one; exceptions other than
        // std::runtime_error go on to the caller.
        return ui::PictureFromPng(*Png, Width, Height);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

TPictureRef TMainView::LoadMainIcon(int Size) {
    return ui::ModuleIcon(GetModuleHandleW(nullptr), L"MAINICON", Size);
}

TPictureRef TMainView::LoadIconPicture(const TIconImage& Image) {
    // The system draws the image (a DIB or a PNG) scaled to the preview.
    const int Size = Image.Pixels;
    // TRUE asks for an icon rather than a cursor; the const_cast is needed because the API takes a
    // non-const pointer.
    ui::TIconHandle Handle(CreateIconFromResourceEx(const_cast<PBYTE>(Image.Bytes.data()),
                                                    static_cast<DWORD>(Image.Bytes.size()), TRUE,
                                                    0x00030000, Size, Size, LR_DEFAULTCOLOR));
    if (!Handle) {
        throw std::runtime_error("The icon cannot be shown: " + Image.FileName);
    }
    return std::make_shared<ui::TWinPicture>(std::move(Handle), Size, Size);
}

void TMainView::OpenLockedProgram(const std::string& File) {
    SyncWindow();
    ShowLockedProgram(File, Window(), FDpi);
}

} // namespace locker
