// The parts of a 64-bit little-endian x86-64 ELF file that the resource
// section needs: its header, its section header table, its section names and
// where ".qvelres" lies. Portable: the Linux reader of a program's own
// resources and the icon writer (which works on a copy of a stub, on either
// system) read through the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat::elf {

inline constexpr size_t EhdrLen = 64;
inline constexpr size_t ShdrLen = 64;
inline constexpr size_t PhdrLen = 56;

inline constexpr uint16_t SHN_UNDEF = 0;
inline constexpr uint16_t SHN_LORESERVE = 0xFF00;
inline constexpr uint16_t SHN_XINDEX = 0xFFFF;
inline constexpr uint32_t SHT_PROGBITS = 1;
inline constexpr uint32_t SHT_STRTAB = 3;
inline constexpr uint32_t SHT_NOBITS = 8;
inline constexpr uint64_t SHF_ALLOC = 2;

// A failure of the ELF layer: an errno value (EINVAL for a file that is not
// one we take, the read's own for a read that failed) and a text.
struct TElfError {
    int Errno;
    std::string What;
};

[[noreturn]] void Fail(int Errno, std::string What);

// Reads exactly Count bytes at Offset, or raises TElfError.
using TReadAt = std::function<void(void* Buf, uint64_t Count, uint64_t Offset)>;

// A reader over bytes in memory; reading past their end fails with EIO.
TReadAt BytesReader(const std::vector<uint8_t>& Bytes);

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

// Whether the file's first bytes are an ELF file's.
bool LooksLikeElf(const std::vector<uint8_t>& Head);

// Reads and checks the ELF header and the section header table of a file of
// FileSize bytes. Only a 64-bit little-endian x86-64 executable or shared
// object is taken.
TElf ParseElf(uint64_t FileSize, const TReadAt& Read);

// The bytes of the ".qvelres" section; none when there is no such section.
std::vector<uint8_t> ReadSection(const TElf& Elf, const TReadAt& Read);

} // namespace plat::elf
