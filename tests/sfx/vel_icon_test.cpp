// Reading .ico files and writing them into an executable as its main icon.
#include "sfx/vel_icon.h"

#include "platform/plat_res.h"
#include "sfx/vel_build.h"
#include "sfx/vel_sfx.h"
#include "tests/sfx/sfx_test_util.h"
#include "tests/support/icon_images.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>

using namespace sfxtest;
using plat::RT_GROUP_ICON;
using plat::RT_ICON;
using plat::TResName;

namespace {

// The tests change copies of Probe in a scratch folder and leave Probe itself alone, since later
// tests copy it again.
const std::string Probe = QVEL_PROBE;
const std::string Reader = QVEL_RES_READER;

// These are compared whole with what the loader reports, so a change of wording there has to be
// made here too.
const char* const NotFound = "The icon file was not found.";
const char* const TooLarge = "That icon file is too large.";
const char* const NotIco = "That is not an .ico file.";
const char* const Damaged = "The icon file is damaged.";

// One image of Size bytes at Offset, in a file of FileLen bytes.
Bytes OneImage(uint32_t Size, uint32_t Offset, size_t FileLen) {
    // The filler makes the image data non-zero, and the first 22 bytes are then cleared for the
    // 6-byte header and one 16-byte entry. FileLen must therefore be at least 22.
    Bytes B(FileLen, 0xAB);
    std::fill(B.begin(), B.begin() + 22, 0);
    Put16(B, 2, 1);
    Put16(B, 4, 1);
    // Size and Offset are written as given, without a check against FileLen, so that a case can
    // point outside the file.
    Put32(B, 6 + 8, Size);
    Put32(B, 6 + 12, Offset);
    return B;
}

// Only the three header words are set and any directory entries stay zero. Len must be at least 6,
// because Put16 does not check its range.
Bytes WithHeader(uint16_t Reserved, uint16_t Type, uint16_t Count, size_t Len) {
    Bytes B(Len, 0);
    Put16(B, 0, Reserved);
    Put16(B, 2, Type);
    Put16(B, 4, Count);
    return B;
}

// Gives an empty optional when Exe has no such resource, which the tests use to show that an image
// is gone.
std::optional<Bytes> Res(const std::string& Exe, uint16_t Type, const TResName& Name) {
    return plat::FindResource(Exe, Type, Name, 0);
}

} // namespace

TEST(IconLoad, RefusalsCarryTheirMessage) {
    TScratch T;
    constexpr size_t MiB8 = 8388608;
    Bytes Partial = MakeIco(3);
    // Entry 1 starts at 6 + 16 = 22 and its size field is 8 bytes further on, at 30. The first
    // image stays good, so the refusal has to come from the second.
    Put32(Partial, 6 + 16 * 1 + 8, 0); // the second image has no data
    struct TCase {
        const char* What;
        std::optional<Bytes> File; // none: no file at all
        const char* Message;
        // True where the file was read and then refused. A missing or oversized file leaves Bytes
        // empty.
        bool KeepsBytes;
        // Counts the entries taken up to and including the one that is refused: Partial fails at
        // its second, so 2. A bad header or a cut-off directory gives 0.
        size_t Entries;
    };
    // The rows sit just past a limit. 22 bytes is the smallest file with one entry, so 21 is
    // refused. The file with count 65 is 6 + 1040 + 100 = 1146 bytes, long enough for its
    // directory, so it is the count that is refused. Three entries need 54 bytes and that file has
    // 46. An image of 11 bytes at 90 ends at 101 in a file of 100.
    const TCase Cases[] = {
        {"missing", std::nullopt, NotFound, false, 0},
        {"21 bytes", WithHeader(0, 1, 1, 21), NotIco, true, 0},
        {"a cursor (type 2)", WithHeader(0, 2, 1, 22), NotIco, true, 0},
        {"reserved header word", WithHeader(1, 1, 1, 22), NotIco, true, 0},
        {"count 0", WithHeader(0, 1, 0, 22), NotIco, true, 0},
        {"count 65", WithHeader(0, 1, 65, 6 + 16 * 65 + 100), NotIco, true, 0},
        {"count 3 ending inside the third entry", WithHeader(0, 1, 3, 6 + 16 * 2 + 8), Damaged,
         true, 0},
        {"an image without data", Partial, Damaged, true, 2},
        {"an image one byte past the end", OneImage(11, 90, 100), Damaged, true, 1},
        // 0xFFFFFFF0 + 0x20 is 0x10 modulo 2^32, which would lie inside the file
        {"offset and size over 4 GiB", OneImage(0x20, 0xFFFFFFF0, 100), Damaged, true, 1},
        {"8 MiB + 1", OneImage(100, 22, MiB8 + 1), TooLarge, false, 0},
    };
    for (const auto& C : Cases) {
        const std::string Path = T / "icon.ico";
        // Clears the file of the row before, so that a row without a file finds none wherever it
        // stands in the table. Removing a file that is not there is no error.
        fs::remove(Path);
        if (C.File)
            WriteFile(Path, *C.File);
        const vel::TIconFile F = vel::LoadIconFile(Path);
        EXPECT_FALSE(F.Ok) << C.What;
        EXPECT_EQ(F.Message, C.Message) << C.What;
        // File is dereferenced only when KeepsBytes is set, so a row without a file must have it
        // false.
        EXPECT_EQ(F.Bytes, C.KeepsBytes ? *C.File : Bytes{}) << C.What;
        EXPECT_EQ(F.Entries.size(), C.Entries) << C.What;
        const vel::TIconVerdict V = vel::CheckIconFile(Path);
        EXPECT_FALSE(V.Ok);
        EXPECT_EQ(V.Message, C.Message);
    }
    EXPECT_EQ(vel::LoadIconFile(T.Path()).Message, NotFound); // a folder
}

