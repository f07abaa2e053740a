/*
 * Opens the file once, in the constructor, and keeps either the stream or the errno. A failed open
 * therefore surfaces only when Stream is called, while Resources answers it with an empty list.
 */
#include "stub/stub_own_file.h"

#include "platform/plat_fs.h"

#include <stdexcept>

namespace vel {

TOwnFile::TOwnFile(const std::string& OpenPath, const std::string& ShownPath)
    : FShownPath(ShownPath.empty() ? OpenPath : ShownPath) {
    plat::TFd Fd = plat::OpenForReading(OpenPath, FOpenErrno);
    if (Fd.IsOpen()) {
        FStream = std::make_unique<plat::TFileStream>(Fd.Release(), FShownPath);
    }
}

plat::TStream& TOwnFile::Stream() {
    if (!FStream) {
        throw plat::EFileError(plat::FileErrorText(FShownPath, FOpenErrno), FOpenErrno);
    }
    return *FStream;
}

const std::vector<plat::TResource>& TOwnFile::Resources() {
    if (!FResources) {
        // Set before the read, so that a failed read is remembered as an empty list and not tried
        // again.
        FResources.emplace();
        if (FStream) {
            try {
                *FResources = plat::ReadResources(FStream->Handle(), FShownPath);
            } catch (const std::exception&) {
                FResources->clear();
            }
        }
    }
    return *FResources;
}

} // namespace vel
