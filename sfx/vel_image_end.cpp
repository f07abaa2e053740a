/*
 * Finds where an executable's own content ends by taking the largest end offset that its headers
 * state. ImageEnd reads the first 64 bytes and picks the ELF or PE walk by signature; both fetch
 * their tables through ReadAt, which bounds them by the file size and MaxTable. The ends stated by
 * segments and sections are not held against the file size, so the result can lie past it, and a
 * cut file shows by that.
 */
#include "sfx/vel_image_end.h"

#include "platform/plat_bytes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vel {

namespace {

using plat::GetLE16;
using plat::GetLE32;
using plat::GetLE64;

// Headers are small: a table claiming more than this is not one of ours.
constexpr uint64_t MaxTable = 1u << 20;

// Count bytes at Offset, or nothing when the file does not hold them.
std::optional<std::vector<uint8_t>> ReadAt(plat::TStream& File, uint64_t Offset, uint64_t Count) {
    // Subtracting after the Offset test avoids a sum that could wrap: with Size 100, Offset 90 and
    // Count 20, only 10 bytes remain and the read is refused.
    const auto Size = static_cast<uint64_t>(File.Size());
    if (Count > MaxTable || Offset > Size || Size - Offset < Count)
        return std::nullopt;
    std::vector<uint8_t> Bytes(Count);
    File.Seek(static_cast<int64_t>(Offset), plat::TSeekOrigin::soBeginning);
    File.ReadBuffer(Bytes.data(), static_cast<int32_t>(Count));
    return Bytes;
}

// H holds the 64 bytes of a 64-bit ELF header, so the fixed field offsets below stay inside it.
std::optional<int64_t> ElfEnd(plat::TStream& File, const std::vector<uint8_t>& H) {
    // 64-bit little-endian only: the stubs are built so.
    if (H[4] != 2 || H[5] != 1)
        return std::nullopt;
    const uint64_t PhOff = GetLE64(&H[32]);
    const uint64_t ShOff = GetLE64(&H[40]);
    const uint16_t PhEntSize = GetLE16(&H[54]);
    const uint16_t PhNum = GetLE16(&H[56]);
    const uint16_t ShEntSize = GetLE16(&H[58]);
    const uint16_t ShNum = GetLE16(&H[60]);
    uint64_t End = H.size();
    if (PhNum > 0) {
        // A larger entry size is fine, as the loop steps by the stated size; a smaller one would
        // let the field reads run past the table.
        if (PhEntSize < 56)
            return std::nullopt;
        const auto Table = ReadAt(File, PhOff, uint64_t{PhNum} * PhEntSize);
        if (!Table)
            return std::nullopt;
        End = std::max(End, PhOff + Table->size());
        // Adds the size in the file, not the size in memory: a segment at 4096 with 500 file bytes
        // ends at 4596.
        for (size_t I = 0; I < PhNum; ++I) {
            const uint8_t* P = &(*Table)[I * PhEntSize];
            End = std::max(End, GetLE64(P + 8) + GetLE64(P + 32));
        }
    }
    if (ShNum > 0) {
        if (ShEntSize < 64)
            return std::nullopt;
        // Ten entries of 64 bytes at 5000 give 5640 even if the file stops at 5300.
        const uint64_t TableLen = uint64_t{ShNum} * ShEntSize;
        const auto Table = ReadAt(File, ShOff, TableLen);
        // The table is last: a file cut before it ends is still known to be short.
        if (!Table)
            return TableLen <= MaxTable ? std::optional<int64_t>(ShOff + TableLen) : std::nullopt;
        End = std::max(End, ShOff + Table->size());
        // Such sections take no room in the file, so their size must not count; type 0 marks an
        // unused entry.
        constexpr uint32_t NoBits = 8;
        for (size_t I = 0; I < ShNum; ++I) {
            const uint8_t* S = &(*Table)[I * ShEntSize];
            if (GetLE32(S + 4) != NoBits && GetLE32(S + 4) != 0)
                End = std::max(End, GetLE64(S + 24) + GetLE64(S + 32));
        }
    }
    return static_cast<int64_t>(End);
}

std::optional<int64_t> PeEnd(plat::TStream& File, const std::vector<uint8_t>& Dos) {
    const uint32_t PeOff = GetLE32(&Dos[0x3C]);
    const auto Coff = ReadAt(File, PeOff, 24);
    if (!Coff || std::memcmp(Coff->data(), "PE\0\0", 4) != 0)
        return std::nullopt;
    const uint16_t Sections = GetLE16(&(*Coff)[6]);
    const uint32_t SymOff = GetLE32(&(*Coff)[12]);
    const uint32_t Symbols = GetLE32(&(*Coff)[16]);
    const uint16_t OptSize = GetLE16(&(*Coff)[20]);
    // The 64 bytes asked for below cover SizeOfHeaders, the four bytes at offset 60.
    const auto Opt = ReadAt(File, uint64_t{PeOff} + 24, OptSize);
    if (!Opt || OptSize < 64)
        return std::nullopt;
    const uint16_t Magic = GetLE16(Opt->data());
    const size_t Dirs = Magic == 0x20B ? 112 : Magic == 0x10B ? 96 : 0;
    if (Dirs == 0)
        return std::nullopt;
    uint64_t End = GetLE32(&(*Opt)[60]); // SizeOfHeaders
    // The certificate table is the one directory given as a file offset.
    constexpr size_t Security = 4;
    if (OptSize >= Dirs + (Security + 1) * 8) {
        const uint8_t* D = &(*Opt)[Dirs + Security * 8];
        if (GetLE32(D + 4) > 0)
            End = std::max(End, uint64_t{GetLE32(D)} + GetLE32(D + 4));
    }
    const auto Table = ReadAt(File, uint64_t{PeOff} + 24 + OptSize, uint64_t{Sections} * 40);
    if (!Table)
        return std::nullopt;
    // A section without raw data is skipped, since its file offset then says nothing about the
    // file.
    for (size_t I = 0; I < Sections; ++I) {
        const uint8_t* S = &(*Table)[I * 40];
        if (GetLE32(S + 16) > 0)
            End = std::max(End, uint64_t{GetLE32(S + 20)} + GetLE32(S + 16));
    }
    if (SymOff != 0) {
        // The symbols, then the string table, which begins with its own length.
        const uint64_t Strings = uint64_t{SymOff} + uint64_t{Symbols} * 18;
        // When even the length field is cut off, Strings + 4 is the least possible end and already
        // lies past the file.
        const auto Len = ReadAt(File, Strings, 4);
        if (!Len)
            return static_cast<int64_t>(Strings + 4);
        // The length counts its own four bytes, so a smaller value is taken as 4.
        End = std::max(End, Strings + std::max<uint32_t>(4, GetLE32(Len->data())));
    }
    return static_cast<int64_t>(End);
}

} // namespace

std::optional<int64_t> ImageEnd(plat::TStream& File) {
    try {
        const auto Head = ReadAt(File, 0, 64);
        if (!Head)
            return std::nullopt;
        // The literal is split because E is a hex digit and would be read as part of the escape.
        if (std::memcmp(Head->data(),
                        "\x7F"
                        "ELF",
                        4) == 0)
            return ElfEnd(File, *Head);
        if ((*Head)[0] == 'M' && (*Head)[1] == 'Z')
            return PeEnd(File, *Head);
    } catch (const plat::EReadError&) {
    }
    return std::nullopt;
}

} // namespace vel
