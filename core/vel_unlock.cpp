#include "core/vel_pipeline.h"
#include "platform/plat_fs.h"
#include "platform/plat_text.h"
#include "platform/plat_zlib.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vel {

namespace {

constexpr int32_t CopyBlock = 65536;

using plat::RaiseFileError;
using plat::TFd;

// What extraction makes is private: what two people locked is a secret. The
// umask may only take more away.
constexpr mode_t NewFileMode = 0600;
constexpr mode_t NewFolderMode = 0700;

[[noreturn]] void RaiseEscape() {
    throw EVelError("Refusing a path that escapes the target folder");
}

[[noreturn]] void RaiseExists(const std::string& Full) {
    throw EVelError("Already exists (not overwritten): " + plat::DisplayText(Full));
}

uint64_t ReadLE(plat::TStream& S, int Bytes) {
    uint8_t B[8];
    S.ReadBuffer(B, Bytes);
    uint64_t V = 0;
    for (int I = Bytes - 1; I >= 0; --I) {
        V = (V << 8) | B[I];
    }
    return V;
}

bool IsLinkAt(int DirFd, const std::string& Name) {
    struct stat St {};
    return fstatat(DirFd, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(St.st_mode);
}

// The absolute, normalised form of DestFolder with exactly one trailing "/".
std::string BaseOf(const std::string& DestFolder) {
    std::string Target = DestFolder;
    if (Target.size() > 1 && Target.back() == '/') {
        Target.pop_back();
    }
    std::string Base = std::filesystem::absolute(Target).lexically_normal().string();
    while (Base.size() > 1 && Base.back() == '/') {
        Base.pop_back();
    }
    if (Base.back() != '/') {
        Base += '/';
    }
    return Base;
}

// Makes Base with every missing parent. The user chose this folder, so links
// on the way to it are followed.
TFd OpenBase(const std::string& Base) {
    for (size_t Pos = Base.find('/', 1); Pos != std::string::npos; Pos = Base.find('/', Pos + 1)) {
        const std::string Part = Base.substr(0, Pos);
        if (mkdir(Part.c_str(), NewFolderMode) != 0 && errno != EEXIST) {
            const int Err = errno;
            struct stat St {};
            if (stat(Part.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)) {
                RaiseFileError(Part, Err);
            }
        }
    }
    TFd Fd(open(Base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (Fd.Get() < 0) {
        RaiseFileError(Base, errno);
    }
    return Fd;
}

// Where a walk down the folders of an entry ended: the innermost folder, or
// the error and the path at which it stopped.
struct TWalk {
    TFd Fd;
    int Err = 0;
    std::string FailedAt;
};

// Opens (making when missing) each folder of Parts from index From on, below
// StartFd (Parts before From are the folders StartFd already stands for), one
// component at a time and never through a link, so nothing planted in the
// target folder can lead outside it. StartFd itself stays open.
TWalk WalkFolders(int StartFd, const std::string& Base, const std::vector<std::string>& Parts,
                  size_t From) {
    TWalk W;
    std::string Path = Base;
    for (size_t I = 0; I < From; ++I) {
        Path += Parts[I] + '/';
    }
    if (From == Parts.size()) {
        W.Fd.Reset(fcntl(StartFd, F_DUPFD_CLOEXEC, 0));
        if (W.Fd.Get() < 0) {
            W.Err = errno;
            W.FailedAt = Path;
        }
        return W;
    }
    int At = StartFd;
    for (size_t I = From; I < Parts.size(); ++I) {
        const std::string& Part = Parts[I];
        Path += Part;
        const int MadeErr = mkdirat(At, Part.c_str(), NewFolderMode) == 0 ? 0 : errno;
        const int Next = openat(At, Part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (Next < 0) {
            const int OpenErr = errno;
            if (IsLinkAt(At, Part)) {
                RaiseEscape();
            }
            W.Fd.Reset(-1);
            W.Err = (OpenErr == ENOENT && MadeErr != 0 && MadeErr != EEXIST) ? MadeErr : OpenErr;
            W.FailedAt = Path;
            return W;
        }
        W.Fd.Reset(Next);
        At = Next;
        Path += '/';
    }
    return W;
}

// The folder the last entry went into. Entries come depth first, so the next
// one nearly always lies in it or below it: walking on from there spares
// every file the walk down from the target folder.
class TFolderCache {
public:
    const TWalk& Walk(int BaseFd, const std::string& Base, const std::vector<std::string>& Parts) {
        const bool Below = FLast.Fd.Get() >= 0 && FParts.size() <= Parts.size() &&
                           std::equal(FParts.begin(), FParts.end(), Parts.begin());
        if (!Below || FParts.size() != Parts.size()) {
            TWalk Next = Below ? WalkFolders(FLast.Fd.Get(), Base, Parts, FParts.size())
                               : WalkFolders(BaseFd, Base, Parts, 0);
            FLast = std::move(Next);
            FParts = Parts;
        }
        return FLast;
    }

private:
    std::vector<std::string> FParts;
    TWalk FLast;
};

std::vector<std::string> SplitPath(const std::string& RelPath) {
    std::vector<std::string> Parts;
    size_t Start = 0;
    for (size_t Slash = RelPath.find('/'); Slash != std::string::npos;
         Slash = RelPath.find('/', Start)) {
        Parts.push_back(RelPath.substr(Start, Slash - Start));
        Start = Slash + 1;
    }
    Parts.push_back(RelPath.substr(Start));
    return Parts;
}

// Refuses what stands where a file is to be named Leaf: a link (an escape), a
// folder, or a file that Overwrite does not allow replacing.
void CheckPlaceAt(int DirFd, const std::string& Leaf, const std::string& Full, bool Overwrite) {
    struct stat St {};
    if (fstatat(DirFd, Leaf.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    if (S_ISLNK(St.st_mode)) {
        RaiseEscape();
    }
    if (S_ISDIR(St.st_mode)) {
        RaiseFileError(Full, EISDIR);
    }
    if (!Overwrite) {
        RaiseExists(Full);
    }
}

void Extract(plat::TStream& Src, const std::string& DestFolder, const TVelKeys& Keys,
             bool Overwrite, const TVelProgress& Progress) {
    TBytes HeaderBytes(HeaderLenV1);
    Src.ReadBuffer(HeaderBytes.data(), static_cast<int32_t>(HeaderLenV1));
    if (HeaderBytes[4] == 2) {
        HeaderBytes.resize(HeaderLenV2);
        Src.ReadBuffer(&HeaderBytes[HeaderLenV1], 1);
    }
    const THeader Header = DecodeHeader(HeaderBytes);
    if (Header.Mode != Keys.Mode) {
        throw EVelError(Header.Mode == lmKeyFile
                            ? "This file needs a keyfile, not passphrases"
                            : "This file needs two passphrases, not a keyfile");
    }
    TBytes Key = DeriveKey(Keys, Header, HeaderBytes);
    const oru::TWipeGuard KeyGuard(Key);

    // Destroyed in reverse order: inflater, sealed stream, reader.
    TSealReader Reader(Src, CipherName(Header.CipherIdx), Key, HeaderBytes, Header.Prefix,
                       Header.Chunk);
    TSealInStream Sealed(Reader);
    std::optional<plat::TZDecompressionStream> Unzip;
    if (Header.Flags & FlagCompressed) {
        Unzip.emplace(Sealed);
    }
    plat::TStream& In = Unzip ? static_cast<plat::TStream&>(*Unzip) : Sealed;

    const std::string Base = BaseOf(DestFolder);
    const TFd BaseFd = OpenBase(Base);

    TBytes Buf(CopyBlock);
    const oru::TWipeGuard BufGuard(Buf);
    TFolderCache Folders;
    std::string RawName;
    int64_t Done = 0;
    while (true) {
        CheckStop();
        uint8_t Kind = 0;
        In.ReadBuffer(&Kind, 1);
        if (Kind == EntryEnd) {
            break;
        }
        if (Kind != EntryFile && Kind != EntryDir) {
            throw EVelError("Damaged archive");
        }
        const auto NameLen = static_cast<uint32_t>(ReadLE(In, 4));
        if (NameLen == 0 || NameLen > MaxEntryName) {
            throw EVelError("Damaged archive (path)");
        }
        RawName.resize(NameLen);
        In.ReadBuffer(RawName.data(), static_cast<int32_t>(NameLen));
        const uint64_t Size = ReadLE(In, 8);

        const std::optional<std::string> RelPath = SafeRelativePath(plat::SanitizeUtf8(RawName));
        if (!RelPath) {
            throw EVelError("Refusing an unsafe path inside the archive: " +
                            plat::DisplayText(RawName));
        }
        const std::string Full = std::filesystem::path(Base + *RelPath).lexically_normal().string();
        if (Full.compare(0, Base.size(), Base) != 0) {
            RaiseEscape();
        }

        std::vector<std::string> Parts = SplitPath(*RelPath);
        std::string Leaf;
        if (Kind == EntryFile) {
            Leaf = std::move(Parts.back());
            Parts.pop_back();
        }
        const TWalk& W = Folders.Walk(BaseFd.Get(), Base, Parts);
        if (W.Fd.Get() < 0) {
            RaiseFileError(W.FailedAt, W.Err);
        }
        if (Kind == EntryFile) {
            CheckPlaceAt(W.Fd.Get(), Leaf, Full, Overwrite);
            // Written under no name and named only once whole: a failure or a
            // stop before that leaves nothing, and an old file stays as it was.
            plat::TNewFile Out(W.Fd.Get(), Leaf, Full, NewFileMode);
            for (uint64_t Remaining = Size; Remaining != 0;) {
                const auto N = static_cast<int32_t>(std::min<uint64_t>(CopyBlock, Remaining));
                In.ReadBuffer(Buf.data(), N);
                Out.Stream().WriteBuffer(Buf.data(), N);
                Remaining -= static_cast<uint64_t>(N);
                Done += N;
                if (Progress) {
                    Progress(Done, -1);
                }
                CheckStop();
            }
            if (!Out.Commit(Overwrite, false)) {
                RaiseExists(Full);
            }
        }
        // Folders and empty files report too, so that a window showing the
        // run can repaint however many of them come in a row.
        if (Progress && (Kind == EntryDir || Size == 0)) {
            Progress(Done, -1);
        }
    }
}

} // namespace

void UnlockToFolder(plat::TStream& Src, const std::string& DestFolder, const TVelKeys& Keys,
                    bool Overwrite, const TVelProgress& Progress) {
    try {
        Extract(Src, DestFolder, Keys, Overwrite, Progress);
    } catch (const plat::EReadError&) {
        throw EVelError("The file is truncated or damaged");
    } catch (const plat::EZlibError&) {
        throw EVelError("Damaged or tampered data");
    }
}

} // namespace vel