TEST(IconLoad, AcceptsImagesToTheLastByteAnd8MiBExactly) {
    TScratch T;
    struct TCase {
        const char* What;
        Bytes File;
    };
    // The accepted side of the same limits. MakeIco(3) has images of 40, 43 and 46 bytes after a
    // 54-byte directory, so the last one ends at 183, the length of the file.
    const TCase Cases[] = {
        {"last image ends at the last byte", MakeIco(3)},
        {"64 images, non-zero reserved bytes", MakeIco(64, 0x5C)},
        {"exactly 8 MiB", OneImage(8388608 - 22, 22, 8388608)},
    };
    for (const auto& C : Cases) {
        const std::string Path = T / "icon.ico";
        WriteFile(Path, C.File);
        const vel::TIconFile F = vel::LoadIconFile(Path);
        // Stops the test here, as the lines below read the last entry and need the list to be
        // filled.
        ASSERT_TRUE(F.Ok) << C.What << ": " << F.Message;
        EXPECT_EQ(F.Message, "");
        EXPECT_EQ(F.Bytes, C.File);
        ASSERT_EQ(F.Entries.size(), Get16(C.File, 4));
        const vel::TIcoEntry& Last = F.Entries.back();
        const size_t E = 6 + 16 * (F.Entries.size() - 1);
        EXPECT_EQ(Last.Reserved, C.File[E + 3]);
        EXPECT_EQ(Last.BitCount, Get16(C.File, E + 6));
        EXPECT_EQ(Last.BytesInRes, Get32(C.File, E + 8));
        // Widened to 64 bits so the sum cannot wrap. It holds for these rows because in all of
        // them the last image ends the file.
        EXPECT_EQ(uint64_t{Last.ImageOffset} + Last.BytesInRes, C.File.size()) << C.What;
        EXPECT_TRUE(vel::CheckIconFile(Path).Ok);
    }
}

