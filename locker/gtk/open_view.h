// A locked program opened as data: the unlock window's own view and flows
// over the chosen file, which is read and never run.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace locker {

// Shows File in the unlock window, with what the locker says of its program
// part before any key, modal over Owner when there is one; returns once the
// window is closed.
void ShowLockedProgram(const std::string& File, GtkWindow* Owner);

} // namespace locker
