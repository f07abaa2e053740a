// BeginUpdateResourceW opens its file by name and EndUpdateResourceW writes it
// without sharing, while the locked program being made is held open without
// sharing and marked for removal until it is complete: the icon goes into a
// scratch copy of the stub that nobody else holds, removed on every path,
// and that copy is what the locked program starts with.
#include "sfx/vel_stub_copy.h"

// The resource layer's names (RT_ICON...) come before <windows.h> makes them
// macros.
#include "sfx/vel_icon.h"

#include "platform/windows/plat_win.h"

#include <algorithm>
#include <string>

namespace vel {

namespace {

class TScratchFile {
public:
    TScratchFile() {
        std::wstring Folder(MAX_PATH + 1, L'\0');
        const DWORD Length = GetTempPathW(static_cast<DWORD>(Folder.size()), Folder.data());
        if (Length == 0 || Length > Folder.size()) {
            plat::win::RaiseLastError("the temporary folder");
        }
        Folder.resize(Length);
        std::wstring Name(MAX_PATH + 1, L'\0');
        if (GetTempFileNameW(Folder.c_str(), L"qvl", 0, Name.data()) == 0) {
            plat::win::RaiseLastError(plat::win::Narrow(Folder.data(), Folder.size()));
        }
        Name.resize(wcslen(Name.c_str()));
        FPath = std::move(Name);
    }
    TScratchFile(const TScratchFile&) = delete;
    TScratchFile& operator=(const TScratchFile&) = delete;
    ~TScratchFile() { DeleteFileW(FPath.c_str()); }

    const std::wstring& Wide() const { return FPath; }
    std::string Utf8() const {
        std::string Path = plat::win::Narrow(FPath.data(), FPath.size());
        std::replace(Path.begin(), Path.end(), '\\', '/');
        return Path;
    }

private:
    std::wstring FPath;
};

} // namespace

void CopyStubWithIcon(const std::string& StubPath, const std::string& IconFile,
                      plat::TFileStream& Out) {
    const TScratchFile Scratch;
    if (!CopyFileW(plat::win::WidePath(StubPath).c_str(), Scratch.Wide().c_str(), FALSE)) {
        plat::win::RaiseLastError(StubPath);
    }
    ReplaceIcon(Scratch.Utf8(), IconFile);
    CopyFileInto(Scratch.Utf8(), Out);
}

} // namespace vel
