// The locker's main window on screen under Windows: a Win32 window that shows
// TfrmMain's models and serves as its screen (messages, dialogs, choosers,
// pictures, drops).
#pragma once

#include "locker/main_form.h"
#include "ui/ui_pace.h"
#include "ui/win32/ui_form_view.h"
#include "ui/win32/ui_win32.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace locker {

class TMainView : public IMainScreen {
public:
    // Iterations: the PBKDF2 count of the programs the window locks; laid
    // out for Dpi (0: the screen's).
    explicit TMainView(int32_t Iterations, int Dpi = 0);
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
    void ProcessRunMessages() override;
    void SetBusyCursor(bool Busy) override;
    void FocusControl(TControl& Control) override;
    int Scale(int Value) override { return ui::Scale(Value, FDpi); }
    TPictureRef DecodeResPng(const std::string& Resource, int Width, int Height) override;
    TPictureRef LoadMainIcon(int Size) override;
    TPictureRef LoadIconPicture(const std::string& FileName) override;
    bool AskStop(const std::string& Question) override;

private:
    void Connect();
    // Runs a handler of the window, then shows what it changed.
    void Handle(void (TfrmMain::*Handler)(TControl&), TControl& Sender);
    std::optional<LRESULT> Message(UINT Message, WPARAM W, LPARAM L);
    void SyncWindow();

    int FDpi;
    ui::TIconHandle FBigIcon;
    ui::TIconHandle FSmallIcon;
    std::unique_ptr<ui::TTopWindow> FWindow;
    std::unique_ptr<TfrmMain> FForm;
    std::unique_ptr<ui::TFormView> FView;
    ui::TProgressPace FPace;
    int FDepth = 0; // handlers running, counting those under a modal dialog
};

} // namespace locker
