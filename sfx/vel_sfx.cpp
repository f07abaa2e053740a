// The locked-program container: building one from the stub, and finding and
// opening the payload inside one.
#include "sfx/vel_sfx.h"

#include "sfx/vel_icon.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vel {

namespace {

namespace fs = std::filesystem;
using plat::TFileMode;
using plat::TFileStream;
using plat::TSeekOrigin;

constexpr int64_t MinPayloadLen = HeaderLenV1;
constexpr int64_t MinLockedFile = MinPayloadLen + TrailerLen;
constexpr int32_t StubCopyBuffer = 1048576;
constexpr size_t MagicLen = sizeof SfxMagic - 1;
constexpr uint8_t HeaderMagic[4] = {'Q', 'V', 'E', 'L'};

// Absolute, with "." and ".." resolved; the path itself when that fails.
fs::path Normalized(const std::string& Path) {
    std::error_code Ec;
    fs::path Abs = fs::absolute(Path, Ec);
    return Ec ? fs::path(Path) : Abs.lexically_normal();
}

bool IsRegularFile(const std::string& Path) {
    struct stat St {};
    return ::stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

[[noreturn]] void RaiseFileError(const std::string& Path, int Err) {
    throw plat::EFileError(plat::FileErrorText(Path, Err), Err);
}

// A new file beside OutputPath under a random hidden name, executable as far as
// the umask allows. The build writes here and renames it over OutputPath only
// when complete, so a failed build leaves whatever was at OutputPath as it was.
std::string CreateWorkFile(const std::string& OutputPath, std::unique_ptr<TFileStream>& Out) {
    fs::path Folder = fs::path(OutputPath).parent_path();
    if (Folder.empty())
        Folder = ".";
    for (int Try = 0;; ++Try) {
        const oru::TBytes Rnd = oru::RandomBytes(8);
        std::string Name = ".qvel-";
        for (uint8_t B : Rnd) {
            char Hex[3];
            std::snprintf(Hex, sizeof Hex, "%02x", B);
            Name += Hex;
        }
        const std::string Temp = (Folder / (Name + ".tmp")).string();
        const int Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
        if (Fd >= 0) {
            Out = std::make_unique<TFileStream>(Fd, OutputPath);
            return Temp;
        }
        if (errno != EEXIST || Try == 9)
            RaiseFileError(OutputPath, errno);
    }
}

void CopyStub(const std::string& StubPath, TFileStream& Out) {
    TFileStream In(StubPath, TFileMode::fmOpenRead);
    std::vector<uint8_t> Buf(StubCopyBuffer);
    int32_t Got;
    while ((Got = In.Read(Buf.data(), StubCopyBuffer)) > 0)
        Out.WriteBuffer(Buf.data(), Got);
}

void PutLe64(uint8_t* P, uint64_t V) {
    for (int i = 0; i < 8; ++i)
        P[i] = static_cast<uint8_t>(V >> (8 * i));
}

uint64_t GetLe64(const uint8_t* P) {
    uint64_t V = 0;
    for (int i = 7; i >= 0; --i)
        V = (V << 8) | P[i];
    return V;
}

} // namespace

TPayloadLocation FindPayload(const std::string& FileName) {
    TPayloadLocation Loc;
    TFileStream F(FileName, TFileMode::fmOpenRead);
    const int64_t Size = F.Size();
    if (Size < MinLockedFile)
        return Loc;
    F.Seek(Size - TrailerLen, TSeekOrigin::soBeginning);
    uint8_t Trailer[TrailerLen];
    F.ReadBuffer(Trailer, TrailerLen);
    if (std::memcmp(Trailer + 8, SfxMagic, MagicLen) != 0)
        return Loc;
    const uint64_t L = GetLe64(Trailer);
    // Compared unsigned: a length with its top bit set is huge, not negative.
    if (L < static_cast<uint64_t>(MinPayloadLen) || static_cast<uint64_t>(Size - TrailerLen) < L)
        return Loc;
    Loc.Found = true;
    Loc.Len = static_cast<int64_t>(L);
    Loc.Offset = Size - TrailerLen - Loc.Len;
    return Loc;
}

void BuildLockedProgram(const std::string& StubPath, const std::string& Source,
                        const std::string& OutputPath, const TVelKeys& Keys,
                        const std::string& Cipher, int32_t Iterations, const TVelProgress& Progress,
                        const std::string& IconFile, bool Compress) {
    const fs::path AbsStub = Normalized(StubPath);
    const fs::path AbsOut = Normalized(OutputPath);
    std::error_code Ec;
    if (AbsStub == AbsOut || fs::equivalent(AbsStub, AbsOut, Ec))
        throw EVelError("The output file must not be the stub itself");
    if (!IsRegularFile(StubPath))
        throw EVelError("The stub program was not found: " + StubPath);
    if (FindPayload(StubPath).Found)
        throw EVelError("The stub already carries a payload");

    std::unique_ptr<TFileStream> Out;
    const std::string Work = CreateWorkFile(OutputPath, Out);
    try {
        CopyStub(StubPath, *Out);
        if (!IconFile.empty()) {
            Out->Close();
            Out.reset();
            ReplaceIcon(Work, IconFile);
            const int Fd = ::open(Work.c_str(), O_RDWR | O_CLOEXEC);
            if (Fd < 0)
                RaiseFileError(OutputPath, errno);
            Out = std::make_unique<TFileStream>(Fd, OutputPath);
            Out->Seek(0, TSeekOrigin::soEnd);
        }
        const int64_t Start = Out->Position();
        LockToStream(Source, *Out, Keys, Cipher, Iterations, Progress, Compress);
        const int64_t Len = Out->Position() - Start;

        uint8_t Trailer[TrailerLen];
        PutLe64(Trailer, static_cast<uint64_t>(Len));
        std::memcpy(Trailer + 8, SfxMagic, MagicLen);
        Out->WriteBuffer(Trailer, TrailerLen);
        Out->Close();
        if (::rename(Work.c_str(), OutputPath.c_str()) != 0)
            RaiseFileError(OutputPath, errno);
    } catch (...) {
        Out.reset();
        ::unlink(Work.c_str());
        throw;
    }
}

TVelMode ReadPayloadMode(const std::string& FileName, int64_t Offset) {
    uint8_t Head[6];
    {
        TFileStream F(FileName, TFileMode::fmOpenRead);
        F.Seek(Offset, TSeekOrigin::soBeginning);
        F.ReadBuffer(Head, sizeof Head);
    }
    if (std::memcmp(Head, HeaderMagic, sizeof HeaderMagic) != 0)
        throw EVelError("This is not a qvel file");
    switch (Head[5]) {
    case lmPassphrases:
        return lmPassphrases;
    case lmKeyFile:
        return lmKeyFile;
    default:
        throw EVelError("Damaged header (mode)");
    }
}

void ExtractPayload(const std::string& FileName, const std::string& DestFolder,
                    const TVelKeys& Keys, bool Overwrite, const TVelProgress& Progress) {
    const TPayloadLocation Loc = FindPayload(FileName);
    if (!Loc.Found)
        throw EVelError("There is no qvel payload in this file");
    TFileStream F(FileName, TFileMode::fmOpenRead);
    F.Seek(Loc.Offset, TSeekOrigin::soBeginning);
    UnlockToFolder(F, DestFolder, Keys, Overwrite, Progress);
}

} // namespace vel
