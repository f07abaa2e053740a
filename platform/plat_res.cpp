// Resources in the non-loaded ELF section ".qvelres".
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
//
// An update never moves a loaded byte. When the section, the section names (if
// they follow it) and the section header table are the file's tail, as in a
// freshly built program, they are written again from the section's start and
// the file is cut to its new end. Otherwise the new section contents, a new copy
// of the section-name table when ".qvelres" is a new name, and a new section
// header table are appended at the end of the file, and the old copies stay
// behind as unreferenced bytes. Only e_shoff, e_shentsize, e_shnum and
// e_shstrndx of the ELF header change.
#include "platform/plat_res.h"

#include "platform/plat_stream.h"
#include "platform/plat_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace plat {

namespace {

constexpr uint8_t ResMagic[4] = {'Q', 'V', 'R', 'S'};
constexpr uint16_t ResVersion = 1;
constexpr size_t ResHeaderLen = 12;
constexpr size_t ResEntryLen = 20;

constexpr size_t EhdrLen = 64;
constexpr size_t ShdrLen = 64;

uint16_t Get16(const uint8_t* P) {
    return static_cast<uint16_t>(P[0] | (P[1] << 8));
}
uint32_t Get32(const uint8_t* P) {
    return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) |
           (static_cast<uint32_t>(P[2]) << 16) | (static_cast<uint32_t>(P[3]) << 24);
}
uint64_t Get64(const uint8_t* P) {
    return static_cast<uint64_t>(Get32(P)) | (static_cast<uint64_t>(Get32(P + 4)) << 32);
}
void Put16(uint8_t* P, uint16_t V) {
    P[0] = static_cast<uint8_t>(V);
    P[1] = static_cast<uint8_t>(V >> 8);
}
void Put32(uint8_t* P, uint32_t V) {
    for (int i = 0; i < 4; ++i)
        P[i] = static_cast<uint8_t>(V >> (8 * i));
}
void Put64(uint8_t* P, uint64_t V) {
    for (int i = 0; i < 8; ++i)
        P[i] = static_cast<uint8_t>(V >> (8 * i));
}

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

bool SameResource(uint16_t TypeA, const TResName& NameA, uint16_t LangA, uint16_t TypeB,
                  const TResName& NameB, uint16_t LangB) {
    if (TypeA != TypeB || LangA != LangB || NameA.Name.empty() != NameB.Name.empty())
        return false;
    return NameA.Name.empty() ? NameA.Id == NameB.Id : SameTextAscii(NameA.Name, NameB.Name);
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
    if (Get16(&S[4]) != ResVersion)
        Damaged("unknown version " + std::to_string(Get16(&S[4])));
    if (Get16(&S[6]) != 0)
        Damaged("reserved field set");
    const uint64_t Count = Get32(&S[8]);
    if (Count > (Size - ResHeaderLen) / ResEntryLen)
        Damaged("entry table past the end");

    std::vector<TEntryView> Entries;
    Entries.reserve(Count);
    std::set<std::tuple<uint16_t, std::string, uint16_t>> Seen;
    for (uint64_t i = 0; i < Count; ++i) {
        const uint8_t* E = &S[ResHeaderLen + ResEntryLen * i];
        const std::string Which = "entry " + std::to_string(i);
        TEntryView V{Get16(E), Get16(E + 2), {}, Get32(E + 12), Get32(E + 16)};
        const uint16_t Id = Get16(E + 4);
        const uint64_t NameLen = Get16(E + 6);
        const uint64_t NameOffset = Get32(E + 8);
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

// ---- ELF files -----------------------------------------------------------------

// A failure of the ELF layer: errno for the update calls, text for the readers.
struct TElfError {
    int Errno;
    std::string What;
};

[[noreturn]] void Fail(int Errno, std::string What) {
    throw TElfError{Errno, std::move(What)};
}

class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (FFd >= 0)
            ::close(FFd);
    }
    int Get() const { return FFd; }

private:
    int FFd;
};

void PreadExact(int Fd, void* Buf, uint64_t Count, uint64_t Offset) {
    auto* P = static_cast<uint8_t*>(Buf);
    while (Count > 0) {
        const size_t Ask = static_cast<size_t>(std::min<uint64_t>(Count, 1u << 30));
        const ssize_t Got = ::pread(Fd, P, Ask, static_cast<off_t>(Offset));
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0)
            Fail(errno, std::strerror(errno));
        if (Got == 0)
            Fail(EIO, "the file ended early");
        P += Got;
        Count -= static_cast<uint64_t>(Got);
        Offset += static_cast<uint64_t>(Got);
    }
}

