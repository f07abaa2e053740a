#include "sfx/vel_stub_copy.h"

#include "platform/plat_fs.h"
#include "sfx/vel_icon.h"

namespace vel {

void CopyStubWithIcon(const std::string& StubPath, const std::string& IconFile,
                      plat::TFileStream& Out) {
    CopyFileInto(StubPath, Out);
    // The icon writer takes a path; this one opens the nameless file.
    ReplaceIcon(plat::HandlePath(Out), IconFile);
    Out.Seek(0, plat::TSeekOrigin::soEnd);
}

} // namespace vel
