/*
 * Puts the main form into a GTK window and acts as the screen the form calls back. Dropped files
 * go through FHost into the form, and SyncWindow carries the form's state the other way, onto the
 * title, size and widgets. Focus changes, nested dialogs and the busy cursor sync first, so the
 * screen shows the current state. Pictures are made in device pixels and wrapped with the screen's
 * scale factor.
 */
#include "locker/gtk/main_view.h"

#include "locker/gtk/confirm_view.h"
#include "locker/gtk/locker_style.h"
#include "locker/gtk/open_view.h"
#include "platform/plat_shell.h"

#include <algorithm>
#include <stdexcept>

namespace locker {

namespace {

constexpr guint DropInfo = 1;

TPictureRef Wrap(ui::TPixbuf Pixbuf, int Scale) {
    return std::make_shared<ui::TGtkPicture>(std::move(Pixbuf), Scale);
}

// Scaled to fit Size x Size, keeping its proportions.
ui::TPixbuf FitInto(const ui::TPixbuf& Pixbuf, int Size) {
    const int W = gdk_pixbuf_get_width(Pixbuf.Get());
    const int H = gdk_pixbuf_get_height(Pixbuf.Get());
    if (W == Size && H == Size) {
        return Pixbuf;
    }
    // The longer side decides: 64 x 32 into 48 gives 0.75, so 48 x 24. A very thin image, 256 x 1
    // into 16, would round to height 0, hence the minimum of 1.
    const double Factor = static_cast<double>(Size) / std::max(W, H);
    const int NewW = std::max(1, static_cast<int>(W * Factor + 0.5));
    const int NewH = std::max(1, static_cast<int>(H * Factor + 0.5));
    GdkPixbuf* Scaled = gdk_pixbuf_scale_simple(Pixbuf.Get(), NewW, NewH, GDK_INTERP_HYPER);
    if (Scaled == nullptr) {
        throw std::runtime_error("Out of memory scaling an icon");
    }
    return ui::TPixbuf::Adopt(Scaled);
}

} // namespace

TMainView::TMainView(int32_t Iterations)
    : FDpi(ui::ScreenDpi()), FWindow(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    StyleLockerWindow(FWindow.Widget());
    // The form receives this object while FView and FHost are still null, so its constructor must
    // not reach SyncWindow.
    FForm = std::make_unique<TfrmMain>(*this, Iterations, std::chrono::steady_clock::now);
    FView = std::make_unique<ui::TFormView>(FForm->Controls(), FForm->ClientWidth,
                                            FForm->ClientHeight, FDpi);
    FHost = std::make_unique<ui::TFormHost>(*FForm, *this);
    GtkWindow* Win = Window();
    gtk_window_set_default_size(Win, Scale(FForm->ClientWidth), Scale(FForm->ClientHeight));
    gtk_window_set_position(Win, GTK_WIN_POS_CENTER);
    ui::SetWindowIcons(Win, ui::MainIconPixbufs());
    gtk_container_add(GTK_CONTAINER(Win), FView->Root());
    FView->FitTexts();
    FHost->Connect(*FView);
    if (FForm->AcceptFiles) {
        AcceptDrops();
    }
    // Closing the window in the middle of a run would free it under the run.
    ui::ConnectCloseKeys(GTK_WIDGET(Win), *FHost);
    SyncWindow();
}

TMainView::~TMainView() {
    // FWindow is destroyed after this body and after FHost, so a handler left connected could be
    // called with a dangling pointer.
    g_signal_handlers_disconnect_by_data(Window(), this);
    g_signal_handlers_disconnect_by_data(Window(), FHost.get());
    // The view was built from pointers to the form's controls, so it goes before the form.
    FView.reset();
    FForm.reset();
}

void TMainView::AcceptDrops() {
    // Text boxes take no drops of their own: a file dropped on one loads as a
    // drop on the window does, and never becomes a passphrase.
    for (TControl* C : FForm->Controls()) {
        if (C->Kind == TControlKind::ckEdit) {
            gtk_drag_dest_unset(FView->Inner(*C));
        }
    }
    GtkWidget* Win = GTK_WIDGET(Window());
    static GtkTargetEntry UriList{const_cast<gchar*>("text/uri-list"), 0, DropInfo};
    // With GTK_DEST_DEFAULT_ALL, GTK itself checks the target, highlights the window and finishes
    // the drag; the handler only reads the data.
    gtk_drag_dest_set(Win, GTK_DEST_DEFAULT_ALL, &UriList, 1, GDK_ACTION_COPY);
    g_signal_connect(Win, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* Data,
                                    guint Info, guint, gpointer Self) {
                         const guchar* Bytes = gtk_selection_data_get_data(Data);
                         const gint Length = gtk_selection_data_get_length(Data);
                         if (Info == DropInfo) {
                             // A failed transfer has a negative length, which would become a huge
                             // size_t; it is passed on as empty text instead.
                             static_cast<TMainView*>(Self)->DropFiles(plat::FilesFromUriList(
                                 Bytes != nullptr && Length > 0
                                     ? std::string(reinterpret_cast<const char*>(Bytes),
                                                   static_cast<size_t>(Length))
                                     : std::string()));
                         }
                     }),
                     this);
}

