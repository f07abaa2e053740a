// LoadIconFile over arbitrary files: an accepted icon's images all lie inside
// the file, and a refusal always carries a message.
#include "fuzz/fuzz_common.h"
#include "sfx/vel_icon.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const fuzz::TScratch Scratch;
    const std::string Path = Scratch.WriteFile("icon.ico", Data, Size);
    const vel::TIconFile I = vel::LoadIconFile(Path);
    if (!I.Ok) {
        if (I.Message.empty()) {
            std::abort();
        }
        return 0;
    }
    if (!I.Message.empty() || I.Bytes.size() != Size || I.Entries.empty() ||
        I.Entries.size() > static_cast<size_t>(vel::MaxIconImages)) {
        std::abort();
    }
    for (const vel::TIcoEntry& E : I.Entries) {
        if (E.BytesInRes == 0 || uint64_t{E.ImageOffset} + E.BytesInRes > Size) {
            std::abort();
        }
    }
    return 0;
}
