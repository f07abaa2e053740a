// Windows locked programs under Wine: the Windows stub, the payload and the
// trailer open and extract; the icon written by the portable PE writer reads
// back with the system's resource calls (FindResourceW, LoadImageW), no image
// of the stub's own icon is left, and the payload after it still opens. A
// locked program made elsewhere (QVEL_LOCKED_ELSEWHERE, by the Linux locker)
// opens the same way.
#include "platform/plat_path.h"
#include "sfx/vel_build.h"
#include "sfx/vel_icon.h"
#include "sfx/vel_sfx.h"
#include "tests/sfx/windows/system_icon.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>
// <windows.h> makes these names macros; here they are the resource layer's.
#undef FindResource
#undef RT_ICON
#undef RT_GROUP_ICON
#undef RT_RCDATA

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qvel_test::FileBytes;
using qvel_test::PutFile;
using TBytes = std::vector<uint8_t>;

const std::string Stub = QVEL_VELSTUB;
const std::string ChosenIco = QVEL_PROBE_ICO;
constexpr int32_t Iter = 100000;

vel::TVelKeys Keys() {
    return vel::KeysFromPassphrases("first person", "second person");
}

std::string MakeSource(const qvel_test::TTempDir& T) {
    fs::create_directories(fs::u8path(T.Path() + "/src/inner/empty"));
    PutFile(T.Path() + "/src/a.txt", {'a', 'b', 'c'});
    TBytes Big(300000);
    for (size_t I = 0; I < Big.size(); ++I)
        Big[I] = static_cast<uint8_t>(I * 2654435761U >> 13);
    PutFile(T.Path() + "/src/inner/big.bin", Big);
    PutFile(T.Path() + "/src/inner/nothing", {});
    return T.Path() + "/src";
}

std::string Build(const std::string& Source, const std::string& Out, const std::string& Icon) {
    vel::BuildLockedProgram({.StubPath = Stub,
                             .Source = Source,
                             .OutputPath = Out,
                             .Cipher = "aes-256-gcm",
                             .Iterations = Iter,
                             .IconFile = Icon},
                            Keys());
    return Out;
}

uint32_t Get32(const TBytes& B, size_t At) {
    return B[At] | B[At + 1] << 8 | B[At + 2] << 16 | static_cast<uint32_t>(B[At + 3]) << 24;
}

// The images of an .ico file as its directory places them.
std::vector<TBytes> IcoImages(const TBytes& Ico) {
    std::vector<TBytes> Out;
    const size_t Count = Ico[4] | Ico[5] << 8;
    for (size_t I = 0; I < Count; ++I) {
        const size_t Entry = 6 + 16 * I;
        const uint32_t Len = Get32(Ico, Entry + 8), At = Get32(Ico, Entry + 12);
        Out.emplace_back(Ico.begin() + At, Ico.begin() + At + Len);
    }
    return Out;
}

// An .ico of the first Count images of another.
TBytes FirstImages(const TBytes& Ico, size_t Count) {
    const std::vector<TBytes> Images = IcoImages(Ico);
    TBytes Out(Ico.begin(), Ico.begin() + 6);
    Out[4] = static_cast<uint8_t>(Count);
    Out[5] = 0;
    uint32_t At = static_cast<uint32_t>(6 + 16 * Count);
    for (size_t I = 0; I < Count; ++I) {
        TBytes Entry(Ico.begin() + 6 + 16 * I, Ico.begin() + 6 + 16 * I + 16);
        for (int B = 0; B < 4; ++B)
            Entry[12 + B] = static_cast<uint8_t>(At >> (8 * B));
        Out.insert(Out.end(), Entry.begin(), Entry.end());
        At += static_cast<uint32_t>(Images[I].size());
    }
    for (size_t I = 0; I < Count; ++I)
        Out.insert(Out.end(), Images[I].begin(), Images[I].end());
    return Out;
}

// The program's icon as FindResourceW gives it back: the group, then each
// image it names.
struct TReadIcon {
    std::optional<TBytes> Group;
    std::vector<std::optional<TBytes>> Images;
};

