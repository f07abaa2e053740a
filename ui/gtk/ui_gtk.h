// GTK 3 helpers shared by both programs' windows: ownership of GObjects, the
// stylesheet that makes controls fit their designed boxes, pictures and icons
// from the program's own resources, file choosers, pending events and the
// busy cursor.
#pragma once

#include "platform/plat_res.h"
#include "ui/ui_controls.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace ui {

// Holds one strong reference to a GObject and drops it when it goes.
template <class T>
class TGObject {
public:
    TGObject() = default;
    // Takes over a reference the caller already owns (a "transfer full" result).
    static TGObject Adopt(T* Obj) { return TGObject(Obj); }
    // Adds a reference of its own; sinks a floating reference (a new widget).
    static TGObject Sink(T* Obj) {
        if (Obj != nullptr) {
            g_object_ref_sink(Obj);
        }
        return TGObject(Obj);
    }

    TGObject(const TGObject& Other) : FObj(Other.FObj) {
        if (FObj != nullptr) {
            g_object_ref(FObj);
        }
    }
    TGObject(TGObject&& Other) noexcept : FObj(std::exchange(Other.FObj, nullptr)) {}
    TGObject& operator=(TGObject Other) noexcept {
        std::swap(FObj, Other.FObj);
        return *this;
    }
    ~TGObject() {
        if (FObj != nullptr) {
            g_object_unref(FObj);
        }
    }

    T* Get() const { return FObj; }
    explicit operator bool() const { return FObj != nullptr; }

private:
    explicit TGObject(T* Obj) : FObj(Obj) {}
    T* FObj = nullptr;
};

using TPixbuf = TGObject<GdkPixbuf>;

// A top-level window that is destroyed when its owner goes, whether or not the
// user has closed it already.
class TTopWindow {
public:
    explicit TTopWindow(GtkWidget* Window) : FWindow(TGObject<GtkWidget>::Sink(Window)) {}
    TTopWindow(const TTopWindow&) = delete;
    TTopWindow& operator=(const TTopWindow&) = delete;
    ~TTopWindow() { gtk_widget_destroy(FWindow.Get()); }

    GtkWidget* Widget() const { return FWindow.Get(); }
    GtkWindow* Window() const { return GTK_WINDOW(FWindow.Get()); }

private:
    TGObject<GtkWidget> FWindow;
};

// The screen's resolution in dots per inch (Xft.dpi), 96 when it is not known.
int ScreenDpi();

// Adds a stylesheet to the default screen at Priority; false when there is no
// screen. Raises std::runtime_error when the stylesheet does not parse.
bool AddScreenCss(const char* Css, guint Priority);

// Installs, once, the stylesheet of the designed layouts: the windows' font
// ("Segoe UI" where it exists, else the desktop's sans serif) at 9 points, and
// entries and buttons that fit 25- and 27-pixel boxes, buttons with the
// narrow side margins of the designed captions.
void InstallFormCss();

// Decodes a PNG and scales it to Width x Height with the high-quality cubic
// filter. Raises std::runtime_error when the bytes are not a picture.
TPixbuf PixbufFromPng(const std::vector<uint8_t>& Png, int Width, int Height);

// The same for the running program's raw-data resource Name. Raises
// std::runtime_error when the resource is missing or no picture.
TPixbuf ResourcePixbuf(const std::string& Name, int Width, int Height);

// Decodes one icon image as stored in an RT_ICON resource or an .ico file:
// a PNG, or a DIB with its colour and mask bitmaps. Raises std::runtime_error
// when it is neither.
TPixbuf IconImagePixbuf(const std::vector<uint8_t>& Image);

// The images of an icon group (an RT_GROUP_ICON resource), one for each size,
// the one with the most colours, smallest size first; Image gives the RT_ICON
// resource of an id. Images that do not decode are left out. Raises
// std::runtime_error when the group record is malformed.
std::vector<TPixbuf>
IconGroupPixbufs(const std::vector<uint8_t>& Group,
                 const std::function<std::optional<std::vector<uint8_t>>(uint16_t Id)>& Image);

