// The file system as the pipelines need it: owned handles, folders opened and
// walked down without following links, regular files opened without waiting,
// and new files that get their name only once complete.
#pragma once

#include "platform/plat_dir.h"
#include "platform/plat_stream.h"

#include <memory>
#include <string>
#include <vector>

namespace plat {

// An owned handle of an open file or folder, closed on every path.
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
    bool IsOpen() const { return FFd >= 0; }
    int Release() {
        const int Fd = FFd;
        FFd = -1;
        return Fd;
    }
    void Reset(int AFd);

private:
    int FFd;
};

// Path opened for reading; when it cannot be, the handle is empty and Err
// holds the reason, for a caller that reports it later.
TFd OpenForReading(const std::string& Path, int& Err);

// A path that opens the file behind F, for code that only takes paths.
std::string HandlePath(const TFileStream& F);

// The existing folder Path, links followed, to create files in; a failure
// raises EFileError naming Shown.
TFd OpenFolder(const std::string& Path, const std::string& Shown);

// A second handle of what Fd stands for, open as long as it lives; a failure
// raises EFileError naming Shown.
TFd DuplicateFd(const TFd& Fd, const std::string& Shown);

// Status of Name inside the open folder Dir; a link reports itself.
TPathStat StatAt(const TFd& Dir, const std::string& Name);

// Sets the last modification of the open file or folder Fd to MTime,
// nanoseconds since 1970 UTC. A time the file system cannot hold becomes the
// nearest one it can; another failure raises EFileError naming Shown.
void SetModifiedTime(int Fd, int64_t MTime, const std::string& Shown);

// What Path is, links followed: a folder, a regular file, or dkOther for
// anything else and for a path that names nothing (text that is no path too).
TDirKind KindOfPath(const std::string& Path);

// Whether A and B name one existing file or folder, links followed: a hard
// link, or a link and its target, is the same file.
bool SameFile(const std::string& A, const std::string& B);

// Path made absolute with every link on the way resolved, in the "/" form; the
// part at its end that does not exist yet stays as written. Empty when it
// cannot be resolved.
std::string RealPath(const std::string& Path);

// Removes the file Path if it can; for clean-up after a failure.
void RemoveFile(const std::string& Path) noexcept;

// Why OpenRegularFile gave no file.
enum class TRegularOpen { roOpened, roLink, roNotRegular };

// The regular file Path opened for reading. It is opened without waiting, so
// that a FIFO picked by mistake, or put where a file was, is refused instead
// of blocking forever for a writer. Anything but a regular file (and, unless
// FollowLinks, a link) comes back empty with the reason in Why; other failures
// raise EFileError naming Path.
std::unique_ptr<TFileStream> OpenRegularFile(const std::string& Path, bool FollowLinks,
                                             TRegularOpen& Why);

// Where a walk down the folders of a path ended: the innermost folder, or why
// and where it stopped.
struct TWalk {
    TFd Fd;
    // The walk met a link: the path would lead out of the tree.
    bool Link = false;
    int Err = 0;
    std::string FailedAt;
};

// The folders below a target folder, opened (and made with Perms where
// missing) one component at a time and never through a link, so that nothing
// planted in the target folder can lead outside it. The target folder itself
// is made with every missing parent, links on the way followed: the user
// chose it. The folder the last walk ended in is kept: entries come depth
// first, so the next one nearly always lies in it or below it, and walking on
// from there spares the walk down from the top. The walker keeps a record of
// the folders it made, so that a run that ends early can take them back.
class TFolderWalker {
public:
    // Base is the target's absolute path, ending in one separator; a failure
    // to make or open it raises EFileError.
    TFolderWalker(std::string Base, TPerms Perms);

    // The folder Parts (components below the target) stands for.
    const TWalk& Walk(const std::vector<std::string>& Parts);

    // Removes the folders this walker made, the target and its parents among
    // them, deepest first; a folder that holds anything stays, as does every
    // folder that was there before. The walker's folders are closed: no walk
    // may follow.
    void RemoveMade() noexcept;

private:
    TWalk WalkFrom(int StartFd, const std::vector<std::string>& Parts, size_t From);
    // The empty folder Parts below the target, reached without following a
    // link; anything else stays.
    void RemoveBelow(const std::vector<std::string>& Parts) const noexcept;
    // The empty folder Path, made above or as the target.
    static void RemoveEmptyFolder(const std::string& Path) noexcept;

    std::string FBase;
    TPerms FPerms;
    TFd FBaseFd;
    std::vector<std::string> FParts;
    TWalk FLast;
    // In the order they were made: a folder comes after its parent.
    std::vector<std::string> FMadeAbove;
    std::vector<std::vector<std::string>> FMadeBelow;
};

enum class TNaming {
    nmAnonymous,  // no name at all where the file system allows it
    nmHiddenName, // an exclusive hidden name beside the real one
};

// A new file in the folder Dir that gets the name Leaf only from Commit.
// Until then it has no name, or a hidden ".qvel-*.tmp" one where the file
// system cannot do without, and whatever ends it early (a failure, a stop)
// removes it: a file under its real name is always whole, and a killed process
// leaves at most the hidden name behind. Dir must stay open while this lives;
// Shown is the path that messages name.
class TNewFile {
public:
    TNewFile(const TFd& Dir, std::string Leaf, std::string Shown, TPerms Perms,
             TNaming Naming = TNaming::nmAnonymous);
    TNewFile(const TNewFile&) = delete;
    TNewFile& operator=(const TNewFile&) = delete;
    ~TNewFile();

    TFileStream& Stream() { return FStream; }

    // Gives the file its name. A file already there is replaced by a rename,
    // never written through, when Replace is set; otherwise the result is false
    // and nothing changes. Durable syncs the data before the name is given and
    // the folder after, so that a crash cannot leave the name on lost data;
    // data the stream already synced since its last write is not flushed again.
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
// destroyed; HandlePath of it opens it. The stream's path is that one.
std::unique_ptr<TFileStream> NewAnonymousFile(const std::string& Label, TPerms Perms);

} // namespace plat
