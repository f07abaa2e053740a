// Resources written into a copy of a Linux stub: the ELF executable's bytes
// with a new ".qvelres" section. Portable, so that the Windows locker makes
// Linux programs too.
#pragma once

#include "platform/plat_res.h"

#include <cstdint>
#include <vector>

namespace vel {

// The resources of the ELF executable Exe; none when it has no section.
// Raises std::runtime_error when Exe is no ELF file we take or its section
// is damaged.
std::vector<plat::TResource> ElfResources(const std::vector<uint8_t>& Exe);

// Exe with its resource section holding exactly Resources. No loaded byte
// moves: when the section, the section names (if they follow it) and the
// section header table are the file's tail, as in a freshly built program,
// they are written again from the section's start and the file ends after
// them; otherwise the new section, a new copy of the section names when
// ".qvelres" is a new name, and a new section header table follow the end of
// the file, and the old copies stay as unreferenced bytes. Only e_shoff,
// e_shentsize, e_shnum and e_shstrndx of the ELF header change. Raises
// std::runtime_error for a file it cannot write into.
std::vector<uint8_t> ElfWithResources(const std::vector<uint8_t>& Exe,
                                      const std::vector<plat::TResource>& Resources);

} // namespace vel
