// The desktop shell: opening a folder in the user's file manager.
#pragma once

#include <string>
#include <vector>

namespace plat {

// Starts Argv[0], looked up on the search path, with Argv as its arguments and
// no shell in between, detached from this program's session and reading
// nothing. Returns the child's process id, or -1 when it could not be
// started; the caller reaps the child.
int SpawnDetached(const std::vector<std::string>& Argv);

// Asks the desktop's opener to show Folder, given its absolute path so that no
// folder name can read as an option or a web address. Returns the child's
// process id as SpawnDetached does.
int ShellOpenFolder(const std::string& Folder);

} // namespace plat

namespace plat {

// The local files of a drop's "text/uri-list", in drop order: each "file:"
// URI of this machine (no host or "localhost") percent-decoded to its path.
// Comment lines, other schemes, other hosts and names that decode to a NUL
// byte are left out.
std::vector<std::string> FilesFromUriList(const std::string& UriList);

// The files named by a program's arguments (Argv[1] on), as a launcher hands
// them over for a desktop entry's "%F": in order, empty ones left out, each
// made absolute against the current folder so that it reads as a dropped
// file's path does.
std::vector<std::string> FilesFromArgs(int Argc, const char* const* Argv);

} // namespace plat
