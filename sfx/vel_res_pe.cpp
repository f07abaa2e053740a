// The PE resource writer. What it reads of the file: the DOS header's e_lfanew,
// the COFF header, the PE32+ optional header and its data directory, and the
// section table; of the resource section, the three-level directory (type,
// name, language) and its data entries. What it writes is in docs/format.md.
#include "sfx/vel_res_pe.h"

#include "platform/plat_bytes.h"
#include "platform/plat_text.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace vel {

namespace {

using plat::GetLE16;
using plat::GetLE32;
using plat::PutLE16;
using plat::PutLE32;
using plat::TResName;
using plat::TResource;

constexpr uint16_t MachineAmd64 = 0x8664;
constexpr uint16_t MagicPe32Plus = 0x20B;
constexpr size_t CoffLen = 20;
constexpr size_t SectionLen = 40;
constexpr size_t DirLen = 16;
constexpr size_t DirEntryLen = 8;
constexpr size_t DataEntryLen = 16;
constexpr uint32_t HighBit = 0x80000000u;
constexpr size_t DirResource = 2;
constexpr size_t DirSecurity = 4;
constexpr size_t DirBaseReloc = 5;
constexpr uint32_t ScnDiscardable = 0x02000000;

[[noreturn]] void Refuse(const std::string& Why) {
    throw std::runtime_error("The Windows stub cannot take the resources: " + Why);
}

uint32_t AlignUp(uint64_t V, uint32_t To) {
    const uint64_t A = (V + To - 1) / To * To;
    if (A > UINT32_MAX)
        Refuse("the image grows past 4 GiB");
    return static_cast<uint32_t>(A);
}

struct TSection {
    size_t HeaderAt; // of its 40-byte header in the file
    uint32_t VirtualSize, VirtualAddress, RawSize, RawAt;
};

// What the writer needs of the headers, with every offset checked against
// the file.
struct TPe {
    size_t Coff = 0;
    size_t Opt = 0;
    uint32_t SectionAlign = 0, FileAlign = 0;
    uint32_t DirCount = 0;
    std::vector<TSection> Sections;

    size_t DirAt(size_t Index) const { return Opt + 112 + 8 * Index; }
};

TPe ParsePe(const std::vector<uint8_t>& B) {
    TPe Pe;
    if (!LooksLikePe(B) || B.size() < 0x40)
        Refuse("not a PE file");
    const uint32_t Lfanew = GetLE32(&B[0x3C]);
    if (uint64_t{Lfanew} + 4 + CoffLen > B.size() || std::memcmp(&B[Lfanew], "PE\0\0", 4) != 0)
        Refuse("not a PE file");
    Pe.Coff = Lfanew + 4;
    if (GetLE16(&B[Pe.Coff]) != MachineAmd64)
        Refuse("not an x86-64 program");
    const size_t Count = GetLE16(&B[Pe.Coff + 2]);
    const size_t OptLen = GetLE16(&B[Pe.Coff + 16]);
    Pe.Opt = Pe.Coff + CoffLen;
    if (OptLen < 112 || Pe.Opt + OptLen > B.size() || GetLE16(&B[Pe.Opt]) != MagicPe32Plus)
        Refuse("not a 64-bit PE program");
    Pe.SectionAlign = GetLE32(&B[Pe.Opt + 32]);
    Pe.FileAlign = GetLE32(&B[Pe.Opt + 36]);
    const uint32_t HeadersLen = GetLE32(&B[Pe.Opt + 60]);
    Pe.DirCount = GetLE32(&B[Pe.Opt + 108]);
    // Powers of two, the file's from 512 bytes to 64 KiB, as the format
    // allows them.
    const auto PowerOfTwo = [](uint32_t V) { return V != 0 && (V & (V - 1)) == 0; };
    if (!PowerOfTwo(Pe.FileAlign) || Pe.FileAlign < 512 || Pe.FileAlign > 65536 ||
        !PowerOfTwo(Pe.SectionAlign) || Pe.SectionAlign < Pe.FileAlign ||
        Pe.DirCount <= DirBaseReloc || 112 + 8 * uint64_t{Pe.DirCount} > OptLen)
        Refuse("damaged optional header");
    const size_t Table = Pe.Opt + OptLen;
    if (Table + SectionLen * Count > std::min<uint64_t>(HeadersLen, B.size()))
        Refuse("damaged section table");
    for (size_t i = 0; i < Count; ++i) {
        const uint8_t* H = &B[Table + SectionLen * i];
        const TSection S{Table + SectionLen * i, GetLE32(H + 8), GetLE32(H + 12), GetLE32(H + 16),
                         GetLE32(H + 20)};
        if (uint64_t{S.RawAt} + S.RawSize > B.size())
            Refuse("a section lies past the end of the file");
        if (!Pe.Sections.empty() && S.VirtualAddress <= Pe.Sections.back().VirtualAddress)
            Refuse("sections out of order");
        Pe.Sections.push_back(S);
    }
    return Pe;
}

// ---- Reading the resource directory ------------------------------------------

struct TTreeReader {
    const std::vector<uint8_t>& B;
    const TSection& Sec;

