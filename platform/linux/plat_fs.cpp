/*
 * Opens, creates, names and removes files and folders, mostly relative to open folder descriptors
 * so that a path changed meanwhile does not redirect the work. A TNewFile is filled while nameless
 * or under a hidden name, and Commit gives it its final name in one step. It borrows the folder
 * descriptor it was made with, which must stay open until the TNewFile is gone. TFolderWalker
 * makes missing folders and records the ones it made, so that they can be told from those already
 * there.
 */
#include "platform/plat_fs.h"

#include "platform/linux/plat_stat.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// Retries after the first attempt: Try counts from 0 and gives up at 10, so up to eleven names are
// drawn.
constexpr int HiddenNameTries = 10;

// ".qvel-" and 16 random hexadecimal digits: nobody can guess it ahead.
std::string HiddenName() {
    unsigned char Rnd[8] = {};
    if (getrandom(Rnd, sizeof Rnd, 0) != static_cast<ssize_t>(sizeof Rnd)) {
        RaiseFileError("/dev/urandom", errno);
    }
    std::string Name = ".qvel-";
    for (const unsigned char B : Rnd) {
        // Two digits and the ending zero; the padding keeps the name's length fixed, as byte 10
        // gives "0a".
        char Hex[3];
        std::snprintf(Hex, sizeof Hex, "%02x", B);
        Name += Hex;
    }
    return Name + ".tmp";
}

// Opens a new file with no name, or under a new hidden name (set in Hidden).
int OpenNameless(int DirFd, TPerms Perms, TNaming Naming, const std::string& Shown,
                 std::string& Hidden) {
    const auto Mode = static_cast<mode_t>(Perms);
    if (Naming == TNaming::nmAnonymous) {
        // Without O_EXCL the nameless file may still be linked later, which LinkAnonymous needs.
        // Hidden stays empty here, and that is how Commit knows the file has no name yet.
        const int Fd = openat(DirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, Mode);
        if (Fd >= 0) {
            return Fd;
        }
        // The file system, or an old kernel, has no O_TMPFILE.
        if (errno != EOPNOTSUPP && errno != EISDIR) {
            RaiseFileError(Shown, errno);
        }
    }
    for (int Try = 0;; ++Try) {
        std::string Name = HiddenName();
        // O_EXCL fails with EEXIST on a taken name, even a dangling link, so what is opened here
        // is new; a collision just draws another name.
        const int Fd =
            openat(DirFd, Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Mode);
        if (Fd >= 0) {
            Hidden = std::move(Name);
            return Fd;
        }
        if (errno != EEXIST || Try == HiddenNameTries) {
            RaiseFileError(Shown, errno);
        }
    }
}

// Leads to the open file itself, even one with no name, but only while Fd stays open.
std::string FdPath(int Fd) {
    return "/proc/self/fd/" + std::to_string(Fd);
}

