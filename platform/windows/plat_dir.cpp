// Directory search over FindFirstFileExW. The system's order depends on the file
// system (NTFS, FAT, a share, Wine's view of a Linux folder), so the items are sorted
// here, in byte order of their UTF-8 names as on Linux: the same tree gives the same
// listing, and the same payload, everywhere. A reparse point (junction or symbolic
// link) is a link.
#include "platform/plat_dir.h"

#include "platform/plat_stream.h"
#include "platform/windows/plat_win.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>

namespace plat {

namespace {

class TFindHandle {
public:
    explicit TFindHandle(HANDLE H) : FH(H) {}
    ~TFindHandle() {
        if (FH != INVALID_HANDLE_VALUE)
            FindClose(FH);
    }
    TFindHandle(const TFindHandle&) = delete;
    TFindHandle& operator=(const TFindHandle&) = delete;
    HANDLE Get() const { return FH; }

private:
    HANDLE FH;
};

TPathStat FromAttributes(DWORD Attributes, DWORD SizeHigh, DWORD SizeLow, const FILETIME& Written) {
    TPathStat R;
    R.Exists = true;
    R.MTime = win::NanosOf(Written);
    if (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        R.Kind = TDirKind::dkLink;
    } else if (Attributes & FILE_ATTRIBUTE_DIRECTORY) {
        R.Kind = TDirKind::dkDirectory;
    } else if (Attributes & FILE_ATTRIBUTE_DEVICE) {
        R.Kind = TDirKind::dkOther;
    } else {
        R.Kind = TDirKind::dkFile;
        R.Size = static_cast<int64_t>((static_cast<uint64_t>(SizeHigh) << 32) | SizeLow);
    }
    return R;
}

} // namespace

std::vector<TDirItem> FindItems(const std::string& Dir) {
    const bool Ends = !Dir.empty() && (Dir.back() == '/' || Dir.back() == '\\');
    const std::string Folder = Ends ? Dir : Dir + '/';
    const std::string Shown = Ends ? Dir.substr(0, Dir.size() - 1) : Dir;
    WIN32_FIND_DATAW Data;
    const TFindHandle Find(FindFirstFileExW(win::WidePath(Folder + "*").c_str(), FindExInfoBasic,
                                            &Data, FindExSearchNameMatch, nullptr,
                                            FIND_FIRST_EX_LARGE_FETCH));
    std::vector<TDirItem> Items;
    if (Find.Get() == INVALID_HANDLE_VALUE) {
        // A drive's root has no "." and "..": empty, it has nothing at all.
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return Items;
        win::RaiseLastError(Shown);
    }
    do {
        if (std::wcscmp(Data.cFileName, L".") == 0 || std::wcscmp(Data.cFileName, L"..") == 0)
            continue;
        const TPathStat S = FromAttributes(Data.dwFileAttributes, Data.nFileSizeHigh,
                                           Data.nFileSizeLow, Data.ftLastWriteTime);
        Items.push_back({win::Narrow(Data.cFileName, std::wcslen(Data.cFileName)), S.Kind, S.Size,
                         S.MTime, S.Executable});
    } while (FindNextFileW(Find.Get(), &Data));
    if (GetLastError() != ERROR_NO_MORE_FILES)
        win::RaiseLastError(Shown);
    std::sort(Items.begin(), Items.end(),
              [](const TDirItem& A, const TDirItem& B) { return A.Name < B.Name; });
    return Items;
}

TPathStat StatPath(const std::string& Path, bool FollowLinks) {
    const std::wstring Wide = win::WidePath(Path);
    WIN32_FILE_ATTRIBUTE_DATA Data;
    if (!GetFileAttributesExW(Wide.c_str(), GetFileExInfoStandard, &Data))
        return {};
    if (!FollowLinks || !(Data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return FromAttributes(Data.dwFileAttributes, Data.nFileSizeHigh, Data.nFileSizeLow,
                              Data.ftLastWriteTime);
    // What the link leads to; a dangling one does not exist.
    const HANDLE H = CreateFileW(Wide.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (H == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION Info;
    const bool Got = GetFileInformationByHandle(H, &Info);
    CloseHandle(H);
    if (!Got)
        return {};
    return FromAttributes(Info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT),
                          Info.nFileSizeHigh, Info.nFileSizeLow, Info.ftLastWriteTime);
}

} // namespace plat