    // Bytes [Off, Off + Len) of the section, checked.
    const uint8_t* At(uint64_t Off, uint64_t Len) const {
        const uint64_t Size = std::min(Sec.VirtualSize, Sec.RawSize);
        if (Off > Size || Size - Off < Len)
            Refuse("damaged resource directory");
        return &B[Sec.RawAt + Off];
    }

    TResName NameAt(uint32_t Field) const {
        if (!(Field & HighBit)) {
            if (Field > UINT16_MAX)
                Refuse("damaged resource directory");
            return TResName::Numbered(static_cast<uint16_t>(Field));
        }
        const uint32_t Off = Field & ~HighBit;
        const size_t Len = GetLE16(At(Off, 2));
        const uint8_t* P = At(uint64_t{Off} + 2, 2 * uint64_t{Len});
        std::u32string Text;
        for (size_t i = 0; i < Len; ++i) {
            char32_t C = GetLE16(P + 2 * i);
            if (C >= 0xD800 && C < 0xDC00 && i + 1 < Len) {
                const char32_t Low = GetLE16(P + 2 * (i + 1));
                if (Low >= 0xDC00 && Low < 0xE000) {
                    C = 0x10000 + ((C - 0xD800) << 10) + (Low - 0xDC00);
                    ++i;
                }
            }
            Text += C;
        }
        return TResName::Named(plat::EncodeUtf8(Text));
    }

    // The entries of the directory at Off: name field and target.
    std::vector<std::pair<uint32_t, uint32_t>> Entries(uint32_t Off) const {
        const uint8_t* D = At(Off, DirLen);
        const size_t Count = size_t{GetLE16(D + 12)} + GetLE16(D + 14);
        const uint8_t* E = At(uint64_t{Off} + DirLen, DirEntryLen * uint64_t{Count});
        std::vector<std::pair<uint32_t, uint32_t>> Out;
        for (size_t i = 0; i < Count; ++i)
            Out.emplace_back(GetLE32(E + DirEntryLen * i), GetLE32(E + DirEntryLen * i + 4));
        return Out;
    }

    uint32_t Subdirectory(uint32_t Target) const {
        if (!(Target & HighBit))
            Refuse("damaged resource directory");
        return Target & ~HighBit;
    }

