// The PE resource writer on the Windows stub this build carries: it reads the
// stub's resources, writes them back stable (a second rewrite changes no
// byte), keeps every section before the resources and the program's entry,
// and refuses or reads within bounds whatever damage is done to the headers.
// The icon as Windows and wrestool see it: tests/interop/windows_program.py.
#include "platform/plat_bytes.h"
#include "sfx/vel_icon.h"
#include "sfx/vel_res_pe.h"
#include "tests/sfx/sfx_test_util.h"

#include <gtest/gtest.h>

#include <random>

using namespace sfxtest;
using plat::TResName;
using plat::TResource;

namespace {

const std::string WindowsStub = QVEL_WINDOWS_STUB;

uint32_t Lfanew(const Bytes& B) {
    return Get32(B, 0x3C);
}

TEST(PeResources, TheStubsOwnAreRead) {
    const std::vector<TResource> R = vel::PeResources(ReadFile(WindowsStub));
    size_t Images = 0;
    for (const TResource& X : R)
        Images += X.Type == plat::RT_ICON ? 1 : 0;
    EXPECT_EQ(Images, 14u);
    EXPECT_TRUE(plat::FindResource(R, plat::RT_GROUP_ICON, TResName::Named("MAINICON"), 0));
    EXPECT_TRUE(plat::FindResource(R, plat::RT_RCDATA, TResName::Named("LOCKPIC"), 0));
    EXPECT_TRUE(plat::FindResource(R, 24, TResName::Numbered(1), 0)) << "the manifest";
    EXPECT_TRUE(plat::FindResource(R, 16, TResName::Numbered(1), 0)) << "the version block";
}

TEST(PeResources, RewritingIsStableAndLeavesTheProgramBeforeTheResources) {
    const Bytes Stub = ReadFile(WindowsStub);
    const std::vector<TResource> R = vel::PeResources(Stub);
    const Bytes Once = vel::PeWithResources(Stub, R);
    EXPECT_EQ(vel::PeResources(Once), R);
    EXPECT_EQ(vel::PeWithResources(Once, R), Once) << "a second rewrite changes nothing";
    // The headers up to the section table's resource entry, and every section
    // before it, are the linker's: the entry point, the code and the imports.
    const size_t Opt = Lfanew(Stub) + 24;
    EXPECT_EQ(Get32(Once, Opt + 16), Get32(Stub, Opt + 16)) << "AddressOfEntryPoint";
    const size_t RsrcRaw = [&] {
        const size_t Table = Opt + Get16(Stub, Lfanew(Stub) + 20);
        for (size_t i = 0; i < Get16(Stub, Lfanew(Stub) + 6); ++i)
            if (std::string(reinterpret_cast<const char*>(&Stub[Table + 40 * i]), 5) == ".rsrc")
                return size_t{Get32(Stub, Table + 40 * i + 20)};
        return size_t{0};
    }();
    ASSERT_GT(RsrcRaw, 0u);
    const size_t HeadersEnd = Get32(Stub, Opt + 60);
    EXPECT_EQ(Bytes(Once.begin() + static_cast<long>(HeadersEnd),
                    Once.begin() + static_cast<long>(RsrcRaw)),
              Bytes(Stub.begin() + static_cast<long>(HeadersEnd),
                    Stub.begin() + static_cast<long>(RsrcRaw)));
}

TEST(PeResources, WhatNoResourceSectionCanHoldIsRefused) {
    const Bytes Stub = ReadFile(WindowsStub);
    const std::pair<const char*, std::vector<TResource>> Cases[] = {
        {"the same resource twice, names folded",
         {{plat::RT_RCDATA, TResName::Named("A"), 0, {1}},
          {plat::RT_RCDATA, TResName::Named("a"), 0, {2}}}},
    };
    for (const auto& [What, Resources] : Cases)
        EXPECT_THROW(vel::PeWithResources(Stub, Resources), std::runtime_error) << What;
    Bytes Signed = Stub;
    Put32(Signed, Lfanew(Stub) + 24 + 112 + 8 * 4, 0x1000); // the certificate table
    Put32(Signed, Lfanew(Stub) + 24 + 112 + 8 * 4 + 4, 8);
    EXPECT_THROW(vel::PeWithResources(Signed, vel::PeResources(Stub)), std::runtime_error);
    EXPECT_THROW(vel::PeResources(ReadFile(QVEL_PROBE)), std::runtime_error) << "an ELF file";
}

TEST(PeResources, DamagedHeadersAreRefusedOrReadWithinBounds) {
    const Bytes Stub = ReadFile(WindowsStub);
    const vel::TIconFile Icon = vel::LoadIconFile(QVEL_PROBE_ICO);
    ASSERT_TRUE(Icon.Ok);
    const size_t Headers = Get32(Stub, Lfanew(Stub) + 24 + 60);
    std::mt19937 Rng(30);
    for (int Round = 0; Round < 300; ++Round) {
        Bytes B = Stub;
        for (int k = 0; k < 1 + Round % 3; ++k)
            B[Rng() % Headers] = static_cast<uint8_t>(Rng());
        try {
            vel::WithMainIcon(B, Icon);
        } catch (const std::runtime_error&) {
        }
    }
    for (const size_t Cut : {size_t{0}, size_t{1}, size_t{0x40}, Headers / 2, Headers})
        EXPECT_THROW(vel::PeResources(Bytes(Stub.begin(), Stub.begin() + static_cast<long>(Cut))),
                     std::runtime_error)
            << Cut;
}

} // namespace