TReadIcon ReadIcon(const std::string& Exe, size_t Count) {
    TReadIcon Out;
    Out.Group =
        plat::FindResource(Exe, plat::RT_GROUP_ICON, plat::TResName::Named(vel::MainIconName), 0);
    for (size_t I = 0; I < Count; ++I)
        Out.Images.push_back(plat::FindResource(
            Exe, plat::RT_ICON, plat::TResName::Numbered(static_cast<uint16_t>(I + 1)), 0));
    return Out;
}

// The icon reads back image by image, none of the stub's fourteen is left
// beyond the new count, and the system draws it.
void ExpectIconIs(const std::string& Exe, const std::string& Ico) {
    const vel::TIconFile Icon = vel::LoadIconFile(Ico);
    ASSERT_TRUE(Icon.Ok) << Icon.Message;
    const std::vector<TBytes> Images = IcoImages(Icon.Bytes);
    const TReadIcon Read = ReadIcon(Exe, 14);
    ASSERT_TRUE(Read.Group.has_value()) << Exe;
    EXPECT_EQ(*Read.Group, vel::BuildGroupIcon(Icon.Entries));
    for (size_t I = 0; I < Images.size(); ++I) {
        ASSERT_TRUE(Read.Images[I].has_value()) << "image " << I + 1;
        EXPECT_EQ(*Read.Images[I], Images[I]) << "image " << I + 1;
    }
    for (size_t I = Images.size(); I < 14; ++I)
        EXPECT_FALSE(Read.Images[I].has_value()) << "image " << I + 1 << " of the stub is left";
    for (const int Size : {16, 32, 48})
        EXPECT_TRUE(qvel_test::SystemLoadsMainIcon(Exe, Size)) << Size;
}

// The source's folder comes out under the destination as it went in.
void ExpectSameTree(const std::string& Extracted, const std::string& Source) {
    EXPECT_TRUE(qvel_test::TextTree(fs::u8path(Extracted)) ==
                qvel_test::TextTree(fs::u8path(Source)))
        << Extracted << " differs from " << Source;
}

TEST(SfxWindows, LockedProgramOfTheWindowsStubOpensAndExtracts) {
    const qvel_test::TTempDir T;
    const std::string Src = MakeSource(T);
    const std::string Out = Build(Src, T.Path() + "/locked.exe", "");

    const TBytes StubBytes = FileBytes(Stub), OutBytes = FileBytes(Out);
    ASSERT_GT(OutBytes.size(), StubBytes.size() + vel::TrailerLen);
    EXPECT_TRUE(std::equal(StubBytes.begin(), StubBytes.end(), OutBytes.begin()))
        << "without a chosen icon the stub goes in unchanged";
    const vel::TPayloadLocation At = vel::FindPayload(Out);
    ASSERT_TRUE(At.Found);
    EXPECT_EQ(At.Offset, static_cast<int64_t>(StubBytes.size()));
    EXPECT_EQ(At.Offset + At.Len + vel::TrailerLen, static_cast<int64_t>(OutBytes.size()));
    EXPECT_EQ(std::string(OutBytes.end() - 8, OutBytes.end()), vel::SfxMagic);
    EXPECT_EQ(vel::ReadPayloadMode(Out, At.Offset), vel::lmPassphrases);

    vel::ExtractPayload(Out, T.Path() + "/dest", Keys(), false, {});
    ExpectSameTree(T.Path() + "/dest/src", Src);

    // The locked program is still a program: the system loads its resources.
    EXPECT_TRUE(plat::FindResource(Out, plat::RT_RCDATA, plat::TResName::Named("LOCKPIC")));

    EXPECT_THROW(vel::ExtractPayload(Out, T.Path() + "/wrong",
                                     vel::KeysFromPassphrases("first person", "someone else"),
                                     false, {}),
                 vel::EVelWrongKey);
    EXPECT_FALSE(fs::exists(fs::u8path(T.Path() + "/wrong/a.txt")));
}

