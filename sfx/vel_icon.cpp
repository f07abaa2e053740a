// Reading and checking .ico files, and writing their images into an executable
// as its main icon with the portable writers of either kind.
#include "sfx/vel_icon.h"

#include "platform/plat_bytes.h"
#include "platform/plat_dir.h"
#include "platform/plat_elf.h"
#include "platform/plat_image.h"
#include "platform/plat_res.h"
#include "platform/plat_stream.h"
#include "platform/plat_text.h"
#include "sfx/vel_res_elf.h"
#include "sfx/vel_res_pe.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

namespace vel {

namespace {

// Both directory forms share their first 12 bytes; an .ico entry then ends in a 32-bit file
// offset, a group entry in a 16-bit image number.
constexpr size_t IcoEntryLen = 16;
constexpr size_t GroupEntryLen = 14;

const char* const MsgNotFound = "The icon file was not found.";
const char* const MsgTooLarge = "That icon file is too large.";
const char* const MsgNotIco = "That is not an .ico file.";
const char* const MsgDamaged = "The icon file is damaged.";

// Moves the caller's struct out, so callers return at once. Bytes and entries gathered before the
// refusal may travel along: Ok alone tells whether they can be used.
TIconFile Refuse(TIconFile& F, const char* Message) {
    F.Ok = false;
    F.Message = Message;
    return std::move(F);
}

// The whole file, or false when it holds more than the limit (it may have grown
// since its size was taken).
bool ReadAtMost(const std::string& FileName, oru::TBytes& Bytes) {
    plat::TFileStream In(FileName, plat::TFileMode::fmOpenRead);
    std::optional<oru::TBytes> Read = plat::ReadAtMost(In, MaxIconFileSize);
    if (!Read)
        return false;
    Bytes = std::move(*Read);
    return true;
}

// The language is not compared, so PutMainIcon drops main groups of any language.
bool IsMainGroup(const plat::TResource& R) {
    return R.Type == plat::RT_GROUP_ICON && plat::SameTextAscii(R.Name.Name, MainIconName);
}

// The image numbers a group names.
std::set<uint16_t> ImagesOf(const plat::TResource& Group) {
    std::set<uint16_t> Ids;
    if (const auto Dir = plat::ParseIconDir(Group.Data, plat::TIconDirForm::idGroup))
        for (const TIcoEntry& E : Dir->Entries)
            Ids.insert(E.Id);
    return Ids;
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
    return IconOfBytes(std::move(F.Bytes));
}

TIconFile IconOfBytes(oru::TBytes Bytes) {
    TIconFile F;
    F.Bytes = std::move(Bytes);
    const oru::TBytes& B = F.Bytes;
    if (B.size() > MaxIconFileSize)
        return Refuse(F, MsgTooLarge);
    // At least a head of three 16-bit fields and one entry, 6 + 16 = 22 bytes. This has to come
    // before the parse, whose result is dereferenced without a test.
    if (B.size() < plat::IconDirHeadLen + IcoEntryLen)
        return Refuse(F, MsgNotIco);
    const std::optional<plat::TIconDir> Dir = plat::ParseIconDir(B, plat::TIconDirForm::idIcoFile);
    if (Dir->Reserved != 0 || Dir->Type != 1 || Dir->Count < 1 || Dir->Count > MaxIconImages)
        return Refuse(F, MsgNotIco);
    if (!Dir->Complete)
        return Refuse(F, MsgDamaged);
    // Once this loop is through, each entry is non-empty and lies inside Bytes; ClosestImage and
    // PutMainIcon slice without checks on the strength of that. With 1000 bytes, offset 4294967290
    // and length 20 sum to 4294967310 and are refused, where 32 bits would give 14 and pass.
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

// Icon must be an accepted one: with no entries, min_element would return the end iterator, which
// must not be dereferenced.
oru::TBytes ClosestImage(const TIconFile& Icon, int Pixels) {
    // Distance decides first, then the negated depth. For 48 pixels, a 32-wide image of 32 bits
    // scores (16, -32) and beats a 64-wide one of 8 bits at (16, -8). On a full tie min_element
    // keeps the earlier entry.
    auto Score = [Pixels](const TIcoEntry& E) {
        // The width is a single byte, so 256 is stored as 0. The height is not looked at.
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

// Three entries with FirstId 5 give 6 + 3 * 14 = 48 bytes and the numbers 5, 6 and 7. The caller
// has to store the images under those numbers, in the same order, and keep the last within 65535,
// since the cast below would wrap.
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

void PutMainIcon(std::vector<plat::TResource>& Resources, const TIconFile& Icon) {
    std::set<uint16_t> Old;
    // Collected before the groups are erased, because their directories are what tells which
    // images were theirs.
    for (const plat::TResource& R : Resources)
        if (IsMainGroup(R))
            Old.merge(ImagesOf(R));
    std::erase_if(Resources, IsMainGroup);
    // An image another group still names stays.
    for (const plat::TResource& R : Resources)
        if (R.Type == plat::RT_GROUP_ICON)
            for (const uint16_t Id : ImagesOf(R))
                Old.erase(Id);
    // If the main group named 1, 2 and 3 and another group names 3, Old is down to 1 and 2 here
    // and image 3 stays. Icons stored under a name are kept, as groups refer to images by number.
    std::erase_if(Resources, [&Old](const plat::TResource& R) {
        return R.Type == plat::RT_ICON && R.Name.Name.empty() && Old.count(R.Name.Id) != 0;
    });
    // Counting from 1 must match the default FirstId that BuildGroupIcon uses below, or the group
    // would name other images.
    for (size_t i = 0; i < Icon.Entries.size(); ++i) {
        const TIcoEntry& E = Icon.Entries[i];
        const auto* Image = Icon.Bytes.data() + E.ImageOffset;
        plat::PutResource(Resources, {plat::RT_ICON,
                                      plat::TResName::Numbered(static_cast<uint16_t>(i + 1)),
                                      0,
                                      {Image, Image + E.BytesInRes}});
    }
    plat::PutResource(Resources, {plat::RT_GROUP_ICON, plat::TResName::Named(MainIconName), 0,
                                  BuildGroupIcon(Icon.Entries)});
}

oru::TBytes WithMainIcon(const oru::TBytes& Exe, const TIconFile& Icon) {
    if (plat::elf::LooksLikeElf(Exe)) {
        // The full list is changed and handed back, since the section is encoded anew from it: a
        // resource missing from the list would be lost.
        std::vector<plat::TResource> Resources = ElfResources(Exe);
        PutMainIcon(Resources, Icon);
        return ElfWithResources(Exe, Resources);
    }
    if (LooksLikePe(Exe)) {
        std::vector<plat::TResource> Resources = PeResources(Exe);
        PutMainIcon(Resources, Icon);
        return PeWithResources(Exe, Resources);
    }
    throw std::runtime_error("The stub is neither a Linux nor a Windows program");
}

std::optional<oru::TBytes> MainIconFile(const std::vector<plat::TResource>& Resources) {
    const auto Group = std::find_if(Resources.begin(), Resources.end(), IsMainGroup);
    if (Group == Resources.end())
        return std::nullopt;
    const std::optional<plat::TIconDir> Dir =
        plat::ParseIconDir(Group->Data, plat::TIconDirForm::idGroup);
    if (!Dir || !Dir->Complete)
        return std::nullopt;
    std::vector<const std::vector<uint8_t>*> Images;
    // Running end of the file to be built, in 64 bits; holding it to the limit also keeps the
    // offsets written below within 32 bits.
    uint64_t Offset = plat::IconDirHeadLen + IcoEntryLen * Dir->Entries.size();
    for (const TIcoEntry& E : Dir->Entries) {
        const auto Image = std::find_if(Resources.begin(), Resources.end(), [&E](const auto& R) {
            return R.Type == plat::RT_ICON && R.Name.Name.empty() && R.Name.Id == E.Id;
        });
        // An image whose size the group misstates is no icon the writer made.
        if (Image == Resources.end() || Image->Data.size() != E.BytesInRes ||
            Offset + E.BytesInRes > MaxIconFileSize)
            return std::nullopt;
        Images.push_back(&Image->Data);
        Offset += E.BytesInRes;
    }
    oru::TBytes Ico;
    plat::AppendLE16(Ico, Dir->Reserved);
    plat::AppendLE16(Ico, Dir->Type);
    plat::AppendLE16(Ico, Dir->Count);
    // Image data starts right after the directory. Two images of 1000 and 500 bytes: 6 + 2 * 16 =
    // 38, so they lie at 38 and 1038 and the file has 1538 bytes.
    uint32_t At = static_cast<uint32_t>(plat::IconDirHeadLen + IcoEntryLen * Images.size());
    for (const TIcoEntry& E : Dir->Entries) {
        Ico.push_back(E.Width);
        Ico.push_back(E.Height);
        Ico.push_back(E.Colors);
        Ico.push_back(E.Reserved);
        plat::AppendLE16(Ico, E.Planes);
        plat::AppendLE16(Ico, E.BitCount);
        plat::AppendLE32(Ico, E.BytesInRes);
        plat::AppendLE32(Ico, At);
        At += E.BytesInRes;
    }
    for (const std::vector<uint8_t>* Image : Images)
        Ico.insert(Ico.end(), Image->begin(), Image->end());
    return Ico;
}

void ReplaceIcon(const std::string& ExePath, const std::string& IcoPath) {
    const TIconFile Icon = LoadIconFile(IcoPath);
    if (!Icon.Ok)
        throw std::runtime_error(Icon.Message);
    // The new bytes are complete in memory before the file is opened for writing. It is rewritten
    // at its own path, not swapped for a renamed one, because CopyStubWithIcon passes a path that
    // stands for a nameless open file.
    const oru::TBytes Changed = WithMainIcon(plat::ReadFileBytes(ExePath), Icon);
    plat::TFileStream Out(ExePath, plat::TFileMode::fmCreate);
    plat::WriteAll(Out, Changed);
    Out.Close();
}

} // namespace vel
