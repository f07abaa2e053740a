#include "locker/gtk/main_view.h"

#include "locker/gtk/confirm_view.h"
#include "locker/gtk/locker_style.h"
#include "platform/plat_shell.h"
#include "sfx/vel_icon.h"

#include <algorithm>
#include <stdexcept>

namespace locker {

namespace {

constexpr guint DropInfo = 1;

const char* CaptionOf(TMsgKind Kind) {
    switch (Kind) {
    case TMsgKind::mkWarning:
        return "Warning";
    case TMsgKind::mkError:
        return "Error";
    case TMsgKind::mkInformation:
        break;
    }
    return "Information";
}

GtkMessageType TypeOf(TMsgKind Kind) {
    switch (Kind) {
    case TMsgKind::mkWarning:
        return GTK_MESSAGE_WARNING;
    case TMsgKind::mkError:
        return GTK_MESSAGE_ERROR;
    case TMsgKind::mkInformation:
        break;
    }
    return GTK_MESSAGE_INFO;
}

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
    const double Factor = static_cast<double>(Size) / std::max(W, H);
    const int NewW = std::max(1, static_cast<int>(W * Factor + 0.5));
    const int NewH = std::max(1, static_cast<int>(H * Factor + 0.5));
    GdkPixbuf* Scaled = gdk_pixbuf_scale_simple(Pixbuf.Get(), NewW, NewH, GDK_INTERP_HYPER);
    if (Scaled == nullptr) {
        throw std::runtime_error("Out of memory scaling an icon");
    }
    return ui::TPixbuf::Adopt(Scaled);
}

// The image of an icon closest to Size, the deepest colours first among equals.
size_t BestImage(const std::vector<vel::TIcoEntry>& Entries, int Size) {
    size_t Best = 0;
    auto Score = [Size](const vel::TIcoEntry& E) {
        const int Side = E.Width == 0 ? 256 : E.Width;
        return std::pair(std::abs(Side - Size), -static_cast<int>(E.BitCount));
    };
    for (size_t I = 1; I < Entries.size(); ++I) {
        if (Score(Entries[I]) < Score(Entries[Best])) {
            Best = I;
        }
    }
    return Best;
}

} // namespace

TMainView::TMainView(int32_t Iterations)
    : FDpi(ui::ScreenDpi()), FWindow(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    StyleLockerWindow(FWindow.Widget());
    FForm = std::make_unique<TfrmMain>(*this, Iterations);
    FView = std::make_unique<ui::TFormView>(FForm->Controls(), FForm->ClientWidth,
                                            FForm->ClientHeight, FDpi);
    GtkWindow* Win = Window();
    gtk_window_set_default_size(Win, Scale(FForm->ClientWidth), Scale(FForm->ClientHeight));
    gtk_window_set_position(Win, GTK_WIN_POS_CENTER);
    ui::SetWindowIcons(Win, ui::MainIconPixbufs());
    gtk_container_add(GTK_CONTAINER(Win), FView->Root());
    FView->FitTexts();
    Connect();
    SyncWindow();
}

TMainView::~TMainView() {
    g_signal_handlers_disconnect_by_data(Window(), this);
    FView.reset();
    FForm.reset();
}

