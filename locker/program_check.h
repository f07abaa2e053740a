// What the locker says of a locked file it opens as data, before any key is
// asked: whether its program part is an unchanged stub of this version, its
// icon aside, compared with the stubs the locker carries. The stub's own
// --info cannot say this: a program cannot vouch for itself.
#pragma once

#include "locker/lock_run.h"
#include "platform/plat_stream.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace locker {

struct TProgramPart {
    bool Genuine = false;
    // "program: genuine velstub VERSION for Linux" (or "for Windows"), or
    // "program: not this version's velstub (another version, or changed):
    // do not run it; open it with quorvel --open".
    std::string Line;
};

// The stub the locker carries for a system; none when it was built without
// that system's stub.
using TCarriedStub = std::function<std::optional<std::vector<uint8_t>>(TTarget)>;

// What the bytes of File before its payload at PayloadOffset are, compared
// with the stubs that Carried gives: a program of a system whose stub is not
// carried is never called genuine. Moves File's position.
TProgramPart ProgramPartOf(plat::TStream& File, int64_t PayloadOffset, const TCarriedStub& Carried);

// The same, compared with the stubs among the running locker's resources.
TProgramPart ProgramPartOf(plat::TStream& File, int64_t PayloadOffset);

// Its line alone, as the command line says it.
std::string ProgramPartLine(plat::TStream& File, int64_t PayloadOffset);

} // namespace locker
