// The console window a Windows window program opens for a session given
// options: Windows has no program that is both a window program and a console
// program, and cmd neither waits for a window program nor stops reading the
// keyboard beside it.
#pragma once

#include <windows.h>

namespace plat {

// Whether the standard handle Which is a script's, to be used as it is: a
// pipe, a file, or a device that is no console (NUL).
bool IsScriptHandle(DWORD Which);

// While one lives, a session whose standard input is no script's (started
// from Explorer, a shortcut or cmd) has a console window of its own: its
// questions, its progress and the standard handles that are no script's go
// there. A program that has a console already keeps it (Wine gives one under
// a terminal), and a script's session gets none.
class TOwnConsole {
public:
    TOwnConsole();
    TOwnConsole(const TOwnConsole&) = delete;
    TOwnConsole& operator=(const TOwnConsole&) = delete;
    // Closes the window.
    ~TOwnConsole();

    bool Opened() const { return FOpened; }
    // In a window of its own that shows standard output or standard error,
    // keeps it until Enter is pressed, so that what the session said last
    // can be read before the window closes.
    void WaitForEnter();

private:
    bool FOpened = false;
    bool FShows = false;
    HANDLE FIn = INVALID_HANDLE_VALUE;
    HANDLE FOut = INVALID_HANDLE_VALUE;
};

} // namespace plat
