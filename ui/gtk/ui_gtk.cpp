/*
 * Gathers the GTK helpers the windows share: decoding pictures and icons into pixbufs, running
 * file choosers and message dialogs, adding style sheets, and turning the main loop by hand.
 * Decoding ends in LoadWith, which throws std::runtime_error on bad data; the icon group code
 * catches that per image and goes on, while the single-picture functions let it through. The open,
 * folder and save choosers share RunChooser, where an empty optional means that no path was
 * obtained. Dialogs and event pumping run the main loop inside the call, so other handlers can run
 * before they return. Only the flag in InstallFormCss is kept from one call to the next.
 */
#include "ui/gtk/ui_gtk.h"

#include "platform/plat_bytes.h"
#include "platform/plat_image.h"
#include "platform/plat_res.h"
#include "ui/ui_form_host.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace ui {

namespace {

// g_error_free must not be given null. A unique_ptr calls its deleter only for a non-null pointer,
// so a TGError may wrap an error that was never set.
struct TGErrorFree {
    void operator()(GError* E) const { g_error_free(E); }
};
using TGError = std::unique_ptr<GError, TGErrorFree>;

// Strings that GLib or GTK hands over to the caller must go back through g_free, not delete.
struct TGFree {
    void operator()(gchar* P) const { g_free(P); }
};
using TGChars = std::unique_ptr<gchar, TGFree>;

// Feeds the whole picture to a loader of the given type; the loader's own
// message on failure.
TPixbuf LoadWith(const char* Type, const std::vector<uint8_t>& Bytes) {
    GError* Raw = nullptr;
    TGObject<GdkPixbufLoader> Loader =
        TGObject<GdkPixbufLoader>::Adopt(gdk_pixbuf_loader_new_with_type(Type, &Raw));
    // Without a loader for the type, Raw says why; the fixed text covers a failure that left no
    // error.
    if (!Loader) {
        const TGError Error(Raw);
        throw std::runtime_error(Error ? Error->message : "No picture loader");
    }
    const bool Written = gdk_pixbuf_loader_write(Loader.Get(), Bytes.data(), Bytes.size(), &Raw);
    const TGError WriteError(Raw);
    // WriteError owns the first error now. GLib expects a null error pointer going into a call, so
    // the stale pointer must not be passed on to the close.
    Raw = nullptr;
    // The loader is closed also after a failed write, as it must be.
    const bool Closed = gdk_pixbuf_loader_close(Loader.Get(), &Raw);
    const TGError CloseError(Raw);
    // This pointer is borrowed: the loader keeps the reference, and the pixbuf may be null even
    // when no error was reported.
    GdkPixbuf* Pixbuf = gdk_pixbuf_loader_get_pixbuf(Loader.Get());
    if (!Written || !Closed || Pixbuf == nullptr) {
        // The write error comes first, since a close that fails after it is usually just a
        // consequence. With neither set, the loader took the bytes but produced no picture.
        const GError* First = WriteError ? WriteError.get() : CloseError.get();
        throw std::runtime_error(First != nullptr ? First->message : "Not a picture");
    }
    // Adopt takes over one reference without adding any, so one is added here; the loader drops
    // its own when it goes out of scope at the return.
    g_object_ref(Pixbuf);
    return TPixbuf::Adopt(Pixbuf);
}

// A one-image .ico around a DIB of the given size, the form the system's icon
// loader reads.
std::vector<uint8_t> SingleImageIco(const std::vector<uint8_t>& Dib,
                                    const plat::TIconImageHeader& Head) {
    const uint32_t Width = Head.Width;
    const uint32_t Height = Head.Height;
    // The bit count lies at offset 14 of the DIB header, after the size, width and height (4 bytes
    // each) and the planes (2). It is read without a length check, so Dib must hold at least 16
    // bytes.
    const uint16_t BitCount = plat::GetLE16(Dib.data() + 14);
    std::vector<uint8_t> Ico;
    plat::AppendLE16(Ico, 0); // reserved
    plat::AppendLE16(Ico, 1); // type: icon
    plat::AppendLE16(Ico, 1); // one image
    // The directory has one byte per dimension, so 256 is written as 0; 48 stays 48.
    Ico.push_back(static_cast<uint8_t>(Width == 256 ? 0 : Width));
    Ico.push_back(static_cast<uint8_t>(Height == 256 ? 0 : Height));
    // The number of palette colours: 1 bit gives 2, 4 bits give 16. From 8 bits on it is 0, as 256
    // does not fit into the byte.
    Ico.push_back(static_cast<uint8_t>(BitCount < 8 ? 1U << BitCount : 0));
    Ico.push_back(0);
    plat::AppendLE16(Ico, 1); // planes
    plat::AppendLE16(Ico, BitCount);
    plat::AppendLE32(Ico, static_cast<uint32_t>(Dib.size()));
    // The image starts at 22: three 16-bit header fields make 6 bytes, and the entry is 4 single
    // bytes, two 16-bit and two 32-bit fields, which make 16.
    plat::AppendLE32(Ico, 6 + 16); // the image follows the one directory entry
    Ico.insert(Ico.end(), Dib.begin(), Dib.end());
    return Ico;
}

// Turns a Windows pattern into a GTK one: letters match either case, and
// "*.*" matches every name (with or without a dot), as on Windows.
std::string GtkPattern(const std::string& Pattern) {
    if (Pattern == "*.*") {
        return "*";
    }
    // Each letter becomes a set of its two cases: "*.exe" turns into "*.[eE][xX][eE]", while the
    // star and the dot pass through.
    std::string Out;
    for (const char C : Pattern) {
        // The character functions are undefined for negative values, which bytes above 127 have
        // where char is signed.
        const auto U = static_cast<unsigned char>(C);
        if (std::isalpha(U) != 0) {
            Out += '[';
            Out += static_cast<char>(std::tolower(U));
            Out += static_cast<char>(std::toupper(U));
            Out += ']';
        } else {
            Out += C;
        }
    }
    return Out;
}

// Runs the chooser modally. Cancelling, closing and picking something that has no local path all
// give an empty optional. The chooser itself stays usable, which the save loop needs to show it
// again.
std::optional<std::string> RunChooser(GtkFileChooserNative* Chooser) {
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(Chooser)) != GTK_RESPONSE_ACCEPT) {
        return std::nullopt;
    }
    TGChars Path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(Chooser)));
    if (!Path) {
        return std::nullopt;
    }
    return std::string(Path.get());
}

