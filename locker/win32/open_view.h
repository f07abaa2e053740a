// A locked program opened as data under Windows: the unlock window's own view
// and flows over the chosen file, which is read and never run.
#pragma once

#include <windows.h>

#include <string>

namespace locker {

// Shows File in the unlock window laid out for Dpi, with what the locker says
// of its program part before any key, modal over Owner; returns once the
// window is closed.
void ShowLockedProgram(const std::string& File, HWND Owner, int Dpi);

} // namespace locker
