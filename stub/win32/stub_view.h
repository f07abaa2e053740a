// The unlock window on the screen under Windows: a Win32 window whose controls
// the one form mirror builds from TStubForm's model and keeps in step with it,
// forwarding clicks and typing to it.
#pragma once

#include "stub/stub_screen.h"
#include "ui/win32/ui_form_view.h"
#include "ui/win32/ui_win32.h"

#include <functional>
#include <memory>
#include <string>

namespace stub {

class TStubView : public TStubScreen {
public:
    // AExePath is the program's own file, opened once, here, and read for the
    // payload; its pictures and icon come from the running module. ADpi is
    // the DPI the window is laid out for; 0: the screen's.
    explicit TStubView(std::string AExePath, int ADpi = 0);
    ~TStubView() override;

    // Builds and shows the window for the form's model, owned by Owner when
    // there is one; the message loop ends once the user has closed it.
    void Build(TStubForm& AForm, HWND Owner = nullptr);
    // Brings every control up to date with its model.
    void Sync();

    HWND Window() const;
    // The window's control of a model, or null.
    HWND HandleOf(const TControl& Control) const;

    std::optional<vel::TBytes> OwnRawResource(const std::string& Name) override;
    int PixelsPerInch() override { return FWindow ? FWindow->Dpi() : FDpi; }
    TPictureRef LoadPicture(const vel::TBytes& Png, int Width, int Height) override;
    void OpenFolder(const std::string& Folder) override;
    void RepaintNow(const TControl& Control) override;
    void SetBusyCursor(bool Busy) override;

    void SyncWindow() override { Sync(); }
    void TakeFocus(const TControl& Control) override { SetFocus(FView->Handle(Control)); }
    bool WindowActive() const override { return GetActiveWindow() == Window(); }

private:
    ui::TWindowRef Owner() const override { return {Window()}; }
    std::optional<LRESULT> Handle(UINT Message, WPARAM W, LPARAM L);

    int FDpi;
    TStubForm* FForm = nullptr;
    ui::TIconHandle FBigIcon;
    ui::TIconHandle FSmallIcon;
    std::unique_ptr<ui::TTopWindow> FWindow;
    std::unique_ptr<ui::TFormView> FView;
    std::unique_ptr<ui::TFormHost> FHost;
};

} // namespace stub
