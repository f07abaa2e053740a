/*
 * Runs the re-enter dialog in a message loop of its own and returns the user's answer. The
 * buttons, Esc and the close box all go through Finish, which stores the answer and sets Done; the
 * loop looks at Done before it waits for another message. The callbacks refer to locals, so they
 * are good only until the function returns.
 */
#include "locker/win32/confirm_view.h"

#include "ui/win32/ui_form_view.h"
#include "ui/win32/ui_win32.h"

namespace locker {

TModalResult ShowConfirmDialog(HWND Owner, TfrmConfirm& Dialog, int Dpi) {
    ui::TTopWindow::TOptions Options;
    Options.Caption = Dialog.Caption;
    Options.ClientWidth = Dialog.ClientWidth;
    Options.ClientHeight = Dialog.ClientHeight;
    Options.Owner = Owner;
    Options.Dpi = Dpi;
    ui::TTopWindow Window(Options);
    ui::TFormView View(Window.Handle(), Dialog.Controls(), Dialog.ClientWidth, Dialog.ClientHeight,
                       Window.Dpi());

    TModalResult Result = TModalResult::mrNone;
    bool Done = false;
    const auto Finish = [&](TModalResult Answer) {
        Result = Answer;
        Done = true;
    };
    View.OnClick(Dialog.btnSubmit, [&] { Finish(TModalResult::mrOk); });
    View.OnClick(Dialog.btnCancel, [&] { Finish(TModalResult::mrCancel); });
    // A control's notification carries its window handle in L, so the test for L == 0 leaves those
    // to the view.
    Window.SetHandler([&](UINT Message, WPARAM W, LPARAM L) -> std::optional<LRESULT> {
        // Esc and the close box cancel.
        if ((Message == WM_COMMAND && L == 0 && LOWORD(W) == IDCANCEL) || Message == WM_CLOSE) {
            Finish(TModalResult::mrCancel);
            return 0;
        }
        return View.HandleMessage(Message, W, L);
    });
    Window.SetDefaultButton(View.Handle(Dialog.btnSubmit));
    Window.OnDpiChanged = [&View](int NewDpi) { View.SetDpi(NewDpi); };

    // Modal: the owner takes no input while the dialog is up.
    EnableWindow(Owner, FALSE);
    Window.ShowCentred();
    SetFocus(View.Handle(Dialog.edConfirm));
    MSG Message;
    while (!Done && GetMessageW(&Message, nullptr, 0, 0) > 0) {
        // Takes the dialog keys such as Tab and Enter; a message it has handled must not be
        // dispatched a second time.
        if (!IsDialogMessageW(Window.Handle(), &Message)) {
            TranslateMessage(&Message);
            DispatchMessageW(&Message);
        }
    }
    if (!Done) {
        // The program is asked to quit: the loop that runs it sees it too.
        PostQuitMessage(static_cast<int>(Message.wParam));
    }
    View.ClearEntry(Dialog.edConfirm);
    // Comes before Window is destroyed on return: with the owner still disabled then, Windows
    // would activate some other window.
    EnableWindow(Owner, TRUE);
    SetActiveWindow(Owner);
    return Result;
}

} // namespace locker
