// The Windows locker's lock run makes Linux programs too: the Linux stub it
// carries (VELSTUB_LINUX), byte for byte when no icon is chosen, the chosen
// icon written into its ELF resource section (none of the stub's own images
// left), then the same payload. With QVEL_LINUX_PROGRAM_OUT naming a folder
// that holds Tree and three.ico, the program is left there as Report.run for
// Linux to open (tests/interop/locked_programs_across.sh).
#include "locker/lock_run.h"
#include "platform/plat_res.h"
#include "sfx/vel_icon.h"
#include "sfx/vel_res_elf.h"
#include "sfx/vel_sfx.h"
#include "tests/locker/lock_request.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;
using locker::TTarget;

const std::string Pass1 = "first person";
const std::string Pass2 = "second person";

std::string MakeTree(const std::string& Root) {
    fs::create_directories(fs::u8path(Root + "/Tree/inner/empty"));
    qvel_test::PutFile(Root + "/Tree/a.txt", {'a', 'b', 'c'});
    qvel_test::PutFile(Root + "/Tree/inner/big.bin", TBytes(200000, 0x5A));
    return Root + "/Tree";
}

locker::TLockRequest LinuxRequest(const std::string& Source, const std::string& Output,
                                  const std::string& Icon) {
    locker::TLockRequest Request = qvel_test::LockRequest(Source, Output, "Report", Pass1, Pass2);
    Request.IconFile = Icon;
    Request.Target = TTarget::tgLinux;
    Request.Autorun = true;
    return Request;
}

// The part of a locked program before its payload.
TBytes StubPart(const std::string& Program) {
    const TBytes All = qvel_test::FileBytes(Program);
    return {All.begin(), All.begin() + vel::FindPayload(Program).Offset};
}

// The stub the locker carries for Target, read through the stream that holds
// it (the file is open without sharing).
TBytes Carried(TTarget Target) {
    const std::unique_ptr<plat::TFileStream> Stub = locker::ExtractStubToTemp(Target);
    Stub->Seek(0, plat::TSeekOrigin::soBeginning);
    return plat::ReadToEnd(*Stub);
}

TEST(LockRunWindows, MakesALinuxProgramWithTheChosenIcon) {
    const qvel_test::TTempDir T;
    const char* Out = std::getenv("QVEL_LINUX_PROGRAM_OUT");
    const std::string Dir = Out != nullptr ? std::string(Out) : T.Path();
    const std::string Source = Out != nullptr ? Dir + "/Tree" : MakeTree(Dir);
    const std::string Icon = Out != nullptr ? Dir + "/three.ico" : std::string(QVEL_PROBE_ICO);
    const std::string Program =
        locker::CheckedOutputPath(Source, Dir + "/Report", TTarget::tgLinux);
    EXPECT_EQ(fs::u8path(Program).filename(), "Report.run");

    const locker::TLockReport Report = locker::RunLock(LinuxRequest(Source, Program, Icon));
    EXPECT_FALSE(Report.AutorunWritten) << "autorun.inf is for Windows programs";
    EXPECT_FALSE(fs::exists(fs::u8path(Dir + "/autorun.inf")));

    const TBytes Stub = StubPart(Program);
    ASSERT_GE(Stub.size(), 4u);
    EXPECT_EQ(TBytes(Stub.begin(), Stub.begin() + 4), (TBytes{0x7F, 'E', 'L', 'F'}));
    const vel::TIconFile Chosen = vel::LoadIconFile(Icon);
    ASSERT_TRUE(Chosen.Ok) << Chosen.Message;
    const std::vector<plat::TResource> Resources = vel::ElfResources(Stub);
    EXPECT_EQ(plat::FindResource(Resources, plat::RT_GROUP_ICON,
                                 plat::TResName::Named(vel::MainIconName), 0),
              vel::BuildGroupIcon(Chosen.Entries));
    size_t Images = 0;
    for (const plat::TResource& R : Resources) {
        Images += R.Type == plat::RT_ICON ? 1 : 0;
    }
    EXPECT_EQ(Images, Chosen.Entries.size()) << "no image of the stub's own icon is left";
    EXPECT_TRUE(
        plat::FindResource(Resources, plat::RT_RCDATA, plat::TResName::Named("LOCKPIC"), 0));

    vel::ExtractPayload(Program, T.Path() + "/opened", vel::KeysFromPassphrases(Pass1, Pass2),
                        false, {});
    EXPECT_EQ(qvel_test::TextTree(fs::u8path(T.Path() + "/opened/Tree")),
              qvel_test::TextTree(fs::u8path(Source)));
}

TEST(LockRunWindows, WithoutAnIconTheLinuxStubGoesInByteForByte) {
    const qvel_test::TTempDir T;
    const std::string Source = MakeTree(T.Path());
    const std::string Program = T.Path() + "/plain.run";
    locker::RunLock(LinuxRequest(Source, Program, ""));
    const TBytes Linux = Carried(TTarget::tgLinux);
    EXPECT_EQ(StubPart(Program), Linux);
    EXPECT_NE(Linux, Carried(TTarget::tgWindows)) << "this system's stub is the Windows one";
}

} // namespace
