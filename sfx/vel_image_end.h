// Where the program part of an executable ends: what its own headers say it
// is made of, read without loading it. A locked program is that part, then a
// payload and its trailer; a file of other length without a trailer was cut.
#pragma once

#include "platform/plat_stream.h"

#include <cstdint>
#include <optional>

namespace vel {

// The end, in bytes from the start, of the ELF (its segments, its sections,
// ".qvelres" among them, and its section table) or PE (its headers, its
// sections, its symbols and its certificates) image in File; nothing when
// File is neither or its headers cannot be read. Moves File's position.
std::optional<int64_t> ImageEnd(plat::TStream& File);

} // namespace vel