// The pieces of Text between the separators, empty ones included.
std::vector<std::string> SplitAt(const std::string& Text, char Separator) {
    std::vector<std::string> Parts;
    size_t Start = 0;
    // The comparison includes the end of the text, so that a trailing separator yields a last
    // empty piece: "a;" gives "a" and "". An empty text gives one empty piece, so the result is
    // never empty.
    while (Start <= Text.size()) {
        size_t End = Text.find(Separator, Start);
        if (End == std::string::npos) {
            End = Text.size();
        }
        Parts.push_back(Text.substr(Start, End - Start));
        Start = End + 1;
    }
    return Parts;
}

void AddFilters(GtkFileChooser* Chooser, const std::vector<TFileFilter>& Filters) {
    for (const TFileFilter& Filter : Filters) {
        GtkFileFilter* GtkFilter = gtk_file_filter_new();
        gtk_file_filter_set_name(GtkFilter, Filter.Name.c_str());
        // One filter may carry several patterns: "*.png;*.ico" adds two. Empty pieces, as after a
        // trailing semicolon, are skipped.
        for (const std::string& One : SplitAt(Filter.Patterns, ';')) {
            if (!One.empty()) {
                gtk_file_filter_add_pattern(GtkFilter, GtkPattern(One).c_str());
            }
        }
        // The chooser sinks the filter's floating reference; the first one added
        // is the one selected.
        gtk_file_chooser_add_filter(Chooser, GtkFilter);
    }
}

