// Building a locked program: the stub's bytes, the payload locked from the
// source, then the trailer, named only once all of it is on disk.
#include "sfx/vel_build.h"

#include "platform/plat_bytes.h"
#include "platform/plat_fs.h"
#include "platform/plat_path.h"
#include "sfx/vel_stub_copy.h"

#include <cerrno>
#include <cstring>

namespace vel {

namespace {

using plat::TFileStream;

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

} // namespace vel