void PwriteExact(int Fd, const void* Buf, uint64_t Count, uint64_t Offset) {
    const auto* P = static_cast<const uint8_t*>(Buf);
    while (Count > 0) {
        const size_t Ask = static_cast<size_t>(std::min<uint64_t>(Count, 1u << 30));
        const ssize_t Put = ::pwrite(Fd, P, Ask, static_cast<off_t>(Offset));
        if (Put < 0 && errno == EINTR)
            continue;
        if (Put <= 0)
            Fail(Put < 0 ? errno : EIO, std::strerror(Put < 0 ? errno : EIO));
        P += Put;
        Count -= static_cast<uint64_t>(Put);
        Offset += static_cast<uint64_t>(Put);
    }
}

// What the resource layer needs to know of an executable.
struct TElf {
    uint64_t FileSize = 0;
    uint8_t Ehdr[EhdrLen] = {};
    uint64_t ShOff = 0;
    uint16_t ShNum = 0;
    uint16_t ShStrNdx = 0;
    std::vector<uint8_t> Shdrs;    // ShNum * 64 bytes as stored
    std::vector<uint8_t> ShStrTab; // empty when the file has no section names
    int ResIndex = -1;             // the ".qvelres" section, or -1

    uint8_t* Shdr(size_t i) { return &Shdrs[i * ShdrLen]; }
    const uint8_t* Shdr(size_t i) const { return &Shdrs[i * ShdrLen]; }
};

// Reads and checks the ELF header and the section header table of Fd. Only a
// 64-bit little-endian x86-64 executable or shared object is taken.
TElf ParseElf(int Fd) {
    TElf Elf;
    struct stat St {};
    if (::fstat(Fd, &St) != 0)
        Fail(errno, std::strerror(errno));
    if (!S_ISREG(St.st_mode))
        Fail(EINVAL, "not a regular file");
    Elf.FileSize = static_cast<uint64_t>(St.st_size);

    const char* NotOurs = "not a 64-bit little-endian x86-64 ELF executable";
    if (Elf.FileSize < EhdrLen)
        Fail(EINVAL, NotOurs);
    PreadExact(Fd, Elf.Ehdr, EhdrLen, 0);
    const uint8_t* H = Elf.Ehdr;
    if (std::memcmp(H, ELFMAG, SELFMAG) != 0 || H[EI_CLASS] != ELFCLASS64 ||
        H[EI_DATA] != ELFDATA2LSB || H[EI_VERSION] != EV_CURRENT)
        Fail(EINVAL, NotOurs);
    const uint16_t Type = Get16(H + 16);
    if (Get16(H + 18) != EM_X86_64 || (Type != ET_EXEC && Type != ET_DYN))
        Fail(EINVAL, NotOurs);

    Elf.ShOff = Get64(H + 40);
    Elf.ShNum = Get16(H + 60);
    Elf.ShStrNdx = Get16(H + 62);
    if (Elf.ShOff == 0) {
        if (Elf.ShNum != 0 || Elf.ShStrNdx != SHN_UNDEF)
            Fail(EINVAL, "damaged ELF header (section table without an offset)");
        return Elf;
    }
    // Extended numbering keeps the real counts in section 0; no program of ours
    // comes near that many sections.
    if (Elf.ShNum == 0 || Elf.ShStrNdx == SHN_XINDEX)
        Fail(EINVAL, "extended ELF section numbering is not supported");
    if (Get16(H + 58) != ShdrLen)
        Fail(EINVAL, "damaged ELF header (section header size)");
    if (Elf.ShOff > Elf.FileSize || Elf.FileSize - Elf.ShOff < uint64_t{Elf.ShNum} * ShdrLen)
        Fail(EINVAL, "damaged ELF header (section table past the end)");
    Elf.Shdrs.resize(size_t{Elf.ShNum} * ShdrLen);
    PreadExact(Fd, Elf.Shdrs.data(), Elf.Shdrs.size(), Elf.ShOff);

    if (Elf.ShStrNdx == SHN_UNDEF)
        return Elf;
    if (Elf.ShStrNdx >= Elf.ShNum)
        Fail(EINVAL, "damaged ELF header (section name table index)");
    const uint8_t* Str = Elf.Shdr(Elf.ShStrNdx);
    const uint64_t StrOff = Get64(Str + 24), StrSize = Get64(Str + 32);
    if (Get32(Str + 4) != SHT_STRTAB || StrOff > Elf.FileSize || Elf.FileSize - StrOff < StrSize)
        Fail(EINVAL, "damaged ELF section name table");
    Elf.ShStrTab.resize(StrSize);
    PreadExact(Fd, Elf.ShStrTab.data(), StrSize, StrOff);

    for (size_t i = 0; i < Elf.ShNum; ++i) {
        const uint32_t NameOff = Get32(Elf.Shdr(i));
        if (NameOff >= StrSize)
            continue;
        const auto* Name = reinterpret_cast<const char*>(&Elf.ShStrTab[NameOff]);
        const size_t Room = StrSize - NameOff;
        if (strnlen(Name, Room) == Room || std::strcmp(Name, ResSectionName) != 0)
            continue;
        if (Elf.ResIndex >= 0)
            Fail(EINVAL, "two resource sections");
        Elf.ResIndex = static_cast<int>(i);
    }
    if (Elf.ResIndex >= 0) {
        const uint8_t* R = Elf.Shdr(static_cast<size_t>(Elf.ResIndex));
        const uint64_t Off = Get64(R + 24), Size = Get64(R + 32);
        if (Get32(R + 4) == SHT_NOBITS || Off > Elf.FileSize || Elf.FileSize - Off < Size ||
            Size > std::numeric_limits<uint32_t>::max())
            Fail(EINVAL, "damaged resource section header");
    }
    return Elf;
}

