// The resource layer's names (RT_ICON...) come before <windows.h> makes them
// macros.
#include "sfx/vel_icon.h"

#include "locker/win32/main_view.h"

#include "locker/win32/confirm_view.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace locker {

namespace {

const wchar_t* CaptionOf(TMsgKind Kind) {
    switch (Kind) {
    case TMsgKind::mkWarning:
        return L"Warning";
    case TMsgKind::mkError:
        return L"Error";
    case TMsgKind::mkInformation:
        break;
    }
    return L"Information";
}

UINT IconOf(TMsgKind Kind) {
    switch (Kind) {
    case TMsgKind::mkWarning:
        return MB_ICONWARNING;
    case TMsgKind::mkError:
        return MB_ICONERROR;
    case TMsgKind::mkInformation:
        break;
    }
    return MB_ICONINFORMATION;
}

// The image of an icon closest to Size, the deepest colours first among equals.
size_t BestImage(const std::vector<vel::TIcoEntry>& Entries, int Size) {
    size_t Best = 0;
    auto Score = [Size](const vel::TIcoEntry& E) {
        const int Side = E.Width == 0 ? 256 : E.Width;
        return std::pair(std::abs(Side - Size), -static_cast<int>(E.BitCount));
    };
    for (size_t I = 1; I < Entries.size(); ++I) {
        if (Score(Entries[I]) < Score(Entries[Best])) {
            Best = I;
        }
    }
    return Best;
}

HICON LoadMainIconAt(int Size) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, Size,
                                         Size, LR_DEFAULTCOLOR));
}

} // namespace

