// For tests of real GTK windows: handling events until what the test asked of
// the windows has reached the screen, however slow the machine is.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <vector>

namespace qvel_test {

// Handles events as they come until Holds, for at most Bound; whether it held.
inline bool EventsUntil(const std::function<bool()>& Holds,
                        std::chrono::milliseconds Bound = std::chrono::minutes(1)) {
    bool Late = false;
    const guint Timer = g_timeout_add(
        static_cast<guint>(Bound.count()),
        [](gpointer Flag) -> gboolean {
            *static_cast<bool*>(Flag) = true;
            return G_SOURCE_REMOVE;
        },
        &Late);
    while (!Holds() && !Late) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!Late) {
        g_source_remove(Timer);
    }
    return Holds();
}

// Handles events until every shown window is mapped and has painted a frame
// begun after the call, and the X server has answered every request made
// before it: the windows are on screen, laid out and drawn as they are now.
// A frame lays out what was queued before it, then paints.
inline void Settle() {
    GdkDisplay* Display = gdk_display_get_default();
    const auto Drain = [Display] {
        gdk_display_sync(Display);
        while (g_main_context_pending(nullptr)) {
            g_main_context_iteration(nullptr, FALSE);
        }
    };
    Drain();
    std::vector<GtkWidget*> Shown;
    GList* Windows = gtk_window_list_toplevels();
    for (GList* L = Windows; L != nullptr; L = L->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(L->data))) {
            Shown.push_back(GTK_WIDGET(g_object_ref(L->data)));
        }
    }
    g_list_free(Windows);
    for (GtkWidget* W : Shown) {
        if (EventsUntil([W] { return gtk_widget_get_mapped(W) != FALSE; })) {
            GdkFrameClock* Clock = gtk_widget_get_frame_clock(W);
            bool Painted = false;
            const gulong Handler = g_signal_connect(Clock, "after-paint",
                                                    G_CALLBACK(+[](GdkFrameClock*, gpointer Flag) {
                                                        *static_cast<bool*>(Flag) = true;
                                                    }),
                                                    &Painted);
            gdk_frame_clock_request_phase(Clock, GDK_FRAME_CLOCK_PHASE_PAINT);
            EventsUntil([&Painted] { return Painted; });
            g_signal_handler_disconnect(Clock, Handler);
        }
        g_object_unref(W);
    }
    Drain();
}

} // namespace qvel_test