TEST(IconLoad, ImagesLargerThanAnyIconAreRefusedFromTheirHeader) {
    using qvel_test::BlackPng;
    using qvel_test::IconDib;
    TScratch T;
    // Width and height as the image's own header states them; the directory
    // entry says 256 (0) for every one, as it would for a real 256-pixel icon.
    Bytes TallDib = IconDib(16, 16);
    // The height field is at byte 8 of the DIB header, and in an icon it counts the colour rows
    // and the mask rows together. So 514 stands for an image 257 rows tall, one too many.
    Put32(TallDib, 8, 2 * 257);
    Bytes TopDown = IconDib(16, 16);
    // A negative height marks rows stored top-down. -600 means 300 rows, so the check has to use
    // the magnitude; a plain "greater than" test would let it pass.
    Put32(TopDown, 8, static_cast<uint32_t>(-2 * 300));
    struct TCase {
        const char* What;
        Bytes Image;
        bool Ok;
    };
    // Images of 256 pass and 257 fail, for width and height apart. Data that is neither format
    // states no size that could be judged, and is accepted.
    const TCase Cases[] = {
        {"PNG 256 x 256", BlackPng(256, 256), true},
        {"PNG 257 wide", BlackPng(257, 16), false},
        {"PNG 257 tall", BlackPng(16, 257), false},
        {"PNG 16384 x 16384", BlackPng(16384, 16384), false},
        {"DIB 256 x 256", IconDib(256, 256), true},
        {"DIB 257 wide", IconDib(257, 1), false},
        {"DIB 257 tall", TallDib, false},
        {"DIB 300 tall, stored top-down", TopDown, false},
        {"neither PNG nor DIB", Bytes(64, 0x33), true},
    };
    for (const auto& C : Cases) {
        const std::string Ico = T / "icon.ico";
        // The image under test comes second, after a good one, so a loader that looked only at the
        // first would fail here. Both entries are listed whether or not the file is accepted.
        WriteFile(Ico, qvel_test::IcoFile({{IconDib(16, 16), 16, 16}, {C.Image, 256, 256}}));
        const vel::TIconFile F = vel::LoadIconFile(Ico);
        EXPECT_EQ(F.Ok, C.Ok) << C.What;
        EXPECT_EQ(F.Message, C.Ok ? "" : Damaged) << C.What;
        EXPECT_EQ(F.Entries.size(), 2u) << C.What;
        const vel::TIconVerdict V = vel::CheckIconFile(Ico);
        EXPECT_EQ(V.Ok, C.Ok) << C.What;
        EXPECT_EQ(V.Message, F.Message) << C.What;
    }

    // The builder refuses it too, and leaves nothing behind.
    WriteFile(T / "huge.ico", qvel_test::IcoFile({{BlackPng(16384, 16384), 256, 256}}));
    fs::create_directory(T / "src");
    WriteText(T / "src/a.txt", "a");
    // Taken after all the inputs are written, so that any output or temporary file the failed
    // build left in this folder would show as a difference.
    const auto Names = T.Names();
    try {
        vel::BuildLockedProgram({.StubPath = Probe,
                                 .Source = T / "src",
                                 .OutputPath = T / "locked.run",
                                 .Cipher = "aes-256-gcm",
                                 .Iterations = 100000,
                                 .IconFile = T / "huge.ico"},
                                vel::KeysFromPassphrases("one", "two"));
        ADD_FAILURE() << "built";
    } catch (const std::runtime_error& E) {
        EXPECT_EQ(std::string(E.what()), Damaged);
    }
    EXPECT_EQ(T.Names(), Names);
}

