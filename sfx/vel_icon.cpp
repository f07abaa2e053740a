// Reading and checking .ico files, and writing their images into an executable
// as its main icon through the resource layer.
#include "sfx/vel_icon.h"

#include "platform/plat_bytes.h"
#include "platform/plat_dir.h"
#include "platform/plat_image.h"
#include "platform/plat_res.h"
#include "platform/plat_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace vel {

namespace {

constexpr size_t IcoEntryLen = 16;
constexpr size_t GroupEntryLen = 14;

const char* const MsgNotFound = "The icon file was not found.";
const char* const MsgTooLarge = "That icon file is too large.";
const char* const MsgNotIco = "That is not an .ico file.";
const char* const MsgDamaged = "The icon file is damaged.";

TIconFile Refuse(TIconFile& F, const char* Message) {
    F.Ok = false;
    F.Message = Message;
    return std::move(F);
}

// The whole file, or false when it holds more than the limit (it may have grown
// since its size was taken).
bool ReadAtMost(const std::string& FileName, oru::TBytes& Bytes) {
    plat::TFileStream In(FileName, plat::TFileMode::fmOpenRead);
    constexpr int32_t Block = 65536;
    for (;;) {
        const size_t At = Bytes.size();
        Bytes.resize(At + Block);
        const int32_t Got = In.Read(Bytes.data() + At, Block);
        Bytes.resize(At + static_cast<size_t>(Got > 0 ? Got : 0));
        if (Got <= 0)
            return true;
        if (static_cast<int64_t>(Bytes.size()) > MaxIconFileSize)
            return false;
    }
}

[[noreturn]] void RaiseLastOSError(int Err) {
    throw std::system_error(Err, std::generic_category(),
                            "System Error. Code: " + std::to_string(Err));
}

} // namespace

TIconFile LoadIconFile(const std::string& FileName) {
    TIconFile F;
    // Only a regular file counts: a folder is not an icon, and a device or FIFO
    // could be read forever.
    const plat::TPathStat St = plat::StatPath(FileName, true);
    if (St.Kind != plat::TDirKind::dkFile)
        return Refuse(F, MsgNotFound);
    if (St.Size > MaxIconFileSize)
        return Refuse(F, MsgTooLarge);
    if (!ReadAtMost(FileName, F.Bytes)) {
        F.Bytes.clear();
        return Refuse(F, MsgTooLarge);
    }

    const oru::TBytes& B = F.Bytes;
    if (B.size() < plat::IconDirHeadLen + IcoEntryLen)
        return Refuse(F, MsgNotIco);
    const std::optional<plat::TIconDir> Dir = plat::ParseIconDir(B, plat::TIconDirForm::idIcoFile);
    if (Dir->Reserved != 0 || Dir->Type != 1 || Dir->Count < 1 || Dir->Count > MaxIconImages)
        return Refuse(F, MsgNotIco);
    if (!Dir->Complete)
        return Refuse(F, MsgDamaged);
    for (const TIcoEntry& E : Dir->Entries) {
        F.Entries.push_back(E);
        // Summed in 64 bits: an offset near 4 GiB must not wrap into the file.
        if (E.BytesInRes == 0 || uint64_t{E.ImageOffset} + E.BytesInRes > B.size())
            return Refuse(F, MsgDamaged);
        // Every locked program decodes its icon when it starts: a picture
        // larger than any icon would cost seconds and gigabytes each time.
        if (plat::IconImageTooLarge(&B[E.ImageOffset], E.BytesInRes))
            return Refuse(F, MsgDamaged);
    }
    F.Ok = true;
    return F;
}

oru::TBytes ClosestImage(const TIconFile& Icon, int Pixels) {
    auto Score = [Pixels](const TIcoEntry& E) {
        const int Side = E.Width == 0 ? 256 : E.Width;
        return std::pair(std::abs(Side - Pixels), -static_cast<int>(E.BitCount));
    };
    const TIcoEntry& Best = *std::min_element(
        Icon.Entries.begin(), Icon.Entries.end(),
        [&Score](const TIcoEntry& A, const TIcoEntry& B) { return Score(A) < Score(B); });
    const auto From = Icon.Bytes.begin() + Best.ImageOffset;
    return oru::TBytes(From, From + Best.BytesInRes);
}

TIconVerdict CheckIconFile(const std::string& FileName) {
    TIconFile F = LoadIconFile(FileName);
    return {F.Ok, std::move(F.Message)};
}

oru::TBytes BuildGroupIcon(const std::vector<TIcoEntry>& Entries, uint16_t FirstId) {
    oru::TBytes G;
    G.reserve(plat::IconDirHeadLen + GroupEntryLen * Entries.size());
    plat::AppendLE16(G, 0);
    plat::AppendLE16(G, 1);
    plat::AppendLE16(G, static_cast<uint16_t>(Entries.size()));
    for (size_t i = 0; i < Entries.size(); ++i) {
        const TIcoEntry& E = Entries[i];
        G.push_back(E.Width);
        G.push_back(E.Height);
        G.push_back(E.Colors);
        G.push_back(0); // whatever the file's reserved byte holds
        plat::AppendLE16(G, E.Planes);
        plat::AppendLE16(G, E.BitCount);
        plat::AppendLE32(G, E.BytesInRes);
        plat::AppendLE16(G, static_cast<uint16_t>(FirstId + i));
    }
    return G;
}

void ReplaceIcon(const std::string& ExePath, const std::string& IcoPath) {
    const TIconFile Icon = LoadIconFile(IcoPath);
    if (!Icon.Ok)
        throw std::runtime_error(Icon.Message);
    const oru::TBytes Group = BuildGroupIcon(Icon.Entries);

    plat::TResUpdateHandle Update = plat::BeginUpdateResource(ExePath, false);
    if (!Update)
        RaiseLastOSError(errno);

    bool Written = true;
    for (size_t i = 0; i < Icon.Entries.size() && Written; ++i) {
        const TIcoEntry& E = Icon.Entries[i];
        Written = plat::UpdateResource(Update, plat::RT_ICON,
                                       plat::TResName::Numbered(static_cast<uint16_t>(i + 1)), 0,
                                       Icon.Bytes.data() + E.ImageOffset, E.BytesInRes);
    }
    if (Written)
        Written =
            plat::UpdateResource(Update, plat::RT_GROUP_ICON, plat::TResName::Named(MainIconName),
                                 0, Group.data(), static_cast<uint32_t>(Group.size()));
    if (!Written) {
        const int Err = errno;
        plat::EndUpdateResource(Update, true); // its own result does not matter
        RaiseLastOSError(Err);
    }
    if (!plat::EndUpdateResource(Update, false))
        RaiseLastOSError(errno);
}

} // namespace vel