void TMainView::Connect() {
    TfrmMain& F = *FForm;
    ui::TFormView& V = *FView;
    V.OnClick(F.btnLock1, [this] { Handle(&TfrmMain::LockClick, FForm->btnLock1); });
    V.OnClick(F.btnLock2, [this] { Handle(&TfrmMain::LockClick, FForm->btnLock2); });
    // Leaving the edit for another control, not the window losing the focus
    // to a dialog that a handler opened (which would ask again, and again).
    V.OnFocusOut(F.edSource, [this] {
        if (FDepth == 0 && gtk_window_is_active(Window())) {
            Handle(&TfrmMain::SourceExit, FForm->edSource);
        }
    });
    V.OnClick(F.btnFile, [this] { Handle(&TfrmMain::FileClick, FForm->btnFile); });
    V.OnClick(F.btnBrowse, [this] { Handle(&TfrmMain::BrowseClick, FForm->btnBrowse); });
    V.OnClick(F.chkKeyFile, [this] { Handle(&TfrmMain::KeyFileClick, FForm->chkKeyFile); });
    V.OnClick(F.btnGenerate, [this] { Handle(&TfrmMain::KeyGenClick, FForm->btnGenerate); });
    V.OnClick(F.btnIcon, [this] { Handle(&TfrmMain::IconClick, FForm->btnIcon); });
    V.OnDoubleClick(F.imgIcon, [this] { Handle(&TfrmMain::IconResetClick, FForm->imgIcon); });
    V.OnClick(F.btnEncrypt, [this] { Handle(&TfrmMain::EncryptClick, FForm->btnEncrypt); });
    V.SetRowTexts(F.lvFiles, [this](int64_t Index, std::string& Name, std::string& Size) {
        TListItem Item;
        Item.Index = Index;
        FForm->FilesData(FForm->lvFiles, Item);
        ++FRowsBuilt;
        Name = std::move(Item.Caption);
        Size = Item.SubItems.empty() ? std::string() : std::move(Item.SubItems.front());
    });

    GtkWidget* Win = GTK_WIDGET(Window());
    if (FForm->AcceptFiles) {
        // Text boxes take no drops of their own: a file dropped on one loads
        // as a drop on the window does, and never becomes a passphrase.
        for (TControl* C : F.Controls()) {
            if (C->Kind == TControlKind::ckEdit) {
                gtk_drag_dest_unset(V.Inner(*C));
            }
        }
        static GtkTargetEntry UriList{const_cast<gchar*>("text/uri-list"), 0, DropInfo};
        gtk_drag_dest_set(Win, GTK_DEST_DEFAULT_ALL, &UriList, 1, GDK_ACTION_COPY);
        g_signal_connect(Win, "drag-data-received",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint,
                                        GtkSelectionData* Data, guint Info, guint, gpointer Self) {
                             if (Info != DropInfo) {
                                 return;
                             }
                             const guchar* Bytes = gtk_selection_data_get_data(Data);
                             const gint Length = gtk_selection_data_get_length(Data);
                             const std::string List =
                                 Bytes != nullptr && Length > 0
                                     ? std::string(reinterpret_cast<const char*>(Bytes),
                                                   static_cast<size_t>(Length))
                                     : std::string();
                             static_cast<TMainView*>(Self)->Drop(List);
                         }),
                         this);
    }
    // Closing the window in the middle of a run would free it under the run:
    // the window asks whether to stop the run instead, and stays.
    g_signal_connect(Win, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer Self) {
                         return static_cast<TMainView*>(Self)->FForm->CloseQuery() ? FALSE : TRUE;
                     }),
                     this);
    g_signal_connect(Win, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* Event, gpointer Self) -> gboolean {
                         auto* View = static_cast<TMainView*>(Self);
                         if (Event->keyval != GDK_KEY_Escape || View->FForm->Enabled) {
                             return FALSE;
                         }
                         View->FForm->CloseQuery();
                         return TRUE;
                     }),
                     this);
}

void TMainView::Handle(void (TfrmMain::*Handler)(TControl&), TControl& Sender) {
    // Nothing may unwind into the toolkit's C code.
    ++FDepth;
    try {
        (FForm.get()->*Handler)(Sender);
    } catch (const std::exception& E) {
        FForm->ShowMsg(E.what(), TMsgKind::mkError);
    }
    --FDepth;
    SyncWindow();
}

void TMainView::Drop(const std::string& UriList) {
    DropFiles(plat::FilesFromUriList(UriList));
}

void TMainView::DropFiles(const std::vector<std::string>& Files) {
    try {
        FForm->WMDropFiles(Files);
    } catch (const std::exception& E) {
        FForm->ShowMsg(E.what(), TMsgKind::mkError);
    }
    SyncWindow();
}

