// The re-enter dialog on the screen under Windows.
#pragma once

#include "locker/confirm_form.h"

#include <windows.h>

namespace locker {

// Shows the dialog modally over Owner at Dpi; the model has followed every
// keystroke, and the screen forgets the text before the call returns.
TModalResult ShowConfirmDialog(HWND Owner, TfrmConfirm& Dialog, int Dpi);

} // namespace locker