    std::vector<uint8_t> Data(uint32_t Target) const {
        if (Target & HighBit)
            Refuse("damaged resource directory");
        const uint8_t* D = At(Target, DataEntryLen);
        const uint32_t Rva = GetLE32(D), Size = GetLE32(D + 4);
        if (Rva < Sec.VirtualAddress)
            Refuse("resource data outside the resource section");
        const uint8_t* P = At(Rva - Sec.VirtualAddress, Size);
        return {P, P + Size};
    }
};

// The section the resource directory entry names, which it must begin.
size_t ResourceSection(const std::vector<uint8_t>& B, const TPe& Pe) {
    const uint32_t Rva = GetLE32(&B[Pe.DirAt(DirResource)]);
    for (size_t i = 0; i < Pe.Sections.size(); ++i)
        if (Rva != 0 && Pe.Sections[i].VirtualAddress == Rva)
            return i;
    Refuse("no resource section of its own");
}

std::vector<TResource> ReadTree(const std::vector<uint8_t>& B, const TSection& Sec) {
    const TTreeReader R{B, Sec};
    std::vector<TResource> Out;
    // Each datum once: directories that share their entries would otherwise
    // name the same bytes over and over, without end in memory.
    uint64_t Total = 0;
    for (const auto& [TypeField, TypeTarget] : R.Entries(0)) {
        const TResName Type = R.NameAt(TypeField);
        if (!Type.Name.empty())
            Refuse("a resource type named by text");
        for (const auto& [NameField, NameTarget] : R.Entries(R.Subdirectory(TypeTarget))) {
            const TResName Name = R.NameAt(NameField);
            for (const auto& [LangField, LangTarget] : R.Entries(R.Subdirectory(NameTarget))) {
                const TResName Lang = R.NameAt(LangField);
                if (!Lang.Name.empty())
                    Refuse("a language named by text");
                Out.push_back({Type.Id, Name, Lang.Id, R.Data(LangTarget)});
                Total += Out.back().Data.size();
                if (Total > Sec.RawSize || Out.size() > Sec.RawSize / DataEntryLen)
                    Refuse("damaged resource directory");
            }
        }
    }
    return Out;
}

// ---- Writing the resource section --------------------------------------------

std::u16string Utf16(const std::string& Text) {
    std::u16string Out;
    for (const char32_t C : plat::DecodeUtf8(Text)) {
        if (C >= 0x10000) {
            Out += static_cast<char16_t>(0xD800 + ((C - 0x10000) >> 10));
            Out += static_cast<char16_t>(0xDC00 + ((C - 0x10000) & 0x3FF));
        } else {
            Out += static_cast<char16_t>(C);
        }
    }
    return Out;
}

// The order the system's binary search expects: names (upper case, as the
// system stores and looks them up) before numbers, each ascending.
struct TNameKey {
    bool Named;
    std::u16string Text;
    uint16_t Id;
    bool operator<(const TNameKey& O) const {
        if (Named != O.Named)
            return Named;
        return Named ? Text < O.Text : Id < O.Id;
    }
};

TNameKey KeyOf(const TResName& Name) {
    if (Name.Name.empty())
        return {false, {}, Name.Id};
    return {true, Utf16(plat::UpperAscii(Name.Name)), 0};
}

using TTree = std::map<uint16_t, std::map<TNameKey, std::map<uint16_t, const TResource*>>>;

void PutDirHead(std::vector<uint8_t>& S, size_t At, size_t Named, size_t Numbered) {
    // Characteristics, time stamp and version stay 0: the same resources give
    // the same bytes.
    PutLE16(&S[At + 12], static_cast<uint16_t>(Named));
    PutLE16(&S[At + 14], static_cast<uint16_t>(Numbered));
}

std::vector<uint8_t> BuildSection(const std::vector<TResource>& Resources, uint32_t BaseRva) {
    TTree Tree;
    for (const TResource& R : Resources) {
        const TResource*& Slot = Tree[R.Type][KeyOf(R.Name)][R.Lang];
        if (Slot != nullptr)
            Refuse("two resources of the same type, name and language");
        Slot = &R;
    }
    // Directories first (root, then each type's, then each name's), then the
    // data entries, the names and the data, each datum on an 8-byte boundary.
    size_t DirBytes = DirLen + DirEntryLen * Tree.size();
    size_t Leaves = 0, NameBytes = 0;
    for (const auto& [Type, Names] : Tree) {
        DirBytes += DirLen + DirEntryLen * Names.size();
        for (const auto& [Key, Langs] : Names) {
            DirBytes += DirLen + DirEntryLen * Langs.size();
            Leaves += Langs.size();
            if (Key.Named)
                NameBytes += 2 + 2 * Key.Text.size();
        }
    }
    const size_t EntriesAt = DirBytes;
    const size_t NamesAt = EntriesAt + DataEntryLen * Leaves;
    size_t DataAt = (NamesAt + NameBytes + 7) & ~size_t{7};
    // In the order the data are written, each on its boundary.
    size_t End = DataAt;
    for (const auto& [Type, Names] : Tree)
        for (const auto& [Key, Langs] : Names)
            for (const auto& [Lang, R] : Langs)
                End = ((End + 7) & ~size_t{7}) + R->Data.size();
    if (uint64_t{BaseRva} + End > UINT32_MAX)
        Refuse("the resources are too large");
    std::vector<uint8_t> S(End, 0);

    size_t Dir = 0, NextDir = DirLen + DirEntryLen * Tree.size();
    size_t Entry = EntriesAt, Name = NamesAt;
    PutDirHead(S, 0, 0, Tree.size());
    size_t TypeSlot = DirLen;
    for (const auto& [Type, Names] : Tree) {
        PutLE32(&S[TypeSlot], Type);
        PutLE32(&S[TypeSlot + 4], HighBit | static_cast<uint32_t>(NextDir));
        TypeSlot += DirEntryLen;
        Dir = NextDir;
        NextDir += DirLen + DirEntryLen * Names.size();
        const size_t Named = static_cast<size_t>(
            std::count_if(Names.begin(), Names.end(), [](const auto& N) { return N.first.Named; }));
        PutDirHead(S, Dir, Named, Names.size() - Named);
        size_t NameSlot = Dir + DirLen;
        for (const auto& [Key, Langs] : Names) {
            if (Key.Named) {
                PutLE32(&S[NameSlot], HighBit | static_cast<uint32_t>(Name));
                PutLE16(&S[Name], static_cast<uint16_t>(Key.Text.size()));
                for (size_t i = 0; i < Key.Text.size(); ++i)
                    PutLE16(&S[Name + 2 + 2 * i], Key.Text[i]);
                Name += 2 + 2 * Key.Text.size();
            } else {
                PutLE32(&S[NameSlot], Key.Id);
            }
            PutLE32(&S[NameSlot + 4], HighBit | static_cast<uint32_t>(NextDir));
            NameSlot += DirEntryLen;
            const size_t LangDir = NextDir;
            NextDir += DirLen + DirEntryLen * Langs.size();
            PutDirHead(S, LangDir, 0, Langs.size());
            size_t LangSlot = LangDir + DirLen;
            for (const auto& [Lang, R] : Langs) {
                PutLE32(&S[LangSlot], Lang);
                PutLE32(&S[LangSlot + 4], static_cast<uint32_t>(Entry));
                LangSlot += DirEntryLen;
                DataAt = (DataAt + 7) & ~size_t{7};
                PutLE32(&S[Entry], BaseRva + static_cast<uint32_t>(DataAt));
                PutLE32(&S[Entry + 4], static_cast<uint32_t>(R->Data.size()));
                if (!R->Data.empty())
                    std::memcpy(&S[DataAt], R->Data.data(), R->Data.size());
                DataAt += R->Data.size();
                Entry += DataEntryLen;
            }
        }
    }
    S.resize(DataAt);
    return S;
}

// The PE checksum: 16-bit words summed with their carries folded in, the
// checksum field itself left out, plus the length.
uint32_t Checksum(const std::vector<uint8_t>& B, size_t Field) {
    uint64_t Sum = 0;
    for (size_t i = 0; i < B.size(); i += 2) {
        if (i == Field || i == Field + 2)
            continue;
        Sum += B[i] | (i + 1 < B.size() ? B[i + 1] << 8 : 0);
        Sum = (Sum & 0xFFFF) + (Sum >> 16);
    }
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
    return static_cast<uint32_t>(Sum + B.size());
}

// The header From (of the original file) at At, with S's place and sizes.
void PutSectionHeader(std::vector<uint8_t>& B, size_t At, const uint8_t* From, const TSection& S) {
    std::memcpy(&B[At], From, SectionLen);
    PutLE32(&B[At + 8], S.VirtualSize);
    PutLE32(&B[At + 12], S.VirtualAddress);
    PutLE32(&B[At + 16], S.RawSize);
    PutLE32(&B[At + 20], S.RawAt);
}

} // namespace

