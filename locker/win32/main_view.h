// The locker's main window on screen under Windows: a Win32 window that shows
// TfrmMain's models and serves as its screen (messages, dialogs, choosers,
// pictures, drops).
#pragma once

#include "locker/main_screen.h"
#include "ui/win32/ui_form_view.h"
#include "ui/win32/ui_win32.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace locker {

class TMainView : public TMainScreen {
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

    TModalResult ShowConfirmModal(TfrmConfirm& Dialog) override;
    void SetBusyCursor(bool Busy) override;
    int Scale(int Value) override { return ui::Scale(Value, FDpi); }
    TPictureRef DecodeResPng(const std::string& Resource, int Width, int Height) override;
    TPictureRef LoadMainIcon(int Size) override;
    TPictureRef LoadIconPicture(const TIconImage& Image) override;
    void OpenLockedProgram(const std::string& File) override;

    void SyncWindow() override;
    void TakeFocus(const TControl& Control) override;
    bool WindowActive() const override { return GetActiveWindow() == Window(); }

private:
    ui::TWindowRef Owner() const override { return {Window()}; }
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
