#include "core/vel_entry_in.h"
#include "core/vel_pipeline.h"
#include "core/vel_workers.h"
#include "platform/plat_bytes.h"
#include "platform/plat_fs.h"
#include "platform/plat_path.h"
#include "platform/plat_text.h"
#include "platform/plat_zlib.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace vel {

namespace {

constexpr int32_t CopyBlock = 65536;

using plat::RaiseFileError;

// What extraction makes is private: what two people locked is a secret. The
// umask may only take more away.
constexpr plat::TPerms NewFileMode = 0600;
constexpr plat::TPerms NewFolderMode = 0700;

[[noreturn]] void RaiseEscape() {
    throw EVelError("Refusing a path that escapes the target folder");
}

[[noreturn]] void RaiseExists(const std::string& Full) {
    throw EVelError("Already exists (not overwritten): " + plat::DisplayText(Full));
}

// The absolute, normalised form of DestFolder with exactly one trailing "/".
std::string BaseOf(const std::string& DestFolder) {
    std::string Target = DestFolder;
    if (Target.size() > 1 && Target.back() == '/') {
        Target.pop_back();
    }
    std::string Base = plat::AbsolutePath(Target);
    while (Base.size() > 1 && Base.back() == '/') {
        Base.pop_back();
    }
    if (Base.back() != '/') {
        Base += '/';
    }
    return Base;
}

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
void CheckPlaceAt(const plat::TFd& Dir, const std::string& Leaf, const std::string& Full,
                  bool Overwrite) {
    const plat::TPathStat St = plat::StatAt(Dir, Leaf);
    if (!St.Exists) {
        return;
    }
    if (St.Kind == plat::TDirKind::dkLink) {
        RaiseEscape();
    }
    if (St.Kind == plat::TDirKind::dkDirectory) {
        RaiseFileError(Full, EISDIR);
    }
    if (!Overwrite) {
        RaiseExists(Full);
    }
}

void Extract(plat::TStream& Src, const std::string& DestFolder, const TVelKeys& Keys,
             bool Overwrite, const TVelProgress& Progress) {
    const TBytes HeaderBytes = ReadHeaderBytes(Src);
    const THeader Header = DecodeHeader(HeaderBytes);
    if (Header.Mode != Keys.Mode) {
        throw EVelError(Header.Mode == lmKeyFile
                            ? "This file needs a keyfile, not passphrases"
                            : "This file needs two passphrases, not a keyfile");
    }
    TBytes Key = DeriveKey(Keys, Header, HeaderBytes);
    const oru::TWipeGuard KeyGuard(Key);

    // Destroyed in reverse order: the entry stream (and its threads), reader.
    TSealReader Reader(Src, CipherName(Header.CipherIdx), Key, HeaderBytes, Header.Prefix,
                       Header.Chunk);
    TEntryInStream In(Reader, (Header.Flags & FlagCompressed) != 0, WorkerCount());

    const std::string Base = BaseOf(DestFolder);
    plat::TFolderWalker Folders(Base, NewFolderMode);

    TBytes Buf(CopyBlock);
    const oru::TWipeGuard BufGuard(Buf);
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
        uint8_t Number[8];
        In.ReadBuffer(Number, 4);
        const uint32_t NameLen = plat::GetLE32(Number);
        if (NameLen == 0 || NameLen > MaxEntryName) {
            throw EVelError("Damaged archive (path)");
        }
        RawName.resize(NameLen);
        In.ReadBuffer(RawName.data(), static_cast<int32_t>(NameLen));
        In.ReadBuffer(Number, 8);
        const uint64_t Size = plat::GetLE64(Number);

        const std::optional<std::string> RelPath = SafeRelativePath(plat::SanitizeUtf8(RawName));
        if (!RelPath) {
            throw EVelError("Refusing an unsafe path inside the archive: " +
                            plat::DisplayText(RawName));
        }
        const std::string Full = plat::NormalPath(Base + *RelPath);
        if (Full.compare(0, Base.size(), Base) != 0) {
            RaiseEscape();
        }

        std::vector<std::string> Parts = SplitPath(*RelPath);
        std::string Leaf;
        if (Kind == EntryFile) {
            Leaf = std::move(Parts.back());
            Parts.pop_back();
        }
        const plat::TWalk& W = Folders.Walk(Parts);
        if (W.Link) {
            RaiseEscape();
        }
        if (!W.Fd.IsOpen()) {
            RaiseFileError(W.FailedAt, W.Err);
        }
        if (Kind == EntryFile) {
            CheckPlaceAt(W.Fd, Leaf, Full, Overwrite);
            // Written under no name and named only once whole: a failure or a
            // stop before that leaves nothing, and an old file stays as it was.
            plat::TNewFile Out(W.Fd, Leaf, Full, NewFileMode);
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
