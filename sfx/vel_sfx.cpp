// The locked-program container: finding and opening the payload inside one.
#include "sfx/vel_sfx.h"

#include "platform/plat_bytes.h"
#include "sfx/vel_image_end.h"

#include <cstring>

namespace vel {

namespace {

using plat::TFileMode;
using plat::TFileStream;
using plat::TSeekOrigin;

constexpr int64_t MinPayloadLen = HeaderLenV1;
constexpr int64_t MinLockedFile = MinPayloadLen + TrailerLen;
constexpr size_t MagicLen = sizeof SfxMagic - 1;

} // namespace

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
