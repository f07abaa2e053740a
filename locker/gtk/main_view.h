// The locker's main window on screen: a GTK window that shows TfrmMain's
// models and serves as its screen (messages, dialogs, choosers, pictures).
#pragma once

#include "locker/main_form.h"
#include "ui/gtk/ui_form_view.h"
#include "ui/gtk/ui_gtk.h"
#include "ui/ui_pace.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace locker {

class TMainView final : public IMainScreen {
public:
    // Iterations: the PBKDF2 count of the programs the window locks.
    explicit TMainView(int32_t Iterations);
    TMainView(const TMainView&) = delete;
    TMainView& operator=(const TMainView&) = delete;
    ~TMainView() override;

    TfrmMain& Form() { return *FForm; }
    ui::TFormView& View() { return *FView; }
    GtkWindow* Window() const { return FWindow.Window(); }
    // Rows of the file list built so far, over the window's life.
    uint64_t RowsBuilt() const { return FRowsBuilt; }
    // Files dropped on the window, or handed to the program by its launcher:
    // the first one becomes the source.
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
    bool AskStop(const std::string& Question) override;
    void FocusControl(TControl& Control) override;
    int Scale(int Value) override { return ui::Scale(Value, FDpi); }
    TPictureRef DecodeResPng(const std::string& Resource, int Width, int Height) override;
    TPictureRef LoadMainIcon(int Size) override;
    TPictureRef LoadIconPicture(const std::string& FileName) override;

private:
    void Connect();
    // Runs a handler of the window, then shows what it changed.
    void Handle(void (TfrmMain::*Handler)(TControl&), TControl& Sender);
    void Drop(const std::string& UriList);
    void SyncWindow();

    int FDpi;
    ui::TTopWindow FWindow;
    std::unique_ptr<TfrmMain> FForm;
    std::unique_ptr<ui::TFormView> FView;
    ui::TProgressPace FPace;
    uint64_t FRowsBuilt = 0;
    int FDepth = 0; // handlers running, counting those under a modal dialog
};

} // namespace locker
