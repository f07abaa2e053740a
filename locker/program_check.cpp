/*
 * Judges the program part of a locked file, the bytes ahead of its payload, by comparing it with a
 * stub the locker carries. The opening bytes choose the system, Carried supplies that system's
 * stub, and the whole part is then read and compared, its icon aside. An unknown system, a missing
 * stub, an oversized part or a difference all end in the same negative answer.
 */
#include "locker/program_check.h"

#include "locker/lock_run.h"
#include "platform/plat_elf.h"
#include "platform/plat_res.h"
#include "sfx/vel_res_pe.h"
#include "sfx/vel_stub_check.h"

#include <optional>

#ifndef QVEL_VERSION
#define QVEL_VERSION "unknown"
#endif

namespace locker {

namespace {

// The system a program part is for, by its first bytes; none for neither.
std::optional<TTarget> KindOf(const std::vector<uint8_t>& Head) {
    if (plat::elf::LooksLikeElf(Head))
        return TTarget::tgLinux;
    if (vel::LooksLikePe(Head))
        return TTarget::tgWindows;
    return std::nullopt;
}

bool IsGenuine(plat::TStream& File, int64_t PayloadOffset, const std::vector<uint8_t>& Stub) {
    // The bound comes before the allocation, so an offset far beyond what the stub allows costs no
    // memory and no reading.
    if (static_cast<uint64_t>(PayloadOffset) > vel::MaxProgramPartOf(Stub.size()))
        return false;
    std::vector<uint8_t> Part(static_cast<size_t>(PayloadOffset));
    File.SetPosition(0);
    if (!Part.empty())
        File.ReadBuffer(Part.data(), static_cast<int32_t>(Part.size()));
    return vel::IsStubWithIcon(Stub, Part);
}

} // namespace

TProgramPart ProgramPartOf(plat::TStream& File, int64_t PayloadOffset,
                           const TCarriedStub& Carried) {
    std::vector<uint8_t> Head(64);
    File.SetPosition(0);
    // A short file gives fewer bytes than asked: one of 20 bytes leaves Head at 20, not padded
    // with zeros.
    Head.resize(static_cast<size_t>(File.Read(Head.data(), static_cast<int32_t>(Head.size()))));
    // Payload bytes must not help choose the system: with PayloadOffset 10, only the first 10 of
    // 64 bytes stay.
    if (PayloadOffset < static_cast<int64_t>(Head.size()))
        Head.resize(static_cast<size_t>(PayloadOffset));
    const std::optional<TTarget> Target = KindOf(Head);
    if (Target) {
        const std::optional<std::vector<uint8_t>> Stub = Carried(*Target);
        if (Stub && IsGenuine(File, PayloadOffset, *Stub))
            return {true, std::string("program: genuine velstub ") + QVEL_VERSION + " for " +
                              (*Target == TTarget::tgWindows ? "Windows" : "Linux")};
    }
    return {false, "program: not this version's velstub (another version, or changed): do not "
                   "run it; open it with quorvel --open"};
}

TProgramPart ProgramPartOf(plat::TStream& File, int64_t PayloadOffset) {
    return ProgramPartOf(File, PayloadOffset, [](TTarget Target) {
        return plat::FindSelfResource(plat::RT_RCDATA,
                                      plat::TResName::Named(StubResourceFor(Target)));
    });
}

std::string ProgramPartLine(plat::TStream& File, int64_t PayloadOffset) {
    return ProgramPartOf(File, PayloadOffset).Line;
}

} // namespace locker
