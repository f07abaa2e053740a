// FindPayload and ReadPayloadMode over arbitrary files. A payload found must
// lie inside the file; reading its mode may only refuse with the core's error
// or a short read.
#include "fuzz/fuzz_common.h"
#include "sfx/vel_sfx.h"

#include <cstdlib>

namespace {

void ReadMode(const std::string& Path, int64_t Offset) {
    try {
        const vel::TVelMode M = vel::ReadPayloadMode(Path, Offset);
        if (M != vel::lmPassphrases && M != vel::lmKeyFile && M != vel::lmPeople) {
            std::abort();
        }
    } catch (const vel::EVelError&) {
    } catch (const plat::EReadError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const fuzz::TScratch Scratch;
    const std::string Path = Scratch.WriteFile("locked.exe", Data, Size);
    const vel::TPayloadLocation L = vel::FindPayload(Path);
    if (!L.Found) {
        if (L.Offset != 0 || L.Len != 0) {
            std::abort();
        }
        ReadMode(Path, 0);
        return 0;
    }
    const auto S = static_cast<int64_t>(Size);
    if (L.Len < 51 || L.Offset < 0 || L.Offset + L.Len + vel::TrailerLen != S) {
        std::abort();
    }
    ReadMode(Path, L.Offset);
    return 0;
}
