// The program's own file, opened once when the program starts. Everything read
// from it later (payload, pictures, icon) goes through that one descriptor, so
// a rename, move or deletion of the file while the window is open changes
// nothing.
#pragma once

#include "platform/plat_res.h"
#include "platform/plat_stream.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vel {

class TOwnFile {
public:
    // Opens OpenPath ("/proc/self/exe" for the running program, which stays
    // the program's file whatever happens to its name); messages name
    // ShownPath, the path the user knows.
    TOwnFile(const std::string& OpenPath, const std::string& ShownPath);

    // The open file; raises the error of the open when it failed.
    plat::TStream& Stream();

    // Its resources, read once, at the first call; none when the file or its
    // resource section cannot be read, so that a damaged section only leaves
    // out what it should have shown.
    const std::vector<plat::TResource>& Resources();

private:
    std::string FShownPath;
    std::unique_ptr<plat::TFileStream> FStream;
    int FOpenErrno = 0;
    std::optional<std::vector<plat::TResource>> FResources;
};

} // namespace vel