// The MAINICON images among an executable's resources, as IconGroupPixbufs
// gives them; none when it has no such icon.
std::vector<TPixbuf> MainIconPixbufs(const std::vector<plat::TResource>& Resources);

// The same for the executable at ExePath (the running program by default),
// its resource section read once.
std::vector<TPixbuf> MainIconPixbufs(const std::string& ExePath = "/proc/self/exe");

// Gives the window every size of its icon, so that the desktop picks its own.
void SetWindowIcons(GtkWindow* Window, const std::vector<TPixbuf>& Icons);

// One entry of a file chooser's filter list, with Windows-style patterns
// separated by ";" ("*.qkey", "*.*"). Patterns match without regard to case,
// and "*.*" matches every file, as they do on Windows.
struct TFileFilter {
    std::string Name;
    std::string Patterns;
};

// The entries of a Windows-style filter text, "Name|patterns|Name|patterns".
std::vector<TFileFilter> ParseFileFilter(const std::string& Filter);

// The desktop's open-file chooser; the first filter is selected. The chosen
// path, or nothing when the user cancels.
std::optional<std::string> ChooseOpenFile(GtkWindow* Parent, const std::string& Title,
                                          const std::vector<TFileFilter>& Filters);

// The desktop's folder chooser, starting in StartFolder when that is an
// existing folder. The chosen folder, or nothing when the user cancels.
std::optional<std::string> ChooseFolder(GtkWindow* Parent, const std::string& Title,
                                        const std::string& StartFolder);

// Lets the window process every pending event once.
void ProcessPendingEvents();

// What a person sees after "let the window process pending messages": the
// pending events handled and the window painted before the call returns (GTK
// paints on its frame clock, after the events). A window not on the screen
// only has its events handled. For before a long step: a run's progress only
// handles the pending events (ProcessPendingEvents), and the frame clock
// paints among them when a frame is due.
void ProcessAndPaint(GtkWidget* Window);

// How many device pixels make one of the window's pixels: 2 at 200 %
// (GDK_SCALE=2), 1 otherwise.
int ScreenScaleFactor();

// A modal message dialog's icon for its kind: GTK 3.24 draws none itself.
void ShowMessageIcon(GtkMessageDialog* Dialog, GtkMessageType Type);

// Asks Question over Parent with "Yes" and "No", "No" being the default (Enter
// and Escape answer No); true for Yes.
bool AskYesNo(GtkWindow* Parent, const std::string& Caption, const std::string& Question);
class TFormHost;
// Closing Window and Escape in it go to Host, which during a run asks whether
// to stop the run, and the window stays; the signals carry Host as their data.
void ConnectCloseKeys(GtkWidget* Window, TFormHost& Host);

// A modal message with one "OK" button; returns when it is dismissed.
void ShowMessage(GtkWindow* Parent, const std::string& Caption, const std::string& Text,
                 GtkMessageType Type);

// The "wait" cursor over the whole window while Busy, the default one after.
void SetBusyCursor(GtkWidget* Window, bool Busy);

// Reaps a spawned child through the main loop when it exits, so that it
// leaves no zombie behind. Does nothing for a pid below 1.
void ReapChildWhenDone(pid_t Pid);

} // namespace ui

namespace ui {

// The desktop's save chooser, proposing FileName in StartFolder (when that is
// an existing folder); the first filter is selected. The final path is
// FinalName of the chosen one when FinalName is given; otherwise a name chosen
// without an extension gets "." + DefaultExt (when DefaultExt is not empty).
// With ConfirmOverwrite, replacing an existing file of that final name is
// asked first, and "No" shows the chooser again. The final path, or nothing
// when the user cancels.
std::optional<std::string>
ChooseSaveFile(GtkWindow* Parent, const std::string& Title, const std::vector<TFileFilter>& Filters,
               const std::string& FileName, const std::string& StartFolder,
               const std::string& DefaultExt, bool ConfirmOverwrite,
               const std::function<std::string(const std::string&)>& FinalName = {});

} // namespace ui
