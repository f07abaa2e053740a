// Owned descriptors, and new files that get their name only once complete.
#pragma once

#include "platform/plat_stream.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace plat {

// An owned descriptor, closed on every path.
class TFd {
public:
    explicit TFd(int AFd = -1) : FFd(AFd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd(TFd&& Other) noexcept : FFd(Other.Release()) {}
    TFd& operator=(TFd&& Other) noexcept {
        if (this != &Other) {
            Reset(Other.Release());
        }
        return *this;
    }
    ~TFd() { Reset(-1); }

    int Get() const { return FFd; }
    int Release() {
        const int Fd = FFd;
        FFd = -1;
        return Fd;
    }
    void Reset(int AFd);

private:
    int FFd;
};

// A path that opens the file behind Fd, for code that only takes paths.
std::string FdPath(int Fd);

enum class TNaming {
    nmAnonymous,  // no name at all (O_TMPFILE) where the file system allows it
    nmHiddenName, // an exclusive hidden name beside the real one
};

// A new file in the folder DirFd that gets the name Leaf only from Commit.
// Until then it has no name, or a hidden ".qvel-*.tmp" one where the file
// system cannot do without, and whatever ends it early (a failure, a stop)
// removes it: a file under its real name is always whole, and a killed process
// leaves at most the hidden name behind. DirFd must stay open while this
// lives; Shown is the path that messages name.
class TNewFile {
public:
    TNewFile(int DirFd, std::string Leaf, std::string Shown, mode_t Mode,
             TNaming Naming = TNaming::nmAnonymous);
    TNewFile(const TNewFile&) = delete;
    TNewFile& operator=(const TNewFile&) = delete;
    ~TNewFile();

    TFileStream& Stream() { return FStream; }

    // Gives the file its name. A file already there is replaced by a rename,
    // never written through, when Replace is set; otherwise the result is false
    // and nothing changes. Durable syncs the data before the name is given and
    // the folder after, so that a crash cannot leave the name on lost data.
    bool Commit(bool Replace, bool Durable);

private:
    bool RenameHidden(bool Replace);

    int FDirFd;
    std::string FLeaf;
    std::string FShown;
    std::string FHidden;
    TFileStream FStream;
};

// A file in memory with no name in any folder, gone when its stream is
// destroyed; FdPath of its handle opens it. The stream's path is that one.
std::unique_ptr<TFileStream> NewAnonymousFile(const std::string& Label, mode_t Mode);

} // namespace plat