// Opens the chooser in StartFolder when that is a folder.
void SetStartFolder(GtkFileChooser* Chooser, const std::string& StartFolder) {
    // The error-code overloads keep a folder that cannot be examined from throwing; the chooser
    // then opens wherever it would by itself.
    std::error_code Ec;
    if (!StartFolder.empty() && std::filesystem::is_directory(StartFolder, Ec)) {
        // The chooser wants an absolute path, whereas StartFolder may be relative to the working
        // directory.
        const std::string Absolute = std::filesystem::absolute(StartFolder, Ec).string();
        if (!Ec) {
            gtk_file_chooser_set_current_folder(Chooser, Absolute.c_str());
        }
    }
}

} // namespace

int ScreenDpi() {
    GdkScreen* Screen = gdk_screen_get_default();
    const double Dpi = Screen != nullptr ? gdk_screen_get_resolution(Screen) : -1.0;
    // GDK reports -1 when no resolution is set; that and a missing screen both count as 96, the
    // unscaled design. A fractional value is rounded, so 119.7 gives 120.
    return Dpi > 0 ? static_cast<int>(std::lround(Dpi)) : 96;
}

// Returns false when there is no screen to style, so that the caller can try again later; a style
// sheet that does not parse throws instead.
bool AddScreenCss(const char* Css, guint Priority) {
    GdkScreen* Screen = gdk_screen_get_default();
    if (Screen == nullptr) {
        return false;
    }
    TGObject<GtkCssProvider> Provider = TGObject<GtkCssProvider>::Adopt(gtk_css_provider_new());
    GError* Raw = nullptr;
    gtk_css_provider_load_from_data(Provider.Get(), Css, -1, &Raw);
    TGError Error(Raw);
    if (Error) {
        throw std::runtime_error(Error->message);
    }
    // The screen holds its own reference to the provider, so the style stays in force after
    // Provider goes out of scope.
    gtk_style_context_add_provider_for_screen(Screen, GTK_STYLE_PROVIDER(Provider.Get()), Priority);
    return true;
}

