// Quorvel, the locker: one window, nothing saved between runs. Files handed to
// it by its launcher (the desktop entry's "%F") are taken as a drop of them;
// "quorvel --lock" locks from a terminal or a script (lock_cli).
#include "crypto/oru_secret.h"
#include "locker/gtk/main_view.h"
#include "locker/lock_cli.h"
#include "platform/plat_shell.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

struct TStartFiles {
    locker::TMainView& View;
    std::vector<std::string> Files;
};

} // namespace

int main(int argc, char** argv) {
    oru::KeepSecretsOffDisk();
    if (const std::optional<int> Done = locker::RunCommandLine(argc, argv)) {
        return *Done;
    }
    if (!gtk_init_check(&argc, &argv)) {
        return locker::RunWithoutDisplay(argv[0]);
    }
    g_set_application_name("qvel");
    locker::TMainView View(locker::LockIterations);
    g_signal_connect(View.Window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show(GTK_WIDGET(View.Window()));
    // Taken from the running loop, as a drop is: the window is shown, a
    // message about the file is a dialog over it, and closing the window
    // during that message ends the loop as it always does.
    TStartFiles Start{View, plat::FilesFromArgs(argc, argv)};
    if (!Start.Files.empty()) {
        g_idle_add(
            +[](gpointer Data) -> gboolean {
                auto& S = *static_cast<TStartFiles*>(Data);
                S.View.DropFiles(S.Files);
                return G_SOURCE_REMOVE;
            },
            &Start);
    }
    gtk_main();
    return 0;
}