// The bytes of the ".qvelres" section; none when there is no such section.
std::vector<uint8_t> ReadSection(int Fd, const TElf& Elf) {
    std::vector<uint8_t> S;
    if (Elf.ResIndex < 0)
        return S;
    const uint8_t* R = Elf.Shdr(static_cast<size_t>(Elf.ResIndex));
    S.resize(Get64(R + 32));
    PreadExact(Fd, S.data(), S.size(), Get64(R + 24));
    return S;
}

// The section bytes of the executable open as Fd, for the readers: file errors
// as EFileError, anything else as std::runtime_error naming Path.
std::vector<uint8_t> ReadSectionOf(int Fd, const std::string& Path, bool& HasSection) {
    try {
        const TElf Elf = ParseElf(Fd);
        HasSection = Elf.ResIndex >= 0;
        return ReadSection(Fd, Elf);
    } catch (const TElfError& E) {
        if (E.Errno == EINVAL)
            throw std::runtime_error(Path + ": " + E.What);
        throw EFileError(FileErrorText(Path, E.Errno), E.Errno);
    }
}

std::vector<uint8_t> ReadSectionOf(const std::string& Path, bool& HasSection) {
    TFd Fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
    if (Fd.Get() < 0)
        throw EFileError(FileErrorText(Path, errno), errno);
    return ReadSectionOf(Fd.Get(), Path, HasSection);
}

std::vector<TEntryView> DecodeOf(const std::string& Path, const std::vector<uint8_t>& S,
                                 bool HasSection) {
    if (!HasSection)
        return {};
    try {
        return DecodeTable(S);
    } catch (const std::runtime_error& E) {
        throw std::runtime_error(Path + ": " + E.what());
    }
}

std::vector<TResource> ResourcesOf(const std::string& Path, const std::vector<uint8_t>& S,
                                   bool HasSection) {
    std::vector<TResource> Out;
    for (auto& V : DecodeOf(Path, S, HasSection))
        Out.push_back({V.Type, std::move(V.Name), V.Lang, DataOf(S, V)});
    return Out;
}

std::optional<std::vector<uint8_t>> FindIn(const std::string& Path, uint16_t Type,
                                           const TResName& Name, std::optional<uint16_t> Lang) {
    bool HasSection = false;
    const std::vector<uint8_t> S = ReadSectionOf(Path, HasSection);
    const std::vector<TEntryView> Entries = DecodeOf(Path, S, HasSection);
    if (const TEntryView* V = FindEntry(Entries, Type, Name, Lang))
        return DataOf(S, *V);
    return std::nullopt;
}

uint64_t Align8(uint64_t V) {
    return (V + 7) & ~uint64_t{7};
}