void InstallFormCss() {
    // No transitions: a run blocks the window's thread, and a state change
    // drawn in the first frame of a fade (a button turning insensitive as a
    // lock or an unlock starts) would stay half-drawn until the run ends.
    static constexpr char Css[] = "window, window * { font-family: \"Segoe UI\", sans-serif; "
                                  "font-size: 9pt; transition: none; }\n"
                                  "entry, button { min-height: 0; padding-top: 1px; "
                                  "padding-bottom: 1px; }\n"
                                  "button { padding-left: 2px; padding-right: 2px; }\n";
    // Set only once the sheet is really in place: a call made before there is a screen leaves it
    // false, and a later call tries again. After that, further calls add no second provider.
    static bool Installed = false;
    if (!Installed) {
        Installed = AddScreenCss(Css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
}

TPixbuf PixbufFromPng(const std::vector<uint8_t>& Png, int Width, int Height) {
    const TPixbuf Full = LoadWith("png", Png);
    // The result has exactly the given size, whatever the proportions of the original; both
    // lengths must be positive.
    GdkPixbuf* Scaled = gdk_pixbuf_scale_simple(Full.Get(), Width, Height, GDK_INTERP_HYPER);
    if (Scaled == nullptr) {
        throw std::runtime_error("Out of memory scaling a picture");
    }
    return TPixbuf::Adopt(Scaled);
}

TPixbuf ResourcePixbuf(const std::string& Name, int Width, int Height) {
    const std::optional<std::vector<uint8_t>> Png =
        plat::FindSelfResource(plat::RT_RCDATA, plat::TResName::Named(Name));
    if (!Png) {
        throw std::runtime_error("Resource not found: " + Name);
    }
    return PixbufFromPng(*Png, Width, Height);
}

TPixbuf IconImagePixbuf(const std::vector<uint8_t>& Image) {
    // Sized from its header before any decoding: the decoder would allocate
    // whatever a damaged or hostile image claims.
    const std::optional<plat::TIconImageHeader> Head =
        plat::ReadIconImageHeader(Image.data(), Image.size());
    if (!Head || Head->Width == 0 || Head->Height == 0 || Head->Width > plat::MaxIconPixels ||
        Head->Height > plat::MaxIconPixels) {
        throw std::runtime_error("Not an icon image");
    }
    // A PNG image is a complete file and can be loaded as it stands. A DIB lacks the icon
    // directory that the loader expects, so one is built around it first.
    if (Head->Kind == plat::TIconImageKind::ikPng) {
        return LoadWith("png", Image);
    }
    return LoadWith("ico", SingleImageIco(Image, *Head));
}

// Gives at most one pixbuf per size, smallest first. Image looks up the bytes for an id and may
// return nothing; such entries, like unreadable ones, are passed over. The result can therefore be
// empty, but only a malformed directory throws.
std::vector<TPixbuf>
IconGroupPixbufs(const std::vector<uint8_t>& Group,
                 const std::function<std::optional<std::vector<uint8_t>>(uint16_t Id)>& Image) {
    const std::optional<plat::TIconDir> Dir =
        plat::ParseIconDir(Group, plat::TIconDirForm::idGroup);
    // Type 1 marks icons; a cursor group has the same layout but type 2 and is refused.
    if (!Dir || Dir->Type != 1 || !Dir->Complete) {
        throw std::runtime_error("Malformed icon group");
    }
    struct TEntry {
        int Size;
        int BitCount;
        uint16_t Id;
    };
    std::vector<TEntry> Entries;
    for (const plat::TIconDirEntry& E : Dir->Entries) {
        const int Width = E.Width == 0 ? 256 : E.Width; // 0 stands for 256
        Entries.push_back({Width, E.BitCount, E.Id});
    }
    // Smallest first, and the richest colour first within a size.
    std::stable_sort(Entries.begin(), Entries.end(), [](const TEntry& A, const TEntry& B) {
        // Widths 32 at 8 bits, 16 at 32 bits and 32 at 32 bits are ordered as 16, then 32 at 32
        // bits, then 32 at 8 bits. The sort is stable, so entries equal in both keep the order of
        // the group.
        return A.Size != B.Size ? A.Size < B.Size : A.BitCount > B.BitCount;
    });
    std::vector<TPixbuf> Out;
    // No entry has this size, so the first one is always tried.
    int LastSize = -1;
    for (const TEntry& Entry : Entries) {
        if (Entry.Size == LastSize) {
            continue;
        }
        const std::optional<std::vector<uint8_t>> Bytes = Image(Entry.Id);
        if (!Bytes) {
            continue;
        }
        // An image the loader cannot read leaves the next one of its size.
        try {
            Out.push_back(IconImagePixbuf(*Bytes));
            // Reached only after a successful decode. If the 32-bit image of a size fails,
            // LastSize still differs and the 8-bit one gets its turn; once one succeeds, the rest
            // of that size are skipped.
            LastSize = Entry.Size;
        } catch (const std::runtime_error&) {
            continue;
        }
    }
    return Out;
}

std::vector<TPixbuf> MainIconPixbufs(const std::vector<plat::TResource>& Resources) {
    const std::optional<std::vector<uint8_t>> Group =
        plat::FindResource(Resources, plat::RT_GROUP_ICON, plat::TResName::Named("MAINICON"));
    // A program without this icon gives an empty list, while one whose icon group is malformed
    // throws.
    if (!Group) {
        return {};
    }
    // Capturing by reference is enough, since the lookup is called only while IconGroupPixbufs
    // runs.
    return IconGroupPixbufs(*Group, [&Resources](uint16_t Id) {
        return plat::FindResource(Resources, plat::RT_ICON, plat::TResName::Numbered(Id));
    });
}

std::vector<TPixbuf> MainIconPixbufs(const std::string& ExePath) {
    return MainIconPixbufs(plat::ReadResources(ExePath));
}

void SetWindowIcons(GtkWindow* Window, const std::vector<TPixbuf>& Icons) {
    GList* List = nullptr;
    for (const TPixbuf& Icon : Icons) {
        // The head of the list can change with an append, so the result must be stored; a null
        // pointer is GLib's empty list.
        List = g_list_append(List, Icon.Get());
    }
    // The window takes references of its own; the list only borrows them.
    gtk_window_set_icon_list(Window, List);
    g_list_free(List);
}

std::vector<TFileFilter> ParseFileFilter(const std::string& Filter) {
    const std::vector<std::string> Parts = SplitAt(Filter, '|');
    std::vector<TFileFilter> Out;
    // Names and patterns alternate: "Pictures|*.png|All files|*.*" gives two filters. A last name
    // without a pattern is dropped, and an empty string gives no filter.
    for (size_t I = 0; I + 1 < Parts.size(); I += 2) {
        Out.push_back({Parts[I], Parts[I + 1]});
    }
    return Out;
}

std::optional<std::string> ChooseOpenFile(GtkWindow* Parent, const std::string& Title,
                                          const std::vector<TFileFilter>& Filters) {
    // A native chooser is a plain object and not a widget, so the reference taken over here is
    // what keeps it alive, and dropping it at the return is what releases it.
    TGObject<GtkFileChooserNative> Chooser =
        TGObject<GtkFileChooserNative>::Adopt(gtk_file_chooser_native_new(
            Title.c_str(), Parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
    AddFilters(GTK_FILE_CHOOSER(Chooser.Get()), Filters);
    return RunChooser(Chooser.Get());
}

std::optional<std::string> ChooseFolder(GtkWindow* Parent, const std::string& Title,
                                        const std::string& StartFolder) {
    TGObject<GtkFileChooserNative> Chooser =
        TGObject<GtkFileChooserNative>::Adopt(gtk_file_chooser_native_new(
            Title.c_str(), Parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
    SetStartFolder(GTK_FILE_CHOOSER(Chooser.Get()), StartFolder);
    return RunChooser(Chooser.Get());
}

void ProcessPendingEvents() {
    // Checking first means the iteration never waits for an event. Handlers run from here, so a
    // caller must expect its own state to change across the call.
    while (gtk_events_pending()) {
        gtk_main_iteration();
    }
}

namespace {

// A frame clock that never paints (a compositor that does not answer) does
// not hold the window up for longer than this.
constexpr guint PaintWaitMilliseconds = 250;

} // namespace

// Handles what is queued, then waits until the window has drawn one frame or the time limit has
// passed. It lets a caller that is about to block the thread show the current state first. A null,
// unmapped or clockless window only gets its events handled.
void ProcessAndPaint(GtkWidget* Window) {
    ProcessPendingEvents();
    GdkFrameClock* Clock = Window != nullptr && gtk_widget_get_mapped(Window)
                               ? gtk_widget_get_frame_clock(Window)
                               : nullptr;
    if (Clock == nullptr) {
        return;
    }
    // What the server has to tell first (a dialog that just closed leaves an
    // area to expose) is read before the frame is drawn.
    GdkDisplay* Display = gtk_widget_get_display(Window);
    // Waits until the server has handled every request sent so far, so that the events those
    // caused can be picked up by the next call.
    gdk_display_sync(Display);
    ProcessPendingEvents();
    // Both callbacks write into this local through a raw pointer, so neither may stay connected
    // once the function returns.
    struct TWait {
        bool Painted = false;
        bool TimedOut = false;
    } Wait;
    // The plus sign turns the lambda into an ordinary function pointer, which the G_CALLBACK cast
    // needs.
    const gulong Painted =
        g_signal_connect(Clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer Data) {
                             static_cast<TWait*>(Data)->Painted = true;
                         }),
                         &Wait);
    // Besides setting the limit, the timer guarantees that the blocking wait below wakes up at
    // least once.
    const guint Timer = g_timeout_add(
        PaintWaitMilliseconds,
        [](gpointer Data) -> gboolean {
            static_cast<TWait*>(Data)->TimedOut = true;
            return G_SOURCE_REMOVE;
        },
        &Wait);
    // Requests a frame; an idle clock might otherwise emit no after-paint, and the wait would run
    // to its limit.
    gtk_widget_queue_draw(Window);
    while (!Wait.Painted && !Wait.TimedOut) {
        // TRUE lets the thread sleep until a source is ready instead of spinning.
        g_main_context_iteration(nullptr, TRUE);
    }
    // A timer that has fired removed itself by its return value, and GLib complains about removing
    // an unknown source id.
    if (!Wait.TimedOut) {
        g_source_remove(Timer);
    }
    g_signal_handler_disconnect(Clock, Painted);
    // Sends the drawing requests out now, as the caller may not return to the main loop for a
    // while.
    gdk_display_flush(Display);
}

int ScreenScaleFactor() {
    GdkDisplay* Display = gdk_display_get_default();
    GdkMonitor* Monitor = Display != nullptr ? gdk_display_get_primary_monitor(Display) : nullptr;
    // Some desktops, Wayland ones among them, name no primary monitor; the first one stands in
    // then. Without any monitor the factor is 1.
    if (Monitor == nullptr && Display != nullptr) {
        Monitor = gdk_display_get_monitor(Display, 0);
    }
    return Monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(Monitor)) : 1;
}

void ShowMessageIcon(GtkMessageDialog* Dialog, GtkMessageType Type) {
    const char* Name = nullptr;
    switch (Type) {
    case GTK_MESSAGE_WARNING:
        Name = "dialog-warning";
        break;
    case GTK_MESSAGE_ERROR:
        Name = "dialog-error";
        break;
    case GTK_MESSAGE_INFO:
        Name = "dialog-information";
        break;
    case GTK_MESSAGE_QUESTION:
        Name = "dialog-question";
        break;
    case GTK_MESSAGE_OTHER:
        return;
    }
    // Beside the text, where the dialog once drew it; setting it as the
    // dialog's image would make its kind "other" for screen readers.
    GtkWidget* Text = gtk_message_dialog_get_message_area(Dialog);
    // The row is the box that holds the message area. If the dialog is built otherwise, it just
    // goes without an icon.
    GtkWidget* Row = gtk_widget_get_parent(Text);
    if (Row == nullptr || !GTK_IS_BOX(Row)) {
        return;
    }
    GtkWidget* Image = gtk_image_new_from_icon_name(Name, GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(Image, GTK_ALIGN_START);
    gtk_widget_set_name(Image, "message-icon");
    gtk_box_pack_start(GTK_BOX(Row), Image, FALSE, FALSE, 0);
    // Packing puts the icon after the text; position 0 moves it in front.
    gtk_box_reorder_child(GTK_BOX(Row), Image, 0);
    // Running a dialog shows the dialog but not children added later, so the icon must be shown on
    // its own.
    gtk_widget_show(Image);
}

// Only the Yes button gives true; No, Escape and closing the dialog all count as no.
bool AskYesNo(GtkWindow* Parent, const std::string& Caption, const std::string& Question) {
    GtkWidget* Dialog = gtk_message_dialog_new(
        Parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", Question.c_str());
    // The parent may be destroyed during the run and take the dialog with it. This reference keeps
    // the pointer valid for the destroy call that follows the run.
    const TGObject<GtkWidget> Owned = TGObject<GtkWidget>::Sink(Dialog);
    // The underscore marks the letter that works together with Alt.
    gtk_dialog_add_button(GTK_DIALOG(Dialog), "_Yes", GTK_RESPONSE_YES);
    gtk_dialog_add_button(GTK_DIALOG(Dialog), "_No", GTK_RESPONSE_NO);
    // No is both the default and the focused button, so a stray Enter or Space does not agree to
    // anything.
    gtk_dialog_set_default_response(GTK_DIALOG(Dialog), GTK_RESPONSE_NO);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(Dialog), GTK_RESPONSE_NO));
    gtk_window_set_title(GTK_WINDOW(Dialog), Caption.c_str());
    ShowMessageIcon(GTK_MESSAGE_DIALOG(Dialog), GTK_MESSAGE_QUESTION);
    const gint Answer = gtk_dialog_run(GTK_DIALOG(Dialog));
    // Dropping the reference would not close the dialog, since GTK holds one of its own for every
    // top-level window.
    gtk_widget_destroy(Dialog);
    return Answer == GTK_RESPONSE_YES;
}

// Lets Host decide on closing and on Escape. Host is passed as a raw pointer and never
// disconnected here, so it must live as long as the window can emit these signals.
void ConnectCloseKeys(GtkWidget* Window, TFormHost& Host) {
    g_signal_connect(Window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer Data) {
                         // TRUE means handled and stops GTK from destroying the window, hence the
                         // inversion: a granted request returns FALSE and lets the default go
                         // ahead.
                         return static_cast<TFormHost*>(Data)->CloseRequest() ? FALSE : TRUE;
                     }),
                     &Host);
    g_signal_connect(Window, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* Event, gpointer Data) -> gboolean {
                         // Other keys give FALSE at once and go on to the focused control; so does
                         // an Escape for which the host returns false.
                         return Event->keyval == GDK_KEY_Escape &&
                                static_cast<TFormHost*>(Data)->EscapeKey();
                     }),
                     &Host);
}

