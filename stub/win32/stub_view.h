// The unlock window on the screen under Windows: a Win32 window whose controls
// the one form mirror builds from TStubForm's model and keeps in step with it,
// forwarding clicks and typing to it.
#pragma once

#include "stub/stub_form.h"
#include "stub/stub_own_file.h"
#include "ui/ui_pace.h"
#include "ui/win32/ui_form_view.h"
#include "ui/win32/ui_win32.h"

#include <functional>
#include <memory>
#include <string>

namespace stub {

class TStubView : public IStubScreen {
public:
    // AExePath is the program's own file, opened once, here, and read for the
    // payload; its pictures and icon come from the running module. ADpi is
    // the DPI the window is laid out for; 0: the screen's.
    explicit TStubView(std::string AExePath, int ADpi = 0);
    ~TStubView() override;

    // Builds and shows the window for the form's model; the message loop
    // ends once the user has closed it.
    void Build(TStubForm& AForm);
    // Brings every control up to date with its model.
    void Sync();

    HWND Window() const;
    // The window's control of a model, or null.
    HWND HandleOf(const TControl& Control) const;

    std::string OwnPath() override;
    plat::TStream& OwnFile() override;
    std::optional<vel::TBytes> OwnRawResource(const std::string& Name) override;
    int PixelsPerInch() override;
    TPictureRef LoadPicture(const vel::TBytes& Png, int Width, int Height) override;
    std::optional<std::string> OpenFileDialog(const ui::TFileDialogOptions& Options) override;
    std::optional<std::string> PickFolderDialog(const std::string& Title,
                                                const std::string& DefaultFolder) override;
    void OpenFolder(const std::string& Folder) override;
    void RepaintNow(const TControl& Control) override;
    void ProcessMessages() override;
    void ProcessRunMessages() override;
    void SetBusyCursor(bool Busy) override;
    bool AskStop(const std::string& Question) override;

private:
    // Runs one of the form's handlers, then shows what it changed.
    void Run(const std::function<void()>& Handler);
    std::optional<LRESULT> Handle(UINT Message, WPARAM W, LPARAM L);

    std::string FExePath;
    int FDpi;
    vel::TOwnFile FOwnFile;
    TStubForm* FForm = nullptr;
    ui::TIconHandle FBigIcon;
    ui::TIconHandle FSmallIcon;
    std::unique_ptr<ui::TTopWindow> FWindow;
    std::unique_ptr<ui::TFormView> FView;
    ui::TProgressPace FPace;
};

} // namespace stub
