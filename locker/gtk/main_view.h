// The locker's main window on screen: a GTK window that shows TfrmMain's
// models and serves as its screen (messages, dialogs, choosers, pictures).
#pragma once

#include "locker/main_screen.h"
#include "ui/gtk/ui_form_view.h"
#include "ui/gtk/ui_gtk.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace locker {

class TMainView final : public TMainScreen {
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
    uint64_t RowsBuilt() const { return FHost->RowsBuilt(); }
    // Files dropped on the window, or handed to the program by its launcher:
    // the first one becomes the source.
    void DropFiles(const std::vector<std::string>& Files);

    TModalResult ShowConfirmModal(TfrmConfirm& Dialog) override;
    void SetBusyCursor(bool Busy) override;
    int Scale(int Value) override { return ui::Scale(Value, FDpi); }
    int DevicePixels(int Value) override { return Scale(Value) * ui::ScreenScaleFactor(); }
    TPictureRef DecodeResPng(const std::string& Resource, int Width, int Height) override;
    TPictureRef LoadMainIcon(int Size) override;
    TPictureRef LoadIconPicture(const TIconImage& Image) override;
    void OpenLockedProgram(const std::string& File) override;
    // The preview of an icon file, as the window shows the one chosen.
    TPictureRef LoadIconPicture(const std::string& FileName) {
        return LoadIconPicture(ReadIconImage(FileName, DevicePixels(IconPreviewSize)));
    }

    void SyncWindow() override;
    void TakeFocus(const TControl& Control) override;
    bool WindowActive() const override { return gtk_window_is_active(Window()) != FALSE; }

private:
    ui::TWindowRef Owner() const override { return {Window()}; }
    void AcceptDrops();

    int FDpi;
    ui::TTopWindow FWindow;
    std::unique_ptr<TfrmMain> FForm;
    std::unique_ptr<ui::TFormView> FView;
    std::unique_ptr<ui::TFormHost> FHost;
};

} // namespace locker
