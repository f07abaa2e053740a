// What the Windows half of the platform layer shares: UTF-8 text to UTF-16 at each
// call, paths in the form the wide calls take, and system error codes as the errno
// values the portable headers carry.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plat::win {

// UTF-8 to UTF-16; text that is not UTF-8 raises EFileError naming it (EILSEQ).
std::wstring Wide(const std::string& Utf8);

// UTF-16 from the system to UTF-8.
std::string Narrow(const wchar_t* Text, size_t Length);

// A path for the wide file calls: "/" becomes "\", and an absolute path of 260
// characters or more takes the "\\?\" form (or "\\?\UNC\" for a share) so that long
// paths work.
std::wstring WidePath(const std::string& Path);

// The errno value closest to a system error code, so that callers test one set of
// reasons (EEXIST, ENOENT, ENOSPC...) on both systems.
int ErrnoOf(DWORD Error);

// The handle behind a descriptor of the C runtime.
HANDLE HandleOf(int Fd);

// Wraps an open handle in a descriptor of the C runtime, which then owns it; on
// failure the handle is closed and EFileError naming Shown is raised.
int AdoptHandle(HANDLE H, int CrtFlags, const std::string& Shown);

// The full path of an open file or folder, in the "\?" form.
std::wstring PathOfHandle(HANDLE H, const std::string& Shown);

// Why a folder opened on a walk below the target may not be walked into, from
// its attributes as the open handle reports them: 0 for a plain folder; ELOOP
// (Link set) for any reparse point, a junction or symbolic link whether or not
// it also says folder; ENOTDIR for a file or unknown attributes.
int WalkRefusal(DWORD Attributes, bool& Link);

// A file time (100 ns since 1601) as nanoseconds since 1970, held to the range,
// and back: every such count of nanoseconds is a valid file time.
int64_t NanosOf(const FILETIME& Time);
FILETIME FileTimeOf(int64_t Nanos);

// The signal number that stands for a console event (Ctrl+C SIGINT, Ctrl+Break
// SIGBREAK, the closing of the console SIGTERM); 0 for the events a program
// leaves to the system.
int SignalOfConsoleEvent(DWORD Event);

// In a console event's handler: the process ends as soon as a handler returns
// from the closing of its console, so for that event it waits there while
// the program cleans up and ends itself with its own status (the system ends
// it after its grace time otherwise).
void HoldOnClose(DWORD Event);

// The program's arguments in UTF-8, the program's own name first, with "\"
// separators as "/": the form in which the core keeps paths.
std::vector<std::string> CommandLineArgs();

// The last system error as EFileError naming Path.
[[noreturn]] void RaiseLastError(const std::string& Path);

} // namespace plat::win
