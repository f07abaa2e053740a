#include "sfx/vel_res_elf.h"

#include "platform/plat_bytes.h"
#include "platform/plat_elf.h"

#include <cstring>
#include <stdexcept>

namespace vel {

namespace {

using namespace plat::elf;
using plat::GetLE16;
using plat::GetLE32;
using plat::GetLE64;
using plat::PutLE16;
using plat::PutLE32;
using plat::PutLE64;

[[noreturn]] void Refuse(const std::string& Why) {
    throw std::runtime_error("The Linux stub cannot take the resources: " + Why);
}

TElf Parse(const std::vector<uint8_t>& Exe) {
    try {
        return ParseElf(Exe.size(), BytesReader(Exe));
    } catch (const TElfError& E) {
        Refuse(E.What);
    }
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
// its end, as in a freshly built program: then they are written again where
// they are, instead of leaving a dead copy behind each time. Bytes of
// anything else there (a payload, another section, a segment) keep the append.
bool TailIsOurs(const std::vector<uint8_t>& Exe, const TElf& Elf) {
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
    if (PhEntSize < PhdrLen || Reaches(PhOff, uint64_t{PhNum} * PhEntSize, Start) ||
        PhOff > Exe.size() || Exe.size() - PhOff < uint64_t{PhNum} * PhEntSize)
        return false;
    for (size_t i = 0; i < PhNum; ++i) {
        const uint8_t* P = &Exe[PhOff + i * PhEntSize];
        if (Reaches(GetLE64(P + 8), GetLE64(P + 32), Start))
            return false;
    }
    return true;
}

bool Loaded(const TElf& Elf) {
    return Elf.ResIndex >= 0 &&
           (GetLE64(Elf.Shdr(static_cast<size_t>(Elf.ResIndex)) + 8) & SHF_ALLOC) != 0;
}

} // namespace

std::vector<plat::TResource> ElfResources(const std::vector<uint8_t>& Exe) {
    const TElf Elf = Parse(Exe);
    if (Elf.ResIndex < 0)
        return {};
    try {
        return plat::DecodeResources(ReadSection(Elf, BytesReader(Exe)));
    } catch (const TElfError& E) {
        Refuse(E.What);
    }
}

std::vector<uint8_t> ElfWithResources(const std::vector<uint8_t>& Exe,
                                      const std::vector<plat::TResource>& Resources) {
    const std::vector<uint8_t> Section = plat::EncodeResources(Resources);
    TElf Elf = Parse(Exe);
    if (Elf.ShNum > 0 && Elf.ShStrNdx == SHN_UNDEF)
        Refuse("the executable has sections but no section names");
    if (Elf.ShNum + 3 > SHN_LORESERVE)
        Refuse("too many ELF sections");
    if (Loaded(Elf))
        Refuse("the resource section is loaded into memory");
    const bool InPlace = TailIsOurs(Exe, Elf);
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
            Refuse("damaged ELF section name table");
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
        Elf.ResIndex = AddSection(plat::ResSectionName, SHT_PROGBITS);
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
    std::vector<uint8_t> Out(Exe.begin(), Exe.begin() + static_cast<std::ptrdiff_t>(From));
    Out.resize(TableOff + Elf.Shdrs.size(), 0);
    std::memcpy(&Out[SecOff], Section.data(), Section.size());
    if (!StrTab.empty())
        std::memcpy(&Out[StrOff], StrTab.data(), StrTab.size());
    std::memcpy(&Out[TableOff], Elf.Shdrs.data(), Elf.Shdrs.size());

    PutLE64(&Out[40], TableOff);
    // A file that had no table may state any entry size; readers need this one.
    PutLE16(&Out[58], ShdrLen);
    PutLE16(&Out[60], Elf.ShNum);
    PutLE16(&Out[62], Elf.ShStrNdx);
    return Out;
}

} // namespace vel