bool IsLinkAt(int DirFd, const std::string& Name) {
    struct stat St {};
    return fstatat(DirFd, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(St.st_mode);
}

// Links the nameless file Fd into DirFd as Name; 0 or the error. The /proc
// form works for every user; the descriptor form only for privileged ones,
// where /proc is missing.
int LinkAnonymous(int Fd, int DirFd, const std::string& Name) {
    // The /proc entry is a symbolic link, so AT_SYMLINK_FOLLOW is needed to link the file behind
    // it and not the entry.
    if (linkat(AT_FDCWD, FdPath(Fd).c_str(), DirFd, Name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    // Kept because the second linkat overwrites errno; the first error is the one returned if both
    // fail.
    const int Err = errno;
    if (Err == ENOENT && linkat(Fd, "", DirFd, Name.c_str(), AT_EMPTY_PATH) == 0) {
        return 0;
    }
    return Err;
}

} // namespace

// Closes the descriptor held before taking over AFd, and -1 just empties the object. Passing the
// descriptor already held would keep a closed number.
void TFd::Reset(int AFd) {
    if (FFd >= 0) {
        ::close(FFd);
    }
    FFd = AFd;
}

// Does not raise: either Err is 0 and the result is open, or Err holds the errno and the result is
// not open.
TFd OpenForReading(const std::string& Path, int& Err) {
    int Fd;
    do {
        Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (Fd < 0 && errno == EINTR);
    Err = Fd < 0 ? errno : 0;
    return TFd(Fd);
}

std::string HandlePath(const TFileStream& F) {
    return FdPath(F.Handle());
}

TFd OpenFolder(const std::string& Path, const std::string& Shown) {
    TFd Fd(::open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!Fd.IsOpen()) {
        RaiseFileError(Shown, errno);
    }
    return Fd;
}

// F_DUPFD_CLOEXEC sets close-on-exec in the same step, which a plain dup would leave off.
TFd DuplicateFd(const TFd& Fd, const std::string& Shown) {
    TFd Copy(fcntl(Fd.Get(), F_DUPFD_CLOEXEC, 0));
    if (!Copy.IsOpen()) {
        RaiseFileError(Shown, errno);
    }
    return Copy;
}

// Does not follow a link at Name, and any failure gives a default TPathStat.
TPathStat StatAt(const TFd& Dir, const std::string& Name) {
    struct stat St {};
    if (fstatat(Dir.Get(), Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) {
        return {};
    }
    return FromStat(St);
}

// MTime counts nanoseconds from 1970 and may be negative. The access time is left as it is.
void SetModifiedTime(int Fd, int64_t MTime, const std::string& Shown) {
    constexpr int64_t Giga = 1000000000;
    const auto Set = [Fd](int64_t Nanos) {
        struct timespec Times[2] = {};
        Times[0].tv_nsec = UTIME_OMIT;
        // Rounded down, also before 1970: tv_nsec is never negative.
        Times[1].tv_sec = static_cast<time_t>(Nanos / Giga - (Nanos % Giga < 0 ? 1 : 0));
        // For -1 the quotient is 0 and the remainder -1, so tv_sec becomes -1 and tv_nsec
        // 999999999: one nanosecond before 1970.
        Times[1].tv_nsec = static_cast<long>((Nanos % Giga + Giga) % Giga);
        return futimens(Fd, Times) == 0 ? 0 : errno;
    };
    int Err = Set(MTime);
    // The kernel clamps to what the file system holds; a file system that
    // refuses instead gets the nearest time of the 32-bit range.
    if (Err == EINVAL || Err == EOVERFLOW || Err == ERANGE) {
        // Times before 1970 become 0 and later ones stop at 2147483647 seconds. A second refusal
        // is raised below.
        Err = Set(std::clamp<int64_t>(MTime, 0, int64_t{INT32_MAX} * Giga));
    }
    if (Err != 0) {
        RaiseFileError(Shown, Err);
    }
}

void RemoveFile(const std::string& Path) noexcept {
    ::unlink(Path.c_str());
}

std::unique_ptr<TFileStream> OpenRegularFile(const std::string& Path, bool FollowLinks,
                                             TRegularOpen& Why) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so that the type check below
    // is reached.
    const int Flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (FollowLinks ? 0 : O_NOFOLLOW);
    int Fd;
    do {
        Fd = ::open(Path.c_str(), Flags);
    } while (Fd < 0 && errno == EINTR);
    if (Fd < 0) {
        const int Err = errno;
        // With O_NOFOLLOW a link as the last part fails with ELOOP; when links are followed, ELOOP
        // is an ordinary error and is raised.
        if (Err == ELOOP && !FollowLinks) {
            Why = TRegularOpen::roLink;
            return nullptr;
        }
        RaiseFileError(Path, Err);
    }
    auto File = std::make_unique<TFileStream>(Fd, Path);
    struct stat St {};
    // Checks the open descriptor, not the path, so the file checked is the file returned.
    if (::fstat(Fd, &St) != 0) {
        RaiseFileError(Path, errno);
    }
    if (!S_ISREG(St.st_mode)) {
        Why = TRegularOpen::roNotRegular;
        return nullptr;
    }
    Why = TRegularOpen::roOpened;
    return File;
}

// ---- TFolderWalker -----------------------------------------------------------

TFolderWalker::TFolderWalker(std::string Base, TPerms Perms)
    : FBase(std::move(Base)), FPerms(Perms) {
    const auto Mode = static_cast<mode_t>(Perms);
    // Makes each prefix that ends before a slash: "/a/b/" makes "/a", then "/a/b". Without the
    // ending slash the last folder would not be made, and OpenFolder would fail if it were
    // missing.
    for (size_t Pos = FBase.find('/', 1); Pos != std::string::npos;
         Pos = FBase.find('/', Pos + 1)) {
        const std::string Part = FBase.substr(0, Pos);
        if (mkdir(Part.c_str(), Mode) == 0) {
            FMadeAbove.push_back(Part);
        } else if (errno != EEXIST) {
            // mkdir may give another error, such as a read-only file system, for a folder that
            // exists; only a path that is no folder is fatal. A link to a folder passes, as stat
            // follows it.
            const int Err = errno;
            struct stat St {};
            if (stat(Part.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)) {
                RaiseFileError(Part, Err);
            }
        }
    }
    FBaseFd = OpenFolder(FBase, FBase);
}

// Opens (making when missing) each folder of Parts from index From on, below
// StartFd (Parts before From are the folders StartFd already stands for).
// StartFd itself stays open.
TWalk TFolderWalker::WalkFrom(int StartFd, const std::vector<std::string>& Parts, size_t From) {
    TWalk W;
    std::string Path = FBase;
    for (size_t I = 0; I < From; ++I) {
        Path += Parts[I] + '/';
    }
    // Nothing to open, yet the caller gets a duplicate, so closing W.Fd leaves StartFd open.
    if (From == Parts.size()) {
        W.Fd.Reset(fcntl(StartFd, F_DUPFD_CLOEXEC, 0));
        if (!W.Fd.IsOpen()) {
            W.Err = errno;
            W.FailedAt = Path;
        }
        return W;
    }
    int At = StartFd;
    for (size_t I = From; I < Parts.size(); ++I) {
        const std::string& Part = Parts[I];
        Path += Part;
        // Making comes first and its error is only kept; the open below decides whether the walk
        // goes on, so a folder that already exists is no failure.
        const int MadeErr = mkdirat(At, Part.c_str(), static_cast<mode_t>(FPerms)) == 0 ? 0 : errno;
        if (MadeErr == 0) {
            // Stored as the whole path from the base: at index 1 of a, b, c this records a, b, the
            // form RemoveBelow takes.
            FMadeBelow.emplace_back(Parts.begin(), Parts.begin() + static_cast<ptrdiff_t>(I) + 1);
        }
        const int Next = openat(At, Part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (Next < 0) {
            const int OpenErr = errno;
            W.Fd.Reset(-1);
            W.Link = IsLinkAt(At, Part);
            W.Err = (OpenErr == ENOENT && MadeErr != 0 && MadeErr != EEXIST) ? MadeErr : OpenErr;
            W.FailedAt = Path;
            return W;
        }
        // Closes the folder before it, which was needed until Next was opened through it. On the
        // first round W.Fd is empty, so StartFd is not touched.
        W.Fd.Reset(Next);
        At = Next;
        Path += '/';
    }
    return W;
}

// Parts must not be empty. For a, b, c it opens a, then b through a, and removes c from b; a part
// that is missing or a link ends it quietly.
void TFolderWalker::RemoveBelow(const std::vector<std::string>& Parts) const noexcept {
    TFd Held;
    int At = FBaseFd.Get();
    for (size_t I = 0; I + 1 < Parts.size(); ++I) {
        Held.Reset(openat(At, Parts[I].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!Held.IsOpen()) {
            return;
        }
        At = Held.Get();
    }
    // Refused for a link and for a folder that is not empty.
    unlinkat(At, Parts.back().c_str(), AT_REMOVEDIR);
}

void TFolderWalker::RemoveEmptyFolder(const std::string& Path) noexcept {
    rmdir(Path.c_str());
}

// ---- TNewFile ----------------------------------------------------------------

TNewFile::TNewFile(const TFd& Dir, std::string Leaf, std::string Shown, TPerms Perms,
                   TNaming Naming)
    : FDirFd(Dir.Get()), FLeaf(std::move(Leaf)), FShown(std::move(Shown)),
      FStream(OpenNameless(FDirFd, Perms, Naming, FShown, FHidden), FShown) {}

// A hidden name still set means the file never got its final one, so it is removed. A nameless
// file needs no unlink: it vanishes with its last descriptor.
TNewFile::~TNewFile() {
    if (!FHidden.empty()) {
        unlinkat(FDirFd, FHidden.c_str(), 0);
    }
}

bool TNewFile::Commit(bool Replace, bool Durable) {
    // The content is synced before the name appears, and the folder after it, so a crash should
    // not leave the final name on unwritten data.
    if (Durable && !FStream.Synced()) {
        FStream.Sync();
    }
    if (FHidden.empty()) {
        const int Err = LinkAnonymous(FStream.Handle(), FDirFd, FLeaf);
        if (Err == 0) {
            FStream.Close();
        } else if (Err != EEXIST) {
            RaiseFileError(FShown, Err);
        } else if (!Replace) {
            // The name is taken and may not be replaced: the existing file is left alone.
            return false;
        } else {
            // Only a rename replaces a file in one step: link under a hidden
            // name first.
            for (int Try = 0; FHidden.empty(); ++Try) {
                std::string Name = HiddenName();
                const int LinkErr = LinkAnonymous(FStream.Handle(), FDirFd, Name);
                if (LinkErr == 0) {
                    FHidden = std::move(Name);
                } else if (LinkErr != EEXIST || Try == HiddenNameTries) {
                    RaiseFileError(FShown, LinkErr);
                }
            }
        }
    }
    // After a direct link FHidden is still empty, so there is nothing to rename.
    if (!FHidden.empty() && !RenameHidden(Replace)) {
        return false;
    }
    // Makes the new name itself last. A failure here is raised although the file is already in
    // place.
    if (Durable && fsync(FDirFd) != 0) {
        RaiseFileError(FShown, errno);
    }
    return true;
}

bool TNewFile::RenameHidden(bool Replace) {
    // Closed first: some file systems report lost writes only here.
    FStream.Close();
    const char* From = FHidden.c_str();
    const char* To = FLeaf.c_str();
    int Err = 0;
    if (Replace) {
        Err = renameat(FDirFd, From, FDirFd, To) == 0 ? 0 : errno;
    } else if (renameat2(FDirFd, From, FDirFd, To, RENAME_NOREPLACE) != 0) {
        Err = errno;
        // A file system without the flag: a hard link refuses a taken name too.
        if (Err == EINVAL || Err == ENOSYS) {
            // Both names exist for a moment, then the hidden one is removed.
            Err = linkat(FDirFd, From, FDirFd, To, 0) == 0 ? 0 : errno;
            if (Err == 0) {
                unlinkat(FDirFd, From, 0);
            }
        }
    }
    // FHidden stays set, so the destructor removes the hidden file.
    if (Err == EEXIST && !Replace) {
        return false;
    }
    if (Err != 0) {
        RaiseFileError(FShown, Err);
    }
    FHidden.clear();
    return true;
}

// The file lives in memory with no folder entry, and Label only names it in errors and under
// /proc.
std::unique_ptr<TFileStream> NewAnonymousFile(const std::string& Label, TPerms Perms) {
    TFd Fd(memfd_create(Label.c_str(), MFD_CLOEXEC));
    if (Fd.Get() < 0 || fchmod(Fd.Get(), static_cast<mode_t>(Perms)) != 0) {
        RaiseFileError(Label, errno);
    }
    // Built before Release, after which Fd no longer holds the number.
    const std::string Path = FdPath(Fd.Get());
    return std::make_unique<TFileStream>(Fd.Release(), Path);
}

// Compares device and inode, so hard links and followed symbolic links count as the same file.
// False may also mean that one of them could not be read.
bool SameFile(const std::string& A, const std::string& B) {
    struct stat StA, StB;
    return stat(A.c_str(), &StA) == 0 && stat(B.c_str(), &StB) == 0 && StA.st_dev == StB.st_dev &&
           StA.st_ino == StB.st_ino;
}

// The path need not exist: links are resolved in the part that does, and the rest is only tidied
// as text. An error gives an empty string.
std::string RealPath(const std::string& Path) {
    std::error_code Ec;
    const std::filesystem::path Real =
        std::filesystem::weakly_canonical(std::u8string(Path.begin(), Path.end()), Ec);
    if (Ec) {
        return {};
    }
    const std::u8string Text = Real.generic_u8string();
    return std::string(Text.begin(), Text.end());
}

} // namespace plat
