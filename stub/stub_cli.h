// The locked program's command line: the terminal unlock, --info, --list
// and --verify. The unlock drives the window's own form through a screen that
// is the terminal, so that every rule, state and message is the window's.
#pragma once

#include "platform/plat_stream.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace stub {

// The program's own file: the path it was started from (the default
// destination, the name messages use) and the path that opens it whatever
// happened to that name since.
struct TOwnProgram {
    std::string Path;
    std::string OpenPath;
};

// What the opening program says of a file's program part, the bytes before
// its payload at PayloadOffset.
using TProgramLine = std::function<std::string(plat::TStream& File, int64_t PayloadOffset)>;

// Another program that opens locked files as data ("quorvel --open FILE"):
// its name in messages, and the line --info and the terminal unlock say of
// the file's program part, after what the file is and before any key.
struct TOpener {
    std::string Prefix;
    TProgramLine ProgramLine;
};

// Whether the command line holds "--open" before any "--".
bool AsksToOpen(int Argc, const char* const* Argv);

// "--open FILE" with the locked program's own terminal options, on FILE,
// which is read and never run: the same messages and exit statuses. None
// for "--open FILE" alone, which opens the locked program's window on FILE
// (FileToOpen), as the program itself would without options, and for
// "--open" alone, where the file is yet to be chosen.
std::optional<int> RunOpenCommandLine(int Argc, const char* const* Argv, const TOpener& Opener);

// The FILE of "--open FILE"; empty for "--open" alone or a command line that
// does not parse.
std::string FileToOpen(int Argc, const char* const* Argv);

// What the program does with its arguments before any window opens: help,
// version, a usage error, or a whole terminal run, as an exit status. None
// when it was started without arguments and the window is to open.
std::optional<int> RunCommandLine(int Argc, const char* const* Argv, const TOwnProgram& Own);

// No display could be opened: the terminal unlock when standard input is a
// terminal; otherwise one line that says what the file is and how to open
// it, and exit status 4.
int RunWithoutDisplay(const char* Argv0, const TOwnProgram& Own);

// The text of --help for the program started as Program.
std::string HelpText(const std::string& Program);

} // namespace stub