TEST(SfxWindows, ChosenIconReadsBackAndThePayloadAfterItOpens) {
    const qvel_test::TTempDir T;
    const std::string Src = MakeSource(T);
    const std::string Out = Build(Src, T.Path() + "/locked.exe", ChosenIco);

    ExpectIconIs(Out, ChosenIco);
    // The rest of the stub's resources stay.
    EXPECT_EQ(plat::FindResource(Out, plat::RT_RCDATA, plat::TResName::Named("LOCKPIC")),
              plat::FindResource(Stub, plat::RT_RCDATA, plat::TResName::Named("LOCKPIC")));
    const vel::TPayloadLocation At = vel::FindPayload(Out);
    ASSERT_TRUE(At.Found);
    vel::ExtractPayload(Out, T.Path() + "/dest", Keys(), false, {});
    ExpectSameTree(T.Path() + "/dest/src", Src);
    // The icon went into the copy: the stub itself is as it was.
    EXPECT_NE(ReadIcon(Stub, 1).Group, ReadIcon(Out, 1).Group);
}

TEST(SfxWindows, IconWrittenByThePortableWriterReadsBackWithTheSystemsCalls) {
    const qvel_test::TTempDir T;
    const TBytes Ico = FileBytes(ChosenIco);
    struct TCase {
        const char* What;
        size_t Images;
    };
    for (const TCase& C : {TCase{"all fourteen images", 14}, TCase{"one image", 1}}) {
        SCOPED_TRACE(C.What);
        const std::string Exe = T.Path() + "/copy.exe", IcoPath = T.Path() + "/chosen.ico";
        fs::copy_file(fs::u8path(Stub), fs::u8path(Exe), fs::copy_options::overwrite_existing);
        PutFile(IcoPath, FirstImages(Ico, C.Images));
        vel::ReplaceIcon(Exe, IcoPath);
        ExpectIconIs(Exe, IcoPath);
    }
}

TEST(SfxWindows, RefusedIconsLeaveTheProgramAsItWas) {
    const qvel_test::TTempDir T;
    const std::string Exe = T.Path() + "/copy.exe";
    fs::copy_file(fs::u8path(Stub), fs::u8path(Exe));
    const TBytes Before = FileBytes(Exe);
    struct TCase {
        const char* What;
        TBytes Ico;
    };
    const TBytes Ico = FileBytes(ChosenIco);
    for (const TCase& C :
         {TCase{"empty", {}}, TCase{"cut in its directory", TBytes(Ico.begin(), Ico.begin() + 20)},
          TCase{"an image past the end", TBytes(Ico.begin(), Ico.end() - 1)}}) {
        SCOPED_TRACE(C.What);
        PutFile(T.Path() + "/bad.ico", C.Ico);
        EXPECT_THROW(vel::ReplaceIcon(Exe, T.Path() + "/bad.ico"), std::runtime_error);
        EXPECT_EQ(FileBytes(Exe), Before);
    }
    // A program the writer cannot take: refused, the file untouched.
    PutFile(T.Path() + "/not.exe", {'M', 'Z', 0, 0});
    EXPECT_THROW(vel::ReplaceIcon(T.Path() + "/not.exe", ChosenIco), std::runtime_error);
    EXPECT_EQ(FileBytes(T.Path() + "/not.exe"), (TBytes{'M', 'Z', 0, 0}));
}

// A Windows locked program the Linux locker made, with the icon it was given
// and the passphrases of Keys(): the system reads its icon, and the stub's
// extraction opens it into the tree beside it.
TEST(SfxWindows, ProgramMadeByTheLinuxLockerOpens) {
    const char* Elsewhere = std::getenv("QVEL_LOCKED_ELSEWHERE");
    if (Elsewhere == nullptr) {
        GTEST_SKIP() << "QVEL_LOCKED_ELSEWHERE names no folder (tests/interop/linux_windows.sh)";
    }
    const std::string Dir = Elsewhere;
    const qvel_test::TTempDir T;
    ExpectIconIs(Dir + "/Report.exe", Dir + "/chosen.ico");
    EXPECT_EQ(
        vel::ReadPayloadMode(Dir + "/Report.exe", vel::FindPayload(Dir + "/Report.exe").Offset),
        vel::lmPassphrases);
    vel::ExtractPayload(Dir + "/Report.exe", T.Path() + "/dest", Keys(), false, {});
    ExpectSameTree(T.Path() + "/dest/Tree", Dir + "/Tree");
}

