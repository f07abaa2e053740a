// The unlock window on the screen: GTK widgets built from TStubForm's model,
// kept in step with it, and forwarding clicks and typing to it.
#pragma once

#include "platform/plat_gtk.h"
#include "stub/stub_form.h"
#include "stub/stub_own_file.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vel {

class TStubView : public TStubScreen {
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
    std::optional<TBytes> OwnRawResource(const std::string& Name) override;
    int PixelsPerInch() override;
    bool LoadPicture(const TBytes& Png, int Width, int Height) override;
    std::optional<std::string> ChooseFile(const std::string& Title,
                                          const std::string& Filter) override;
    std::optional<std::string> ChooseFolder(const std::string& Title,
                                            const std::string& Start) override;
    void OpenFolder(const std::string& Folder) override;
    void RepaintNow(const TControl& Control) override;
    void ProcessMessages() override;
    void SetBusyCursor(bool Busy) override;

private:
    // One control, its widget and what the widget shows of the model.
    struct TBinding {
        TStubView* View = nullptr;
        const TControl* Control = nullptr;
        GtkWidget* Widget = nullptr;
        bool Placed = false;
        TBounds Bounds;
        bool Bold = false;
        int FontPoints = 0;
        std::optional<TRgb> Color;
        bool Styled = false;
    };

    GtkWidget* NewWidget(const TControl& Control);
    void SyncControl(TBinding& Binding);
    void SyncLabel(TBinding& Binding);
    void SyncEdit(const TBinding& Binding);
    void SyncProgress(const TBinding& Binding);
    TBinding* BindingOf(const TControl& Control) const;
    bool Alive() const { return FWindow && !FDestroyed; }

    static void Clicked(GtkButton* Button, gpointer Data);
    static void Changed(GtkEditable* Editable, gpointer Data);
    static gboolean DeleteEvent(GtkWidget* Window, GdkEvent* Event, gpointer Data);
    static void Destroyed(GtkWidget* Window, gpointer Data);
    static void Realized(GtkWidget* Window, gpointer Data);
    static gboolean Pulse(gpointer Data);

    std::string FExePath;
    TOwnFile FOwnFile;
    TStubForm* FForm = nullptr;
    std::unique_ptr<plat::TTopWindow> FWindow;
    GtkWidget* FFixed = nullptr;
    std::vector<std::unique_ptr<TBinding>> FBindings;
    plat::TPixbuf FPicture;
    std::function<void()> FOnClosed;
    guint FPulseSource = 0;
    GtkWidget* FPulsing = nullptr;
    bool FSyncing = false;
    bool FCloseWhenIdle = false;
    bool FDestroyed = false;
};

} // namespace vel
