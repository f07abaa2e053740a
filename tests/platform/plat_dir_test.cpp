/*
 * Checks plat::FindItems and plat::StatPath on real folders: order, kind, size, modification time,
 * the run bit and the text of errors. FindItems returns its items directly and reports failure by
 * throwing, so the failing cases compare the whole message, path included. StatPath instead
 * answers a missing path with Exists false. Each test builds what it needs in a temporary folder
 * before it asks.
 */
#include "platform/plat_dir.h"
#include "tests/core/pipeline_support.h"
#include "tests/support/unprivileged.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using plat::TDirKind;
using qtest::TTempDir;

TEST(FindItems, ByteOrderKindsAndSizes) {
    TTempDir T;
    qtest::WriteFile(T / "b.txt", qtest::Bytes("four"));
    qtest::WriteFile(T / "B.txt", {});
    qtest::WriteFile(T / ".hidden", qtest::Bytes("x"));
    qtest::WriteFile(T / "\xc3\xa9t\xc3\xa9", qtest::Bytes("xy"));
    std::filesystem::create_directory(T / "a-dir");
    ASSERT_EQ(symlink("b.txt", (T / "link-file").c_str()), 0);
    ASSERT_EQ(symlink("a-dir", (T / "link-dir").c_str()), 0);
    ASSERT_EQ(symlink("missing", (T / "dangling").c_str()), 0);
    // A fifo is neither file, folder nor link, so it covers dkOther.
    ASSERT_EQ(mkfifo((T / "fifo").c_str(), 0600), 0);

    const std::vector<plat::TDirItem> Items = plat::FindItems(T.Path());
    // The order is by unsigned byte value: "B.txt" comes before "a-dir" because 'B' is 0x42 and
    // 'a' 0x61, and the name starting with 0xC3 comes last. A link has kind dkLink and size 0 even
    // where its target is a file of four bytes.
    const std::vector<std::tuple<std::string, TDirKind, int64_t>> Expected = {
        {".hidden", TDirKind::dkFile, 1},           {"B.txt", TDirKind::dkFile, 0},
        {"a-dir", TDirKind::dkDirectory, 0},        {"b.txt", TDirKind::dkFile, 4},
        {"dangling", TDirKind::dkLink, 0},          {"fifo", TDirKind::dkOther, 0},
        {"link-dir", TDirKind::dkLink, 0},          {"link-file", TDirKind::dkLink, 0},
        {"\xc3\xa9t\xc3\xa9", TDirKind::dkFile, 2},
    };
    // An assertion rather than an expectation, because the loop below would otherwise index past
    // the shorter list.
    ASSERT_EQ(Items.size(), Expected.size());
    for (size_t I = 0; I < Expected.size(); ++I) {
        EXPECT_EQ(Items[I].Name, std::get<0>(Expected[I]));
        EXPECT_EQ(Items[I].Kind, std::get<1>(Expected[I])) << Items[I].Name;
        EXPECT_EQ(Items[I].Size, std::get<2>(Expected[I])) << Items[I].Name;
    }
}

// Each item's time to the nanosecond, and the run bit of the owner alone, for
// regular files only.
TEST(FindItems, TimesAndTheOwnersRunBit) {
    TTempDir T;
    // The rows must stay in byte order of Name, as the results are matched to them by index. Mode
    // 0611 lets group and others run the file but not its owner, so Executable is false; the
    // folder has the owner's bit in 0755 and is still false. Times are nanoseconds since 1970 and
    // may be negative: -1 is the last nanosecond before it, the folder's value one whole day
    // before.
    const struct {
        std::string Name;
        mode_t Mode;
        int64_t MTime;
        bool Executable;
    } Cases[] = {
        {"group-and-others", 0611, 1, false},
        {"owner", 0700, -1, true},
        {"plain", 0644, 1700000000123456789, false},
        {"z-folder", 0755, -86400LL * 1000000000, false},
    };
    for (const auto& C : Cases) {
        // The prefix alone decides that a row becomes a folder.
        if (C.Name.starts_with("z-")) {
            std::filesystem::create_directory(T / C.Name);
        } else {
            qtest::WriteFile(T / C.Name, {});
        }
        // Sets the mode outright, since the one given at creation depends on the umask.
        ASSERT_EQ(chmod((T / C.Name).c_str(), C.Mode), 0);
        // Comes after the file is written, because writing would move the time again.
        qtest::SetMTime(T / C.Name, C.MTime);
    }
    const std::vector<plat::TDirItem> Items = plat::FindItems(T.Path());
    ASSERT_EQ(Items.size(), std::size(Cases));
    for (size_t I = 0; I < Items.size(); ++I) {
        EXPECT_EQ(Items[I].MTime, Cases[I].MTime) << Cases[I].Name;
        // Reads the time back by another way, so a time that was never stored as asked can be told
        // from one that FindItems misread.
        EXPECT_EQ(qtest::MTimeOf(T / Cases[I].Name), Cases[I].MTime) << Cases[I].Name;
        EXPECT_EQ(Items[I].Executable, Cases[I].Executable) << Cases[I].Name;
        EXPECT_EQ(plat::StatPath(T / Cases[I].Name, false).MTime, Cases[I].MTime);
    }
}

