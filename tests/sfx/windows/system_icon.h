// The icon of a program as Windows itself loads it, kept apart from the
// tests so that <windows.h> and its resource macros meet none of our names.
#pragma once

#include <string>

namespace qvel_test {

// Whether LoadImageW gives the group icon "MAINICON" of the program at Exe,
// loaded as data, at Size x Size pixels.
bool SystemLoadsMainIcon(const std::string& Exe, int Size);

} // namespace qvel_test
