// The contents of the resource section ".qvelres", kept apart from any file.
//
// Section layout (every number little-endian, nothing aligned):
//
//   offset  size    field
//   0       4       magic "QVRS"
//   4       2       version, 1
//   6       2       reserved, 0
//   8       4       N, the number of entries
//   12      20 * N  entry table, entry i at 12 + 20 * i:
//                     +0  u16 Type (RT_ICON 3, RT_RCDATA 10, RT_GROUP_ICON 14, ...)
//                     +2  u16 Lang
//                     +4  u16 Id, the number of a numbered entry; 0 when named
//                     +6  u16 NameLen, bytes of the name; 0 for a numbered entry
//                     +8  u32 NameOffset, from the section's start; 0 when numbered
//                     +12 u32 DataOffset, from the section's start
//                     +16 u32 DataSize
//   ...             the names (UTF-8, no terminator, no NUL) and then the data,
//                   in entry order, as the encoder writes them
//
// A reader checks every offset and length against the section's size, and refuses
// an unknown version, a named entry with a number, and two entries with the same
// type, name (ASCII case folded, as Windows compares resource names) and language.
#include "platform/plat_res.h"

#include "platform/plat_bytes.h"
#include "platform/plat_text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <tuple>

namespace plat {

namespace {

constexpr uint8_t ResMagic[4] = {'Q', 'V', 'R', 'S'};
constexpr uint16_t ResVersion = 1;
constexpr size_t ResHeaderLen = 12;
constexpr size_t ResEntryLen = 20;

// ---- The section format ----------------------------------------------------

// One decoded entry, pointing into the section's bytes.
struct TEntryView {
    uint16_t Type;
    uint16_t Lang;
    TResName Name;
    uint32_t DataOffset;
    uint32_t DataSize;
};

std::string FoldedKey(const TResName& Name) {
    // Appended, not "#" + std::string: GCC 12 takes that insert for an
    // overlapping copy (-Wrestrict) in optimised builds.
    std::string Key = Name.Name.empty() ? "#" : "$";
    Key += Name.Name.empty() ? std::to_string(Name.Id) : UpperAscii(Name.Name);
    return Key;
}

bool MatchesName(const TResName& Stored, const TResName& Wanted) {
    if (Stored.Name.empty() != Wanted.Name.empty())
        return false;
    return Stored.Name.empty() ? Stored.Id == Wanted.Id : SameTextAscii(Stored.Name, Wanted.Name);
}

[[noreturn]] void Damaged(const std::string& Why) {
    throw std::runtime_error("The resource section is damaged (" + Why + ")");
}

std::vector<TEntryView> DecodeTable(const std::vector<uint8_t>& S) {
    const uint64_t Size = S.size();
    if (Size < ResHeaderLen)
        Damaged("too short");
    if (std::memcmp(S.data(), ResMagic, sizeof ResMagic) != 0)
        Damaged("bad magic");
    if (GetLE16(&S[4]) != ResVersion)
        Damaged("unknown version " + std::to_string(GetLE16(&S[4])));
    if (GetLE16(&S[6]) != 0)
        Damaged("reserved field set");
    const uint64_t Count = GetLE32(&S[8]);
    if (Count > (Size - ResHeaderLen) / ResEntryLen)
        Damaged("entry table past the end");

    std::vector<TEntryView> Entries;
    Entries.reserve(Count);
    std::set<std::tuple<uint16_t, std::string, uint16_t>> Seen;
    for (uint64_t i = 0; i < Count; ++i) {
        const uint8_t* E = &S[ResHeaderLen + ResEntryLen * i];
        const std::string Which = "entry " + std::to_string(i);
        TEntryView V{GetLE16(E), GetLE16(E + 2), {}, GetLE32(E + 12), GetLE32(E + 16)};
        const uint16_t Id = GetLE16(E + 4);
        const uint64_t NameLen = GetLE16(E + 6);
        const uint64_t NameOffset = GetLE32(E + 8);
        if (NameLen == 0) {
            if (NameOffset != 0)
                Damaged(Which + " has a name offset but no name");
            V.Name = TResName::Numbered(Id);
        } else {
            if (Id != 0)
                Damaged(Which + " is both named and numbered");
            if (NameOffset + NameLen > Size)
                Damaged(Which + " name past the end");
            std::string Name(reinterpret_cast<const char*>(&S[NameOffset]), NameLen);
            if (Name.find('\0') != std::string::npos)
                Damaged(Which + " name holds a NUL");
            V.Name = TResName::Named(std::move(Name));
        }
        if (static_cast<uint64_t>(V.DataOffset) + V.DataSize > Size)
            Damaged(Which + " data past the end");
        if (!Seen.emplace(V.Type, FoldedKey(V.Name), V.Lang).second)
            Damaged(Which + " repeats an earlier type, name and language");
        Entries.push_back(std::move(V));
    }
    return Entries;
}

std::vector<uint8_t> DataOf(const std::vector<uint8_t>& S, const TEntryView& V) {
    return {S.begin() + V.DataOffset, S.begin() + V.DataOffset + V.DataSize};
}

// The first entry of that type and name in Lang, or in any language (neutral
// first) when Lang is absent; for decoded entries and for whole resources.
template <class TEntry>
const TEntry* FindEntry(const std::vector<TEntry>& Entries, uint16_t Type, const TResName& Name,
                        std::optional<uint16_t> Lang) {
    const TEntry* Any = nullptr;
    for (const auto& V : Entries) {
        if (V.Type != Type || !MatchesName(V.Name, Name))
            continue;
        if (Lang ? V.Lang == *Lang : V.Lang == 0)
            return &V;
        if (!Lang && !Any)
            Any = &V;
    }
    return Any;
}

} // namespace

std::vector<uint8_t> EncodeResources(const std::vector<TResource>& Resources) {
    std::set<std::tuple<uint16_t, std::string, uint16_t>> Seen;
    uint64_t Size = ResHeaderLen + ResEntryLen * uint64_t{Resources.size()};
    for (const auto& R : Resources) {
        if (R.Name.Name.size() > std::numeric_limits<uint16_t>::max() ||
            R.Name.Name.find('\0') != std::string::npos)
            throw std::runtime_error("A resource name must have at most 65535 bytes and no NUL");
        if (!Seen.emplace(R.Type, FoldedKey(R.Name), R.Lang).second)
            throw std::runtime_error("Duplicate resource: type " + std::to_string(R.Type) + ", " +
                                     (R.Name.Name.empty() ? "number " + std::to_string(R.Name.Id)
                                                          : "name " + R.Name.Name) +
                                     ", language " + std::to_string(R.Lang));
        Size += R.Name.Name.size() + R.Data.size();
    }
    if (Size > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error("The resources are too large for one section");

    std::vector<uint8_t> S(Size, 0);
    std::memcpy(S.data(), ResMagic, sizeof ResMagic);
    PutLE16(&S[4], ResVersion);
    PutLE32(&S[8], static_cast<uint32_t>(Resources.size()));
    uint32_t At = static_cast<uint32_t>(ResHeaderLen + ResEntryLen * Resources.size());
    std::vector<uint32_t> NameAt;
    for (const auto& R : Resources) {
        NameAt.push_back(R.Name.Name.empty() ? 0 : At);
        std::memcpy(&S[At], R.Name.Name.data(), R.Name.Name.size());
        At += static_cast<uint32_t>(R.Name.Name.size());
    }
    for (size_t i = 0; i < Resources.size(); ++i) {
        const TResource& R = Resources[i];
        uint8_t* E = &S[ResHeaderLen + ResEntryLen * i];
        PutLE16(E, R.Type);
        PutLE16(E + 2, R.Lang);
        PutLE16(E + 4, R.Name.Name.empty() ? R.Name.Id : 0);
        PutLE16(E + 6, static_cast<uint16_t>(R.Name.Name.size()));
        PutLE32(E + 8, NameAt[i]);
        PutLE32(E + 12, At);
        PutLE32(E + 16, static_cast<uint32_t>(R.Data.size()));
        if (!R.Data.empty())
            std::memcpy(&S[At], R.Data.data(), R.Data.size());
        At += static_cast<uint32_t>(R.Data.size());
    }
    return S;
}

std::optional<TIconDir> ParseIconDir(const std::vector<uint8_t>& Data, TIconDirForm Form) {
    if (Data.size() < IconDirHeadLen)
        return std::nullopt;
    TIconDir D;
    D.Reserved = GetLE16(&Data[0]);
    D.Type = GetLE16(&Data[2]);
    D.Count = GetLE16(&Data[4]);
    const size_t RecordLen = Form == TIconDirForm::idIcoFile ? 16 : 14;
    D.Complete = Data.size() - IconDirHeadLen >= RecordLen * D.Count;
    if (!D.Complete)
        return D;
    D.Entries.reserve(D.Count);
    for (size_t i = 0; i < D.Count; ++i) {
        const uint8_t* P = &Data[IconDirHeadLen + RecordLen * i];
        TIconDirEntry E;
        E.Width = P[0];
        E.Height = P[1];
        E.Colors = P[2];
        E.Reserved = P[3];
        E.Planes = GetLE16(P + 4);
        E.BitCount = GetLE16(P + 6);
        E.BytesInRes = GetLE32(P + 8);
        if (Form == TIconDirForm::idIcoFile)
            E.ImageOffset = GetLE32(P + 12);
        else
            E.Id = GetLE16(P + 12);
        D.Entries.push_back(E);
    }
    return D;
}

std::vector<TResource> DecodeResources(const std::vector<uint8_t>& Section) {
    std::vector<TResource> Out;
    for (auto& V : DecodeTable(Section))
        Out.push_back({V.Type, std::move(V.Name), V.Lang, DataOf(Section, V)});
    return Out;
}

void PutResource(std::vector<TResource>& Resources, TResource R) {
    const auto Same = std::find_if(Resources.begin(), Resources.end(), [&R](const TResource& Old) {
        return Old.Type == R.Type && Old.Lang == R.Lang && MatchesName(Old.Name, R.Name);
    });
    if (Same != Resources.end())
        Same->Data = std::move(R.Data); // the name keeps its stored spelling
    else
        Resources.push_back(std::move(R));
}

std::optional<std::vector<uint8_t>> FindResource(const std::vector<TResource>& Resources,
                                                 uint16_t Type, const TResName& Name,
                                                 std::optional<uint16_t> Lang) {
    if (const TResource* R = FindEntry(Resources, Type, Name, Lang))
        return R->Data;
    return std::nullopt;
}

} // namespace plat
