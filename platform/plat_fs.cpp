#include "platform/plat_fs.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr int HiddenNameTries = 10;

// ".qvel-" and 16 random hexadecimal digits: nobody can guess it ahead.
std::string HiddenName() {
    unsigned char Rnd[8] = {};
    if (getrandom(Rnd, sizeof Rnd, 0) != static_cast<ssize_t>(sizeof Rnd)) {
        RaiseFileError("/dev/urandom", errno);
    }
    std::string Name = ".qvel-";
    for (const unsigned char B : Rnd) {
        char Hex[3];
        std::snprintf(Hex, sizeof Hex, "%02x", B);
        Name += Hex;
    }
    return Name + ".tmp";
}

// Opens a new file with no name, or under a new hidden name (set in Hidden).
int OpenNameless(int DirFd, mode_t Mode, TNaming Naming, const std::string& Shown,
                 std::string& Hidden) {
    if (Naming == TNaming::nmAnonymous) {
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

// Links the nameless file Fd into DirFd as Name; 0 or the error. The /proc
// form works for every user; the descriptor form only for privileged ones,
// where /proc is missing.
int LinkAnonymous(int Fd, int DirFd, const std::string& Name) {
    if (linkat(AT_FDCWD, FdPath(Fd).c_str(), DirFd, Name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    const int Err = errno;
    if (Err == ENOENT && linkat(Fd, "", DirFd, Name.c_str(), AT_EMPTY_PATH) == 0) {
        return 0;
    }
    return Err;
}

} // namespace

void TFd::Reset(int AFd) {
    if (FFd >= 0) {
        ::close(FFd);
    }
    FFd = AFd;
}

std::string FdPath(int Fd) {
    return "/proc/self/fd/" + std::to_string(Fd);
}

TNewFile::TNewFile(int DirFd, std::string Leaf, std::string Shown, mode_t Mode, TNaming Naming)
    : FDirFd(DirFd), FLeaf(std::move(Leaf)), FShown(std::move(Shown)),
      FStream(OpenNameless(DirFd, Mode, Naming, FShown, FHidden), FShown) {}

TNewFile::~TNewFile() {
    if (!FHidden.empty()) {
        unlinkat(FDirFd, FHidden.c_str(), 0);
    }
}

bool TNewFile::Commit(bool Replace, bool Durable) {
    if (Durable && fsync(FStream.Handle()) != 0) {
        RaiseFileError(FShown, errno);
    }
    if (FHidden.empty()) {
        const int Err = LinkAnonymous(FStream.Handle(), FDirFd, FLeaf);
        if (Err == 0) {
            FStream.Close();
        } else if (Err != EEXIST) {
            RaiseFileError(FShown, Err);
        } else if (!Replace) {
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
    if (!FHidden.empty() && !RenameHidden(Replace)) {
        return false;
    }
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
            Err = linkat(FDirFd, From, FDirFd, To, 0) == 0 ? 0 : errno;
            if (Err == 0) {
                unlinkat(FDirFd, From, 0);
            }
        }
    }
    if (Err == EEXIST && !Replace) {
        return false;
    }
    if (Err != 0) {
        RaiseFileError(FShown, Err);
    }
    FHidden.clear();
    return true;
}

std::unique_ptr<TFileStream> NewAnonymousFile(const std::string& Label, mode_t Mode) {
    TFd Fd(memfd_create(Label.c_str(), MFD_CLOEXEC));
    if (Fd.Get() < 0 || fchmod(Fd.Get(), Mode) != 0) {
        RaiseFileError(Label, errno);
    }
    const std::string Path = FdPath(Fd.Get());
    return std::make_unique<TFileStream>(Fd.Release(), Path);
}

} // namespace plat