TEST(FindItems, EmptyAndMissingFolders) {
    TTempDir T;
    std::filesystem::create_directory(T / "empty");
    // A trailing slash on the folder is accepted, and error messages leave it out, as the next
    // check shows.
    EXPECT_TRUE(plat::FindItems(T / "empty/").empty());
    qtest::WriteFile(T / "file", {});
    EXPECT_EQ(qtest::ErrorOf([&] { plat::FindItems(T / "missing/"); }),
              T / "missing: No such file or directory");
    EXPECT_EQ(qtest::ErrorOf([&] { plat::FindItems(T / "file"); }), T / "file: Not a directory");
}

// A folder that cannot be listed names itself; one that can be listed but not
// searched names the first item whose kind cannot be read.
TEST(FindItems, UnreadableFoldersAndItemsAreErrors) {
    // Permission bits do not hold root back, so the checks below need an ordinary user.
    if (qvel_test::RanAsNobody()) {
        return;
    }
    TTempDir T;
    qtest::WriteFile(T / "closed/x", {});
    qtest::WriteFile(T / "blind/x", {});
    ASSERT_EQ(chmod((T / "closed").c_str(), 0), 0);
    // Mode 0444 gives the name x to a reader of the folder, but without the search bit nothing can
    // be asked about blind/x itself.
    ASSERT_EQ(chmod((T / "blind").c_str(), 0444), 0);
    EXPECT_EQ(qtest::ErrorOf([&] { plat::FindItems(T / "closed/"); }),
              T / "closed: Permission denied");
    EXPECT_EQ(qtest::ErrorOf([&] { plat::FindItems(T / "blind"); }),
              T / "blind/x: Permission denied");
}

TEST(StatPath, WithAndWithoutFollowingLinks) {
    TTempDir T;
    qtest::WriteFile(T / "f", qtest::Bytes("12345"));
    ASSERT_EQ(symlink("f", (T / "lf").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (T / "dangling").c_str()), 0);
    // The same link gives two answers: followed, "lf" is the file of 5 bytes; not followed, a link
    // of size 0. A dangling link exists only when it is not followed.
    const struct {
        std::string Name;
        bool Follow;
        bool Exists;
        TDirKind Kind;
        int64_t Size;
    } Cases[] = {
        {"f", false, true, TDirKind::dkFile, 5},
        {"lf", true, true, TDirKind::dkFile, 5},
        {"lf", false, true, TDirKind::dkLink, 0},
        {"dangling", true, false, TDirKind::dkOther, 0},
        {"dangling", false, true, TDirKind::dkLink, 0},
        {"", false, true, TDirKind::dkDirectory, 0},
        {"missing", true, false, TDirKind::dkOther, 0},
    };
    for (const auto& C : Cases) {
        const plat::TPathStat S = plat::StatPath(T / C.Name, C.Follow);
        EXPECT_EQ(S.Exists, C.Exists) << C.Name << C.Follow;
        // For a path that does not exist the table's Kind and Size are fillers, so they are left
        // unchecked.
        if (C.Exists) {
            EXPECT_EQ(S.Kind, C.Kind) << C.Name << C.Follow;
            EXPECT_EQ(S.Size, C.Size) << C.Name << C.Follow;
        }
    }
}

} // namespace