TMainView::TMainView(int32_t Iterations, int Dpi) : FDpi(Dpi != 0 ? Dpi : ui::WindowDpi(nullptr)) {
    FBigIcon.Reset(LoadMainIconAt(Scale(32)));
    FSmallIcon.Reset(LoadMainIconAt(Scale(16)));
    // The form asks the screen for its pictures while it is made, before the
    // window shows it.
    FForm = std::make_unique<TfrmMain>(*this, Iterations);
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
    FWindow->SetHandler([this](UINT Msg, WPARAM W, LPARAM L) { return Message(Msg, W, L); });
    FWindow->OnDpiChanged = [this](int NewDpi) {
        FDpi = NewDpi;
        FView->SetDpi(NewDpi);
    };
    FWindow->SetDefaultButton(FView->Handle(FForm->btnEncrypt));
    Connect();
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

void TMainView::Connect() {
    TfrmMain& F = *FForm;
    ui::TFormView& V = *FView;
    V.OnClick(F.btnLock1, [this] { Handle(&TfrmMain::LockClick, FForm->btnLock1); });
    V.OnClick(F.btnLock2, [this] { Handle(&TfrmMain::LockClick, FForm->btnLock2); });
    // Leaving the edit for another control of this window, not the window
    // losing the focus to a dialog that a handler opened.
    V.OnFocusOut(F.edSource, [this] {
        if (FDepth == 0 && GetActiveWindow() == Window()) {
            Handle(&TfrmMain::SourceExit, FForm->edSource);
        }
    });
    V.OnClick(F.btnFile, [this] { Handle(&TfrmMain::FileClick, FForm->btnFile); });
    V.OnClick(F.btnBrowse, [this] { Handle(&TfrmMain::BrowseClick, FForm->btnBrowse); });
    V.OnClick(F.chkKeyFile, [this] { Handle(&TfrmMain::KeyFileClick, FForm->chkKeyFile); });
    V.OnClick(F.btnGenerate, [this] { Handle(&TfrmMain::KeyGenClick, FForm->btnGenerate); });
    V.OnClick(F.btnIcon, [this] { Handle(&TfrmMain::IconClick, FForm->btnIcon); });
    V.OnDoubleClick(F.imgIcon, [this] { Handle(&TfrmMain::IconResetClick, FForm->imgIcon); });
    V.OnClick(F.btnEncrypt, [this] { Handle(&TfrmMain::EncryptClick, FForm->btnEncrypt); });
    V.SetRowTexts(F.lvFiles, [this](int64_t Index, std::string& Name, std::string& Size) {
        TListItem Item;
        Item.Index = Index;
        FForm->FilesData(FForm->lvFiles, Item);
        Name = std::move(Item.Caption);
        Size = Item.SubItems.empty() ? std::string() : std::move(Item.SubItems.front());
    });
    if (FForm->AcceptFiles) {
        DragAcceptFiles(Window(), TRUE);
    }
}

void TMainView::Handle(void (TfrmMain::*Handler)(TControl&), TControl& Sender) {
    // Nothing may unwind into the system's code that called the window.
    ++FDepth;
    try {
        (FForm.get()->*Handler)(Sender);
    } catch (const std::exception& E) {
        FForm->ShowMsg(E.what(), TMsgKind::mkError);
    }
    --FDepth;
    SyncWindow();
}

std::optional<LRESULT> TMainView::Message(UINT Msg, WPARAM W, LPARAM L) {
    switch (Msg) {
    case WM_CLOSE:
        // During a run the form asks whether to stop it; the window stays.
        if (!FForm->CloseQuery()) {
            return 0;
        }
        break;
    case WM_COMMAND:
        // Escape during a run is a request to close.
        if (L == 0 && LOWORD(W) == IDCANCEL) {
            if (!FForm->Enabled) {
                FForm->CloseQuery();
            }
            return 0;
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_DROPFILES: {
        const auto Drop = reinterpret_cast<HDROP>(W);
        std::vector<std::string> Files;
        const UINT Count = DragQueryFileW(Drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT I = 0; I < Count; ++I) {
            std::wstring Name(DragQueryFileW(Drop, I, nullptr, 0) + 1, L'\0');
            const UINT Got = DragQueryFileW(Drop, I, Name.data(), static_cast<UINT>(Name.size()));
            Name.resize(Got);
            std::string Path = ui::Narrow(Name);
            std::replace(Path.begin(), Path.end(), '\\', '/');
            Files.push_back(std::move(Path));
        }
        DragFinish(Drop);
        DropFiles(Files);
        return 0;
    }
    default:
        break;
    }
    return FView->HandleMessage(Msg, W, L);
}

void TMainView::DropFiles(const std::vector<std::string>& Files) {
    try {
        FForm->WMDropFiles(Files);
    } catch (const std::exception& E) {
        FForm->ShowMsg(E.what(), TMsgKind::mkError);
    }
    SyncWindow();
}

void TMainView::SyncWindow() {
    const std::wstring Caption = ui::Wide(FForm->Caption);
    if (ui::WindowText(Window()).Str() != FForm->Caption) {
        SetWindowTextW(Window(), Caption.c_str());
    }
    // During a run the controls take no input, but the window can still be
    // closed (to ask whether to stop) and the bar and status stay readable.
    FView->SetInputEnabled(FForm->Enabled);
    FView->Sync();
}

void TMainView::ShowMessage(const std::string& Text, TMsgKind Kind) {
    SyncWindow();
    MessageBoxW(Window(), ui::Wide(Text).c_str(), CaptionOf(Kind), MB_OK | IconOf(Kind));
}

TModalResult TMainView::ShowConfirmModal(TfrmConfirm& Dialog) {
    SyncWindow();
    return ShowConfirmDialog(Window(), Dialog, FDpi);
}

std::optional<std::string> TMainView::OpenFileDialog(const TFileDialogOptions& Options) {
    SyncWindow();
    return ui::ChooseOpenFile(Window(), Options);
}

std::optional<std::string> TMainView::SaveFileDialog(const TFileDialogOptions& Options) {
    SyncWindow();
    return ui::ChooseSaveFile(Window(), Options);
}

std::optional<std::string> TMainView::PickFolderDialog(const std::string& Title,
                                                       const std::string& DefaultFolder) {
    SyncWindow();
    return ui::ChooseFolder(Window(), Title, DefaultFolder);
}

void TMainView::ProcessMessages() {
    SyncWindow();
    ui::PumpPendingMessages(Window());
}

void TMainView::ProcessRunMessages() {
    if (FPace.Due()) {
        ProcessMessages();
    }
}

void TMainView::SetBusyCursor(bool Busy) {
    SyncWindow();
    FWindow->SetBusyCursor(Busy);
}

void TMainView::FocusControl(TControl& Control) {
    SyncWindow();
    SetFocus(FView->Handle(Control));
}

bool TMainView::AskStop(const std::string& Question) {
    return MessageBoxW(Window(), ui::Wide(Question).c_str(), L"Quorvel",
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

TPictureRef TMainView::DecodeResPng(const std::string& Resource, int Width, int Height) {
    const auto Png = ui::OwnRawResource(Resource);
    if (!Png) {
        return nullptr;
    }
    try {
        return ui::PictureFromPng(*Png, Width, Height);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

TPictureRef TMainView::LoadMainIcon(int Size) {
    return ui::ModuleIcon(GetModuleHandleW(nullptr), L"MAINICON", Size);
}

TPictureRef TMainView::LoadIconPicture(const std::string& FileName) {
    const vel::TIconFile Icon = vel::LoadIconFile(FileName);
    if (!Icon.Ok) {
        throw std::runtime_error(Icon.Message);
    }
    const int Size = Scale(32);
    const vel::TIcoEntry& E = Icon.Entries.at(BestImage(Icon.Entries, Size));
    std::vector<uint8_t> Image(Icon.Bytes.begin() + E.ImageOffset,
                               Icon.Bytes.begin() + E.ImageOffset + E.BytesInRes);
    // The system draws the image (a DIB or a PNG) scaled to the preview.
    ui::TIconHandle Handle(CreateIconFromResourceEx(Image.data(), static_cast<DWORD>(Image.size()),
                                                    TRUE, 0x00030000, Size, Size, LR_DEFAULTCOLOR));
    if (!Handle) {
        throw std::runtime_error("The icon cannot be shown: " + FileName);
    }
    return std::make_shared<ui::TWinPicture>(std::move(Handle), Size, Size);
}

} // namespace locker