void ShowMessage(GtkWindow* Parent, const std::string& Caption, const std::string& Text,
                 GtkMessageType Type) {
    // The text is passed as an argument to "%s" and not as the format, so a percent sign in it is
    // shown as it is.
    GtkWidget* Dialog = gtk_message_dialog_new(
        Parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        Type, GTK_BUTTONS_NONE, "%s", Text.c_str());
    const TGObject<GtkWidget> Owned = TGObject<GtkWidget>::Sink(Dialog);
    gtk_dialog_add_button(GTK_DIALOG(Dialog), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(Dialog), GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(Dialog), Caption.c_str());
    ShowMessageIcon(GTK_MESSAGE_DIALOG(Dialog), Type);
    // Blocks until the user dismisses the message; however that happens, the answer is ignored.
    gtk_dialog_run(GTK_DIALOG(Dialog));
    gtk_widget_destroy(Dialog);
}

void SetBusyCursor(GtkWidget* Window, bool Busy) {
    GdkWindow* GdkWin = gtk_widget_get_window(Window);
    // A window that has not been realized has no GDK window yet, and so no cursor to set.
    if (GdkWin == nullptr) {
        return;
    }
    // Insensitive entries drop their text cursor, so the window's cursor shows
    // over every control while busy.
    TGObject<GdkCursor> Cursor;
    // When not busy, the cursor stays null, which removes the window's own cursor and brings back
    // the inherited one.
    if (Busy) {
        Cursor = TGObject<GdkCursor>::Adopt(
            gdk_cursor_new_from_name(gdk_window_get_display(GdkWin), "wait"));
    }
    gdk_window_set_cursor(GdkWin, Cursor.Get());
    // Without the flush the request could stay queued until the work that the cursor announces is
    // over.
    gdk_display_flush(gdk_window_get_display(GdkWin));
}

