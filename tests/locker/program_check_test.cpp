// What the locker says of a locked program's program part, against the stubs
// it carries: a locker built without one system's stub calls every program of
// that system "not this version's velstub", its own stub's bytes included.
#include "locker/program_check.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using locker::TTarget;

const std::string NotGenuine = "program: not this version's velstub (another version, or "
                               "changed): do not run it; open it with quorvel --open";

std::vector<uint8_t> StubOf(TTarget Target) {
    const std::string Path = Target == TTarget::tgLinux ? QVEL_VELSTUB : QVEL_WINDOWS_STUB;
    return plat::ReadFileBytes(Path);
}

struct TCase {
    const char* Name;
    TTarget Part;              // the system of the program part
    std::set<TTarget> Carried; // the stubs the locker was built with
    std::string Expected;
};

void PrintTo(const TCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class ProgramPartCases : public ::testing::TestWithParam<TCase> {};

TEST_P(ProgramPartCases, SaysWhatTheCarriedStubsVouchFor) {
    const TCase& C = GetParam();
    if (C.Part == TTarget::tgWindows && std::string(QVEL_WINDOWS_STUB).empty()) {
        GTEST_SKIP() << "this build made no Windows stub";
    }
    std::vector<uint8_t> Program = StubOf(C.Part);
    const auto PayloadOffset = static_cast<int64_t>(Program.size());
    Program.resize(Program.size() + 64, 0x5A);
    plat::TMemoryStream File(std::move(Program));
    const locker::TCarriedStub Carried =
        [&C](TTarget Target) -> std::optional<std::vector<uint8_t>> {
        if (C.Carried.count(Target) == 0) {
            return std::nullopt;
        }
        return StubOf(Target);
    };
    const locker::TProgramPart Part = locker::ProgramPartOf(File, PayloadOffset, Carried);
    EXPECT_EQ(Part.Line, C.Expected);
    EXPECT_EQ(Part.Genuine, C.Expected != NotGenuine);
}

const std::string Version = QVEL_VERSION;

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramPartCases,
    ::testing::Values(
        TCase{"LinuxWithBothStubs",
              TTarget::tgLinux,
              {TTarget::tgLinux, TTarget::tgWindows},
              "program: genuine velstub " + Version + " for Linux"},
        TCase{"LinuxWithNoStub", TTarget::tgLinux, {}, NotGenuine},
        TCase{"LinuxWithTheWindowsStubOnly", TTarget::tgLinux, {TTarget::tgWindows}, NotGenuine},
        TCase{"WindowsWithBothStubs",
              TTarget::tgWindows,
              {TTarget::tgLinux, TTarget::tgWindows},
              "program: genuine velstub " + Version + " for Windows"},
        TCase{"WindowsWithTheLinuxStubOnly", TTarget::tgWindows, {TTarget::tgLinux}, NotGenuine}),
    [](const ::testing::TestParamInfo<TCase>& Info) { return std::string(Info.param.Name); });

} // namespace
