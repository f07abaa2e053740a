// Resources written into a copy of a Windows stub: the PE executable's bytes
// with a new resource section. Portable, so that the Linux locker makes
// Windows programs too; docs/format.md gives the layout it writes.
#pragma once

#include "platform/plat_res.h"

#include <cstdint>
#include <vector>

namespace vel {

// Whether the file's first bytes are a DOS header (as every PE file has).
bool LooksLikePe(const std::vector<uint8_t>& Head);

// The resources of the 64-bit PE executable Exe, in the order of its
// resource directory. Raises std::runtime_error when Exe is no such file, or
// its resource directory is damaged or holds a type named by text.
std::vector<plat::TResource> PeResources(const std::vector<uint8_t>& Exe);

// Exe with its resource section holding exactly Resources. The section is
// built anew and is the file's last: the sections that followed it (the base
// relocations, and the debugging data of a program not stripped) move in
// front of it, unchanged but for their place. The section table, SizeOfImage,
// SizeOfInitializedData, the resource and relocation entries of the data
// directory, the symbol table's file offset and the checksum follow. Raises
// std::runtime_error for a file it cannot write into (a signed one, or one
// whose resource section is followed by sections that cannot move).
std::vector<uint8_t> PeWithResources(const std::vector<uint8_t>& Exe,
                                     const std::vector<plat::TResource>& Resources);

} // namespace vel
