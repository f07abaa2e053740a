// ReadResources over arbitrary files: the ELF section search of the resource
// layer, then the section decoder; then the icon writer's ELF half on the same
// bytes, which either refuses them or gives a program that reads back with
// what it wrote, whether the section was written again in place or appended.
#include "fuzz/fuzz_common.h"
#include "platform/plat_res.h"
#include "sfx/vel_res_elf.h"

#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const fuzz::TScratch Scratch;
    const std::string Path = Scratch.WriteFile("program", Data, Size);
    try {
        plat::ReadResources(Path);
    } catch (const std::runtime_error&) {
    }
    const std::vector<uint8_t> Exe(Data, Data + Size);
    std::vector<plat::TResource> Resources;
    try {
        Resources = vel::ElfResources(Exe);
    } catch (const std::runtime_error&) {
        return 0;
    }
    static const std::vector<uint8_t> Written = {'f', 'u', 'z', 'z'};
    const plat::TResName Name = plat::TResName::Named("FUZZ");
    plat::PutResource(Resources, {plat::RT_RCDATA, Name, 0, Written});
    std::vector<uint8_t> Changed;
    try {
        Changed = vel::ElfWithResources(Exe, Resources);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // Written, the program must read, and hold what was written.
    const std::string Out = Scratch.WriteFile("changed", Changed.data(), Changed.size());
    if (plat::FindResource(Out, plat::RT_RCDATA, Name, 0) != Written) {
        std::abort();
    }
    return 0;
}
