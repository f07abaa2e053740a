// Building a locked program: the stub (with the chosen icon), the payload
// locked from the source, then the trailer. Only the locker builds one, so it
// sits in a library of its own (vel_sfx_build) that the stub does not link.
#pragma once

#include "core/vel_core.h"
#include "sfx/vel_sfx.h"

#include <cstdint>
#include <string>

namespace vel {

// What a locked program is built from. The keys go apart, so that a struct
// handed around never holds a copy of them. Every member has its initializer,
// so that a designated initializer may leave out any of them.
struct TBuildOptions {
    std::string StubPath{};
    std::string Source{};
    std::string OutputPath{};
    std::string Cipher{};
    int32_t Iterations = 0;
    // The .ico file whose images replace the stub's icon; none when empty.
    std::string IconFile{};
    bool Compress = true;
    TVelProgress Progress{};
};

void BuildLockedProgram(const TBuildOptions& Options, TVelKeys Keys);

} // namespace vel
