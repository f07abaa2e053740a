// Quorvel, the locker: one window, nothing saved between runs. Files handed to
// it by its launcher (the desktop entry's "%F") are taken as a drop of them;
// "quorvel --lock" locks from a terminal or a script (lock_cli); "quorvel
// --open FILE" opens a locked program as data, in the locked program's own
// window, or with its command line's options.
#include "crypto/oru_secret.h"
#include "locker/gtk/main_view.h"
#include "locker/gtk/open_view.h"
#include "locker/lock_cli.h"
#include "platform/plat_shell.h"
#include "stub/stub_cli.h"
#include "ui/gtk/ui_gtk.h"
#include "ui/ui_window.h"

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

// The locked program's window over File, read and never run, as a program
// of its own.
int OpenLockedProgram(const std::string& File) {
    g_set_prgname("qvel");
    g_set_application_name("qvel");
    ui::InstallFormCss();
    locker::ShowLockedProgram(File, nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    oru::KeepSecretsOffDisk();
    if (const std::optional<int> Done = locker::RunCommandLine(argc, argv)) {
        return *Done;
    }
    if (stub::AsksToOpen(argc, argv)) {
        std::string File = stub::FileToOpen(argc, argv);
        if (!gtk_init_check(nullptr, nullptr)) {
            if (File.empty()) {
                return locker::RunWithoutDisplay(argv[0]);
            }
            // As the locked program itself does: the terminal, where there is one.
            const char* const Terminal[] = {argv[0], "--open", File.c_str(), "--terminal"};
            return locker::RunCommandLine(4, Terminal).value_or(1);
        }
        if (File.empty()) {
            const std::optional<std::string> Chosen =
                ui::AskOpenFile({}, locker::LockedProgramChooser());
            if (!Chosen) {
                return 0;
            }
            File = *Chosen;
        }
        return OpenLockedProgram(File);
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