void TMainView::DropFiles(const std::vector<std::string>& Files) {
    FHost->Run([&] { FForm->WMDropFiles(Files); });
}

void TMainView::SyncWindow() {
    gtk_window_set_title(Window(), FForm->Caption.c_str());
    if (FView->ClientHeight() != FForm->ClientHeight) {
        // Rows came or went: the window grows or shrinks by as much, keeping
        // what the user stretched it by.
        int Width = 0;
        int Height = 0;
        gtk_window_get_size(Window(), &Width, &Height);
        // Taken before SetClientSize, while the view still has the old height. Each height is
        // scaled on its own, so growing and shrinking back cancel exactly, with no rounding drift.
        // Where Scale changes nothing, going from 400 to 440 turns a 450 high window into 490.
        const int Change = Scale(FForm->ClientHeight) - Scale(FView->ClientHeight());
        FView->SetClientSize(FForm->ClientWidth, FForm->ClientHeight);
        gtk_window_resize(Window(), Width, std::max(1, Height + Change));
    }
    FView->SetInputBlocked(!FForm->Enabled);
    FView->Sync();
}

void TMainView::TakeFocus(const TControl& Control) {
    // GTK gives no focus to an insensitive widget, so a control the form has just enabled must be
    // synced first.
    SyncWindow();
    gtk_widget_grab_focus(FView->Inner(Control));
}

TModalResult TMainView::ShowConfirmModal(TfrmConfirm& Dialog) {
    SyncWindow();
    return ShowConfirmDialog(Window(), Dialog, FDpi);
}

void TMainView::SetBusyCursor(bool Busy) {
    SyncWindow();
    ui::SetBusyCursor(GTK_WIDGET(Window()), Busy);
}

TPictureRef TMainView::DecodeResPng(const std::string& Resource, int Width, int Height) {
    try {
        // Decoded at device resolution: 32 x 32 at factor 2 is requested as 64 x 64. A
        // runtime_error yields a null picture; other exceptions pass through.
        const int Factor = ui::ScreenScaleFactor();
        return Wrap(ui::ResourcePixbuf(Resource, Width * Factor, Height * Factor), Factor);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

TPictureRef TMainView::LoadMainIcon(int Size) {
    const int Factor = ui::ScreenScaleFactor();
    const int Pixels = Size * Factor;
    const std::vector<ui::TPixbuf> Icons = ui::MainIconPixbufs();
    if (Icons.empty()) {
        return nullptr;
    }
    // The icon's images come smallest colour depth first: the last exact fit
    // is the richest one.
    const ui::TPixbuf* Best = &Icons.front();
    // For 48 pixels and widths 16, 32, 48, 48, 256, the second 48 wins and 256 is passed over. For
    // 40 there is no exact fit, so the widest, 256, is taken and scaled down.
    for (const ui::TPixbuf& Icon : Icons) {
        const int W = gdk_pixbuf_get_width(Icon.Get());
        const int BestW = gdk_pixbuf_get_width(Best->Get());
        if (W == Pixels || (BestW != Pixels && W > BestW)) {
            Best = &Icon;
        }
    }
    return Wrap(FitInto(*Best, Pixels), Factor);
}

TPictureRef TMainView::LoadIconPicture(const TIconImage& Image) {
    // Image.Pixels is used as device pixels, so unlike Size in LoadMainIcon it is not multiplied
    // by the scale factor. Nothing is caught here: a scaling failure reaches the caller.
    return Wrap(FitInto(ui::IconImagePixbuf(Image.Bytes), Image.Pixels), ui::ScreenScaleFactor());
}

void TMainView::OpenLockedProgram(const std::string& File) {
    SyncWindow();
    ShowLockedProgram(File, Window());
}

} // namespace locker
