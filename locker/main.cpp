// Quorvel, the locker: one window, no command line, nothing saved between runs.
#include "locker/main_view.h"

#include <gtk/gtk.h>

int main() {
    gtk_init(nullptr, nullptr);
    g_set_application_name("qvel");
    locker::TMainView View;
    g_signal_connect(View.Window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show(GTK_WIDGET(View.Window()));
    gtk_main();
    return 0;
}
