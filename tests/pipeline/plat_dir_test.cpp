/*
 * Checks the folder listing of plat::FindItems and the single-path answers of plat::StatPath
 * against real files, links and a fifo. Each test fills a temporary folder of its own, then
 * compares the results with a table of expected values. A folder that cannot be listed gives an
 * empty optional, which the tests keep apart from a listed folder that holds nothing.
 */
#include "pipeline_support.h"
#include "platform/plat_dir.h"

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
    // The name starts with byte 0xC3, above all of ASCII, so it must sort last; its size of 2
    // counts the content, not the name.
    qtest::WriteFile(T / "\xc3\xa9t\xc3\xa9", qtest::Bytes("xy"));
    std::filesystem::create_directory(T / "a-dir");
    ASSERT_EQ(symlink("b.txt", (T / "link-file").c_str()), 0);
    ASSERT_EQ(symlink("a-dir", (T / "link-dir").c_str()), 0);
    ASSERT_EQ(symlink("missing", (T / "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((T / "fifo").c_str(), 0600), 0);

    const auto Items = plat::FindItems(T.Path());
    ASSERT_TRUE(Items.has_value());
    // Rows stand in plain byte order: '.' (0x2E), 'B' (0x42), then the lower-case names, with no
    // regard to locale or case. Links are reported as links, not as their targets, so the dangling
    // one is listed too. Only regular files carry a size.
    const std::vector<std::tuple<std::string, TDirKind, int64_t>> Expected = {
        {".hidden", TDirKind::dkFile, 1},           {"B.txt", TDirKind::dkFile, 0},
        {"a-dir", TDirKind::dkDirectory, 0},        {"b.txt", TDirKind::dkFile, 4},
        {"dangling", TDirKind::dkLink, 0},          {"fifo", TDirKind::dkOther, 0},
        {"link-dir", TDirKind::dkLink, 0},          {"link-file", TDirKind::dkLink, 0},
        {"\xc3\xa9t\xc3\xa9", TDirKind::dkFile, 2},
    };
    // Stops the test here on a different count, since the loop indexes both lists by the same I.
    ASSERT_EQ(Items->size(), Expected.size());
    for (size_t I = 0; I < Expected.size(); ++I) {
        EXPECT_EQ((*Items)[I].Name, std::get<0>(Expected[I]));
        EXPECT_EQ((*Items)[I].Kind, std::get<1>(Expected[I])) << (*Items)[I].Name;
        EXPECT_EQ((*Items)[I].Size, std::get<2>(Expected[I])) << (*Items)[I].Name;
    }
}

TEST(FindItems, EmptyAndUnreadableFolders) {
    TTempDir T;
    std::filesystem::create_directory(T / "empty");
    const auto Empty = plat::FindItems(T / "empty");
    ASSERT_TRUE(Empty.has_value());
    EXPECT_TRUE(Empty->empty());
    EXPECT_FALSE(plat::FindItems(T / "missing").has_value());
    qtest::WriteFile(T / "file", {});
    EXPECT_FALSE(plat::FindItems(T / "file").has_value());
    // Root may list a folder whatever its mode, so mode 0 proves nothing there.
    if (geteuid() != 0) {
        std::filesystem::create_directory(T / "locked");
        ASSERT_EQ(chmod((T / "locked").c_str(), 0), 0);
        EXPECT_FALSE(plat::FindItems(T / "locked").has_value());
    }
}

TEST(StatPath, WithAndWithoutFollowingLinks) {
    TTempDir T;
    qtest::WriteFile(T / "f", qtest::Bytes("12345"));
    ASSERT_EQ(symlink("f", (T / "lf").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (T / "dangling").c_str()), 0);
    // The empty name asks about the temporary folder itself. Where Exists is false, Kind and Size
    // are only fillers and are not compared.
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
        if (C.Exists) {
            EXPECT_EQ(S.Kind, C.Kind) << C.Name << C.Follow;
            EXPECT_EQ(S.Size, C.Size) << C.Name << C.Follow;
        }
    }
}

} // namespace
