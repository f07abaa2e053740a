/*
 * Implements the toolkit-neutral window calls on Win32 by turning the opaque window reference into
 * an HWND and handing the work to the shared choosers, message boxes and message pump.
 */
#include "ui/ui_window.h"

#include "ui/win32/ui_win32.h"

namespace ui {

namespace {

HWND HandleOf(TWindowRef Window) {
    return static_cast<HWND>(Window.Handle);
}

// The information icon is also the fallback, so a kind without its own case still gets a valid
// flag.
UINT IconOf(TMessageKind Kind) {
    switch (Kind) {
    case TMessageKind::mkWarning:
        return MB_ICONWARNING;
    case TMessageKind::mkError:
        return MB_ICONERROR;
    case TMessageKind::mkInformation:
        break;
    }
    return MB_ICONINFORMATION;
}

} // namespace

std::optional<std::string> AskOpenFile(TWindowRef Owner, const TFileDialogOptions& Options) {
    return ChooseOpenFile(HandleOf(Owner), Options);
}

std::optional<std::string> AskSaveFile(TWindowRef Owner, const TFileDialogOptions& Options) {
    return ChooseSaveFile(HandleOf(Owner), Options);
}

std::optional<std::string> AskFolder(TWindowRef Owner, const std::string& Title,
                                     const std::string& DefaultFolder) {
    return ChooseFolder(HandleOf(Owner), Title, DefaultFolder);
}

bool AskYesNo(TWindowRef Owner, const std::string& Caption, const std::string& Question) {
    // MB_DEFBUTTON2 puts the focus on No, so a stray Enter declines; a box that fails to open
    // returns 0, which also counts as no.
    return MessageBoxW(HandleOf(Owner), Wide(Question).c_str(), Wide(Caption).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void ShowMessage(TWindowRef Owner, const std::string& Text, TMessageKind Kind) {
    MessageBoxW(HandleOf(Owner), Wide(Text).c_str(), Wide(CaptionOf(Kind)).c_str(),
                MB_OK | IconOf(Kind));
}

void ProcessPending(TWindowRef Window) {
    PumpPendingMessages(HandleOf(Window));
}

void CloseWindow(TWindowRef Window) {
    // PostMessageW with a null window would post to the calling thread's own queue instead.
    if (Window.Handle != nullptr) {
        // Posted, not sent: this returns before WM_CLOSE is handled, so the window still exists
        // afterwards.
        PostMessageW(HandleOf(Window), WM_CLOSE, 0, 0);
    }
}

void ProcessRunPending(TWindowRef Window) {
    PumpPendingMessages(HandleOf(Window));
}

} // namespace ui
