// The unlock program: one window over the program's own payload. It reads no
// command line; its only input is its own executable file.
#include "stub/gtk/stub_view.h"
#include "stub/stub_form.h"
#include "ui/gtk/ui_gtk.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

int main() {
    try {
        g_set_prgname("qvel");
        g_set_application_name("qvel");
        // No command line: GTK is given none to parse.
        if (!gtk_init_check(nullptr, nullptr)) {
            std::fputs("qvel: cannot open the display\n", stderr);
            return 1;
        }
        ui::InstallFormCss();
        // The path only proposes where to extract; the file itself is opened
        // through /proc, which names the program's file whatever its name is
        // by the time anyone reads it. A path that cannot be found proposes
        // nothing, and the window still opens.
        std::error_code Ec;
        const std::filesystem::path Own = std::filesystem::read_symlink("/proc/self/exe", Ec);
        stub::TStubView View(Own.string(), "/proc/self/exe");
        stub::TStubForm Form(View);
        View.Build(Form, [] { gtk_main_quit(); });
        gtk_main();
        return 0;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "qvel: %s\n", E.what());
        return 1;
    }
}
