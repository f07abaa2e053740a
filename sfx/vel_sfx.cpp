// The locked-program container: building one from the stub, and finding and
// opening the payload inside one.
#include "sfx/vel_sfx.h"

#include "platform/plat_bytes.h"
#include "platform/plat_fs.h"
#include "platform/plat_path.h"
#include "sfx/vel_icon.h"
#include "sfx/vel_image_end.h"
#include "sfx/vel_stub_copy.h"

#include <cerrno>
#include <cstring>

namespace vel {

namespace {

using plat::TFileMode;
using plat::TFileStream;
using plat::TSeekOrigin;

constexpr int64_t MinPayloadLen = HeaderLenV1;
constexpr int64_t MinLockedFile = MinPayloadLen + TrailerLen;
constexpr int32_t StubCopyBuffer = 1048576;
constexpr size_t MagicLen = sizeof SfxMagic - 1;

// Absolute, with "." and ".." resolved; the path itself when that fails.
std::string Normalized(const std::string& Path) {
    std::error_code Ec;
    return plat::AbsolutePath(Path, Ec);
}

bool IsRegularFile(const std::string& Path) {
    return plat::StatPath(Path, true).Kind == plat::TDirKind::dkFile;
}

// The folder that will hold OutputPath, opened to create the output in it.
plat::TFd OpenOutputFolder(const std::string& OutputPath) {
    const size_t Slash = OutputPath.rfind('/');
    std::string Folder = Slash == std::string::npos ? "." : OutputPath.substr(0, Slash + 1);
    return plat::OpenFolder(Folder, OutputPath);
}

} // namespace

void CopyFileInto(const std::string& Path, TFileStream& Out) {
    TFileStream In(Path, TFileMode::fmOpenRead);
    std::vector<uint8_t> Buf(StubCopyBuffer);
    int32_t Got;
    while ((Got = In.Read(Buf.data(), StubCopyBuffer)) > 0)
        Out.WriteBuffer(Buf.data(), Got);
}

TPayloadLocation FindPayload(const std::string& FileName) {
    TFileStream F(FileName, TFileMode::fmOpenRead);
    return FindPayload(F);
}

namespace {

// Whether the last 16 bytes of a file of Size bytes are a trailer whose payload
// fits; its length in Len when they are.
bool ReadTrailer(plat::TStream& File, int64_t Size, int64_t& Len) {
    if (Size < MinLockedFile)
        return false;
    File.Seek(Size - TrailerLen, TSeekOrigin::soBeginning);
    uint8_t Trailer[TrailerLen];
    File.ReadBuffer(Trailer, TrailerLen);
    if (std::memcmp(Trailer + 8, SfxMagic, MagicLen) != 0)
        return false;
    const uint64_t L = plat::GetLE64(Trailer);
    // Compared unsigned: a length with its top bit set is huge, not negative.
    if (L < static_cast<uint64_t>(MinPayloadLen) || static_cast<uint64_t>(Size - TrailerLen) < L)
        return false;
    Len = static_cast<int64_t>(L);
    return true;
}

} // namespace

TPayloadLocation FindPayload(plat::TStream& File) {
    TPayloadLocation Loc;
    const int64_t Size = File.Size();
    int64_t L = 0;
    if (!ReadTrailer(File, Size, L)) {
        // Only a program that ends where its headers say is the empty stub.
        const std::optional<int64_t> End = ImageEnd(File);
        Loc.Incomplete = End && *End != Size;
        return Loc;
    }
    Loc.Found = true;
    Loc.Len = L;
    Loc.Offset = Size - TrailerLen - Loc.Len;
    return Loc;
}

void BuildLockedProgram(const TBuildOptions& Options, TVelKeys Keys) {
    // In the "/" form, whichever separators the caller used.
    const std::string StubPath = plat::NormalPath(Options.StubPath);
    const std::string OutputPath = plat::NormalPath(Options.OutputPath);
    if (plat::SamePathText(Normalized(StubPath), Normalized(OutputPath)) ||
        plat::SameFile(StubPath, OutputPath))
        throw EVelError("The output file must not be the stub itself");
    if (!IsRegularFile(StubPath))
        throw EVelError("The stub program was not found: " + Options.StubPath);
    if (FindPayload(StubPath).Found)
        throw EVelError("The stub already carries a payload");

    const std::string Leaf = OutputPath.substr(OutputPath.rfind('/') + 1);
    if (Leaf.empty())
        plat::RaiseFileError(OutputPath, EISDIR);
    // No name until complete and on disk: a failed, stopped or killed build
    // leaves nothing, and a file already at OutputPath is only ever replaced
    // by a whole one. Executable as far as the umask allows.
    const plat::TFd Folder = OpenOutputFolder(OutputPath);
    plat::TNewFile Work(Folder, Leaf, OutputPath, 0777);
    TFileStream& Out = Work.Stream();
    if (Options.IconFile.empty()) {
        CopyFileInto(StubPath, Out);
    } else {
        CopyStubWithIcon(StubPath, Options.IconFile, Out);
    }
    const int64_t Start = Out.Position();
    LockToStream(Options.Source, Out, std::move(Keys), Options.Cipher, Options.Iterations,
                 Options.Progress, Options.Compress);
    const int64_t Len = Out.Position() - Start;

    uint8_t Trailer[TrailerLen];
    plat::PutLE64(Trailer, static_cast<uint64_t>(Len));
    std::memcpy(Trailer + 8, SfxMagic, MagicLen);
    Out.WriteBuffer(Trailer, TrailerLen);
    // The last look at a stop: after the flush, which takes long for a large
    // program, and before the name. A stop up to here leaves nothing; once the
    // name is given the program stands. Commit then syncs only the folder.
    Out.Sync();
    CheckStop();
    Work.Commit(true, true);
}

TVelMode ReadPayloadMode(const std::string& FileName, int64_t Offset) {
    TFileStream F(FileName, TFileMode::fmOpenRead);
    return ReadPayloadMode(F, Offset);
}

TVelMode ReadPayloadMode(plat::TStream& File, int64_t Offset) {
    File.Seek(Offset, TSeekOrigin::soBeginning);
    return ReadHeaderMode(File);
}

void ExtractPayload(const std::string& FileName, const std::string& DestFolder, TVelKeys Keys,
                    bool Overwrite, const TVelProgress& Progress) {
    TFileStream F(FileName, TFileMode::fmOpenRead);
    ExtractPayload(F, DestFolder, std::move(Keys), Overwrite, Progress);
}

namespace {

// Puts File at the start of its payload.
void SeekPayload(plat::TStream& File) {
    const TPayloadLocation Loc = FindPayload(File);
    if (Loc.Incomplete)
        throw EVelDamaged(IncompleteText);
    if (!Loc.Found)
        throw EVelDamaged("There is no qvel payload in this file");
    File.Seek(Loc.Offset, TSeekOrigin::soBeginning);
}

} // namespace

void ExtractPayload(plat::TStream& File, const std::string& DestFolder, TVelKeys Keys,
                    bool Overwrite, const TVelProgress& Progress) {
    SeekPayload(File);
    UnlockToFolder(File, DestFolder, std::move(Keys), Overwrite, Progress);
}

void WalkPayload(plat::TStream& File, TVelKeys Keys, const TVelEntryVisit& Visit,
                 const TVelProgress& Progress) {
    SeekPayload(File);
    WalkUnlock(File, std::move(Keys), Visit, Progress);
}

} // namespace vel
