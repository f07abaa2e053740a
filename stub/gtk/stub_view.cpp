#include "stub/gtk/stub_view.h"

#include "platform/plat_res.h"
#include "platform/plat_shell.h"

#include <stdexcept>

namespace stub {

TStubView::TStubView(std::string AExePath, const std::string& AOpenPath)
    : FExePath(std::move(AExePath)), FOwnFile(AOpenPath.empty() ? FExePath : AOpenPath, FExePath) {}

TStubView::~TStubView() {
    if (!FWindow) {
        return;
    }
    // The window goes with the view, and none of its signals may reach the
    // half-destroyed view on the way.
    g_signal_handlers_disconnect_by_data(FWindow->Widget(), this);
    FView.reset();
    FWindow.reset();
}

void TStubView::Build(TStubForm& AForm, std::function<void()> AOnClosed) {
    FForm = &AForm;
    FOnClosed = std::move(AOnClosed);
    FWindow = std::make_unique<ui::TTopWindow>(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* Win = FWindow->Window();
    gtk_window_set_title(Win, FForm->Caption().c_str());
    gtk_window_set_resizable(Win, FALSE);
    gtk_window_set_position(Win, GTK_WIN_POS_CENTER);
    try {
        ui::SetWindowIcons(Win, ui::MainIconPixbufs(FOwnFile.Resources()));
    } catch (const std::runtime_error&) {
        // A damaged icon group leaves the desktop's own icon, as a missing one does.
    }
    g_signal_connect(Win, "delete-event", G_CALLBACK(DeleteEvent), this);
    g_signal_connect(Win, "key-press-event", G_CALLBACK(KeyPressed), this);
    g_signal_connect(Win, "destroy", G_CALLBACK(Destroyed), this);
    g_signal_connect(Win, "realize", G_CALLBACK(Realized), this);

    FView = std::make_unique<ui::TFormView>(FForm->Controls(), FForm->ClientWidth(),
                                            FForm->ClientHeight(), FForm->PixelsPerInch());
    gtk_container_add(GTK_CONTAINER(Win), FView->Root());

    GList* FocusChain = nullptr;
    for (TControl* Control : FForm->Controls()) {
        if (Control->Kind == TControlKind::ckButton) {
            FView->OnClick(*Control, [this, Control] { Clicked(*Control); });
        }
        if (Control->Kind == TControlKind::ckEdit) {
            FView->OnChange(*Control, [this, Control](std::string_view Text) {
                FForm->EditChanged(*Control, Text);
            });
            FView->OnActivate(*Control, [this, Control] { Activated(*Control); });
        }
        if (Control->Kind == TControlKind::ckEdit || Control->Kind == TControlKind::ckButton) {
            FocusChain = g_list_append(FocusChain, FView->Outer(*Control));
        }
    }
    // The tab order is the order in which the controls were made, wherever
    // the layouts moved them.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_container_set_focus_chain(GTK_CONTAINER(FView->Root()), FocusChain);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_list_free(FocusChain);

    GtkWidget* Default = FView->Inner(FForm->DefaultButton());
    gtk_widget_set_can_default(Default, TRUE);
    gtk_window_set_default(Win, Default);

    Sync();
    gtk_widget_show(GTK_WIDGET(Win));
    // No box has the focus at start, so that each shows what it is for: a
    // focused box hides its hint.
    gtk_window_set_focus(Win, nullptr);
}

void TStubView::Sync() {
    if (Alive()) {
        FView->Sync();
    }
}

GtkWindow* TStubView::Window() const {
    return Alive() ? FWindow->Window() : nullptr;
}

GtkWidget* TStubView::WidgetOf(const TControl& Control) const {
    if (!Alive()) {
        return nullptr;
    }
    try {
        return FView->Inner(Control);
    } catch (const std::logic_error&) {
        return nullptr;
    }
}

std::string TStubView::OwnPath() {
    return FExePath;
}

plat::TStream& TStubView::OwnFile() {
    return FOwnFile.Stream();
}

std::optional<vel::TBytes> TStubView::OwnRawResource(const std::string& Name) {
    return plat::FindResource(FOwnFile.Resources(), plat::RT_RCDATA, plat::TResName::Named(Name));
}

int TStubView::PixelsPerInch() {
    return ui::ScreenDpi();
}

TPictureRef TStubView::LoadPicture(const vel::TBytes& Png, int Width, int Height) {
    try {
        const int Factor = ui::ScreenScaleFactor();
        return std::make_shared<ui::TGtkPicture>(
            ui::PixbufFromPng(Png, Width * Factor, Height * Factor), Factor);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

std::optional<std::string> TStubView::OpenFileDialog(const ui::TFileDialogOptions& Options) {
    return ui::ChooseOpenFile(Window(), Options.Title, ui::ParseFileFilter(Options.Filter));
}

std::optional<std::string> TStubView::PickFolderDialog(const std::string& Title,
                                                       const std::string& DefaultFolder) {
    return ui::ChooseFolder(Window(), Title, DefaultFolder);
}

void TStubView::OpenFolder(const std::string& Folder) {
    ui::ReapChildWhenDone(plat::ShellOpenFolder(Folder));
}

void TStubView::RepaintNow(const TControl& Control) {
    // Painted with the next frame; before a long step the form lets the
    // window process its messages, which paints it.
    if (Alive()) {
        FView->SyncControl(Control);
    }
}

void TStubView::ProcessMessages() {
    Sync();
    if (Alive()) {
        ui::ProcessAndPaint(GTK_WIDGET(FWindow->Window()));
    }
}

void TStubView::ProcessRunMessages() {
    if (FPace.Due() && Alive()) {
        Sync();
        ui::ProcessPendingEvents();
    }
}

bool TStubView::AskStop(const std::string& Question) {
    Sync();
    return Alive() && ui::AskYesNo(FWindow->Window(), "Quorvel", Question);
}

void TStubView::SetBusyCursor(bool Busy) {
    if (Alive()) {
        ui::SetBusyCursor(GTK_WIDGET(FWindow->Window()), Busy);
    }
}

void TStubView::Clicked(const TControl& Control) {
    FForm->Click(Control);
    Handled();
}

void TStubView::Activated(const TControl& Edit) {
    FForm->EditActivated(Edit);
    Handled();
}

void TStubView::Handled() {
    Sync();
    const TControl* Focus = FForm->TakeFocusRequest();
    if (Focus != nullptr && Alive()) {
        gtk_widget_grab_focus(FView->Inner(*Focus));
    }
}

gboolean TStubView::DeleteEvent(GtkWidget*, GdkEvent*, gpointer Data) {
    // Closing in the middle of a run would cut a file short: the window asks
    // whether to stop the run instead, and stays.
    return static_cast<TStubView*>(Data)->FForm->CloseQuery() ? FALSE : TRUE;
}

gboolean TStubView::KeyPressed(GtkWidget*, GdkEventKey* Event, gpointer Data) {
    auto* View = static_cast<TStubView*>(Data);
    if (Event->keyval != GDK_KEY_Escape || !View->FForm->Busy()) {
        return FALSE;
    }
    View->FForm->CloseQuery();
    return TRUE;
}

void TStubView::Destroyed(GtkWidget*, gpointer Data) {
    auto* View = static_cast<TStubView*>(Data);
    View->FDestroyed = true;
    if (View->FOnClosed) {
        View->FOnClosed();
    }
}

void TStubView::Realized(GtkWidget* Window, gpointer) {
    // A window of fixed size: it can be moved, minimised and closed, not
    // maximised.
    gdk_window_set_functions(
        gtk_widget_get_window(Window),
        static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
}

} // namespace stub
