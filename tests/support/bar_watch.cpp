/*
 * Each draw signal of the bar runs a handler that records the fraction and label text, then
 * compares the fraction with the share armed beforehand. The key travels through the X server, so
 * the window sees it only when the run next handles pending events, not inside the paint.
 */
#include "tests/support/bar_watch.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace qvel_test {

struct TBarWatch::TKeys {
    Display* Server = XOpenDisplay(nullptr);
    ~TKeys() {
        if (Server != nullptr) {
            XCloseDisplay(Server);
        }
    }
};

TBarWatch::TBarWatch(GtkWidget* ABar, GtkWidget* ALabel, GtkWindow* AWindow)
    : FBar(ABar), FLabel(ALabel), FWindow(AWindow), FKeys(std::make_unique<TKeys>()) {
    EXPECT_NE(FKeys->Server, nullptr) << "no second connection to the display";
    FHandler = g_signal_connect(FBar, "draw", G_CALLBACK(Drawn), this);
}

TBarWatch::~TBarWatch() {
    // No reference to the bar is held, so it must outlive the watch; a handler left connected
    // would get a dangling pointer.
    g_signal_handler_disconnect(FBar, FHandler);
}

void TBarWatch::PressAt(double Share, const std::string& Key) {
    FShare = Share;
    FKey = Key;
    // Arms the press again, even after an earlier key went out.
    FPressedAt = -1;
}

gboolean TBarWatch::Drawn(GtkWidget* Bar, cairo_t*, gpointer Data) {
    auto* Self = static_cast<TBarWatch*>(Data);
    const double Fraction = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(Bar));
    Self->Fractions.push_back(Fraction);
    Self->Labels.emplace_back(gtk_label_get_text(GTK_LABEL(Self->FLabel)));
    // With share 0.3 and paints at 0.1, 0.35 and 0.5, the key goes out at 0.35 only.
    if (!Self->FKey.empty() && Self->FPressedAt < 0 && Fraction >= Self->FShare) {
        Self->FPressedAt = Fraction;
        Self->Press();
    }
    // FALSE lets GTK go on to paint the bar.
    return FALSE;
}

void TBarWatch::Press() {
    Display* Server = FKeys->Server;
    if (Server == nullptr) {
        return;
    }
    // No window manager gives the focus: the key goes where it is set.
    XSetInputFocus(Server, GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(FWindow))),
                   RevertToParent, CurrentTime);
    const KeyCode Code = XKeysymToKeycode(Server, XStringToKeysym(FKey.c_str()));
    EXPECT_NE(Code, 0) << "no key " << FKey;
    XTestFakeKeyEvent(Server, Code, True, CurrentTime);
    XTestFakeKeyEvent(Server, Code, False, CurrentTime);
    // The server has the key once this returns; the window reads it among
    // its next pending events.
    XSync(Server, False);
}

} // namespace qvel_test