// Keeps a finished child from staying behind as a zombie: GLib collects its status while the main
// loop runs, and the exit code is ignored. Pid must be a child of this process, and nothing else
// may wait for it.
void ReapChildWhenDone(pid_t Pid) {
    // A failed start gives -1, and GLib takes only positive ids.
    if (Pid < 1) {
        return;
    }
    g_child_watch_add(
        Pid, [](GPid Child, gint, gpointer) { g_spawn_close_pid(Child); }, nullptr);
}

} // namespace ui

// ---- Save chooser ----

namespace ui {

namespace {

// Whether the desktop may replace the existing file Path.
bool AskReplace(GtkWindow* Parent, const std::string& Title, const std::string& Path) {
    // The question shows the name alone, without the folder.
    const std::string Name = std::filesystem::path(Path).filename().string();
    GtkWidget* Dialog =
        gtk_message_dialog_new(Parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                               "%s already exists.\nDo you want to replace it?", Name.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(Dialog), "Yes", GTK_RESPONSE_YES, "No", GTK_RESPONSE_NO,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(Dialog), GTK_RESPONSE_NO);
    gtk_window_set_title(GTK_WINDOW(Dialog), Title.c_str());
    const TTopWindow Owner(Dialog);
    // Closing the dialog counts as No, and the existing file stays.
    return gtk_dialog_run(GTK_DIALOG(Dialog)) == GTK_RESPONSE_YES;
}

} // namespace

// Repeats chooser, final name and overwrite question until a path is accepted or the chooser is
// cancelled. FinalName, when given, replaces the default-extension rule altogether. With "txt" as
// the extension, "notes" becomes "notes.txt", while "notes.v2" already has one and stays. The file
// is neither created nor changed here.
std::optional<std::string>
ChooseSaveFile(GtkWindow* Parent, const std::string& Title, const std::vector<TFileFilter>& Filters,
               const std::string& FileName, const std::string& StartFolder,
               const std::string& DefaultExt, bool ConfirmOverwrite,
               const std::function<std::string(const std::string&)>& FinalName) {
    TGObject<GtkFileChooserNative> Chooser =
        TGObject<GtkFileChooserNative>::Adopt(gtk_file_chooser_native_new(
            Title.c_str(), Parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
    GtkFileChooser* AsChooser = GTK_FILE_CHOOSER(Chooser.Get());
    AddFilters(AsChooser, Filters);
    // The final name is known only after the default extension, so the chooser
    // does not ask itself.
    gtk_file_chooser_set_do_overwrite_confirmation(AsChooser, FALSE);
    SetStartFolder(AsChooser, StartFolder);
    gtk_file_chooser_set_current_name(AsChooser, FileName.c_str());
    std::error_code Ec;
    for (;;) {
        std::optional<std::string> Path = RunChooser(Chooser.Get());
        if (!Path) {
            return std::nullopt;
        }
        // This has to come before the existence check: with "notes" typed, it is "notes.txt" that
        // would be overwritten.
        if (FinalName) {
            *Path = FinalName(*Path);
        } else if (!DefaultExt.empty() && !std::filesystem::path(*Path).has_extension()) {
            *Path += "." + DefaultExt;
        }
        // The order matters: the question is asked only if confirmation is wanted and the file
        // exists. A path that cannot be examined counts as not existing and is returned.
        if (!ConfirmOverwrite || !std::filesystem::exists(*Path, Ec) ||
            AskReplace(Parent, Title, *Path)) {
            return Path;
        }
        // After a No, the chooser opens again in the same folder with the final name filled in,
        // extension included, so that the user can alter it.
        const std::filesystem::path Chosen(*Path);
        gtk_file_chooser_set_current_folder(AsChooser, Chosen.parent_path().c_str());
        gtk_file_chooser_set_current_name(AsChooser, Chosen.filename().c_str());
    }
}

} // namespace ui
