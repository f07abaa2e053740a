// Paths as people type them into a window or a terminal.
#pragma once

#include <string>

namespace ui {

// A typed path with a leading "~" or "~/" read as the home folder ($HOME,
// else the account's; %USERPROFILE% on Windows); any other path, "~name"
// included, as it is. Without a known home folder the path stays as typed.
// On Windows "\" separators become "/", as the core keeps paths.
std::string ExpandHome(const std::string& Typed);

} // namespace ui
