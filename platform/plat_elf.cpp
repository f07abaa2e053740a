/*
 * Checks that an image is a 64-bit x86-64 ELF executable, finds the resource section by name and
 * reads its bytes. ParseElf pulls the header, section table and name table through a TReadAt
 * callback, so a file and a memory buffer are handled alike. It records what it found in a TElf,
 * which ReadSection then uses with a reader over the same image. Failures are thrown as TElfError,
 * with EINVAL for unsuitable or damaged content.
 */
#include "platform/plat_elf.h"

#include "platform/plat_bytes.h"
#include "platform/plat_res.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace plat::elf {

namespace {

constexpr uint8_t Magic[4] = {0x7F, 'E', 'L', 'F'};
constexpr uint8_t Class64 = 2;
constexpr uint8_t LittleEndian = 1;
constexpr uint8_t CurrentVersion = 1;
constexpr uint16_t TypeExec = 2;
constexpr uint16_t TypeDyn = 3;
constexpr uint16_t MachineX8664 = 62;

} // namespace

void Fail(int Errno, std::string What) {
    throw TElfError{Errno, std::move(What)};
}

// The reader keeps a reference, so Bytes must outlive it.
TReadAt BytesReader(const std::vector<uint8_t>& Bytes) {
    return [&Bytes](void* Buf, uint64_t Count, uint64_t Offset) {
        // Subtracting after the offset check avoids the overflow that Offset + Count could have.
        // With 100 bytes, an offset of 90 and a count of 20, only 10 remain and the read fails.
        if (Offset > Bytes.size() || Bytes.size() - Offset < Count)
            Fail(EIO, "the file ended early");
        if (Count > 0)
            std::memcpy(Buf, Bytes.data() + Offset, Count);
    };
}

bool LooksLikeElf(const std::vector<uint8_t>& Head) {
    return Head.size() >= sizeof Magic && std::memcmp(Head.data(), Magic, sizeof Magic) == 0;
}

TElf ParseElf(uint64_t FileSize, const TReadAt& Read) {
    TElf Elf;
    Elf.FileSize = FileSize;
    const char* NotOurs = "not a 64-bit little-endian x86-64 ELF executable";
    if (Elf.FileSize < EhdrLen)
        Fail(EINVAL, NotOurs);
    Read(Elf.Ehdr, EhdrLen, 0);
    const uint8_t* H = Elf.Ehdr;
    if (std::memcmp(H, Magic, sizeof Magic) != 0 || H[4] != Class64 || H[5] != LittleEndian ||
        H[6] != CurrentVersion)
        Fail(EINVAL, NotOurs);
    const uint16_t Type = GetLE16(H + 16);
    // Position-independent executables carry the shared-object type, so both types are accepted.
    if (GetLE16(H + 18) != MachineX8664 || (Type != TypeExec && Type != TypeDyn))
        Fail(EINVAL, NotOurs);

    Elf.ShOff = GetLE64(H + 40);
    Elf.ShNum = GetLE16(H + 60);
    Elf.ShStrNdx = GetLE16(H + 62);
    // An image may have no section table at all, but then the count and name index must be zero
    // too.
    if (Elf.ShOff == 0) {
        if (Elf.ShNum != 0 || Elf.ShStrNdx != SHN_UNDEF)
            Fail(EINVAL, "damaged ELF header (section table without an offset)");
        return Elf;
    }
    // Extended numbering keeps the real counts in section 0; no program of ours
    // comes near that many sections.
    if (Elf.ShNum == 0 || Elf.ShStrNdx == SHN_XINDEX)
        Fail(EINVAL, "extended ELF section numbering is not supported");
    // Entries are stepped through at ShdrLen, so another size would misplace each one after the
    // first.
    if (GetLE16(H + 58) != ShdrLen)
        Fail(EINVAL, "damaged ELF header (section header size)");
    if (Elf.ShOff > Elf.FileSize || Elf.FileSize - Elf.ShOff < uint64_t{Elf.ShNum} * ShdrLen)
        Fail(EINVAL, "damaged ELF header (section table past the end)");
    Elf.Shdrs.resize(size_t{Elf.ShNum} * ShdrLen);
    Read(Elf.Shdrs.data(), Elf.Shdrs.size(), Elf.ShOff);

    // Without a name table no section can be matched by name.
    if (Elf.ShStrNdx == SHN_UNDEF)
        return Elf;
    if (Elf.ShStrNdx >= Elf.ShNum)
        Fail(EINVAL, "damaged ELF header (section name table index)");
    const uint8_t* Str = Elf.Shdr(Elf.ShStrNdx);
    const uint64_t StrOff = GetLE64(Str + 24), StrSize = GetLE64(Str + 32);
    // The bounds are checked before the resize, so a damaged size can't request more memory than
    // the file's length.
    if (GetLE32(Str + 4) != SHT_STRTAB || StrOff > Elf.FileSize || Elf.FileSize - StrOff < StrSize)
        Fail(EINVAL, "damaged ELF section name table");
    Elf.ShStrTab.resize(StrSize);
    Read(Elf.ShStrTab.data(), StrSize, StrOff);

    for (size_t i = 0; i < Elf.ShNum; ++i) {
        const uint32_t NameOff = GetLE32(Elf.Shdr(i));
        // A bad name offset only rules out that section; the search goes on.
        if (NameOff >= StrSize)
            continue;
        const auto* Name = reinterpret_cast<const char*>(&Elf.ShStrTab[NameOff]);
        const size_t Room = StrSize - NameOff;
        // The length test must come first: a name with no terminator inside the table would send
        // strcmp past its end.
        if (strnlen(Name, Room) == Room || std::strcmp(Name, ResSectionName) != 0)
            continue;
        // Duplicates are refused, since nothing tells which one counts.
        if (Elf.ResIndex >= 0)
            Fail(EINVAL, "two resource sections");
        Elf.ResIndex = static_cast<int>(i);
    }
    if (Elf.ResIndex >= 0) {
        const uint8_t* R = Elf.Shdr(static_cast<size_t>(Elf.ResIndex));
        const uint64_t Off = GetLE64(R + 24), Size = GetLE64(R + 32);
        // A NOBITS section takes up no file space, so its offset and size point at no stored
        // bytes.
        if (GetLE32(R + 4) == SHT_NOBITS || Off > Elf.FileSize || Elf.FileSize - Off < Size ||
            Size > std::numeric_limits<uint32_t>::max())
            Fail(EINVAL, "damaged resource section header");
    }
    return Elf;
}

// Relies on ParseElf having checked the offset and size. An absent section and an empty one both
// give an empty result; ResIndex tells them apart.
std::vector<uint8_t> ReadSection(const TElf& Elf, const TReadAt& Read) {
    std::vector<uint8_t> S;
    if (Elf.ResIndex < 0)
        return S;
    const uint8_t* R = Elf.Shdr(static_cast<size_t>(Elf.ResIndex));
    S.resize(GetLE64(R + 32));
    Read(S.data(), S.size(), GetLE64(R + 24));
    return S;
}

} // namespace plat::elf
