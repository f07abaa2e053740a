#include "sfx/vel_stub_check.h"

#include "platform/plat_elf.h"
#include "sfx/vel_icon.h"
#include "sfx/vel_res_elf.h"
#include "sfx/vel_res_pe.h"

#include <exception>
#include <optional>

namespace vel {

namespace {

// The resources of Part read as a program of Stub's kind; none when Part is
// of another kind or cannot be read.
std::optional<std::vector<plat::TResource>> ResourcesLike(const oru::TBytes& Stub,
                                                          const oru::TBytes& Part) {
    try {
        if (plat::elf::LooksLikeElf(Stub) && plat::elf::LooksLikeElf(Part))
            return ElfResources(Part);
        if (LooksLikePe(Stub) && LooksLikePe(Part))
            return PeResources(Part);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace

uint64_t MaxProgramPartOf(uint64_t StubSize) {
    // The ELF writer may leave the old section behind and append a new one
    // with the largest icon; the PE writer only replaces its section.
    return 2 * StubSize + 2 * static_cast<uint64_t>(MaxIconFileSize);
}

bool IsStubWithIcon(const oru::TBytes& Stub, const oru::TBytes& Part) {
    if (Part == Stub)
        return true;
    if (Part.size() > MaxProgramPartOf(Stub.size()))
        return false;
    const std::optional<std::vector<plat::TResource>> Resources = ResourcesLike(Stub, Part);
    if (!Resources)
        return false;
    std::optional<oru::TBytes> Ico = MainIconFile(*Resources);
    if (!Ico)
        return false;
    const TIconFile Icon = IconOfBytes(std::move(*Ico));
    if (!Icon.Ok)
        return false;
    try {
        return WithMainIcon(Stub, Icon) == Part;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace vel
