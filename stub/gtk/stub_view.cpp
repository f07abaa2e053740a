#include "stub/gtk/stub_view.h"

#include "platform/plat_res.h"
#include "platform/plat_shell.h"

#include <stdexcept>

namespace stub {

TStubView::TStubView(std::string AExePath, const std::string& AOpenPath)
    : TStubScreen(AExePath, AOpenPath.empty() ? AExePath : AOpenPath) {}

TStubView::~TStubView() {
    if (!FWindow) {
        return;
    }
    // The window goes with the view, and none of its signals may reach the
    // half-destroyed view on the way.
    g_signal_handlers_disconnect_by_data(FWindow->Widget(), this);
    g_signal_handlers_disconnect_by_data(FWindow->Widget(), FHost.get());
    FView.reset();
    FWindow.reset();
}

void TStubView::Build(TStubForm& AForm, std::function<void()> AOnClosed, GtkWindow* Owner) {
    FForm = &AForm;
    FOnClosed = std::move(AOnClosed);
    FWindow = std::make_unique<ui::TTopWindow>(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* Win = FWindow->Window();
    gtk_window_set_title(Win, FForm->Caption().c_str());
    gtk_window_set_resizable(Win, FALSE);
    gtk_window_set_position(Win, GTK_WIN_POS_CENTER);
    if (Owner != nullptr) {
        gtk_window_set_transient_for(Win, Owner);
        gtk_window_set_modal(Win, TRUE);
        gtk_window_set_position(Win, GTK_WIN_POS_CENTER_ON_PARENT);
    }
    try {
        ui::SetWindowIcons(Win, ui::MainIconPixbufs(FOwnFile.Resources()));
    } catch (const std::runtime_error&) {
        // A damaged icon group leaves the desktop's own icon, as a missing one does.
    }
    g_signal_connect(Win, "destroy", G_CALLBACK(Destroyed), this);
    g_signal_connect(Win, "realize", G_CALLBACK(Realized), this);

    FView = std::make_unique<ui::TFormView>(FForm->Controls(), FForm->ClientWidth(),
                                            FForm->ClientHeight(), FForm->PixelsPerInch());
    gtk_container_add(GTK_CONTAINER(Win), FView->Root());

    FHost = std::make_unique<ui::TFormHost>(*FForm, *this);
    // Closing in the middle of a run would cut a file short.
    ui::ConnectCloseKeys(GTK_WIDGET(Win), *FHost);
    FHost->Connect(*FView);
    GList* FocusChain = nullptr;
    for (TControl* Control : FForm->Controls()) {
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

std::optional<vel::TBytes> TStubView::OwnRawResource(const std::string& Name) {
    return plat::FindResource(FOwnFile.Resources(), plat::RT_RCDATA, plat::TResName::Named(Name));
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

void TStubView::SetBusyCursor(bool Busy) {
    if (Alive()) {
        ui::SetBusyCursor(GTK_WIDGET(FWindow->Window()), Busy);
    }
}

void TStubView::TakeFocus(const TControl& Control) {
    if (Alive()) {
        gtk_widget_grab_focus(FView->Inner(Control));
    }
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
