// ReadResources over arbitrary files: the ELF section search of the resource
// layer, then the section decoder.
#include "fuzz/fuzz_common.h"
#include "platform/plat_res.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const fuzz::TScratch Scratch;
    const std::string Path = Scratch.WriteFile("program", Data, Size);
    try {
        plat::ReadResources(Path);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