void TMainView::SyncWindow() {
    gtk_window_set_title(Window(), FForm->Caption.c_str());
    FView->SetInputBlocked(!FForm->Enabled);
    FView->Sync();
}

void TMainView::ShowMessage(const std::string& Text, TMsgKind Kind) {
    SyncWindow();
    ui::TTopWindow Dialog(gtk_message_dialog_new(
        Window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        TypeOf(Kind), GTK_BUTTONS_NONE, "%s", Text.c_str()));
    gtk_dialog_add_button(GTK_DIALOG(Dialog.Widget()), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(Dialog.Widget()), GTK_RESPONSE_OK);
    gtk_window_set_title(Dialog.Window(), CaptionOf(Kind));
    ui::ShowMessageIcon(GTK_MESSAGE_DIALOG(Dialog.Widget()), TypeOf(Kind));
    gtk_dialog_run(GTK_DIALOG(Dialog.Widget()));
}

bool TMainView::AskStop(const std::string& Question) {
    SyncWindow();
    return ui::AskYesNo(Window(), "Quorvel", Question);
}

TModalResult TMainView::ShowConfirmModal(TfrmConfirm& Dialog) {
    SyncWindow();
    return ShowConfirmDialog(Window(), Dialog, FDpi);
}

std::optional<std::string> TMainView::OpenFileDialog(const TFileDialogOptions& Options) {
    SyncWindow();
    return ui::ChooseOpenFile(Window(), Options.Title, ui::ParseFileFilter(Options.Filter));
}

std::optional<std::string> TMainView::SaveFileDialog(const TFileDialogOptions& Options) {
    SyncWindow();
    return ui::ChooseSaveFile(Window(), Options.Title, ui::ParseFileFilter(Options.Filter),
                              Options.FileName, Options.InitialDir, Options.DefaultExt,
                              Options.OverwritePrompt, Options.FinalName);
}

std::optional<std::string> TMainView::PickFolderDialog(const std::string& Title,
                                                       const std::string& DefaultFolder) {
    SyncWindow();
    return ui::ChooseFolder(Window(), Title, DefaultFolder);
}

void TMainView::ProcessMessages() {
    SyncWindow();
    ui::ProcessAndPaint(GTK_WIDGET(Window()));
}

void TMainView::ProcessRunMessages() {
    if (FPace.Due()) {
        SyncWindow();
        ui::ProcessPendingEvents();
    }
}

void TMainView::SetBusyCursor(bool Busy) {
    SyncWindow();
    ui::SetBusyCursor(GTK_WIDGET(Window()), Busy);
}

void TMainView::FocusControl(TControl& Control) {
    SyncWindow();
    gtk_widget_grab_focus(FView->Inner(Control));
}

TPictureRef TMainView::DecodeResPng(const std::string& Resource, int Width, int Height) {
    try {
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
    for (const ui::TPixbuf& Icon : Icons) {
        const int W = gdk_pixbuf_get_width(Icon.Get());
        const int BestW = gdk_pixbuf_get_width(Best->Get());
        if (W == Pixels || (BestW != Pixels && W > BestW)) {
            Best = &Icon;
        }
    }
    return Wrap(FitInto(*Best, Pixels), Factor);
}

TPictureRef TMainView::LoadIconPicture(const std::string& FileName) {
    const vel::TIconFile Icon = vel::LoadIconFile(FileName);
    if (!Icon.Ok) {
        throw std::runtime_error(Icon.Message);
    }
    const int Factor = ui::ScreenScaleFactor();
    const int Pixels = Scale(32) * Factor;
    const vel::TIcoEntry& E = Icon.Entries.at(BestImage(Icon.Entries, Pixels));
    const auto From = Icon.Bytes.begin() + E.ImageOffset;
    const std::vector<uint8_t> Image(From, From + E.BytesInRes);
    return Wrap(FitInto(ui::IconImagePixbuf(Image), Pixels), Factor);
}

} // namespace locker