// Whether the piece [Off, Off + Size) of a tail comes right after At, but for
// the padding that aligns the section header table; moves At past it.
bool Follows(uint64_t& At, uint64_t Off, uint64_t Size) {
    constexpr uint64_t MaxPadding = 7;
    if (Off < At || Off - At > MaxPadding)
        return false;
    At = Off + Size;
    return true;
}

// Whether [Off, Off + Size) reaches Start or beyond.
bool Reaches(uint64_t Off, uint64_t Size, uint64_t Start) {
    return Size > 0 && (Off >= Start || Size > Start - Off);
}

// Whether the resource section, the section names when they follow it and the
// section header table are all that the file holds from the section's start to
// its end, as in a freshly built program: then an update writes them again
// where they are, instead of leaving a dead copy behind each time. Bytes of
// anything else there (a payload, another section, a segment) keep the append.
bool TailIsOurs(int Fd, const TElf& Elf) {
    if (Elf.ResIndex < 0 || Elf.ShStrNdx == SHN_UNDEF)
        return false;
    const uint8_t* R = Elf.Shdr(static_cast<size_t>(Elf.ResIndex));
    const uint64_t Start = Get64(R + 24);
    uint64_t At = Start + Get64(R + 32);
    const uint8_t* S = Elf.Shdr(Elf.ShStrNdx);
    const bool NamesInTail = Get64(S + 24) >= Start;
    if (NamesInTail && !Follows(At, Get64(S + 24), Get64(S + 32)))
        return false;
    if (!Follows(At, Elf.ShOff, uint64_t{Elf.ShNum} * ShdrLen) || At != Elf.FileSize)
        return false;
    for (size_t i = 0; i < Elf.ShNum; ++i) {
        const uint8_t* H = Elf.Shdr(i);
        if (static_cast<int>(i) == Elf.ResIndex || (i == Elf.ShStrNdx && NamesInTail) ||
            Get32(H + 4) == SHT_NOBITS)
            continue;
        if (Reaches(Get64(H + 24), Get64(H + 32), Start))
            return false;
    }
    const uint64_t PhOff = Get64(Elf.Ehdr + 32);
    const uint16_t PhEntSize = Get16(Elf.Ehdr + 54), PhNum = Get16(Elf.Ehdr + 56);
    if (PhNum == 0)
        return true;
    constexpr uint16_t PhdrLen = 56;
    if (PhEntSize < PhdrLen || Reaches(PhOff, uint64_t{PhNum} * PhEntSize, Start))
        return false;
    std::vector<uint8_t> Phdrs(size_t{PhNum} * PhEntSize);
    PreadExact(Fd, Phdrs.data(), Phdrs.size(), PhOff);
    for (size_t i = 0; i < PhNum; ++i) {
        const uint8_t* P = &Phdrs[i * PhEntSize];
        if (Reaches(Get64(P + 8), Get64(P + 32), Start))
            return false;
    }
    return true;
}

