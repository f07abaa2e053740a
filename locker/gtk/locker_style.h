// The stylesheet of the locker's windows.
#pragma once

#include <gtk/gtk.h>

namespace locker {

// Gives a window of the locker its stylesheet: the designed font and
// controls that fit their designed boxes.
void StyleLockerWindow(GtkWidget* Window);

} // namespace locker
