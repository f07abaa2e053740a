// The file system over the wide calls. Folders are held open without delete sharing
// while they are used, so nobody can rename or replace them meanwhile, and a path
// below one that is held open leads where the handle does. Walks open each folder
// without following a reparse point (junction or symbolic link) and refuse one. A new
// file is made under a hidden name with CREATE_NEW, marked to be removed when it is
// closed, so that a failure, a stop or a killed process leaves nothing; Commit clears
// the mark and the Hidden attribute and gives the name with MoveFileExW.
#include "platform/plat_fs.h"

#include "platform/plat_path.h"
#include "platform/windows/plat_win.h"

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <type_traits>

namespace plat::win {

int WalkRefusal(DWORD Attributes, bool& Link) {
    Link = Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (Link) {
        return ELOOP;
    }
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY)
               ? 0
               : ENOTDIR;
}

} // namespace plat::win

namespace plat {

namespace {

constexpr int HiddenNameTries = 10;
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Others may read and write in a folder held open, but not rename or remove it.
constexpr DWORD ShareFolder = FILE_SHARE_READ | FILE_SHARE_WRITE;

// ".qvel-" and 16 random hexadecimal digits: nobody can guess it ahead.
std::string HiddenName() {
    unsigned char Rnd[8] = {};
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, Rnd, sizeof Rnd, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        RaiseFileError("BCryptGenRandom", EIO);
    std::string Name = ".qvel-";
    for (const unsigned char B : Rnd) {
        char Hex[3];
        std::snprintf(Hex, sizeof Hex, "%02x", B);
        Name += Hex;
    }
    return Name + ".tmp";
}

std::wstring Below(const std::wstring& Folder, const std::string& Name) {
    std::wstring Path = Folder;
    if (!Path.empty() && Path.back() != L'\\')
        Path += L'\\';
    return Path + win::Wide(Name);
}

// Opens a folder without following a reparse point: the handle is the reparse
// point itself when there is one, which the caller then refuses.
HANDLE OpenFolderHandle(const std::wstring& Path, bool FollowLinks) {
    return CreateFileW(
        Path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE, ShareFolder,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (FollowLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

DWORD AttributesOf(HANDLE H) {
    BY_HANDLE_FILE_INFORMATION Info;
    return GetFileInformationByHandle(H, &Info) ? Info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

// A walked folder's attributes, with the reparse bit that its name shows too:
// Wine drops that bit from a handle opened on a link with
// FILE_FLAG_OPEN_REPARSE_POINT and keeps it only for the name. The handle is
// held without delete sharing, so the name still stands for what it opened.
DWORD WalkedAttributes(HANDLE H, const std::wstring& Path) {
    const DWORD Attributes = AttributesOf(H);
    const DWORD Named = GetFileAttributesW(Path.c_str());
    if (Attributes != INVALID_FILE_ATTRIBUTES && Named != INVALID_FILE_ATTRIBUTES) {
        return Attributes | (Named & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    return Attributes;
}

// Sets or clears the removal of an open file at its close.
bool MarkForRemoval(HANDLE H, bool Remove) {
    FILE_DISPOSITION_INFO Info;
    Info.DeleteFile = Remove ? TRUE : FALSE;
    return SetFileInformationByHandle(H, FileDispositionInfo, &Info, sizeof Info);
}

// Sets the last write time of On; 0 or the system's error.
DWORD SetWriteTime(HANDLE On, int64_t Nanos) {
    const auto Set = [On](int64_t N) {
        const FILETIME T = win::FileTimeOf(N);
        return SetFileTime(On, nullptr, nullptr, &T) ? ERROR_SUCCESS : GetLastError();
    };
    const DWORD Error = Set(Nanos);
    if (Error != ERROR_INVALID_PARAMETER)
        return Error;
    // FAT holds 1980 to 2107 only.
    constexpr int64_t Fat1980 = 315532800LL * 1000000000;
    constexpr int64_t Fat2107 = 4354819199LL * 1000000000;
    return Set(std::clamp(Nanos, Fat1980, Fat2107));
}

// Gives an open file the normal attributes (no Hidden, no System) that a file
// under its real name has: the rename keeps those of the hidden name.
bool ShowNormally(HANDLE H) {
    FILE_BASIC_INFO Info{};
    Info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(H, FileBasicInfo, &Info, sizeof Info);
}

} // namespace

void TFd::Reset(int AFd) {
    if (FFd >= 0)
        _close(FFd);
    FFd = AFd;
}

TFd OpenForReading(const std::string& Path, int& Err) {
    const HANDLE H =
        CreateFileW(win::WidePath(Path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (H == INVALID_HANDLE_VALUE) {
        Err = win::ErrnoOf(GetLastError());
        return TFd();
    }
    Err = 0;
    return TFd(win::AdoptHandle(H, _O_RDONLY, Path));
}

std::string HandlePath(const TFileStream& F) {
    const std::wstring Path = win::PathOfHandle(win::HandleOf(F.Handle()), F.Path());
    return win::Narrow(Path.data(), Path.size());
}

TFd OpenFolder(const std::string& Path, const std::string& Shown) {
    const HANDLE H = OpenFolderHandle(win::WidePath(Path), true);
    if (H == INVALID_HANDLE_VALUE)
        win::RaiseLastError(Shown);
    TFd Fd(win::AdoptHandle(H, _O_RDONLY, Shown));
    const DWORD Attributes = AttributesOf(H);
    if (Attributes == INVALID_FILE_ATTRIBUTES || !(Attributes & FILE_ATTRIBUTE_DIRECTORY))
        RaiseFileError(Shown, ENOTDIR);
    return Fd;
}

TFd DuplicateFd(const TFd& Fd, const std::string& Shown) {
    HANDLE Copy = INVALID_HANDLE_VALUE;
    const HANDLE Self = GetCurrentProcess();
    if (!DuplicateHandle(Self, win::HandleOf(Fd.Get()), Self, &Copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        win::RaiseLastError(Shown);
    return TFd(win::AdoptHandle(Copy, _O_RDONLY, Shown));
}

TPathStat StatAt(const TFd& Dir, const std::string& Name) {
    const std::wstring Path = Below(win::PathOfHandle(win::HandleOf(Dir.Get()), Name), Name);
    return StatPath(win::Narrow(Path.data(), Path.size()), false);
}

void SetModifiedTime(int Fd, int64_t MTime, const std::string& Shown) {
    const HANDLE H = win::HandleOf(Fd);
    DWORD Error = SetWriteTime(H, MTime);
    if (Error == ERROR_ACCESS_DENIED) {
        // A folder held open for walking may not change its attributes: a
        // second handle on the same folder that may.
        const HANDLE Writable =
            ReOpenFile(H, FILE_WRITE_ATTRIBUTES, ShareAll, FILE_FLAG_BACKUP_SEMANTICS);
        if (Writable == INVALID_HANDLE_VALUE)
            win::RaiseLastError(Shown);
        Error = SetWriteTime(Writable, MTime);
        CloseHandle(Writable);
    }
    if (Error != ERROR_SUCCESS)
        RaiseFileError(Shown, win::ErrnoOf(Error));
}

void RemoveFile(const std::string& Path) noexcept {
    try {
        DeleteFileW(win::WidePath(Path).c_str());
    } catch (const EFileError&) {
        // A name that is not UTF-8 names no file this program made.
    }
}

std::unique_ptr<TFileStream> OpenRegularFile(const std::string& Path, bool FollowLinks,
                                             TRegularOpen& Why) {
    const std::wstring Wide = win::WidePath(Path);
    const DWORD Attributes = GetFileAttributesW(Wide.c_str());
    if (Attributes != INVALID_FILE_ATTRIBUTES) {
        if (!FollowLinks && (Attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            Why = TRegularOpen::roLink;
            return nullptr;
        }
        if (Attributes & FILE_ATTRIBUTE_DIRECTORY) {
            Why = TRegularOpen::roNotRegular;
            return nullptr;
        }
    }
    const HANDLE H =
        CreateFileW(Wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FollowLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (H == INVALID_HANDLE_VALUE)
        win::RaiseLastError(Path);
    auto File = std::make_unique<TFileStream>(win::AdoptHandle(H, _O_RDONLY, Path), Path);
    const DWORD Opened = AttributesOf(H);
    if (!FollowLinks && Opened != INVALID_FILE_ATTRIBUTES &&
        (Opened & FILE_ATTRIBUTE_REPARSE_POINT)) {
        Why = TRegularOpen::roLink;
        return nullptr;
    }
    if (GetFileType(H) != FILE_TYPE_DISK || Opened == INVALID_FILE_ATTRIBUTES ||
        (Opened & FILE_ATTRIBUTE_DIRECTORY)) {
        Why = TRegularOpen::roNotRegular;
        return nullptr;
    }
    Why = TRegularOpen::roOpened;
    return File;
}

// ---- TFolderWalker -----------------------------------------------------------

TFolderWalker::TFolderWalker(std::string Base, TPerms Perms)
    : FBase(std::move(Base)), FPerms(Perms) {
    // Every missing parent, from the first component after the drive or share on.
    const std::wstring Wide = win::WidePath(FBase);
    size_t Start = 0;
    if (Wide.rfind(L"\\\\?\\UNC\\", 0) == 0 || (Wide.rfind(L"\\\\", 0) == 0 && Wide[2] != L'?')) {
        const size_t Server = Wide.find(L'\\', Wide[2] == L'?' ? 8 : 2);
        Start = Server == std::wstring::npos ? Wide.size() : Wide.find(L'\\', Server + 1);
    } else if (Wide.rfind(L"\\\\?\\", 0) == 0) {
        Start = 6;
    } else if (Wide.size() >= 2 && Wide[1] == L':') {
        Start = 2;
    }
    for (size_t Pos = Wide.find(L'\\', Start == std::wstring::npos ? Wide.size() : Start + 1);
         Pos != std::wstring::npos; Pos = Wide.find(L'\\', Pos + 1)) {
        const std::wstring Part = Wide.substr(0, Pos);
        if (CreateDirectoryW(Part.c_str(), nullptr)) {
            FMadeAbove.push_back(win::Narrow(Part.data(), Part.size()));
        } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            const DWORD Error = GetLastError();
            const DWORD Attributes = GetFileAttributesW(Part.c_str());
            if (Attributes == INVALID_FILE_ATTRIBUTES || !(Attributes & FILE_ATTRIBUTE_DIRECTORY))
                RaiseFileError(win::Narrow(Part.data(), Part.size()), win::ErrnoOf(Error));
        }
    }
    FBaseFd = OpenFolder(FBase, FBase);
}

// Opens (making when missing) each folder of Parts from index From on, below the
// folder StartFd stands for; StartFd stays open.
TWalk TFolderWalker::WalkFrom(int StartFd, const std::vector<std::string>& Parts, size_t From) {
    TWalk W;
    std::string Path = FBase;
    for (size_t I = 0; I < From; ++I)
        Path += Parts[I] + '/';
    std::wstring At;
    try {
        At = win::PathOfHandle(win::HandleOf(StartFd), Path);
    } catch (const EFileError& E) {
        W.Err = E.Errno();
        W.FailedAt = Path;
        return W;
    }
    if (From == Parts.size()) {
        const HANDLE H = OpenFolderHandle(At, false);
        if (H == INVALID_HANDLE_VALUE) {
            W.Err = win::ErrnoOf(GetLastError());
            W.FailedAt = Path;
            return W;
        }
        W.Fd.Reset(win::AdoptHandle(H, _O_RDONLY, Path));
        return W;
    }
    for (size_t I = From; I < Parts.size(); ++I) {
        Path += Parts[I];
        At = Below(At, Parts[I]);
        const DWORD MadeErr = CreateDirectoryW(At.c_str(), nullptr) ? 0 : GetLastError();
        if (MadeErr == 0)
            FMadeBelow.emplace_back(Parts.begin(), Parts.begin() + static_cast<ptrdiff_t>(I) + 1);
        const HANDLE H = OpenFolderHandle(At, false);
        if (H == INVALID_HANDLE_VALUE) {
            const DWORD OpenErr = GetLastError();
            W.Fd.Reset(-1);
            W.Err = win::ErrnoOf(OpenErr == ERROR_FILE_NOT_FOUND && MadeErr != 0 &&
                                         MadeErr != ERROR_ALREADY_EXISTS
                                     ? MadeErr
                                     : OpenErr);
            W.FailedAt = Path;
            return W;
        }
        W.Fd.Reset(win::AdoptHandle(H, _O_RDONLY, Path));
        W.Err = win::WalkRefusal(WalkedAttributes(H, At), W.Link);
        if (W.Err != 0) {
            W.Fd.Reset(-1);
            W.FailedAt = Path;
            return W;
        }
        Path += '/';
    }
    return W;
}

// Each folder on the way is held open, without delete sharing, while the one
// below it is looked at, so the path keeps leading where the walk went.
void TFolderWalker::RemoveBelow(const std::vector<std::string>& Parts) const noexcept {
    try {
        std::wstring At = win::PathOfHandle(win::HandleOf(FBaseFd.Get()), FBase);
        std::vector<TFd> Held;
        for (size_t I = 0; I + 1 < Parts.size(); ++I) {
            At = Below(At, Parts[I]);
            const HANDLE H = OpenFolderHandle(At, false);
            if (H == INVALID_HANDLE_VALUE)
                return;
            Held.emplace_back(win::AdoptHandle(H, _O_RDONLY, FBase));
            bool Link = false;
            if (win::WalkRefusal(WalkedAttributes(H, At), Link) != 0)
                return;
        }
        At = Below(At, Parts.back());
        const DWORD Attributes = GetFileAttributesW(At.c_str());
        if (Attributes != INVALID_FILE_ATTRIBUTES && !(Attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            RemoveDirectoryW(At.c_str());
    } catch (const std::exception&) {
        // A folder that cannot be reached stays.
    }
}

void TFolderWalker::RemoveEmptyFolder(const std::string& Path) noexcept {
    try {
        RemoveDirectoryW(win::WidePath(Path).c_str());
    } catch (const std::exception&) {
        // A name that is not UTF-8 names no folder this program made.
    }
}

// ---- TNewFile ----------------------------------------------------------------

namespace {

// A new file under a hidden name in Folder, marked for removal at its close.
int OpenHidden(const std::wstring& Folder, const std::string& Shown, std::string& Hidden) {
    for (int Try = 0;; ++Try) {
        std::string Name = HiddenName();
        const HANDLE H =
            CreateFileW(Below(Folder, Name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (H != INVALID_HANDLE_VALUE) {
            if (!MarkForRemoval(H, true)) {
                const DWORD Error = GetLastError();
                CloseHandle(H);
                DeleteFileW(Below(Folder, Name).c_str());
                RaiseFileError(Shown, win::ErrnoOf(Error));
            }
            Hidden = std::move(Name);
            return win::AdoptHandle(H, _O_RDWR, Shown);
        }
        const DWORD Error = GetLastError();
        if (Error != ERROR_FILE_EXISTS || Try == HiddenNameTries)
            RaiseFileError(Shown, win::ErrnoOf(Error));
    }
}

} // namespace

// Windows has no file without a name in a folder: both namings take a hidden one.
TNewFile::TNewFile(const TFd& Dir, std::string Leaf, std::string Shown, TPerms, TNaming)
    : FDirFd(Dir.Get()), FLeaf(std::move(Leaf)), FShown(std::move(Shown)),
      FStream(OpenHidden(win::PathOfHandle(win::HandleOf(FDirFd), FShown), FShown, FHidden),
              FShown) {}

// The mark removes the hidden file when the stream closes.
TNewFile::~TNewFile() = default;

bool TNewFile::Commit(bool Replace, bool Durable) {
    if (Durable && !FStream.Synced())
        FStream.Sync();
    const HANDLE H = win::HandleOf(FStream.Handle());
    if (!MarkForRemoval(H, false) || !ShowNormally(H))
        win::RaiseLastError(FShown);
    return RenameHidden(Replace);
}

bool TNewFile::RenameHidden(bool Replace) {
    const std::wstring Folder = win::PathOfHandle(win::HandleOf(FDirFd), FShown);
    const std::wstring From = Below(Folder, FHidden);
    // Closed first: a lost write may show only here, and a file open without
    // sharing cannot be moved.
    try {
        FStream.Close();
    } catch (const EFileError&) {
        DeleteFileW(From.c_str());
        throw;
    }
    const DWORD Flags = (Replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH;
    if (!MoveFileExW(From.c_str(), Below(Folder, FLeaf).c_str(), Flags)) {
        const DWORD Error = GetLastError();
        DeleteFileW(From.c_str());
        if (!Replace && (Error == ERROR_ALREADY_EXISTS || Error == ERROR_FILE_EXISTS))
            return false;
        RaiseFileError(FShown, win::ErrnoOf(Error));
    }
    FHidden.clear();
    return true;
}

// A hidden file in the user's temporary folder, removed by the system when its last
// handle closes; other handles may open it by its path meanwhile.
std::unique_ptr<TFileStream> NewAnonymousFile(const std::string& Label, TPerms) {
    wchar_t Temp[MAX_PATH + 1] = {};
    const DWORD N = GetTempPathW(MAX_PATH + 1, Temp);
    if (N == 0 || N > MAX_PATH)
        win::RaiseLastError(Label);
    for (int Try = 0;; ++Try) {
        const std::wstring Path = Below(std::wstring(Temp, N), HiddenName());
        const HANDLE H = CreateFileW(
            Path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, ShareAll, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (H != INVALID_HANDLE_VALUE) {
            const std::string Shown = win::Narrow(Path.data(), Path.size());
            return std::make_unique<TFileStream>(win::AdoptHandle(H, _O_RDWR, Label), Shown);
        }
        const DWORD Error = GetLastError();
        if (Error != ERROR_FILE_EXISTS || Try == HiddenNameTries)
            RaiseFileError(Label, win::ErrnoOf(Error));
    }
}

namespace {

// An open handle of the file or folder Path, links followed, that reads its
// identity; INVALID_HANDLE_VALUE when there is none.
HANDLE OpenIdentity(const std::string& Path) {
    try {
        return CreateFileW(win::WidePath(Path).c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    } catch (const EFileError&) {
        return INVALID_HANDLE_VALUE;
    }
}

struct THandleCloser {
    void operator()(HANDLE H) const {
        if (H != INVALID_HANDLE_VALUE)
            CloseHandle(H);
    }
};
using TOwnedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, THandleCloser>;

} // namespace

bool SameFile(const std::string& A, const std::string& B) {
    const TOwnedHandle HA(OpenIdentity(A)), HB(OpenIdentity(B));
    BY_HANDLE_FILE_INFORMATION IA, IB;
    return HA.get() != INVALID_HANDLE_VALUE && HB.get() != INVALID_HANDLE_VALUE &&
           GetFileInformationByHandle(HA.get(), &IA) && GetFileInformationByHandle(HB.get(), &IB) &&
           IA.dwVolumeSerialNumber == IB.dwVolumeSerialNumber &&
           IA.nFileIndexHigh == IB.nFileIndexHigh && IA.nFileIndexLow == IB.nFileIndexLow;
}

std::string RealPath(const std::string& Path) {
    std::error_code Ec;
    std::string Abs = AbsolutePath(Path, Ec);
    if (Ec)
        return {};
    while (Abs.size() > 1 && Abs.back() == '/' && !IsRootPath(Abs))
        Abs.pop_back();
    const TOwnedHandle H(OpenIdentity(Abs));
    if (H.get() == INVALID_HANDLE_VALUE) {
        // Not there (yet): its folder resolved, its name as written.
        const size_t Slash = Abs.rfind('/');
        if (IsRootPath(Abs) || Slash == std::string::npos)
            return Abs;
        const std::string Folder = RealPath(Abs.substr(0, Slash + 1));
        if (Folder.empty())
            return {};
        return (Folder.back() == '/' ? Folder : Folder + '/') + Abs.substr(Slash + 1);
    }
    std::wstring Final;
    try {
        Final = win::PathOfHandle(H.get(), Path);
    } catch (const EFileError&) {
        return {};
    }
    // The system answers in the "\\?\" form.
    if (Final.rfind(L"\\\\?\\UNC\\", 0) == 0)
        Final = L"\\\\" + Final.substr(8);
    else if (Final.rfind(L"\\\\?\\", 0) == 0)
        Final = Final.substr(4);
    std::string Out = win::Narrow(Final.data(), Final.size());
    std::replace(Out.begin(), Out.end(), '\\', '/');
    return Out;
}

} // namespace plat
