// The locker's command line: "quorvel --lock" drives the main window's own
// form through a screen that is the terminal, so that the passphrase rows,
// the key-file and icon options and the lock run check and say exactly what
// the window does.
#pragma once

#include <optional>
#include <string>

namespace locker {

// What the program does with its arguments before any window opens: help,
// version, a usage error or a whole lock run, as an exit status. None when
// the window is to open (no options; files given are for the window).
std::optional<int> RunCommandLine(int Argc, const char* const* Argv);

// No display could be opened: one line that says how to lock from a
// terminal, and exit status 4.
int RunWithoutDisplay(const char* Argv0);

// The text of --help for the program started as Program.
std::string HelpText(const std::string& Program);

} // namespace locker
