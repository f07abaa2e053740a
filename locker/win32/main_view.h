// The locker's main window on screen under Windows: a Win32 window that shows
// TfrmMain's models and serves as its screen (messages, dialogs, choosers,
// pictures, drops).
#pragma once

#include "locker/main_form.h"
#include "ui/ui_form_host.h"
#include "ui/win32/ui_form_view.h"
#include "ui/win32/ui_win32.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace locker {

class TMainView : public IMainScreen, public ui::IFormWindow {
public:
    // Laid out for Dpi; 0: the screen's.
    explicit TMainView(int Dpi = 0);
    TMainView(const TMainView&) = delete;
    TMainView& operator=(const TMainView&) = delete;
    ~TMainView() override;

    TfrmMain& Form() { return *FForm; }
    ui::TFormView& View() { return *FView; }
    HWND Window() const { return FWindow->Handle(); }
    void Show();
    // Files dropped on the window, or handed to the program on its command
    // line: the first one becomes the source.
    void DropFiles(const std::vector<std::string>& Files);

    void ShowMessage(const std::string& Text, TMsgKind Kind) override;
    TModalResult ShowConfirmModal(TfrmConfirm& Dialog) override;
    std::optional<std::string> OpenFileDialog(const TFileDialogOptions& Options) override;
    std::optional<std::string> SaveFileDialog(const TFileDialogOptions& Options) override;
    std::optional<std::string> PickFolderDialog(const std::string& Title,
                                                const std::string& DefaultFolder) override;
    void ProcessMessages() override;
    void SetBusyCursor(bool Busy) override;
    void FocusControl(TControl& Control) override { TakeFocus(Control); }
    int Scale(int Value) override { return ui::Scale(Value, FDpi); }
    TPictureRef DecodeResPng(const std::string& Resource, int Width, int Height) override;
    TPictureRef LoadMainIcon(int Size) override;
    TPictureRef LoadIconPicture(const TIconImage& Image) override;
    bool AskStop(const std::string& Question) override;

    void SyncWindow() override;
    void ShowError(const std::string& Text) override { ShowMessage(Text, TMsgKind::mkError); }
    void TakeFocus(const TControl& Control) override;
    bool WindowActive() const override { return GetActiveWindow() == Window(); }

private:
    std::optional<LRESULT> Message(UINT Message, WPARAM W, LPARAM L);

    int FDpi;
    ui::TIconHandle FBigIcon;
    ui::TIconHandle FSmallIcon;
    std::unique_ptr<ui::TTopWindow> FWindow;
    std::unique_ptr<TfrmMain> FForm;
    std::unique_ptr<ui::TFormView> FView;
    std::unique_ptr<ui::TFormHost> FHost;
};

} // namespace locker
