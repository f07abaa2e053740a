// Resources in the non-loaded ELF section ".qvelres": reading them from an
// executable and updating them in place. The section's contents are
// platform/plat_res.cpp's.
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

#include "platform/plat_bytes.h"
#include "platform/plat_fs.h"
#include "platform/plat_stream.h"
#include "platform/plat_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr size_t EhdrLen = 64;
constexpr size_t ShdrLen = 64;

bool SameResource(uint16_t TypeA, const TResName& NameA, uint16_t LangA, uint16_t TypeB,
                  const TResName& NameB, uint16_t LangB) {
    if (TypeA != TypeB || LangA != LangB || NameA.Name.empty() != NameB.Name.empty())
        return false;
    return NameA.Name.empty() ? NameA.Id == NameB.Id : SameTextAscii(NameA.Name, NameB.Name);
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
    const uint16_t Type = GetLE16(H + 16);
    if (GetLE16(H + 18) != EM_X86_64 || (Type != ET_EXEC && Type != ET_DYN))
        Fail(EINVAL, NotOurs);

    Elf.ShOff = GetLE64(H + 40);
    Elf.ShNum = GetLE16(H + 60);
    Elf.ShStrNdx = GetLE16(H + 62);
    if (Elf.ShOff == 0) {
        if (Elf.ShNum != 0 || Elf.ShStrNdx != SHN_UNDEF)
            Fail(EINVAL, "damaged ELF header (section table without an offset)");
        return Elf;
    }
    // Extended numbering keeps the real counts in section 0; no program of ours
    // comes near that many sections.
    if (Elf.ShNum == 0 || Elf.ShStrNdx == SHN_XINDEX)
        Fail(EINVAL, "extended ELF section numbering is not supported");
    if (GetLE16(H + 58) != ShdrLen)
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
    const uint64_t StrOff = GetLE64(Str + 24), StrSize = GetLE64(Str + 32);
    if (GetLE32(Str + 4) != SHT_STRTAB || StrOff > Elf.FileSize || Elf.FileSize - StrOff < StrSize)
        Fail(EINVAL, "damaged ELF section name table");
    Elf.ShStrTab.resize(StrSize);
    PreadExact(Fd, Elf.ShStrTab.data(), StrSize, StrOff);

    for (size_t i = 0; i < Elf.ShNum; ++i) {
        const uint32_t NameOff = GetLE32(Elf.Shdr(i));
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
        const uint64_t Off = GetLE64(R + 24), Size = GetLE64(R + 32);
        if (GetLE32(R + 4) == SHT_NOBITS || Off > Elf.FileSize || Elf.FileSize - Off < Size ||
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
    S.resize(GetLE64(R + 32));
    PreadExact(Fd, S.data(), S.size(), GetLE64(R + 24));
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
    int Err = 0;
    const TFd Fd = OpenForReading(Path, Err);
    if (!Fd.IsOpen())
        throw EFileError(FileErrorText(Path, Err), Err);
    return ReadSectionOf(Fd.Get(), Path, HasSection);
}

// The resources of a section read from Path; a damaged one raises
// std::runtime_error naming Path.
std::vector<TResource> ResourcesOf(const std::string& Path, const std::vector<uint8_t>& S,
                                   bool HasSection) {
    if (!HasSection)
        return {};
    try {
        return DecodeResources(S);
    } catch (const std::runtime_error& E) {
        throw std::runtime_error(Path + ": " + E.what());
    }
}

std::optional<std::vector<uint8_t>> FindIn(const std::string& Path, uint16_t Type,
                                           const TResName& Name, std::optional<uint16_t> Lang) {
    bool HasSection = false;
    const std::vector<uint8_t> S = ReadSectionOf(Path, HasSection);
    return FindResource(ResourcesOf(Path, S, HasSection), Type, Name, Lang);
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
    const uint64_t Start = GetLE64(R + 24);
    uint64_t At = Start + GetLE64(R + 32);
    const uint8_t* S = Elf.Shdr(Elf.ShStrNdx);
    const bool NamesInTail = GetLE64(S + 24) >= Start;
    if (NamesInTail && !Follows(At, GetLE64(S + 24), GetLE64(S + 32)))
        return false;
    if (!Follows(At, Elf.ShOff, uint64_t{Elf.ShNum} * ShdrLen) || At != Elf.FileSize)
        return false;
    for (size_t i = 0; i < Elf.ShNum; ++i) {
        const uint8_t* H = Elf.Shdr(i);
        if (static_cast<int>(i) == Elf.ResIndex || (i == Elf.ShStrNdx && NamesInTail) ||
            GetLE32(H + 4) == SHT_NOBITS)
            continue;
        if (Reaches(GetLE64(H + 24), GetLE64(H + 32), Start))
            return false;
    }
    const uint64_t PhOff = GetLE64(Elf.Ehdr + 32);
    const uint16_t PhEntSize = GetLE16(Elf.Ehdr + 54), PhNum = GetLE16(Elf.Ehdr + 56);
    if (PhNum == 0)
        return true;
    constexpr uint16_t PhdrLen = 56;
    if (PhEntSize < PhdrLen || Reaches(PhOff, uint64_t{PhNum} * PhEntSize, Start))
        return false;
    std::vector<uint8_t> Phdrs(size_t{PhNum} * PhEntSize);
    PreadExact(Fd, Phdrs.data(), Phdrs.size(), PhOff);
    for (size_t i = 0; i < PhNum; ++i) {
        const uint8_t* P = &Phdrs[i * PhEntSize];
        if (Reaches(GetLE64(P + 8), GetLE64(P + 32), Start))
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
    if (Elf.ResIndex >= 0 && (GetLE64(Elf.Shdr(static_cast<size_t>(Elf.ResIndex)) + 8) & SHF_ALLOC))
        Fail(EINVAL, "the resource section is loaded into memory");
    const bool InPlace = TailIsOurs(Fd, Elf);
    // A file without a section table gets one: the null section, its names, ours.
    const bool NewTable = Elf.ShNum == 0;
    if (NewTable) {
        Elf.Shdrs.assign(ShdrLen, 0);
        Elf.ShNum = 1;
    }
    const uint64_t From =
        InPlace ? GetLE64(Elf.Shdr(static_cast<size_t>(Elf.ResIndex)) + 24) : Elf.FileSize;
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
            Sound = GetLE32(Elf.Shdr(i)) < StrTab.size();
        if (!Sound)
            Fail(EINVAL, "damaged ELF section name table");
        auto AddSection = [&](const char* Name, uint32_t Type) {
            uint8_t Shdr[ShdrLen] = {};
            PutLE32(Shdr, static_cast<uint32_t>(StrTab.size()));
            PutLE32(Shdr + 4, Type);
            PutLE64(Shdr + 48, 1);
            StrTab.insert(StrTab.end(), Name, Name + std::strlen(Name) + 1);
            Elf.Shdrs.insert(Elf.Shdrs.end(), Shdr, Shdr + ShdrLen);
            return Elf.ShNum++;
        };
        if (NewTable)
            Elf.ShStrNdx = AddSection(".shstrtab", SHT_STRTAB);
        Elf.ResIndex = AddSection(ResSectionName, SHT_PROGBITS);
    } else if (InPlace && GetLE64(Elf.Shdr(Elf.ShStrNdx) + 24) >= From) {
        StrTab = Elf.ShStrTab; // the names lie in the tail that is written again
    }
    if (!StrTab.empty()) {
        uint8_t* S = Elf.Shdr(Elf.ShStrNdx);
        PutLE64(S + 24, StrOff);
        PutLE64(S + 32, StrTab.size());
    }
    uint8_t* R = Elf.Shdr(static_cast<size_t>(Elf.ResIndex));
    PutLE64(R + 24, SecOff);
    PutLE64(R + 32, Section.size());

    const uint64_t TableOff = Align8(StrOff + StrTab.size());
    std::vector<uint8_t> Tail(TableOff + Elf.Shdrs.size() - From, 0);
    std::memcpy(&Tail[SecOff - From], Section.data(), Section.size());
    if (!StrTab.empty())
        std::memcpy(&Tail[StrOff - From], StrTab.data(), StrTab.size());
    std::memcpy(&Tail[TableOff - From], Elf.Shdrs.data(), Elf.Shdrs.size());

    uint8_t NewEhdr[EhdrLen];
    std::memcpy(NewEhdr, Elf.Ehdr, EhdrLen);
    PutLE64(NewEhdr + 40, TableOff);
    // A file that had no table may state any entry size; readers need this one.
    PutLE16(NewEhdr + 58, ShdrLen);
    PutLE16(NewEhdr + 60, Elf.ShNum);
    PutLE16(NewEhdr + 62, Elf.ShStrNdx);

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

std::optional<std::vector<uint8_t>> FindSelfResource(uint16_t Type, const TResName& Name) {
    return FindIn("/proc/self/exe", Type, Name, std::nullopt);
}

struct TResUpdate {
    TFd Fd;
    std::vector<TResource> Pending;
};

TResUpdateHandle BeginUpdateResource(const std::string& Path, bool DeleteExisting) {
    try {
        auto U = std::make_unique<TResUpdate>();
        U->Fd.Reset(::open(Path.c_str(), O_RDWR | O_CLOEXEC));
        if (!U->Fd.IsOpen())
            return nullptr;
        const TElf Elf = ParseElf(U->Fd.Get());
        if (Elf.ResIndex >= 0 &&
            (GetLE64(Elf.Shdr(static_cast<size_t>(Elf.ResIndex)) + 8) & SHF_ALLOC))
            Fail(EINVAL, "the resource section is loaded into memory");
        if (!DeleteExisting && Elf.ResIndex >= 0)
            U->Pending = DecodeResources(ReadSection(U->Fd.Get(), Elf));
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
        CommitSection(U->Fd.Get(), EncodeResources(U->Pending));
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
    return ::close(U->Fd.Release()) == 0;
}

} // namespace plat
