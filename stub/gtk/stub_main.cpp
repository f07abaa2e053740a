// The unlock program: one window over the program's own payload, or the
// terminal unlock and the command line of stub_cli.
#include "crypto/oru_secret.h"
#include "stub/gtk/stub_view.h"
#include "stub/stub_cli.h"
#include "stub/stub_form.h"
#include "ui/gtk/ui_gtk.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv) {
    oru::KeepSecretsOffDisk();
    try {
        // The path only proposes where to extract; the file itself is opened
        // through /proc, which names the program's file whatever its name is
        // by the time anyone reads it. A path that cannot be found proposes
        // nothing, and the window still opens.
        std::error_code Ec;
        const stub::TOwnProgram Own{std::filesystem::read_symlink("/proc/self/exe", Ec).string(),
                                    "/proc/self/exe"};
        if (const std::optional<int> Done = stub::RunCommandLine(argc, argv, Own)) {
            return *Done;
        }
        g_set_prgname("qvel");
        g_set_application_name("qvel");
        // The command line is the program's own: GTK is given none to parse.
        if (!gtk_init_check(nullptr, nullptr)) {
            return stub::RunWithoutDisplay(argv[0], Own);
        }
        ui::InstallFormCss();
        stub::TStubView View(Own.Path, Own.OpenPath);
        stub::TStubForm Form(View);
        View.Build(Form, [] { gtk_main_quit(); });
        gtk_main();
        return 0;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "qvel: %s\n", E.what());
        return 1;
    }
}
