// The re-enter dialog on screen: a modal GTK dialog over its owner window.
#pragma once

#include "locker/confirm_form.h"

#include <gtk/gtk.h>

namespace locker {

// Shows the dialog modally, centred on Owner, and returns how it was closed.
// On return edConfirm holds the typed text and the widget holds none.
TModalResult ShowConfirmDialog(GtkWindow* Owner, TfrmConfirm& Dialog, int Dpi);

} // namespace locker
