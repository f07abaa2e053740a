/*
 * Runs the unlock window over a file and blocks in its own main loop, possibly nested, until
 * closing quits it; the program part is judged only when Found() holds.
 */
#include "locker/gtk/open_view.h"

#include "locker/program_check.h"
#include "stub/gtk/stub_view.h"
#include "stub/stub_form.h"

namespace locker {

void ShowLockedProgram(const std::string& File, GtkWindow* Owner) {
    stub::TStubView View(File, File);
    stub::TStubForm Form(View);
    if (Form.Found()) {
        const TProgramPart Part = ProgramPartOf(View.OwnFile(), Form.PayloadOffset());
        Form.ShowProgramPart(Part.Line, Part.Genuine);
    }
    View.Build(
        Form, [] { gtk_main_quit(); }, Owner);
    gtk_main();
}

} // namespace locker
