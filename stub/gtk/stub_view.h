// The unlock window on the screen: a GTK window whose widgets the one form
// mirror builds from TStubForm's model and keeps in step with it, forwarding
// clicks and typing to it.
#pragma once

#include "stub/stub_screen.h"
#include "ui/gtk/ui_form_view.h"
#include "ui/gtk/ui_gtk.h"

#include <functional>
#include <memory>
#include <string>

namespace stub {

class TStubView : public TStubScreen {
public:
    // AExePath is the path of the program's own file, as the user knows it;
    // the file is opened once, here, through AOpenPath ("/proc/self/exe" for
    // the running program; AExePath itself when empty) and read for the
    // payload, the picture and the icon through that descriptor.
    explicit TStubView(std::string AExePath, const std::string& AOpenPath = {});
    ~TStubView() override;

    // Builds and shows the window for the form's model, modal over Owner
    // when there is one. OnClosed runs once the user has closed the window.
    void Build(TStubForm& AForm, std::function<void()> AOnClosed, GtkWindow* Owner = nullptr);
    // Brings every widget up to date with its control's model.
    void Sync();

    GtkWindow* Window() const;
    // The widget that shows Control, or null.
    GtkWidget* WidgetOf(const TControl& Control) const;

    std::optional<vel::TBytes> OwnRawResource(const std::string& Name) override;
    int PixelsPerInch() override { return ui::ScreenDpi(); }
    TPictureRef LoadPicture(const vel::TBytes& Png, int Width, int Height) override;
    void OpenFolder(const std::string& Folder) override;
    void RepaintNow(const TControl& Control) override;
    void SetBusyCursor(bool Busy) override;

    void SyncWindow() override { Sync(); }
    void TakeFocus(const TControl& Control) override;
    bool WindowActive() const override { return Alive() && gtk_window_is_active(Window()); }

private:
    ui::TWindowRef Owner() const override { return {Window()}; }
    bool Alive() const { return FWindow && !FDestroyed; }

    static void Destroyed(GtkWidget* Window, gpointer Data);
    static void Realized(GtkWidget* Window, gpointer Data);

    TStubForm* FForm = nullptr;
    std::unique_ptr<ui::TTopWindow> FWindow;
    std::unique_ptr<ui::TFormView> FView;
    std::unique_ptr<ui::TFormHost> FHost;
    std::function<void()> FOnClosed;
    bool FDestroyed = false;
};

} // namespace stub
