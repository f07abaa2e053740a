#include "locker/gtk/locker_style.h"

#include "ui/gtk/ui_gtk.h"

namespace locker {

namespace {

// The layout was drawn for a narrow 9-point face; where the desktop's sans
// serif is wider, a condensed one keeps every caption inside its box. Check
// boxes lose the padding that would not fit their 17-pixel rows.
constexpr char LockerCss[] =
    "window.quorvel, window.quorvel * { font-family: \"Segoe UI\", \"DejaVu Sans Condensed\", "
    "sans-serif; }\n"
    "window.quorvel button { padding-left: 4px; padding-right: 4px; }\n"
    "checkbutton { padding-top: 0; padding-bottom: 0; min-height: 0; }\n"
    "checkbutton check { margin-top: 0; margin-bottom: 0; }\n";

} // namespace

void StyleLockerWindow(GtkWidget* Window) {
    ui::InstallFormCss();
    static bool Installed = false;
    if (!Installed) {
        Installed = ui::AddScreenCss(LockerCss, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    }
    gtk_style_context_add_class(gtk_widget_get_style_context(Window), "quorvel");
}

} // namespace locker
