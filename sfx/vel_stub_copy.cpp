#include "sfx/vel_stub_copy.h"

#include "sfx/vel_icon.h"

#include <stdexcept>

namespace vel {

void CopyStubWithIcon(const std::string& StubPath, const std::string& IconFile,
                      plat::TFileStream& Out) {
    const TIconFile Icon = LoadIconFile(IconFile);
    if (!Icon.Ok)
        throw std::runtime_error(Icon.Message);
    // A stub is a few megabytes: rewritten in memory, then written once.
    plat::WriteAll(Out, WithMainIcon(plat::ReadFileBytes(StubPath), Icon));
}

} // namespace vel