// Writes the section, the name table when needed and a new section header
// table, then points the ELF header at them: over the old ones when they are
// the file's tail (and cuts the file to its new end), else after the end of
// the file, so that no loaded byte ever moves. On failure the file is put
// back as it was.
void CommitSection(int Fd, const std::vector<uint8_t>& Section) {
    TElf Elf = ParseElf(Fd);
    if (Elf.ShNum > 0 && Elf.ShStrNdx == SHN_UNDEF)
        Fail(EINVAL, "the executable has sections but no section names");
    if (Elf.ShNum + 3 > SHN_LORESERVE)
        Fail(EINVAL, "too many ELF sections");
    if (Elf.ResIndex >= 0 && (Get64(Elf.Shdr(static_cast<size_t>(Elf.ResIndex)) + 8) & SHF_ALLOC))
        Fail(EINVAL, "the resource section is loaded into memory");
    const bool InPlace = TailIsOurs(Fd, Elf);
    // A file without a section table gets one: the null section, its names, ours.
    const bool NewTable = Elf.ShNum == 0;
    if (NewTable) {
        Elf.Shdrs.assign(ShdrLen, 0);
        Elf.ShNum = 1;
    }
    const uint64_t From =
        InPlace ? Get64(Elf.Shdr(static_cast<size_t>(Elf.ResIndex)) + 24) : Elf.FileSize;
    const uint64_t SecOff = InPlace ? From : Align8(Elf.FileSize);
    const uint64_t StrOff = SecOff + Section.size();
    std::vector<uint8_t> StrTab; // a new copy of the names, when one is needed
    if (NewTable || Elf.ResIndex < 0) {
        StrTab = NewTable ? std::vector<uint8_t>{0} : Elf.ShStrTab;
        // The new name goes after the old ones: a name past the table's end,
        // or one the table leaves unterminated, would become or run into it,
        // and the file could hold two resource sections.
        bool Sound = !StrTab.empty() && StrTab.back() == 0;
        for (size_t i = 0; i < Elf.ShNum && Sound; ++i)
            Sound = Get32(Elf.Shdr(i)) < StrTab.size();
        if (!Sound)
            Fail(EINVAL, "damaged ELF section name table");
        auto AddSection = [&](const char* Name, uint32_t Type) {
            uint8_t Shdr[ShdrLen] = {};
            Put32(Shdr, static_cast<uint32_t>(StrTab.size()));
            Put32(Shdr + 4, Type);
            Put64(Shdr + 48, 1);
            StrTab.insert(StrTab.end(), Name, Name + std::strlen(Name) + 1);
            Elf.Shdrs.insert(Elf.Shdrs.end(), Shdr, Shdr + ShdrLen);
            return Elf.ShNum++;
        };
        if (NewTable)
            Elf.ShStrNdx = AddSection(".shstrtab", SHT_STRTAB);
        Elf.ResIndex = AddSection(ResSectionName, SHT_PROGBITS);
    } else if (InPlace && Get64(Elf.Shdr(Elf.ShStrNdx) + 24) >= From) {
        StrTab = Elf.ShStrTab; // the names lie in the tail that is written again
    }
    if (!StrTab.empty()) {
        uint8_t* S = Elf.Shdr(Elf.ShStrNdx);
        Put64(S + 24, StrOff);
        Put64(S + 32, StrTab.size());
    }
    uint8_t* R = Elf.Shdr(static_cast<size_t>(Elf.ResIndex));
    Put64(R + 24, SecOff);
    Put64(R + 32, Section.size());

    const uint64_t TableOff = Align8(StrOff + StrTab.size());
    std::vector<uint8_t> Tail(TableOff + Elf.Shdrs.size() - From, 0);
    std::memcpy(&Tail[SecOff - From], Section.data(), Section.size());
    if (!StrTab.empty())
        std::memcpy(&Tail[StrOff - From], StrTab.data(), StrTab.size());
    std::memcpy(&Tail[TableOff - From], Elf.Shdrs.data(), Elf.Shdrs.size());

    uint8_t NewEhdr[EhdrLen];
    std::memcpy(NewEhdr, Elf.Ehdr, EhdrLen);
    Put64(NewEhdr + 40, TableOff);
    // A file that had no table may state any entry size; readers need this one.
    Put16(NewEhdr + 58, ShdrLen);
    Put16(NewEhdr + 60, Elf.ShNum);
    Put16(NewEhdr + 62, Elf.ShStrNdx);

    // What is written over, kept to put back on failure; nothing when appending.
    std::vector<uint8_t> Old(Elf.FileSize - From);
    PreadExact(Fd, Old.data(), Old.size(), From);
    const uint64_t NewEnd = From + Tail.size();
    // The tail goes first: when appending, the file reads as before until the
    // header points at it.
    try {
        PwriteExact(Fd, Tail.data(), Tail.size(), From);
        if (NewEnd < Elf.FileSize && ::ftruncate(Fd, static_cast<off_t>(NewEnd)) != 0)
            Fail(errno, std::strerror(errno));
        PwriteExact(Fd, NewEhdr, EhdrLen, 0);
    } catch (const TElfError&) {
        // Best effort; the first error is the one reported.
        [[maybe_unused]] const ssize_t Back =
            ::pwrite(Fd, Old.data(), Old.size(), static_cast<off_t>(From));
        [[maybe_unused]] const int Cut = ::ftruncate(Fd, static_cast<off_t>(Elf.FileSize));
        [[maybe_unused]] const ssize_t Restored = ::pwrite(Fd, Elf.Ehdr, EhdrLen, 0);
        throw;
    }
}

} // namespace

// ---- Public interface ----------------------------------------------------------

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
    Put16(&S[4], ResVersion);
    Put32(&S[8], static_cast<uint32_t>(Resources.size()));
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
        Put16(E, R.Type);
        Put16(E + 2, R.Lang);
        Put16(E + 4, R.Name.Name.empty() ? R.Name.Id : 0);
        Put16(E + 6, static_cast<uint16_t>(R.Name.Name.size()));
        Put32(E + 8, NameAt[i]);
        Put32(E + 12, At);
        Put32(E + 16, static_cast<uint32_t>(R.Data.size()));
        if (!R.Data.empty())
            std::memcpy(&S[At], R.Data.data(), R.Data.size());
        At += static_cast<uint32_t>(R.Data.size());
    }
    return S;
}