TEST(IconReplace, GroupAndImagesAreWrittenAsTheIconFileHoldsThem) {
    TScratch T;
    const auto Before = plat::ReadResources(Probe);
    // The stub has 14 images, so 1 makes the set shrink and 64 makes it grow.
    for (const int Count : {1, 64}) {
        // A fresh copy for each count, so the second turn starts from the stub's 14 images again
        // and not from the first turn's result.
        const std::string Exe = CopyTo(Probe, T / "probe");
        const std::string Ico = T / "new.ico";
        const Bytes File = MakeIco(Count, 0x77);
        WriteFile(Ico, File);
        vel::ReplaceIcon(Exe, Ico);

        const Bytes Group = *Res(Exe, RT_GROUP_ICON, TResName::Named("MAINICON"));
        // A group entry is 14 bytes where a file entry is 16: the 4-byte file offset gives way to
        // a 2-byte resource number. One image gives 20 bytes, 64 give 902.
        ASSERT_EQ(Group.size(), 6u + 14u * static_cast<size_t>(Count));
        for (int i = 0; i < Count; ++i) {
            const size_t G = 6 + 14 * static_cast<size_t>(i), E = 6 + 16 * static_cast<size_t>(i);
            EXPECT_EQ(Bytes(Group.begin() + G, Group.begin() + G + 3),
                      Bytes(File.begin() + E, File.begin() + E + 3));
            EXPECT_EQ(Group[G + 3], 0); // the file's reserved byte is 0x77
            // Images are numbered from 1 in the order of the file, and the group refers to them by
            // that number.
            EXPECT_EQ(Get16(Group, G + 12), i + 1);
            const uint32_t Size = Get32(File, E + 8), Offset = Get32(File, E + 12);
            EXPECT_EQ(Res(Exe, RT_ICON, TResName::Numbered(static_cast<uint16_t>(i + 1))),
                      Bytes(File.begin() + Offset, File.begin() + Offset + Size));
        }
        // None of the stub's own 14 images is left beyond the new count, as
        // nothing would show it; every other resource is untouched.
        for (const auto& R : Before) {
            if (R.Type != RT_ICON && R.Type != RT_GROUP_ICON) {
                EXPECT_EQ(Res(Exe, R.Type, R.Name), R.Data) << R.Type << " " << R.Name.Id;
            }
        }
        // With 64 images the loop starts at 65 and does nothing; with one it looks for 2 to 14.
        for (int Id = Count + 1; Id <= 14; ++Id) {
            EXPECT_FALSE(Res(Exe, RT_ICON, TResName::Numbered(static_cast<uint16_t>(Id)))) << Id;
        }
        // The group is replaced and not added, so only the image count changes the total: 13 fewer
        // for one image, 50 more for 64.
        EXPECT_EQ(plat::ReadResources(Exe).size(), Before.size() - 14 + Count);

        const TRun Check = RunProgram({Python(), Reader, "check-icon", Exe, Ico}, T);
        EXPECT_EQ(Check.Exit, 0) << Check.Out << Check.Err;
        // The changed program must still start and find its new icon by its own lookup, not just
        // through a reader from outside.
        const TRun Self = RunProgram({Exe}, T);
        EXPECT_EQ(Self.Exit, 0) << Self.Err;
        EXPECT_NE(Self.Out.find("self MAINICON " + std::to_string(Group.size())),
                  std::string::npos);
        EXPECT_TRUE(ReadelfLists(Exe, ".qvelres", T));
    }
}

TEST(IconReplace, RefusalsRaiseAndLeaveTheExecutableAsItWas) {
    TScratch T;
    WriteFile(T / "good.ico", MakeIco(2));
    WriteFile(T / "bad.ico", WithHeader(0, 2, 1, 40));
    WriteText(T / "script", "#!/bin/sh\nexit 0\n");
    struct TCase {
        const char* What;
        std::string Exe;
        std::string Ico;
        // Null means that a plat::EFileError with the Errno below is expected instead of a
        // message.
        const char* Message; // the refusal, or none for a file error
        int Errno;
        bool Hold; // keep the program running during the update
    };
    const std::string Exe = T / "probe";
    const TCase Cases[] = {
        {"refused icon", Exe, T / "bad.ico", NotIco, 0, false},
        {"missing icon", Exe, T / "none.ico", NotFound, 0, false},
        {"not an executable", T / "script", T / "good.ico",
         "The stub is neither a Linux nor a Windows program", 0, false},
        {"missing executable", T / "none", T / "good.ico", nullptr, ENOENT, false},
        {"running executable", Exe, T / "good.ico", nullptr, ETXTBSY, true},
    };
    for (const auto& C : Cases) {
        // Puts the probe back before each row, so a change made by one row cannot reach the next.
        CopyTo(Probe, Exe);
        // Stays empty for the missing executable, which turns off the comparison at the end of the
        // loop.
        const Bytes Before = fs::exists(C.Exe) ? ReadFile(C.Exe) : Bytes{};
        std::optional<THeldProgram> Held;
        // Started after the copy and before the replacement: Linux refuses to open a running
        // program for writing, with ETXTBSY.
        if (C.Hold)
            Held.emplace(C.Exe);
        try {
            vel::ReplaceIcon(C.Exe, C.Ico);
            ADD_FAILURE() << C.What << " was accepted";
        } catch (const plat::EFileError& E) {
            EXPECT_EQ(C.Message, nullptr) << C.What << ": " << E.what();
            EXPECT_EQ(E.Errno(), C.Errno) << C.What;
        } catch (const std::runtime_error& E) {
            // Must stop the test, as the next line would otherwise compare a string with a null
            // pointer.
            ASSERT_NE(C.Message, nullptr) << C.What << ": " << E.what();
            EXPECT_EQ(std::string(E.what()), C.Message);
        }
        // Ends the held program and waits for it; while it ran, copying the probe over it for a
        // further row would fail.
        Held.reset();
        if (!Before.empty()) {
            EXPECT_EQ(ReadFile(C.Exe), Before) << C.What;
        }
    }
}
