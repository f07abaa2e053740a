// ReadResources over arbitrary files: the ELF section search of the resource
// layer, then the section decoder; then an update of the same file, which
// either fails or leaves a file that reads back with what it wrote, whether
// the section was written again in place or appended.
#include "fuzz/fuzz_common.h"
#include "platform/plat_res.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const fuzz::TScratch Scratch;
    const std::string Path = Scratch.WriteFile("program", Data, Size);
    try {
        plat::ReadResources(Path);
    } catch (const std::runtime_error&) {
    }
    plat::TResUpdateHandle Update = plat::BeginUpdateResource(Path, false);
    if (Update == nullptr) {
        return 0;
    }
    static const std::vector<uint8_t> Written = {'f', 'u', 'z', 'z'};
    const plat::TResName Name = plat::TResName::Named("FUZZ");
    const bool Put = plat::UpdateResource(Update, plat::RT_RCDATA, Name, 0, Written.data(),
                                          static_cast<uint32_t>(Written.size()));
    // Committed, the file must read, and hold what was written.
    if (plat::EndUpdateResource(Update, !Put) && Put &&
        plat::FindResource(Path, plat::RT_RCDATA, Name, 0) != Written) {
        std::abort();
    }
    return 0;
}