std::vector<TResource> DecodeResources(const std::vector<uint8_t>& Section) {
    std::vector<TResource> Out;
    for (auto& V : DecodeTable(Section))
        Out.push_back({V.Type, std::move(V.Name), V.Lang, DataOf(Section, V)});
    return Out;
}

std::vector<TResource> ReadResources(const std::string& Path) {
    bool HasSection = false;
    const std::vector<uint8_t> S = ReadSectionOf(Path, HasSection);
    return ResourcesOf(Path, S, HasSection);
}

std::vector<TResource> ReadResources(int Fd, const std::string& Path) {
    bool HasSection = false;
    const std::vector<uint8_t> S = ReadSectionOf(Fd, Path, HasSection);
    return ResourcesOf(Path, S, HasSection);
}

std::optional<std::vector<uint8_t>> FindResource(const std::string& Path, uint16_t Type,
                                                 const TResName& Name,
                                                 std::optional<uint16_t> Lang) {
    return FindIn(Path, Type, Name, Lang);
}

std::optional<std::vector<uint8_t>> FindResource(const std::vector<TResource>& Resources,
                                                 uint16_t Type, const TResName& Name,
                                                 std::optional<uint16_t> Lang) {
    if (const TResource* R = FindEntry(Resources, Type, Name, Lang))
        return R->Data;
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> FindSelfResource(uint16_t Type, const TResName& Name) {
    return FindIn("/proc/self/exe", Type, Name, std::nullopt);
}

struct TResUpdate {
    int Fd = -1;
    std::vector<TResource> Pending;

    ~TResUpdate() {
        if (Fd >= 0)
            ::close(Fd);
    }
};

TResUpdateHandle BeginUpdateResource(const std::string& Path, bool DeleteExisting) {
    try {
        auto U = std::make_unique<TResUpdate>();
        U->Fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
        if (U->Fd < 0)
            return nullptr;
        const TElf Elf = ParseElf(U->Fd);
        if (Elf.ResIndex >= 0 &&
            (Get64(Elf.Shdr(static_cast<size_t>(Elf.ResIndex)) + 8) & SHF_ALLOC))
            Fail(EINVAL, "the resource section is loaded into memory");
        if (!DeleteExisting && Elf.ResIndex >= 0)
            U->Pending = DecodeResources(ReadSection(U->Fd, Elf));
        return U.release();
    } catch (const TElfError& E) {
        errno = E.Errno;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    } catch (const std::runtime_error&) {
        errno = EINVAL; // a damaged resource section
    }
    return nullptr;
}

bool UpdateResource(TResUpdateHandle Update, uint16_t Type, const TResName& Name, uint16_t Lang,
                    const void* Data, uint32_t Size) {
    if (!Update || (!Data && Size != 0) ||
        Name.Name.size() > std::numeric_limits<uint16_t>::max() ||
        Name.Name.find('\0') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    try {
        auto& P = Update->Pending;
        auto It = std::find_if(P.begin(), P.end(), [&](const TResource& R) {
            return SameResource(R.Type, R.Name, R.Lang, Type, Name, Lang);
        });
        // As on Windows, no data and no size removes the resource.
        if (!Data) {
            if (It != P.end())
                P.erase(It);
            return true;
        }
        const auto* B = static_cast<const uint8_t*>(Data);
        if (It != P.end())
            It->Data.assign(B, B + Size);
        else
            P.push_back({Type, Name, Lang, {B, B + Size}});
        return true;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
}

bool EndUpdateResource(TResUpdateHandle Update, bool Discard) {
    if (!Update) {
        errno = EINVAL;
        return false;
    }
    std::unique_ptr<TResUpdate> U(Update);
    if (Discard)
        return true;
    try {
        CommitSection(U->Fd, EncodeResources(U->Pending));
    } catch (const TElfError& E) {
        errno = E.Errno;
        return false;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    } catch (const std::runtime_error&) {
        errno = EINVAL; // resources too large for one section
        return false;
    }
    const int Fd = U->Fd;
    U->Fd = -1;
    return ::close(Fd) == 0;
}

} // namespace plat
