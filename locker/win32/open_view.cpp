#include "locker/program_check.h"
#include "stub/stub_form.h"
#include "stub/stub_screen.h"

// After the portable headers: <windows.h> defines names they use.
#include "locker/win32/open_view.h"
#include "stub/win32/stub_view.h"
#include "ui/win32/ui_win32.h"

namespace locker {

namespace {

// The owner takes no input while the unlock window is up, and has it back
// however the window ends.
class TModalOver {
public:
    explicit TModalOver(HWND AOwner) : FOwner(AOwner) { EnableWindow(FOwner, FALSE); }
    TModalOver(const TModalOver&) = delete;
    TModalOver& operator=(const TModalOver&) = delete;
    ~TModalOver() {
        EnableWindow(FOwner, TRUE);
        SetActiveWindow(FOwner);
    }

private:
    HWND FOwner;
};

} // namespace

void ShowLockedProgram(const std::string& File, HWND Owner, int Dpi) {
    stub::TStubView View(File, Dpi);
    stub::TStubForm Form(View);
    if (Form.Found()) {
        const TProgramPart Part = ProgramPartOf(View.OwnFile(), Form.PayloadOffset());
        Form.ShowProgramPart(Part.Line, Part.Genuine);
    }
    const TModalOver Modal(Owner);
    View.Build(Form, Owner);
    // The window's end posts the quit that ends this loop; a quit asked for
    // while it is still up is the program's, for the loop that runs it.
    const int Code = ui::RunMessageLoop(View.Window());
    if (IsWindow(View.Window())) {
        PostQuitMessage(Code);
    }
}

} // namespace locker