// A link planted in the target folder, where the payload has a folder of the
// same name, is refused, and nothing is written through it.
TEST(SfxWindows, ALinkPlantedInTheTargetIsRefused) {
    const qvel_test::TTempDir T;
    const std::string Planted = QVEL_PLANTED;
    fs::create_directories(fs::u8path(T.Path() + "/escape"));
    PutFile(T.Path() + "/escape/x.txt", {'x'});
    const std::string Out = Build(T.Path() + "/escape", T.Path() + "/locked.exe", "");
    try {
        vel::ExtractPayload(Out, Planted + "/target", Keys(), false, {});
        ADD_FAILURE() << "extracted through the link";
    } catch (const vel::EVelError& E) {
        EXPECT_STREQ(E.what(), "Refusing a path that escapes the target folder");
    }
    EXPECT_TRUE(fs::is_empty(fs::u8path(Planted + "/outside")));
}

// Hidden or System, as Explorer reads them (GetFileAttributesW).
bool ShownHidden(const fs::path& Path) {
    const DWORD Attributes = GetFileAttributesW(Path.c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES &&
           (Attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

// Names outside the ANSI code page (Cyrillic, Japanese, an emoji) and inside
// it (ü), through the core's API with "\" in the output path, as a Windows
// caller writes it: the extracted tree is the source's, and no file, folder
// or locked program stays Hidden. A control file made Hidden reads Hidden, so
// the check stands on a file system that keeps the attribute.
TEST(SfxWindows, NonAsciiNamesLockAndExtractWithTheirNormalAttributes) {
    const qvel_test::TTempDir T;
    const std::string Source = T.Path() + "/J\xC3\xBCrgen";
    fs::create_directories(fs::u8path(Source + "/\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0/leer"));
    PutFile(Source + "/Gr\xC3\xBC\xC3\x9F"
                     "e.txt",
            {'h', 'i'});
    PutFile(Source + "/\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0/"
                     "\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x94\x91.bin",
            TBytes(70000, 0x5a));
    const std::string OutFolder = T.Path() + "/J\xC3\xBCrgen \xC3\x96rdner";
    fs::create_directories(fs::u8path(OutFolder));
    const std::string Locked = OutFolder + "/Gr\xC3\xBC\xC3\x9F"
                                           "e.exe";
    Build(Source, plat::ShownPath(Locked), "");
    ASSERT_TRUE(fs::is_regular_file(fs::u8path(Locked)));

    const std::string Dest = T.Path() + "/Ziel \xC3\xA9t\xC3\xA9 \xE4\xB8\xAD";
    vel::ExtractPayload(plat::ShownPath(Locked), plat::ShownPath(Dest), Keys(), false, {});
    EXPECT_EQ(qvel_test::TextTree(fs::u8path(Dest + "/J\xC3\xBCrgen")),
              qvel_test::TextTree(fs::u8path(Source)));

    const fs::path Control = fs::u8path(T.Path() + "/control.txt");
    PutFile(T.Path() + "/control.txt", {'c'});
    ASSERT_TRUE(SetFileAttributesW(Control.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(ShownHidden(Control)) << "the file system keeps no Hidden attribute";

    EXPECT_FALSE(ShownHidden(fs::u8path(Locked)));
    size_t Seen = 0;
    for (const auto& E : fs::recursive_directory_iterator(fs::u8path(Dest))) {
        EXPECT_FALSE(ShownHidden(E.path())) << qvel_test::Utf8Of(E.path());
        ++Seen;
    }
    EXPECT_EQ(Seen, 5u);
}

} // namespace
