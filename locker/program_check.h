// What the locker says of a locked file it opens as data, before any key is
// asked: whether its program part is an unchanged stub of this version, its
// icon aside, compared with the stubs the locker carries. The stub's own
// --info cannot say this: a program cannot vouch for itself.
#pragma once

#include "platform/plat_stream.h"

#include <cstdint>
#include <string>

namespace locker {

struct TProgramPart {
    bool Genuine = false;
    // "program: genuine velstub VERSION for Linux" (or "for Windows"), or
    // "program: not this version's velstub (another version, or changed):
    // do not run it; open it with quorvel --open".
    std::string Line;
};

// What the bytes of File before its payload at PayloadOffset are. Moves
// File's position.
TProgramPart ProgramPartOf(plat::TStream& File, int64_t PayloadOffset);

// Its line alone, as the command line says it.
std::string ProgramPartLine(plat::TStream& File, int64_t PayloadOffset);

} // namespace locker
