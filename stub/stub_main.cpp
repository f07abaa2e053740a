// The unlock program: one window over the program's own payload. It reads no
// command line; its only input is its own executable file.
#include "platform/plat_gtk.h"
#include "stub/stub_form.h"
#include "stub/stub_view.h"

#include <cstdio>
#include <exception>
#include <filesystem>

int main() {
    try {
        g_set_prgname("qvel");
        g_set_application_name("qvel");
        // No command line: GTK is given none to parse.
        if (!gtk_init_check(nullptr, nullptr)) {
            std::fputs("qvel: cannot open the display\n", stderr);
            return 1;
        }
        plat::InstallFormCss();
        vel::TStubView View(std::filesystem::read_symlink("/proc/self/exe").string());
        vel::TStubForm Form(View);
        View.Build(Form, [] { gtk_main_quit(); });
        gtk_main();
        return 0;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "qvel: %s\n", E.what());
        return 1;
    }
}