bool LooksLikePe(const std::vector<uint8_t>& Head) {
    return Head.size() >= 2 && Head[0] == 'M' && Head[1] == 'Z';
}

std::vector<TResource> PeResources(const std::vector<uint8_t>& Exe) {
    const TPe Pe = ParsePe(Exe);
    return ReadTree(Exe, Pe.Sections[ResourceSection(Exe, Pe)]);
}

std::vector<uint8_t> PeWithResources(const std::vector<uint8_t>& Exe,
                                     const std::vector<TResource>& Resources) {
    const TPe Pe = ParsePe(Exe);
    if (GetLE32(&Exe[Pe.DirAt(DirSecurity)]) != 0 || GetLE32(&Exe[Pe.DirAt(DirSecurity) + 4]) != 0)
        Refuse("it is signed");
    const size_t Ri = ResourceSection(Exe, Pe);
    const TSection& R = Pe.Sections[Ri];
    if (R.RawAt == 0)
        Refuse("damaged resource section header");
    // What follows the resource section moves in front of it: the base
    // relocations, which name pages of the other sections and never their
    // own place, and sections the loader discards (an unstripped program's
    // debugging data), whose bytes do not depend on their place either.
    const uint32_t RelocVa = GetLE32(&Exe[Pe.DirAt(DirBaseReloc)]);
    uint64_t TailAt = uint64_t{R.RawAt} + R.RawSize;
    for (size_t i = Ri + 1; i < Pe.Sections.size(); ++i) {
        const TSection& S = Pe.Sections[i];
        const bool Discarded = (GetLE32(&Exe[S.HeaderAt + 36]) & ScnDiscardable) != 0;
        if (S.VirtualAddress != RelocVa && !Discarded)
            Refuse("other sections follow its resource section");
        if (S.RawSize > 0 && S.RawAt < R.RawAt)
            Refuse("its sections are out of order in the file");
        TailAt = std::max(TailAt, uint64_t{S.RawAt} + S.RawSize);
    }
    for (size_t i = 0; i < Ri; ++i)
        if (Pe.Sections[i].RawSize > 0 &&
            uint64_t{Pe.Sections[i].RawAt} + Pe.Sections[i].RawSize > R.RawAt)
            Refuse("its resource section is not at the end of the file");

    std::vector<uint8_t> Out(Exe.begin(), Exe.begin() + R.RawAt);
    std::vector<TSection> Moved;
    uint32_t NextVa = R.VirtualAddress;
    for (size_t i = Ri + 1; i < Pe.Sections.size(); ++i) {
        const TSection& S = Pe.Sections[i];
        TSection N{S.HeaderAt, S.VirtualSize, NextVa, S.RawSize,
                   S.RawSize > 0 ? static_cast<uint32_t>(Out.size()) : 0};
        Out.insert(Out.end(), Exe.begin() + S.RawAt, Exe.begin() + S.RawAt + S.RawSize);
        Out.resize(AlignUp(Out.size(), Pe.FileAlign), 0);
        NextVa = AlignUp(uint64_t{NextVa} + std::max(S.VirtualSize, S.RawSize), Pe.SectionAlign);
        Moved.push_back(N);
    }
    const std::vector<uint8_t> Section = BuildSection(Resources, NextVa);
    const TSection NewRes{R.HeaderAt, static_cast<uint32_t>(Section.size()), NextVa,
                          AlignUp(Section.size(), Pe.FileAlign), static_cast<uint32_t>(Out.size())};
    Out.insert(Out.end(), Section.begin(), Section.end());
    Out.resize(uint64_t{NewRes.RawAt} + NewRes.RawSize, 0);
    // What follows the sections (the symbol table of a program not stripped)
    // comes along after them.
    const int64_t Shift = static_cast<int64_t>(Out.size()) - static_cast<int64_t>(TailAt);
    Out.insert(Out.end(), Exe.begin() + static_cast<std::ptrdiff_t>(TailAt), Exe.end());

    // The table lists sections by address: those that moved, one place up,
    // then the resources.
    for (size_t k = 0; k < Moved.size(); ++k) {
        const TSection& N = Moved[k];
        PutSectionHeader(Out, R.HeaderAt + SectionLen * k, &Exe[N.HeaderAt], N);
        if (Pe.Sections[Ri + 1 + k].VirtualAddress == RelocVa)
            PutLE32(&Out[Pe.DirAt(DirBaseReloc)], N.VirtualAddress);
    }
    PutSectionHeader(Out, R.HeaderAt + SectionLen * Moved.size(), &Exe[R.HeaderAt], NewRes);
    PutLE32(&Out[Pe.DirAt(DirResource)], NewRes.VirtualAddress);
    PutLE32(&Out[Pe.DirAt(DirResource) + 4], NewRes.VirtualSize);
    PutLE32(&Out[Pe.Opt + 56],
            AlignUp(uint64_t{NewRes.VirtualAddress} + NewRes.VirtualSize, Pe.SectionAlign));
    PutLE32(&Out[Pe.Opt + 8],
            GetLE32(&Exe[Pe.Opt + 8]) + NewRes.RawSize - R.RawSize); // SizeOfInitializedData
    const uint32_t Symbols = GetLE32(&Exe[Pe.Coff + 8]);
    if (Symbols != 0) {
        if (Symbols < TailAt)
            Refuse("its symbol table lies among the sections");
        PutLE32(&Out[Pe.Coff + 8], static_cast<uint32_t>(Symbols + Shift));
    }
    // A stub that carried a checksum gets the right one; one without stays
    // without. Either way it covers the program part only, as the linker's did.
    if (GetLE32(&Exe[Pe.Opt + 64]) != 0)
        PutLE32(&Out[Pe.Opt + 64], Checksum(Out, Pe.Opt + 64));
    return Out;
}

} // namespace vel
