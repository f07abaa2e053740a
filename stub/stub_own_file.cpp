#include "stub/stub_own_file.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>

namespace vel {

TOwnFile::TOwnFile(const std::string& OpenPath, const std::string& ShownPath)
    : FShownPath(ShownPath.empty() ? OpenPath : ShownPath) {
    int Fd;
    do {
        Fd = ::open(OpenPath.c_str(), O_RDONLY | O_CLOEXEC);
    } while (Fd < 0 && errno == EINTR);
    if (Fd < 0) {
        FOpenErrno = errno;
        return;
    }
    FStream = std::make_unique<plat::TFileStream>(Fd, FShownPath);
}

plat::TStream& TOwnFile::Stream() {
    if (!FStream) {
        throw plat::EFileError(plat::FileErrorText(FShownPath, FOpenErrno), FOpenErrno);
    }
    return *FStream;
}

const std::vector<plat::TResource>& TOwnFile::Resources() {
    if (!FResources) {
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
