// The unlock window on the screen: a GTK window whose widgets the one form
// mirror builds from TStubForm's model and keeps in step with it, forwarding
// clicks and typing to it.
#pragma once

#include "stub/stub_form.h"
#include "stub/stub_own_file.h"
#include "ui/gtk/ui_form_view.h"
#include "ui/gtk/ui_gtk.h"
#include "ui/ui_pace.h"

#include <functional>
#include <memory>
#include <string>

namespace stub {

class TStubView : public IStubScreen {
public:
    // AExePath is the path of the program's own file, as the user knows it;
    // the file is opened once, here, through AOpenPath ("/proc/self/exe" for
    // the running program; AExePath itself when empty) and read for the
    // payload, the picture and the icon through that descriptor.
    explicit TStubView(std::string AExePath, const std::string& AOpenPath = {});
    ~TStubView() override;

    // Builds and shows the window for the form's model. OnClosed runs once
    // the user has closed the window.
    void Build(TStubForm& AForm, std::function<void()> AOnClosed);
    // Brings every widget up to date with its control's model.
    void Sync();

    GtkWindow* Window() const;
    // The widget that shows Control, or null.
    GtkWidget* WidgetOf(const TControl& Control) const;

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
    bool Alive() const { return FWindow && !FDestroyed; }
    void Clicked(const TControl& Control);
    void Activated(const TControl& Edit);
    // After a handler: the widgets show the model, the focus goes where the
    // form asks.
    void Handled();

    static gboolean DeleteEvent(GtkWidget* Window, GdkEvent* Event, gpointer Data);
    static gboolean KeyPressed(GtkWidget* Window, GdkEventKey* Event, gpointer Data);
    static void Destroyed(GtkWidget* Window, gpointer Data);
    static void Realized(GtkWidget* Window, gpointer Data);

    std::string FExePath;
    vel::TOwnFile FOwnFile;
    TStubForm* FForm = nullptr;
    std::unique_ptr<ui::TTopWindow> FWindow;
    std::unique_ptr<ui::TFormView> FView;
    std::function<void()> FOnClosed;
    bool FDestroyed = false;
    ui::TProgressPace FPace;
};

} // namespace stub
